/*
 * Turns styles into concrete colours and draws the widgets' symbols as cairo strokes and fills.
 * Resolve takes a style's level from the drawing's palette by way of Primary, and Fg goes the same
 * way from a bare opacity. SymbolNode wraps DrawSymbol in a canvas that draws into a group of its
 * own, which the erasing step of the warning sign depends on.
 */
#include "widgets/program/paint.h"

#include <numbers>

namespace tbw {

// Scales the alpha that the colour already has rather than replacing it: 0.8 at strength 0.5 gives
// 0.4.
Color WithAlpha(Color c, double alpha) {
  c.a *= alpha;
  return c;
}

Color Primary(const Palette& p, double alpha) { return WithAlpha(p.foreground(), alpha); }

Color Quaternary(const Palette& p) { return Primary(p, kQuaternary); }

Color Resolve(const Drawing& d, const Style& s) {
  // The two levels follow the drawing's palette; kColor carries its own colour and ignores the
  // palette.
  switch (s.kind) {
    case Style::Kind::kPrimary:
      return Primary(d.palette);
    case Style::Kind::kSecondary:
      return Primary(d.palette, kSecondary);
    case Style::Kind::kColor:
      break;
  }
  return s.color;
}

Color Fg(const Drawing& d, double opacity) { return Resolve(d, d.fg(opacity)); }

Color AccentTint() { return Palette::SignalOrange(); }

const char* SymbolName(Symbol s) {
  switch (s) {
    case Symbol::kWarning:
      return "exclamationmark.triangle.fill";
    case Symbol::kPerson:
      return "person";
    case Symbol::kDocText:
      return "doc.text";
    case Symbol::kRectangleSlash:
      return "rectangle.slash";
    case Symbol::kClock:
      break;
  }
  return "clock";
}

void DrawSymbol(cairo_t* cr, Symbol s, double side, Color color) {
  constexpr double kPi = std::numbers::pi;
  const double u = side / 20;  // a 20-unit grid
  const double line = 1.6 * u;
  cairo_save(cr);
  SetColor(cr, color);
  cairo_set_line_width(cr, line);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (s) {
    case Symbol::kWarning:
      // A filled triangle with the exclamation mark cut out of it.
      cairo_move_to(cr, 10 * u, 2 * u);
      cairo_line_to(cr, 19 * u, 18 * u);
      cairo_line_to(cr, 1 * u, 18 * u);
      cairo_close_path(cr);
      cairo_set_line_width(cr, 1.4 * u);
      // Preserving the path lets the fill below use the same triangle. The stroke adds 0.7 units
      // outside the edges and rounds the corners.
      cairo_stroke_preserve(cr);
      cairo_fill(cr);
      // CLEAR erases to transparent whatever the source colour is, so this must run inside a
      // group. The final cairo_restore brings the operator back.
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      RoundedRect(cr, 9 * u, 7 * u, 2 * u, 6.5 * u, u);
      cairo_fill(cr);
      cairo_arc(cr, 10 * u, 15.6 * u, 1.15 * u, 0, 2 * kPi);
      cairo_fill(cr);
      break;
    case Symbol::kPerson:
      cairo_arc(cr, 10 * u, 6.5 * u, 3.8 * u, 0, 2 * kPi);
      cairo_stroke(cr);
      cairo_move_to(cr, 3 * u, 18 * u);
      cairo_curve_to(cr, 3 * u, 13 * u, 6 * u, 11.8 * u, 10 * u, 11.8 * u);
      cairo_curve_to(cr, 14 * u, 11.8 * u, 17 * u, 13 * u, 17 * u, 18 * u);
      cairo_close_path(cr);
      cairo_stroke(cr);
      break;
    case Symbol::kDocText:
      cairo_move_to(cr, 4 * u, 2 * u);
      cairo_line_to(cr, 12 * u, 2 * u);
      cairo_line_to(cr, 16.5 * u, 6.5 * u);
      cairo_line_to(cr, 16.5 * u, 18 * u);
      cairo_line_to(cr, 4 * u, 18 * u);
      cairo_close_path(cr);
      cairo_stroke(cr);
      // The three text lines are gathered in one path and stroked together; each move_to keeps
      // them from being joined.
      for (double y : {9.0, 12.0, 15.0}) {
        cairo_move_to(cr, 7 * u, y * u);
        cairo_line_to(cr, 13.5 * u, y * u);
      }
      cairo_stroke(cr);
      break;
    case Symbol::kRectangleSlash:
      RoundedRect(cr, 1.5 * u, 4.5 * u, 17 * u, 11 * u, 2 * u);
      cairo_stroke(cr);
      cairo_move_to(cr, 3 * u, 2 * u);
      cairo_line_to(cr, 17 * u, 18 * u);
      cairo_stroke(cr);
      break;
    case Symbol::kClock:
      cairo_arc(cr, 10 * u, 10 * u, 8 * u, 0, 2 * kPi);
      cairo_stroke(cr);
      // Both hands are one path through the centre, so the round join covers the corner between
      // them.
      cairo_move_to(cr, 10 * u, 5 * u);
      cairo_line_to(cr, 10 * u, 10 * u);
      cairo_line_to(cr, 13.5 * u, 12 * u);
      cairo_stroke(cr);
      break;
  }
  cairo_restore(cr);
}

Node SymbolNode(Symbol s, double size, Color color) {
  Node n = Canvas([s, color](cairo_t* cr, double w, double h) {
    // The warning sign cuts its mark out of a group as large as the clip.
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    // The group starts transparent, so clearing removes the symbol's own pixels only, and what
    // lies beneath shows through the hole once the group is painted back.
    cairo_push_group(cr);
    DrawSymbol(cr, s, std::min(w, h), color);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
  });
  n.name = std::string("symbol:") + SymbolName(s);
  // Rounds to hundredths of a point: size 15 gives a side of 16.5.
  const double side = std::round(size * 1.1 * 100) / 100;
  n.width = side;
  n.height = side;
  // A symbol stands on the baseline, a little below its lowest stroke.
  n.baseline_above = 0.1 * side;
  return n;
}

}  // namespace tbw
