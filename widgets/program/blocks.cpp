/*
 * Builds the node trees for the parts of a widget face, from the host's tile and the status line
 * to the grid of figures. The functions take what they show from the face and its state, and their
 * colours from the Drawing, where a monochrome look replaces the host's and the status colours
 * with palette shades. Live decides in one place whether a part appears at full strength or
 * dimmed. Canvas callbacks capture their values by copy or shared pointer, because they can run
 * after the function that made them has returned. Layouts place the returned nodes, and many carry
 * a name by which they can be found in the tree.
 */
#include "widgets/program/blocks.h"

#include <cstdint>
#include <memory>
#include <numbers>

#include "widgets/kit/link.h"
#include "widgets/kit/logo.h"
#include "widgets/kit/texts.h"
#include "widgets/program/covers.h"
#include "widgets/program/paint.h"

namespace tbw {

Font SystemFont(double size, PangoWeight weight) {
  return {"", "Sans", weight, PANGO_STRETCH_NORMAL, size};
}

Node Label(std::string text, Font font, Color color, int line_limit, double min_scale) {
  return Text({.text = std::move(text),
               .font = std::move(font),
               .color = color,
               .line_limit = line_limit,
               .min_scale = min_scale});
}

// The kind is tested first, so the look is asked only of a state that shows a reading. An old or
// unconnected reading is not live and is drawn dimmed.
bool Live(const SpaceWidgetFace& face) {
  return face.state.kind() == SpaceWidgetState::Kind::kShown &&
         face.state.look() == SpaceWidgetState::Look::kLive;
}

Color HostMarkColor(const SpaceWidgetFace& face) {
  const Color grey{0.35, 0.35, 0.35, 1};
  if (!face.identity || !face.identity->supplier_color) return grey;
  const std::string& c = *face.identity->supplier_color;
  // The length test comes before the loop, so indexes 1 to 6 exist. Short forms such as "#fff" are
  // refused and give the grey.
  if (c.size() != 7 || c[0] != '#') return grey;
  std::uint32_t v = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char ch = c[i];
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return grey;
    }
    // Each digit shifts the earlier ones up by four bits. "#336699" ends as 0x336699, whose bytes
    // 51, 102 and 153 give 0.2, 0.4 and 0.6.
    v = v * 16 + static_cast<std::uint32_t>(digit);
  }
  return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, 1};
}

namespace {

// The callback shares ownership of the image, because the cairo surface borrows the pixels without
// copying them. Width and height must be above zero, as both are divisors here; HostMark checks
// that before it calls.
Node LogoImage(std::shared_ptr<const Image> image) {
  return Canvas([image](cairo_t* cr, double w, double h) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image->pixels.data())),
        CAIRO_FORMAT_ARGB32, image->width, image->height, 4 * image->width);
    // The smaller ratio fits the whole logo without distorting it. An image of 200 by 100 in a 40
    // by 40 tile gets k = 0.2, is drawn 40 by 20 and moves down by 10. The shift precedes the
    // scaling, so it is measured in tile units.
    const double k = std::min(w / image->width, h / image->height);
    cairo_translate(cr, (w - image->width * k) / 2, (h - image->height * k) / 2);
    cairo_scale(cr, k, k);
    cairo_set_source_surface(cr, s, 0, 0);
    // The filter belongs to the pattern that cairo_set_source_surface has just created, so it can
    // only be set after that call.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_surface_destroy(s);
  });
}

}  // namespace

