/*
 * Builds the node trees of both widgets and paints a tree onto a surface. SpaceWidgetView picks
 * Held, Small, Medium or Large by the face's state and the size, while MySpacesWidgetView stacks
 * one ListRow for each face that fits. Both finish in Root, which places the tree at the widget's
 * size, so RenderView receives a finished layout. One Drawing, the palette and the look, runs
 * through the helpers, and RenderView needs an equal one, since the look decides how many passes
 * it makes.
 */
#include "widgets/program/views.h"

#include <set>

#include "widgets/kit/link.h"
#include "widgets/program/blocks.h"
#include "widgets/program/covers.h"

namespace tbw {
namespace {

// A stack that takes all the room it is offered, its content from the top
// leading corner.
Node Filling(Node n) {
  n.fill_width = true;
  n.fill_height = true;
  n.top_leading = true;
  return n;
}

// Lets a layout leave out a part that the face does not have, without an empty node in its place.
void Add(std::vector<Node>& into, std::optional<Node> node) {
  if (node) into.push_back(std::move(*node));
}

// A trace without points does not count, so Large then shows the framed cover instead of an empty
// chart.
bool DrawableTrace(const SpaceCover& cover) {
  const auto* t = std::get_if<SpaceCover::Trace>(&cover.cover);
  return t && !t->points.empty();
}

Node Name(const SpaceWidgetFace& face, Font font, const Drawing& d, int line_limit,
          double min_scale = 1) {
  return Named(Label(face.name(), std::move(font), Fg(d, 1), line_limit, min_scale), "name");
}

// A face without an identity gets an empty label rather than no node, so callers can place it
// unconditionally.
Node HostTitle(const SpaceWidgetFace& face, double size, const Drawing& d) {
  return Named(
      Label(face.identity ? face.identity->HostTitle() : "", SystemFont(size), Fg(d, 0.8), 1),
      "hostTitle");
}

// The status is marked as fixed both ways, so that in a crowded header the name or host title
// gives way instead.
Node FixedStatus(const SpaceWidgetFace& face, double size, const Drawing& d) {
  Node n = StatusLine(face, size, d);
  n.fixed_width = true;
  n.fixed_height = true;
  return n;
}

// The cover is 62 points, or 48 while the face offers to connect. This size has no button of its
// own; the status line is all that stands below the name.
Node Small(const SpaceWidgetFace& face, const Drawing& d) {
  const double c = face.state.OffersConnect() ? 48 : 62;
  std::vector<Node> col{
      Row(Align::kLeading, 8,
          {Framed(CoverPart(face, true, d), c, c), Gap(4), HostMark(face, 22, d)}),
      Gap(4)};
  Add(col, ValueText(face, true, 24, d));
  col.push_back(PadTop(Name(face, SystemFont(12.5), d, 1), 1));
  Node status = StatusLine(face, 10.5, d);
  status.fixed_height = true;
  col.push_back(PadTop(std::move(status), 4));
  return Filling(Column(Align::kLeading, 0, std::move(col)));
}

Node Medium(const SpaceWidgetFace& face, const Drawing& d) {
  const bool connect = face.state.OffersConnect();
  const Font name_font = SystemFont(15, PANGO_WEIGHT_SEMIBOLD);
  // Figures take the place of cover, label, value and detail. While connecting is offered, the
  // status moves from the header to a row with the button, and the grid is set at 18 instead of
  // 21.
  if (!face.state.figures().empty()) {
    std::vector<Node> header{HostMark(face, 22, d), Name(face, name_font, d, 1), Gap(6)};
    if (!connect) header.push_back(FixedStatus(face, 10.5, d));
    std::vector<Node> col{Row(Align::kCenter, 8, std::move(header)), Gap(6),
                          FiguresGrid(face, connect ? 18 : 21, std::nullopt, d)};
    if (connect) {
      col.push_back(Gap(4));
      col.push_back(
          Row(Align::kCenter, 8, {StatusLine(face, 10, d), Gap(4), ConnectButton(face, d)}));
    }
    return Filling(Column(Align::kLeading, 0, std::move(col)));
  }
  // Without figures the texts form a left column and the cover stands at its right.
  std::vector<Node> col{
      Row(Align::kCenter, 8, {HostMark(face, 22, d), Name(face, name_font, d, 1)}), Gap(6)};
  if (auto label = face.state.label()) col.push_back(Eyebrow(*label, 9.5, d, 1));
  if (auto v = ValueText(face, false, 24, d)) col.push_back(PadTop(std::move(*v), 2));
  if (auto v = DetailText(face, 13, d)) col.push_back(PadTop(std::move(*v), 1));
  col.push_back(Gap(6));
  col.push_back(StatusLine(face, 10.5, d));
  if (connect) col.push_back(PadTop(ConnectButton(face, d), 6));
  Node left = Column(Align::kLeading, 0, std::move(col));
  // The left column fills the row, which holds the 104-point cover at the trailing edge however
  // short the texts are.
  left.fill_width = true;
  left.fill_height = true;
  Node row = Row(Align::kCenter, 12, {std::move(left), Framed(CoverPart(face, true, d), 104, 104)});
  row.fill_width = true;
  row.fill_height = true;
  return row;
}

// Has three forms below a common header: figures, a trace chart across the full width, or a framed
// cover beside the name. Label, value and detail are shown in the last two only.
Node Large(const SpaceWidgetFace& face, const Drawing& d) {
  const bool connect = face.state.OffersConnect();
  std::vector<Node> header{HostMark(face, 22, d), HostTitle(face, 14, d), Gap(6)};
  if (!connect) header.push_back(FixedStatus(face, 10.5, d));
  std::vector<Node> col{Row(Align::kCenter, 8, std::move(header))};
  if (!face.state.figures().empty()) {
    col.push_back(PadTop(Name(face, Typeface::display(17), d, 2, 0.8), 14));
    col.push_back(PadTop(FiguresGrid(face, 30, 26, d), 30));
    col.push_back(Gap(10));
  } else {
    const SpaceCover cover = face.state.cover();
    // A drawable trace goes below the texts as a chart, so the 140-point cover and the gaps around
    // its row are left out, and the row gets 14 points above it instead.
    const bool trace = DrawableTrace(cover);
    if (!trace) col.push_back(Gap(8));
    std::vector<Node> titles{Name(face, Typeface::display(17), d, 2, 0.8)};
    if (auto label = face.state.label()) titles.push_back(Eyebrow(*label, 9.5, d, 2));
    std::vector<Node> row;
    if (!trace) row.push_back(Framed(CoverPart(face, true, d), 140, 140));
    row.push_back(Column(Align::kLeading, 6, std::move(titles)));
    col.push_back(PadTop(Row(Align::kCenter, 16, std::move(row)), trace ? 14 : 0));
    if (!trace) col.push_back(Gap(8));
    if (auto v = ValueText(face, false, 32, d)) col.push_back(PadTop(std::move(*v), 12));
    if (auto v = DetailText(face, 15, d)) col.push_back(PadTop(std::move(*v), 2));
    if (trace) {
      col.push_back(Gap(8));
      // std::get throws for a cover of another kind; the `trace` test above guarantees that this
      // one is a Trace.
      Node chart = TraceChart(std::get<SpaceCover::Trace>(cover.cover), face.state.grey(), d);
      chart.fill_width = true;
      chart.max_height = 150;
      col.push_back(std::move(chart));
    }
  }
  if (connect) {
    // The figures already end in a gap of 10, so the status needs no padding there; after a cover
    // or chart it gets 8.
    col.push_back(PadTop(StatusLine(face, 10.5, d), face.state.figures().empty() ? 8 : 0));
    col.push_back(PadTop(ConnectButton(face, d), 6));
  }
  return Filling(Column(Align::kLeading, 0, std::move(col)));
}

// Stands in for the sizes' own layouts when the face has no values. The top row depends on what is
// known: without an identity there is no host to mark, so a still glass is drawn; small shows the
// host's mark alone; the larger sizes add its title.
Node Held(const SpaceWidgetFace& face, bool small, const Drawing& d) {
  std::vector<Node> top;
  if (!face.identity) {
    top.push_back(
        Framed(StillGlass{.level = SightGlass::Level::kConnected, .d = d}.node(), 34, 34));
  } else if (small) {
    top.push_back(HostMark(face, 34, d));
  } else {
    top.push_back(HostMark(face, 22, d));
    top.push_back(HostTitle(face, 14, d));
  }
  top.push_back(Gap(4));
  // The gap before the symbol pushes it to the trailing end of the row.
  top.push_back(SymbolNode(HeldSymbol(face), 15, Fg(d, 0.75)));
  std::vector<Node> col{Row(Align::kLeading, 8, std::move(top)), Gap(6),
                        Name(face, Typeface::display(small ? 14 : 18), d, 2, 0.75)};
  col.push_back(PadTop(
      Named(Label(face.status(), SystemFont(small ? 12.5 : 14), Fg(d, 0.65), 3, 0.8), "status"),
      3));
  return Filling(Column(Align::kLeading, 0, std::move(col)));
}

Node Root(Node content, WidgetSize size, std::string name, std::string link) {
  const Size s = points(size);
  Node root = Overlay({std::move(content)});
  root.name = std::move(name);
  root.link = std::move(link);
  root.pad = Edges::All(kContentMargin);
  // Placing comes last, because it needs the content and the padding in the tree. It also fills in
  // the root's rectangle, from which RenderWidget takes the surface size.
  Place(root, {0, 0, s.width, s.height});
  return root;
}

// The clip and border belong to the glass itself; Framed then puts the finished mark into its
// 18-point square.
Node GlassMark(const Drawing& d) {
  Node glass = StillGlass{.level = SightGlass::Level::kConnected,
                          .d = d,
                          .flange = false,
                          .zoom = SightGlass::kSize / 68}
                   .node();
  glass.name = "glassMark";
  glass.circle_clip = true;
  glass.border = Fg(d, 0.8);
  glass.border_width = 1.6;
  return Framed(std::move(glass), 18, 18);
}

Node ListRow(const SpaceWidgetFace& face, const Drawing& d) {
  // A space with values is shown by its cover, one without by its host's mark.
  Node mark = face.state.HasValues() ? CoverPart(face, false, d) : HostMark(face, 30, d);
  Node name = Named(Label(face.name(), SystemFont(14, PANGO_WEIGHT_MEDIUM), Fg(d, 1), 1), "name");
  // The name keeps its width before the value and the status give way.
  name.priority = 1;
  Node trailing;
  // With a value, the trailing part is the short value above a one-line status; without one, the
  // status stands alone, in up to two lines set to the end.
  if (auto value = face.state.value(true)) {
    const bool live = face.state.look() == SpaceWidgetState::Look::kLive;
    // An old value is drawn at half strength and is not accentable, so an accented look tints live
    // values only.
    Node v = Named(Label(*value, Typeface::mono(16, true), Fg(d, live ? 1 : 0.5), 1, 0.7), "value");
    v.accentable = live;
    trailing = Column(Align::kTrailing, 1, {std::move(v), StatusLine(face, 10, d, 1)});
  } else {
    Node status = Named(Label(face.status(), SystemFont(11.5), Fg(d, 0.65), 2), "status");
    status.text.align_end = true;
    trailing = std::move(status);
  }
  // Cover and host mark sit in the same 34-point frame, so the names line up from row to row.
  Node row = Row(
      Align::kCenter, 12,
      {Framed(Overlay({std::move(mark)}), 34, 34), std::move(name), Gap(6), std::move(trailing)});
  row.name = "row";
  // Each row links to its own space, while the root's link serves the widget as a whole.
  row.link = face.url();
  row.fill_width = true;
  return row;
}

}  // namespace

Symbol HeldSymbol(const SpaceWidgetFace& face) {
  // A missing space has no hold at all; value_or gives it the clock, as for an ended session.
  switch (face.state.hold().value_or(SpaceWidgetHold::kSessionEnded)) {
    case SpaceWidgetHold::kSignedOut:
      return Symbol::kPerson;
    case SpaceWidgetHold::kTerms:
      return Symbol::kDocText;
    case SpaceWidgetHold::kTurnedOff:
      return Symbol::kRectangleSlash;
    case SpaceWidgetHold::kSessionEnded:
      break;
  }
  return Symbol::kClock;
}

Node SpaceWidgetView(const SpaceWidgetFace& face, WidgetSize size, WidgetLook look, bool dark) {
  const Drawing d{Palette{dark}, look};
  Node layout;
  // This test precedes the sizes, because their layouts expect a face with values. Held itself
  // only needs to know whether the widget is small.
  if (!face.state.HasValues()) {
    layout = Named(Held(face, size == WidgetSize::kSmall, d), "held");
  } else if (size == WidgetSize::kSmall) {
    layout = Named(Small(face, d), "small");
  } else if (size == WidgetSize::kMedium) {
    layout = Named(Medium(face, d), "medium");
  } else {
    layout = Named(Large(face, d), "large");
  }
  return Root(std::move(layout), size, "spaceWidget", face.url());
}

Node MySpacesWidgetView(const std::vector<SpaceWidgetFace>& faces, WidgetSize size,
                        const SpaceWidgetText& text, WidgetLook look, bool dark) {
  const Drawing d{Palette{dark}, look};
  std::vector<Node> header{
      GlassMark(d),
      Named(Label(text.MySpaces(), SystemFont(15, PANGO_WEIGHT_SEMIBOLD), Fg(d, 1)), "title"),
      Gap(6)};
  // Gathers the distinct host titles. If all identified faces share one, it goes into the header;
  // with two or more, no single title would fit them all.
  std::set<std::string> titles;
  for (const auto& f : faces) {
    if (f.identity) titles.insert(f.identity->HostTitle());
  }
  // The size test must come first: a single title proves that `faces` is not empty, so front() is
  // valid. The first face may still lack an identity, hence the second test.
  if (titles.size() == 1 && faces.front().identity) {
    header.push_back(Named(
        Row(Align::kCenter, 6, {HostMark(faces.front(), 18, d), HostTitle(faces.front(), 12.5, d)}),
        "hostGroup"));
  }
  std::vector<Node> col{Row(Align::kCenter, 8, std::move(header))};
  if (faces.empty()) {
    // Exactly 6: the gap below takes the rest, so the text stands under the header.
    col.push_back(Framed(Canvas(nullptr), 0, 6));
    col.push_back(Named(Label(text.NothingKept(), SystemFont(13), Fg(d, 0.65)), "nothingKept"));
    col.push_back(Gap(0));
  } else {
    // The large size takes five rows and medium two; with seven faces, large shows the first five
    // and drops the rest.
    const std::size_t n = size == WidgetSize::kLarge ? 5 : 2;
    const double pad = size == WidgetSize::kMedium ? 4 : 7;
    for (std::size_t i = 0; i < faces.size() && i < n; ++i) {
      // Separators stand between rows only: three rows get two of them.
      if (i >= 1) {
        Node separator = Canvas(nullptr);
        separator.name = "separator";
        // The palette's line colour serves full colour only; the monochrome looks use the
        // foreground's quaternary level instead.
        separator.fill = look == WidgetLook::kFullColor ? d.palette.line() : Quaternary(d.palette);
        separator.height = 1;
        separator.fill_width = true;
        col.push_back(std::move(separator));
      }
      Node row = ListRow(faces[i], d);
      row.pad = Edges::Vertical(pad);
      col.push_back(std::move(row));
    }
    // This last gap takes the height left over, so a short list stays at the top.
    col.push_back(Gap(0));
  }
  // The widget as a whole belongs to no single space, so its link is made without one.
  return Root(Named(Filling(Column(Align::kLeading, 0, std::move(col))), "list"), size,
              "mySpacesWidget", SpaceWidgetLink::url(std::nullopt, false));
}

Surface RenderView(const Node& root, Extent size, double scale, const Drawing& d) {
  // Rounds to whole pixels: 155 points at scale 1.25 are 193.75 and give 194.
  const int w = static_cast<int>(std::lround(size.w * scale));
  const int h = static_cast<int>(std::lround(size.h * scale));
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
  // With the device scale set, the tree is drawn in points at any scale.
  cairo_surface_set_device_scale(surface.get(), scale, scale);
  cairo_t* cr = cairo_create(surface.get());
  SetColor(cr, d.palette.surface());
  cairo_paint(cr);
  // Full colour needs a single pass. The other looks draw the base first and collect the
  // accentable nodes in a transparent layer of equal size and scale, which is then laid over it.
  if (!monochrome(d.look)) {
    Draw(cr, root, Pass::kAll);
  } else {
    Draw(cr, root, Pass::kBase);
    Surface layer(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    cairo_surface_set_device_scale(layer.get(), scale, scale);
    cairo_t* lc = cairo_create(layer.get());
    Draw(lc, root, Pass::kAccent);
    // Ends drawing on the layer before it is used as a source; the surface itself stays alive
    // through `layer`.
    cairo_destroy(lc);
    if (d.look == WidgetLook::kAccented) {
      SetColor(cr, AccentTint());
      // As a mask only the layer's alpha counts: its nodes all take the one tint, whatever their
      // own colour, and half-transparent ones take it at half strength.
      cairo_mask_surface(cr, layer.get(), 0, 0);
    } else {
      // The vibrant look lays the layer over the base in its own colours, without a tint.
      cairo_set_source_surface(cr, layer.get(), 0, 0);
      cairo_paint(cr);
    }
  }
  cairo_destroy(cr);
  // Completes pending drawing, so that the caller may read the pixels directly.
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace tbw
