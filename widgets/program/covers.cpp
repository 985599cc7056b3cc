/*
 * Paints the covers with cairo and hands them back as layout nodes. SpaceCoverView branches on the
 * cover's variant: a glass becomes a StillGlass or, when small, a PlainDial, and the other
 * alternatives go to CoverInstrument, which passes them to the matching Draw function; TraceChart
 * stands apart and stretches to its canvas. The canvas lambdas capture copies, because they run
 * after the function that made them has returned. Apart from TraceChart's they call FitSquare
 * first, since later coordinates are in its square design space, with y growing downwards. The
 * path helpers add to cairo's current path, and a fill or Stroke consumes it.
 */
#include "widgets/program/covers.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "widgets/program/paint.h"

namespace tbw {
namespace {

constexpr double kTau = 2 * std::numbers::pi;

Color Rgb(double r, double g, double b) { return {r, g, b, 1}; }

// Maps a square design space of `side` units onto the largest centred square
// of a w by h canvas; gives the width of one point in design units.
double FitSquare(cairo_t* cr, double w, double h, double side) {
  const double m = std::min(w, h);
  cairo_translate(cr, (w - m) / 2, (h - m) / 2);
  if (m > 0) cairo_scale(cr, m / side, m / side);
  return m > 0 ? side / m : 1;
}

void Circle(cairo_t* cr, double cx, double cy, double r) {
  // Without a new sub-path cairo_arc would draw a line from the current point to the circle. With
  // it several circles can share one path, as the flange in DrawGlass needs.
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, kTau);
  cairo_close_path(cr);
}

// Leaves the path open, so a caller can stroke it as it is or add corners and close it for a fill.
// An empty list adds nothing, not even a current point, so the trace code checks for empty runs
// before it goes on with cairo_line_to.
void Polyline(cairo_t* cr, const std::vector<Point>& points) {
  if (points.empty()) return;
  cairo_move_to(cr, points[0].x, points[0].y);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
}

void Stroke(cairo_t* cr, Color c, double width, cairo_line_cap_t cap, cairo_line_join_t join,
            std::vector<double> dashes = {}) {
  SetColor(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap);
  cairo_set_line_join(cr, join);
  cairo_set_miter_limit(cr, 10);
  // An empty vector gives a count of 0, which turns dashing off. The reset after the stroke keeps
  // the pattern out of later strokes on the same context. Width and dash lengths are scaled by the
  // current transform.
  cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

// The level is a y coordinate, so a larger one means less liquid. Below the window's bottom edge
// at 94 the surface is flat, as a ripple there could rise back into view. The lower corners at 97
// lie outside the window, so ClipWindow has to run first to hide them.
void Liquid(cairo_t* cr, double level) {
  const double amplitude = level <= 94 ? 0.85 : 0;
  Polyline(cr, SightGlass::surface(level, amplitude, 1.1));
  cairo_line_to(cr, 96, 97);
  cairo_line_to(cr, 24, 97);
  cairo_close_path(cr);
}

void ClipWindow(cairo_t* cr) {
  Circle(cr, SightGlass::kCenter.x, SightGlass::kCenter.y, SightGlass::kGlassRadius);
  // The clip lasts until a cairo_restore. DrawGlass therefore brackets it with save and restore,
  // or the bolts outside the window would be cut away.
  cairo_clip(cr);
}

void ZoomAboutCentre(cairo_t* cr, double zoom) {
  // Cairo applies the last transform to a point first: move the centre to the origin, scale, move
  // back. With a zoom of 2 the point (70, 60) lands on (80, 60) and (60, 60) stays put. FitSquare
  // has to come before this, since 60 is in design units.
  cairo_translate(cr, 60, 60);
  cairo_scale(cr, zoom, zoom);
  cairo_translate(cr, -60, -60);
}

void DrawGlass(cairo_t* cr, double w, double h, const StillGlass& g) {
  FitSquare(cr, w, h, SightGlass::kSize);
  ZoomAboutCentre(cr, g.zoom);
  const auto colors = g.colors();
  const bool mono = monochrome(g.d.look);
  constexpr Point c = SightGlass::kCenter;
  constexpr double r = SightGlass::kGlassRadius;
  if (g.flange) {
    Circle(cr, c.x, c.y, SightGlass::kFlangeRadius);
    Circle(cr, c.x, c.y, r);
    for (const Point& b : SightGlass::kBolts) Circle(cr, b.x, b.y, SightGlass::kBoltHoleRadius);
    // All the circles form one path. Under the even-odd rule a point in the window or in a bolt
    // hole lies inside two circles and stays clear, while the ring between them lies inside one
    // and is filled. The winding rule is put back for the fills that follow.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetColor(cr, colors.flange);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  // 36 % across and 28 % down the window's square, out to 0.95 of its diameter.
  cairo_pattern_t* window = cairo_pattern_create_radial(50.48, 45.04, 0, 50.48, 45.04, 64.6);
  // The gradient's figures are worked out from a window 68 wide whose square starts at 26: 26 +
  // 0.36 * 68 = 50.48, 26 + 0.28 * 68 = 45.04 and 0.95 * 68 = 64.6. They are literals, so a change
  // to kCenter or kGlassRadius needs them worked out again.
  cairo_pattern_add_color_stop_rgba(window, 0, colors.light.r, colors.light.g, colors.light.b,
                                    colors.light.a);
  cairo_pattern_add_color_stop_rgba(window, 1, colors.dark.r, colors.dark.g, colors.dark.b,
                                    colors.dark.a);
  Circle(cr, c.x, c.y, r);
  cairo_set_source(cr, window);
  cairo_fill(cr);
  cairo_pattern_destroy(window);
  // In a monochrome look the liquid is left out here, because StillGlass::node adds it as a layer
  // of its own that can be tinted apart from the glass.
  if (!mono) {
    cairo_save(cr);
    ClipWindow(cr);
    // The ramp starts 3 units above the level, which leaves room for the ripples, and ends at 97,
    // where the shape from Liquid ends.
    cairo_pattern_t* liquid = cairo_pattern_create_linear(60, g.level - 3, 60, 97);
    const Color o = Palette::SignalOrange();
    cairo_pattern_add_color_stop_rgb(liquid, 0, 0.973, 0.576, 0.353);
    cairo_pattern_add_color_stop_rgb(liquid, 0.5, o.r, o.g, o.b);
    cairo_pattern_add_color_stop_rgb(liquid, 1, 0.875, 0.392, 0.149);
    Liquid(cr, g.level);
    cairo_set_source(cr, liquid);
    cairo_fill(cr);
    cairo_pattern_destroy(liquid);
    cairo_restore(cr);
  }
  if (g.flange) {
    for (int i : g.lit) {
      // The check comes before the cast to an unsigned index, so a number outside the eight bolts
      // is passed over and kBolts is not read out of bounds.
      if (i < 0 || i > 7) continue;
      const Point b = SightGlass::kBolts[static_cast<std::size_t>(i)];
      Circle(cr, b.x, b.y, SightGlass::kBoltRadius);
      SetColor(cr, mono ? Primary(g.d.palette) : Palette::SignalOrange());
      cairo_fill(cr);
    }
  }
  // A quadratic curve becomes a cubic by moving each end point two thirds of the way to the
  // control point: here the cubic's control points are (44.67, 39.67) and (50.67, 37).
  cairo_move_to(cr, 40, 44);
  // The quadratic glint through (47, 37.5), as the cubic cairo draws.
  cairo_curve_to(cr, 40 + 2.0 / 3 * 7, 44 + 2.0 / 3 * -6.5, 58 + 2.0 / 3 * -11, 36 + 2.0 / 3 * 1.5,
                 58, 36);
  Stroke(cr, WithAlpha(colors.flange, 0.55), 3, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_MITER);
  Circle(cr, c.x, c.y, r);
  Stroke(cr, Color{0, 0, 0, 0.32}, 1, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER);
}

// The colours shared by the instruments. In a monochrome look base and accent are the same colour,
// so parts are told apart by alpha and shape, and the flag makes FillOrange and the hub in
// DrawSweep drop their second colour.
struct Roles {
  Color base, accent;
  bool mono;
};

Roles RolesOf(const Drawing& d) {
  const bool mono = monochrome(d.look);
  return {mono ? Primary(d.palette) : d.palette.foreground(),
          mono ? Primary(d.palette) : Palette::SignalOrange(), mono};
}

void FillOrange(cairo_t* cr, const Roles& roles, double from, double to) {
  if (roles.mono) {
    SetColor(cr, roles.accent);
    cairo_fill(cr);
    return;
  }
  // The ramp is kept at least one unit long, so a very thin bar still gets a proper gradient: from
  // 50 to 50.5 it runs to 51 and the bar shows just its upper half.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, from, 0, std::max(to, from + 1));
  cairo_pattern_add_color_stop_rgb(p, 0, 0.973, 0.576, 0.353);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.898, 0.431, 0.173);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void DrawSweep(cairo_t* cr, const SpaceCover::Sweep& s, const Roles& k, const Drawing& d,
               double pt) {
  using G = CoverGeometry;
  // The faint full track goes down first, then the arc up to the reading, the limit ticks and the
  // needle, so each lies on top of the one before. Without a reading the track, ticks and hub
  // remain.
  Polyline(cr, G::SweepArc(1));
  Stroke(cr, WithAlpha(k.base, 0.16), 7, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND);
  if (s.at) {
    Polyline(cr, G::SweepArc(*s.at));
    Stroke(cr, k.accent, 7, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND);
  }
  for (double limit : s.limits) {
    const Point a = G::OnSweep(limit, 31), b = G::OnSweep(limit, 45);
    Line(cr, a.x, a.y, b.x, b.y);
    // The width is 1.2 points but at least 2 design units: pt = 2 gives 2.4 units, while pt = 1
    // gives 1.2 and the floor of 2 wins. So the ticks grow with a large canvas and stay visible on
    // a small one.
    Stroke(cr, k.base, std::max(1.2 * pt, 2.0), CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_MITER);
  }
  if (s.at) {
    const Point tip = G::OnSweep(*s.at, G::kNeedleLength);
    Line(cr, G::kSweepCenter.x, G::kSweepCenter.y, tip.x, tip.y);
    Stroke(cr, k.base, std::max(1.4 * pt, 2.6), CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_MITER);
  }
  Circle(cr, 50, 54, 5);
  SetColor(cr, k.base);
  cairo_fill(cr);
  // A monochrome hub's centre is clear: nothing is drawn there.
  if (!k.mono) {
    Circle(cr, 50, 54, 2);
    SetColor(cr, d.palette.surface());
    cairo_fill(cr);
  }
}

void DrawDeviation(cairo_t* cr, const SpaceCover::Deviation& s, const Roles& k, double pt) {
  RoundedRect(cr, 8, 12, 84, 76, 6);
  SetColor(cr, k.base, 0.05);
  cairo_fill(cr);
  for (double limit : s.limits) {
    const double y = CoverGeometry::DeviationY(limit);
    Line(cr, 2, y, 98, y);
    Stroke(cr, WithAlpha(k.base, 0.6), pt, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER,
           {3 * pt, 2.5 * pt});
  }
  if (s.at) {
    const double y = CoverGeometry::DeviationY(*s.at);
    // The bar hangs between the middle line at 50 and the reading. A reading at y = 30 gives top
    // 30 and height 20, one at y = 65 gives top 50 and height 15. At exactly 50 the height would
    // be 0, so it is raised to one point and the bar still shows.
    const double top = std::min(50.0, y);
    const double height = std::max(std::abs(y - 50), pt);
    RoundedRect(cr, 24, top, 52, height, 3);
    FillOrange(cr, k, top, top + height);
  }
  // Drawn after the bar, so the middle line stays visible across its edge.
  Line(cr, 2, 50, 98, 50);
  Stroke(cr, k.base, std::max(1.2 * pt, 1.6), CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER);
}

void DrawBank(cairo_t* cr, const SpaceCover::Bank& s, bool named, const Roles& k, double pt) {
  const auto layout = CoverGeometry::bank(static_cast<int>(s.bars.size()), named);
  Line(cr, 2, layout.base, 98, layout.base);
  Stroke(cr, WithAlpha(k.base, 0.28), pt, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER);
  const double r = std::min(layout.width / 3, 3.0);
  // Stops at the shorter of the two lists, so a bar for which the layout has no position is not
  // drawn.
  for (std::size_t i = 0; i < s.bars.size() && i < layout.x.size(); ++i) {
    const double x = layout.x[i];
    RoundedRect(cr, x, layout.base - layout.full, layout.width, layout.full, r);
    SetColor(cr, k.base, 0.06);
    cairo_fill(cr);
    // A bar without a reading keeps its faint full-height track, which tells it apart from a
    // reading of zero.
    if (s.bars[i].at) {
      const double top = CoverGeometry::BarTop(*s.bars[i].at, layout);
      RoundedRect(cr, x, top, layout.width, layout.base - top, r);
      FillOrange(cr, k, top, layout.base);
    }
    // The layout has the last word on names; the argument is just what was asked of it.
    if (layout.named) {
      PangoLayout* text = pango_cairo_create_layout(cr);
      pango_layout_set_text(text, s.bars[i].name.data(), static_cast<int>(s.bars[i].name.size()));
      PangoFontDescription* desc = Typeface::mono(9.5, false).Describe();
      pango_layout_set_font_description(text, desc);
      // The layout keeps its own copy of the description, so this one can be freed at once.
      pango_font_description_free(desc);
      PangoRectangle logical;
      pango_layout_get_extents(text, nullptr, &logical);
      // Pango measures in units of 1 / PANGO_SCALE, so the extents are divided before they centre
      // the text under the bar.
      const double tw = static_cast<double>(logical.width) / PANGO_SCALE;
      const double th = static_cast<double>(logical.height) / PANGO_SCALE;
      cairo_move_to(cr, x + layout.width / 2 - tw / 2, layout.base + 11 - th / 2);
      SetColor(cr, k.base, 0.62);
      pango_cairo_show_layout(cr, text);
      g_object_unref(text);
    }
  }
  for (double limit : s.limits) {
    // Limits are fractions of the bar height, clamped so that the line stays within the tracks:
    // with base 80 and full 60, a limit of 0.75 gives y = 35.
    const double y = layout.base - layout.full * std::clamp(limit, 0.0, 1.0);
    Line(cr, 0, y, 100, y);
    Stroke(cr, WithAlpha(k.base, 0.85), pt, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER,
           {3 * pt, 2.5 * pt});
  }
}

void DrawTraceCover(cairo_t* cr, const SpaceCover::Trace& s, const Roles& k, double pt) {
  using G = CoverGeometry;
  for (double y : {12.0, 50.0, 88.0}) {
    Line(cr, 0, y, 100, y);
    Stroke(cr, WithAlpha(k.base, 0.12), pt, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER);
  }
  for (double limit : s.limits) {
    const double y = G::TraceY(limit);
    Line(cr, 0, y, 100, y);
    Stroke(cr, WithAlpha(k.base, 0.75), pt, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER,
           {3 * pt, 2.5 * pt});
  }
  for (const auto& run : G::TraceRuns(s.dashed, 1)) {
    // A single point makes no line, so such a run is passed over.
    if (run.size() < 2) continue;
    Polyline(cr, run);
    Stroke(cr, WithAlpha(k.base, 0.6), 1.3 * pt, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_MITER,
           {3 * pt, 3 * pt});
  }
  const auto runs = G::TraceRuns(s.points, s.until);
  for (const auto& run : runs) {
    if (run.empty()) continue;
    Polyline(cr, run);
    // The run is closed down to the lowest grid line at 88 for the tinted area. The fill consumes
    // that path, so the run is laid down again for the stroke, which then leaves out the sides and
    // the bottom.
    cairo_line_to(cr, run.back().x, 88);
    cairo_line_to(cr, run.front().x, 88);
    cairo_close_path(cr);
    SetColor(cr, k.accent, 0.16);
    cairo_fill(cr);
    Polyline(cr, run);
    Stroke(cr, k.accent, std::max(1.6 * pt, 2.4), CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND);
  }
  // The dot and its halo mark the last point of the last run, so even a run of one point, which
  // has no visible line, shows up.
  if (!runs.empty() && !runs.back().empty()) {
    const Point p = runs.back().back();
    const double r = std::max(1.8 * pt, 3.4);
    Circle(cr, p.x, p.y, 1.9 * r);
    SetColor(cr, k.accent, 0.28);
    cairo_fill(cr);
    Circle(cr, p.x, p.y, r);
    SetColor(cr, k.accent);
    cairo_fill(cr);
  }
}

}  // namespace

StillGlass::Colors StillGlass::colors() const {
  // The values are in the order flange, light, dark. A monochrome look has one hue, so the three
  // differ in opacity alone.
  if (monochrome(d.look)) {
    return {Primary(d.palette, 0.9), Primary(d.palette, 0.18), Primary(d.palette, 0.08)};
  }
  if (d.palette.dark) {
    return {Rgb(0.925, 0.918, 0.894), Rgb(0.125, 0.149, 0.176), Rgb(0.035, 0.043, 0.051)};
  }
  return {Palette::ink(), Rgb(1, 1, 1), Rgb(0.914, 0.902, 0.871)};
}

Node StillGlass::node() const {
  // The copy lets the node outlive this object: PlainDial calls node() on a local and
  // SpaceCoverView on a temporary.
  const StillGlass g = *this;
  std::vector<Node> layers{
      Canvas([g](cairo_t* cr, double w, double h) { DrawGlass(cr, w, h, g); })};
  if (monochrome(d.look)) {
    // The liquid alone takes the accent tint.
    Node liquid = Canvas([g](cairo_t* cr, double w, double h) {
      // These transforms have to match those in DrawGlass, or the liquid would slip out of line
      // with the window beneath it.
      FitSquare(cr, w, h, SightGlass::kSize);
      ZoomAboutCentre(cr, g.zoom);
      ClipWindow(cr);
      Liquid(cr, g.level);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
    });
    liquid.accentable = true;
    layers.push_back(std::move(liquid));
  }
  return Named(Overlay(std::move(layers)), "stillGlass");
}

// Without a reading the level is 96, below the window's edge at 94, so the clip leaves the glass
// empty. The zoom of 120 / 68, about 1.76, enlarges the 68-unit window to the full 120 units, and
// the circular clip and border then take the place of the flange.
Node PlainDial(const SightReading& reading, const Drawing& d) {
  StillGlass g{.level = reading.level ? SightGlass::LevelY(*reading.level) : 96,
               .lit = {},
               .d = d,
               .flange = false,
               .zoom = 120.0 / 68};
  Node n = g.node();
  n.name = "plainDial";
  n.circle_clip = true;
  n.border = d.palette.line();
  n.border_width = 1.2;
  return n;
}

// The variant holds one alternative, so at most one branch draws. A glass matches none of them,
// which is why SpaceCoverView deals with it before coming here.
Node CoverInstrument(const SpaceCover& cover, bool named, const Drawing& d) {
  Node n = Canvas([cover, named, d](cairo_t* cr, double w, double h) {
    const double pt = FitSquare(cr, w, h, CoverGeometry::kSize);
    const Roles k = RolesOf(d);
    if (const auto* s = std::get_if<SpaceCover::Sweep>(&cover.cover)) DrawSweep(cr, *s, k, d, pt);
    if (const auto* s = std::get_if<SpaceCover::Deviation>(&cover.cover)) {
      DrawDeviation(cr, *s, k, pt);
    }
    if (const auto* s = std::get_if<SpaceCover::Bank>(&cover.cover)) DrawBank(cr, *s, named, k, pt);
    if (const auto* s = std::get_if<SpaceCover::Trace>(&cover.cover)) {
      DrawTraceCover(cr, *s, k, pt);
    }
  });
  n.name = "instrument";
  n.accentable = monochrome(d.look);
  return n;
}

Node SpaceCoverView(const SpaceCover& cover, bool large, bool remembered, const Drawing& d) {
  Node n;
  if (const auto* g = std::get_if<SpaceCover::Glass>(&cover.cover)) {
    if (large) {
      n = StillGlass{.level = g->level ? SightGlass::LevelY(*g->level) : SightGlass::Level::kEmpty,
                     .lit = SightGlass::LitBolts(g->bolts),
                     .d = d,
                     .flange = true}
              .node();
    } else {
      n = PlainDial(cover.reading(), d);
    }
  } else {
    // Being large also decides whether bars ask for their names.
    n = CoverInstrument(cover, large, d);
    if (large) n.pad = Edges::All(6);
  }
  n.remembered = remembered;
  return Overlay({std::move(n)});
}

Node TraceChart(const SpaceCover::Trace& trace, bool grey, const Drawing& d) {
  Node n = Canvas([trace, grey, d](cairo_t* cr, double w, double h) {
    const bool mono = monochrome(d.look);
    const Color ink = mono ? Primary(d.palette) : d.palette.foreground();
    const Color accent = mono || grey ? WithAlpha(ink, grey ? 0.5 : 1) : Palette::SignalOrange();
    // The two axes scale separately, so the chart fills a wide canvas: at 300 by 120, x is
    // multiplied by 3 and y by 1.2, and the baseline at 88 falls on 105.6. Points are multiplied
    // by hand instead of through cairo_scale, which would squash the dot and make line widths
    // uneven.
    const double sx = w / 100, sy = h / 100;
    auto line = [&](const std::vector<Point>& run) {
      if (run.empty()) return;
      cairo_move_to(cr, run[0].x * sx, run[0].y * sy);
      for (std::size_t i = 1; i < run.size(); ++i) cairo_line_to(cr, run[i].x * sx, run[i].y * sy);
    };
    for (double y : {12.0, 50.0, 88.0}) {
      Line(cr, 0, y * sy, w, y * sy);
      Stroke(cr, WithAlpha(ink, 0.12), 1, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER);
    }
    for (double limit : trace.limits) {
      const double y = CoverGeometry::TraceY(limit) * sy;
      Line(cr, 0, y, w, y);
      Stroke(cr, WithAlpha(ink, 0.7), 1, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, {4, 3});
    }
    for (const auto& run : CoverGeometry::TraceRuns(trace.dashed, 1)) {
      if (run.size() < 2) continue;
      line(run);
      Stroke(cr, WithAlpha(ink, 0.55), 1.3, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, {4, 4});
    }
    const auto runs = CoverGeometry::TraceRuns(trace.points, trace.until);
    for (const auto& run : runs) {
      if (run.empty()) continue;
      line(run);
      cairo_line_to(cr, run.back().x * sx, 88 * sy);
      cairo_line_to(cr, run.front().x * sx, 88 * sy);
      cairo_close_path(cr);
      SetColor(cr, accent, 0.18);
      cairo_fill(cr);
      line(run);
      Stroke(cr, accent, 2.2, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND);
    }
    if (!runs.empty() && !runs.back().empty()) {
      const Point p = runs.back().back();
      Circle(cr, p.x * sx, p.y * sy, 3.5);
      SetColor(cr, accent);
      cairo_fill(cr);
    }
  });
  n.name = "traceChart";
  n.accentable = !grey;
  return n;
}

}  // namespace tbw