Node HostMark(const SpaceWidgetFace& face, double size, const Drawing& d) {
  const bool mono = monochrome(d.look);
  Node tile;
  std::optional<Image> logo;
  // A logo that cannot be decoded, or one without an area, falls through to the initials tile,
  // just like a face that has no logo.
  if (face.logo) logo = DecodeLogo(*face.logo);
  if (logo && logo->width > 0 && logo->height > 0) {
    tile = Overlay({LogoImage(std::make_shared<const Image>(std::move(*logo)))});
  } else {
    // With no identity the initials are empty, but the coloured tile is still drawn, so the mark
    // keeps its place in the layout.
    const std::string initials = face.identity ? HostInitials(face.identity->HostTitle()) : "";
    tile = Overlay({Label(initials, Typeface::mono(0.36 * size, true),
                          mono ? Primary(d.palette) : Color{1, 1, 1, 1})});
    tile.fill = mono ? Quaternary(d.palette) : HostMarkColor(face);
  }
  tile.name = "hostMark";
  tile.corner = 0.24 * size;
  tile.clip = true;
  return Framed(std::move(tile), size, size);
}

Node StatusLine(const SpaceWidgetFace& face, double size, const Drawing& d, int line_limit) {
  const bool live = Live(face);
  const Palette p = d.palette;
  const Color ring = Fg(d, 0.55);
  const Color dot_fill = monochrome(d.look) ? Primary(p) : p.StatusLive();
  Node dot = Canvas([live, ring, dot_fill](cairo_t* cr, double w, double h) {
    const double r = std::min(w, h) / 2;
    if (live) {
      cairo_arc(cr, w / 2, h / 2, r, 0, 2 * std::numbers::pi);
      SetColor(cr, dot_fill);
      cairo_fill(cr);
    } else {
      // The stroke is 1.2 wide and lies half on each side of its path. Taking 0.6 off the radius
      // makes the ring's outer edge match the filled dot, so the mark keeps its size when the
      // state changes.
      cairo_arc(cr, w / 2, h / 2, r - 0.6, 0, 2 * std::numbers::pi);
      SetColor(cr, ring);
      cairo_set_line_width(cr, 1.2);
      cairo_stroke(cr);
    }
  });
  dot = Named(Framed(std::move(dot), 0.62 * size, 0.62 * size), live ? "dot:live" : "dot:ring");
  // The row aligns on first baselines and the dot has no text to take one from, so it is given a
  // value of its own.
  dot.baseline_above = 1;
  Node text = Named(
      Label(face.status(), Typeface::mono(size, false), Fg(d, live ? 0.85 : 0.6), line_limit, 0.8),
      "status");
  return Named(Row(Align::kFirstBaseline, 6, {std::move(dot), std::move(text)}), "statusLine");
}

std::optional<Node> ValueText(const SpaceWidgetFace& face, bool small, double size,
                              const Drawing& d) {
  auto value = face.state.value(small);
  // An absent value gives no node at all rather than an empty one, so the caller has to handle its
  // absence.
  if (!value) return std::nullopt;
  const bool live = Live(face);
  Node n =
      Named(Label(*value, Typeface::mono(size, true), Fg(d, live ? 1 : 0.5), 1, 0.55), "value");
  // A value that is no longer live is dimmed and also kept out of the accent colour, which would
  // make it look current.
  n.accentable = live;
  return n;
}

std::optional<Node> DetailText(const SpaceWidgetFace& face, double size, const Drawing& d) {
  auto detail = face.state.detail();
  if (!detail) return std::nullopt;
  const Color c = Fg(d, 0.62);
  std::vector<Node> row;
  // The alarm sign takes the detail's own colour and 0.85 of its size, so it reads as part of the
  // line.
  if (face.state.alarm()) row.push_back(SymbolNode(Symbol::kWarning, 0.85 * size, c));
  row.push_back(Label(*detail, SystemFont(size), c, 1, 0.8));
  return Named(Row(Align::kCenter, 4, std::move(row)), "detail");
}

Node CoverPart(const SpaceWidgetFace& face, bool large, const Drawing& d) {
  return Named(SpaceCoverView(face.state.cover(), large, !Live(face), d), "cover");
}

