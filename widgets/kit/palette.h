// The widgets' colours, their rule for monochrome rendering, their typefaces
// and the small upper-case label that figures and headlines share.
#pragma once

#include <pango/pango.h>

#include <string>
#include <vector>

#include "widgets/kit/bundle.h"

namespace tbw {

// sRGB components in 0 ... 1.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Color&) const = default;
};

struct Palette {
  bool dark = false;

  static Color ink();
  static Color paper();
  static Color SignalOrange();
  static Color warn(const Palette& palette);
  Color foreground() const;
  Color background() const;
  Color surface() const;
  Color line() const;
  Color StatusLive() const;
};

enum class WidgetLook { kFullColor, kAccented, kVibrant };
inline bool monochrome(WidgetLook look) { return look != WidgetLook::kFullColor; }

// How a shape is filled: a colour, or, in a monochrome look, the primary or
// secondary level of the system's tint.
struct Style {
  enum class Kind { kColor, kPrimary, kSecondary };
  Kind kind = Kind::kColor;
  Color color;
  bool operator==(const Style&) const = default;
};

struct Drawing {
  Palette palette;
  WidgetLook look = WidgetLook::kFullColor;
  Style fg(double opacity) const;
};

// A font at a fixed size: it does not follow the desktop's text scaling.
struct Font {
  std::string postscript_name;
  std::string family;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  PangoStretch stretch = PANGO_STRETCH_NORMAL;
  double size = 0;
  // A new description for pango; the caller frees it.
  PangoFontDescription* Describe() const;
};

struct Typeface {
  static constexpr const char* kDisplayBold = "ArchivoExpanded-Bold";
  static constexpr const char* kMonoRegular = "IBMPlexMono-Regular";
  static constexpr const char* kMonoMedium = "IBMPlexMono-Medium";

  static Font display(double size);
  static Font mono(double size, bool medium);
  // Registers the three fonts of the located bundle for this process, once.
  static void register_();
  // The registration itself: each font from the bundle's "Fonts" folder, else
  // its top level, added to fontconfig's application fonts. Gives the files
  // that were added; a missing or refused file is skipped.
  static std::vector<std::string> RegisterFrom(const Bundle& bundle);
};

struct EyebrowText {
  std::string text;
  double size = 0;
  Palette palette;
  WidgetLook look = WidgetLook::kFullColor;

  std::string shown() const;
  Font font() const { return Typeface::mono(size, false); }
  double tracking() const { return 0.14 * size; }
  Style style() const;
};

}  // namespace tbw
