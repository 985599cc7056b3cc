/*
 * Supplies the widgets' colours and fonts. Palette picks each scheme's colour from `dark`, and
 * Drawing turns the foreground into a Style, or into a tint level when the look is monochrome.
 * Typeface registers the bundled font files with fontconfig before it hands out a Font, whose
 * Describe gives pango the matching description. EyebrowText builds on both.
 */
#include "widgets/kit/palette.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <mutex>

#include "widgets/kit/text.h"

namespace tbw {
namespace {

constexpr Color Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

}  // namespace

Color Palette::ink() { return Rgb(17, 20, 23); }
Color Palette::paper() { return Rgb(242, 240, 235); }
Color Palette::SignalOrange() { return Rgb(240, 122, 58); }
Color Palette::warn(const Palette& p) { return p.dark ? Rgb(224, 180, 90) : Rgb(138, 94, 15); }
Color Palette::foreground() const { return dark ? paper() : ink(); }
Color Palette::background() const { return dark ? ink() : paper(); }
Color Palette::surface() const { return dark ? Rgb(26, 30, 34) : Rgb(250, 249, 246); }
Color Palette::line() const { return dark ? Rgb(42, 47, 52) : Rgb(214, 210, 200); }
Color Palette::StatusLive() const { return dark ? Rgb(91, 210, 122) : Rgb(30, 127, 58); }

Style Drawing::fg(double opacity) const {
  if (monochrome(look)) {
    // Opacity survives here just as a choice of level: 0.95 and above is primary, 0.94 is
    // secondary.
    return {opacity >= 0.95 ? Style::Kind::kPrimary : Style::Kind::kSecondary, {}};
  }
  Color c = palette.foreground();
  c.a = opacity;
  return {Style::Kind::kColor, c};
}

PangoFontDescription* Font::Describe() const {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family.c_str());
  pango_font_description_set_weight(d, weight);
  pango_font_description_set_stretch(d, stretch);
  // An absolute size is in device units scaled by PANGO_SCALE (1024), so 20 becomes 20480 whatever
  // the screen's resolution setting.
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  return d;
}

Font Typeface::display(double size) {
  register_();
  return {kDisplayBold, "Archivo Expanded", PANGO_WEIGHT_BOLD, PANGO_STRETCH_EXPANDED, size};
}

Font Typeface::mono(double size, bool medium) {
  register_();
  if (medium)
    return {kMonoMedium, "IBM Plex Mono", PANGO_WEIGHT_MEDIUM, PANGO_STRETCH_NORMAL, size};
  return {kMonoRegular, "IBM Plex Mono", PANGO_WEIGHT_NORMAL, PANGO_STRETCH_NORMAL, size};
}

void Typeface::register_() {
  static std::once_flag once;
  // Concurrent first callers wait here until registration is done, so none gets a Font whose file
  // is still unregistered.
  std::call_once(once, [] { RegisterFrom(Bundle::Located()); });
}

std::vector<std::string> Typeface::RegisterFrom(const Bundle& bundle) {
  std::vector<std::string> added;
  FcConfig* config = FcConfigGetCurrent();
  for (const char* name : {kDisplayBold, kMonoRegular, kMonoMedium}) {
    const std::string file = std::string(name) + ".ttf";
    for (const std::string& path : {bundle.Path("Fonts/" + file), bundle.Path(file)}) {
      // An unreadable path moves on to the next candidate, the top level after "Fonts/".
      if (access(path.c_str(), R_OK) != 0) continue;
      if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
        added.push_back(path);
      }
      // The first readable file ends the search even if fontconfig refused it.
      break;
    }
  }
  // Pango's font map keeps what fontconfig knew when it was made.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  // The default map may belong to another pango backend, where this cast would not hold.
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return added;
}

std::string EyebrowText::shown() const { return text::Upper(text); }

// 0.62 is below the 0.95 threshold, so a monochrome label takes the secondary level.
Style EyebrowText::style() const { return Drawing{palette, look}.fg(0.62); }

}  // namespace tbw