Node ConnectButton(const SpaceWidgetFace& face, const Drawing& d) {
  const bool mono = monochrome(d.look);
  Node label = Named(
      Label(face.text.connect(), SystemFont(13, PANGO_WEIGHT_SEMIBOLD), d.palette.background()),
      "connectLabel");
  // A node's fill and tap target lie inside its padding: the capsule holds
  // the padded label, and the room that a layout puts around the button goes
  // on an outer node, outside both. Each takes its ideal size, so that the
  // label is never offered less than its one line.
  auto ideal = [](Node n) {
    n.fixed_width = true;
    n.fixed_height = true;
    return n;
  };
  Node padded = ideal(Overlay({std::move(label)}));
  padded.pad = {6, 14, 6, 14};
  Node pill = ideal(Overlay({std::move(padded)}));
  // The capsule takes the foreground colour and the label the background colour, the reverse of
  // the surrounding text.
  pill.fill = mono ? Primary(d.palette) : d.palette.foreground();
  pill.capsule = true;
  pill.name = "connect";
  pill.link = face.ConnectUrl();
  return ideal(Overlay({std::move(pill)}));
}

Node Eyebrow(const std::string& text, double size, const Drawing& d, int line_limit,
             double min_scale) {
  // Text, font, colour and tracking all come from the same EyebrowText, so they stay matched when
  // its rules for a look change.
  const EyebrowText e{text, size, d.palette, d.look};
  return Named(Text({.text = e.shown(),
                     .font = e.font(),
                     .color = Resolve(d, e.style()),
                     .line_limit = line_limit,
                     .min_scale = min_scale,
                     .tracking = e.tracking()}),
               "eyebrow");
}

Node FigureCell(const Figure& figure, bool grey, double size, const Drawing& d) {
  // A figure is strong only when it is live itself and the whole face is not greyed.
  const bool strong = figure.state == SpaceLook::kLive && !grey;
  std::vector<Node> line;
  if (figure.warn()) {
    // The warning sign appears in every look, but its own colour is kept for strong figures in
    // full colour; otherwise it is a foreground shade.
    const bool warn_colour = d.look == WidgetLook::kFullColor && strong;
    line.push_back(SymbolNode(Symbol::kWarning, 0.5 * size,
                              warn_colour ? Palette::warn(d.palette) : Fg(d, 0.7)));
  }
  Node value = Named(Label(figure.value().value_or("\u2014"), Typeface::mono(size, true),
                           Fg(d, strong ? 1 : 0.5), 1, 0.6),
                     "figureValue");
  value.accentable = strong;
  line.push_back(std::move(value));
  if (auto unit = figure.ShownUnit()) {
    line.push_back(Label(*unit, Typeface::mono(0.5 * size, false), Fg(d, 0.6), 1, 0.6));
  }
  // The label is 0.42 of the value's size but at least 8.5 so that it stays legible: a value of 24
  // gives 10.08, while 18 would give 7.56 and takes 8.5.
  Node cell = Column(Align::kLeading, 1,
                     {Eyebrow(figure.label, std::max(0.42 * size, 8.5), d, 1, 0.8),
                      Row(Align::kFirstBaseline, 3, std::move(line))});
  cell.fill_width = true;
  cell.name = "figure";
  return cell;
}

Node FiguresGrid(const SpaceWidgetFace& face, double size, std::optional<double> row_spacing,
                 const Drawing& d) {
  const auto figures = face.state.figures();
  const bool grey = face.state.grey();
  std::vector<Node> rows;
  // Figures go in pairs from left to right, so five of them make three rows.
  for (std::size_t i = 0; i < figures.size(); i += 2) {
    std::vector<Node> cells{FigureCell(figures[i], grey, size, d)};
    if (i + 1 < figures.size()) {
      cells.push_back(FigureCell(figures[i + 1], grey, size, d));
    } else {
      // An invisible cell of the same stretching width takes the second place, so that a last odd
      // figure keeps to its column and does not spread over the row.
      Node filler = Canvas(nullptr);
      filler.height = 1;
      filler.fill_width = true;
      cells.push_back(std::move(filler));
    }
    rows.push_back(Row(Align::kCenter, 14, std::move(cells)));
  }
  Node grid = Column(Align::kLeading, row_spacing.value_or(0.4 * size), std::move(rows));
  grid.name = "figures";
  return grid;
}

}  // namespace tbw
