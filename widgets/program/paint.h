// Colours of styles and the five symbols that the widgets draw themselves.
#pragma once

#include "widgets/kit/palette.h"
#include "widgets/program/layout.h"

namespace tbw {

// The desktop has no tint levels of its own: a monochrome look draws its
// primary, secondary and quaternary levels as the foreground at fixed
// strengths, and an accented look then tints its accentable layer.
inline constexpr double kSecondary = 0.55;
inline constexpr double kQuaternary = 0.18;

Color WithAlpha(Color c, double alpha);
Color Primary(const Palette& p, double alpha = 1);
Color Quaternary(const Palette& p);
Color Resolve(const Drawing& d, const Style& s);
// fg(x) of the drawing as a colour.
Color Fg(const Drawing& d, double opacity);
// The colour that an accented look tints its accentable layer with.
Color AccentTint();

enum class Symbol { kWarning, kPerson, kDocText, kRectangleSlash, kClock };
const char* SymbolName(Symbol s);
// A symbol in a square of `size` points, sitting on the text baseline like a
// glyph of a font of that size.
Node SymbolNode(Symbol s, double size, Color color);
void DrawSymbol(cairo_t* cr, Symbol s, double side, Color color);

}  // namespace tbw
