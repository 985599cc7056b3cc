/*
 * Checks the palette's exact colours, the switch to tint levels in monochrome looks, and the
 * registration of the bundled fonts. The font tests work on the process-wide fontconfig
 * configuration and pango's default font map, so what one call registers stays visible to later
 * ones. AppFonts counts the registered fonts, and Match asks fontconfig which file it would really
 * use for a pattern.
 */
#include "widgets/kit/palette.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

namespace tbw {
namespace {

namespace fs = std::filesystem;

// Divides by 255 just as the palette does, so colours can be compared exactly: 0x111417 is 17, 20,
// 23.
Color Hex(unsigned rgb, double a = 1) {
  return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, a};
}

TEST(PaletteColors, SchemesSwapForegroundAndBackground) {
  Palette light{false}, dark{true};
  EXPECT_EQ(light.foreground(), Hex(0x111417));
  EXPECT_EQ(light.background(), Hex(0xF2F0EB));
  EXPECT_EQ(dark.foreground(), Hex(0xF2F0EB));
  EXPECT_EQ(dark.background(), Hex(0x111417));
  EXPECT_EQ(Palette::SignalOrange(), Hex(0xF07A3A));
  EXPECT_EQ(light.surface(), Hex(0xFAF9F6));
  EXPECT_EQ(dark.line(), Hex(0x2A2F34));
  EXPECT_EQ(dark.StatusLive(), Hex(0x5BD27A));
  EXPECT_EQ(Palette::warn(light), Hex(0x8A5E0F));
  EXPECT_EQ(Palette::warn(dark), Hex(0xE0B45A));
}

TEST(PaletteColors, MonochromeLooksUseHierarchicalLevels) {
  using Kind = Style::Kind;
  for (auto look : {WidgetLook::kAccented, WidgetLook::kVibrant}) {
    // 0.95 itself still counts as primary; 0.94 on the next line is the first step below.
    EXPECT_EQ(Drawing({false}, look).fg(0.95).kind, Kind::kPrimary);
    EXPECT_EQ(Drawing({true}, look).fg(0.94).kind, Kind::kSecondary);
  }
  EXPECT_EQ(Drawing({false}, WidgetLook::kFullColor).fg(0.94),
            (Style{Kind::kColor, Hex(0x111417, 0.94)}));
  EXPECT_EQ(Drawing({true}, WidgetLook::kFullColor).fg(1), (Style{Kind::kColor, Hex(0xF2F0EB)}));

  EyebrowText flow{"Flow", 10, {false}, WidgetLook::kFullColor};
  EXPECT_EQ(flow.shown(), "FLOW");
  EXPECT_DOUBLE_EQ(flow.tracking(), 1.4);
  EXPECT_EQ(flow.font().postscript_name, Typeface::kMonoRegular);
  EXPECT_EQ(flow.style(), (Style{Kind::kColor, Hex(0x111417, 0.62)}));
  // The label holds no cached style, so changing the look is enough to change the next result.
  flow.look = WidgetLook::kVibrant;
  EXPECT_EQ(flow.style().kind, Kind::kSecondary);
}

int AppFonts() {
  // The application set holds fonts added by the process, apart from the system's; fontconfig
  // gives null when there is no such set.
  FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
  return set ? set->nfont : 0;
}

// What fontconfig picks for a pattern: the file and its PostScript name.
std::pair<std::string, std::string> Match(const char* pattern) {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> p(
      FcNameParse(reinterpret_cast<const FcChar8*>(pattern)), FcPatternDestroy);
  // Fontconfig requires both substitutions before a match: the configuration's rules first, then
  // defaults for whatever the pattern leaves open.
  FcConfigSubstitute(nullptr, p.get(), FcMatchPattern);
  FcDefaultSubstitute(p.get());
  FcResult result;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> m(FcFontMatch(nullptr, p.get(), &result),
                                                            FcPatternDestroy);
  FcChar8 *file = nullptr, *ps = nullptr;
  if (!m || FcPatternGetString(m.get(), FC_FILE, 0, &file) != FcResultMatch ||
      FcPatternGetString(m.get(), FC_POSTSCRIPT_NAME, 0, &ps) != FcResultMatch) {
    return {};
  }
  // `file` and `ps` point into the matched pattern, so they are copied into strings here, before
  // `m` is destroyed.
  return {reinterpret_cast<char*>(file), reinterpret_cast<char*>(ps)};
}

TEST(Typefaces, TheProgramsFontsResolveThroughPango) {
  Font display = Typeface::display(20);
  // Taken after the first request for a font, which has already registered the whole bundle; the
  // calls that follow must leave the count unchanged.
  const int after_first = AppFonts();
  EXPECT_GE(after_first, 3);
  Typeface::mono(9, true);
  Typeface::register_();
  EXPECT_EQ(AppFonts(), after_first);  // registered once per process

  PangoFontMap* map = pango_cairo_font_map_get_default();
  std::unique_ptr<PangoContext, decltype(&g_object_unref)> context(
      pango_font_map_create_context(map), g_object_unref);
  for (const Font& font : {display, Typeface::mono(9, false), Typeface::mono(9, true)}) {
    PangoFontDescription* wanted = font.Describe();
    PangoFont* loaded = pango_font_map_load_font(map, context.get(), wanted);
    ASSERT_TRUE(loaded) << font.postscript_name;
    // The absolute variant reports device units, the same measure Describe sets, so the sizes
    // compare without a resolution conversion.
    PangoFontDescription* got = pango_font_describe_with_absolute_size(loaded);
    // Pango falls back to another family when the wanted one is absent, so a successful load
    // proves little until family, weight and stretch are compared.
    EXPECT_STREQ(pango_font_description_get_family(got), font.family.c_str());
    EXPECT_EQ(pango_font_description_get_weight(got), font.weight) << font.postscript_name;
    EXPECT_EQ(pango_font_description_get_stretch(got), font.stretch) << font.postscript_name;
    EXPECT_EQ(pango_font_description_get_size(got), static_cast<int>(font.size * PANGO_SCALE));
    pango_font_description_free(got);
    pango_font_description_free(wanted);
    g_object_unref(loaded);
  }
  // Width 125 is fontconfig's value for an expanded face.
  auto [file, ps] = Match("Archivo Expanded:bold:width=125");
  EXPECT_EQ(ps, "ArchivoExpanded-Bold");
  // From the program's data folder, not a copy the system happens to have.
  EXPECT_EQ(file, Bundle::Located().Path("Fonts/ArchivoExpanded-Bold.ttf"));
}

TEST(Typefaces, RegistersFromTheTopLevelWithoutAFontsFolder) {
  std::string tmpl = (fs::temp_directory_path() / "widgetfonts-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so `tmpl` then names the new folder.
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  const Bundle located = Bundle::Located();
  for (const char* name : {"IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf"}) {
    // The files go directly into the folder, with no "Fonts" below it. The bold font is left out,
    // so the result must skip it and list the other two in registration order.
    fs::copy_file(located.Path(std::string("Fonts/") + name), fs::path(tmpl) / name);
  }
  // Calls RegisterFrom directly, because register_ does its work once per process and would not
  // look at this folder.
  auto added = Typeface::RegisterFrom(Bundle{tmpl});
  EXPECT_EQ(added, (std::vector<std::string>{tmpl + "/IBMPlexMono-Regular.ttf",
                                             tmpl + "/IBMPlexMono-Medium.ttf"}));
  EXPECT_TRUE(Typeface::RegisterFrom(Bundle{"/nonexistent"}).empty());
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace tbw
