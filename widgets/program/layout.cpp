/*
 * Sizes, places and draws a tree of nodes with pango and cairo. Measure tells what size a node
 * takes of a proposal, going down through the stacks by way of Distribute. Place then gives each
 * node its rectangle and each text its final layout, measuring again on the way down. Draw, LinkAt
 * and Dump read what Place left in the nodes, so Place has to run first. A text node also keeps
 * its latest fits, which measuring fills and Place reuses when the rectangle allows.
 */
#include "widgets/program/layout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>

#include "widgets/kit/text.h"

namespace tbw {
namespace {

bool Finite(double v) { return std::isfinite(v); }

// One pango context per thread: pango's font maps belong to the thread that
// made them, and the widgets draw on the UI thread only.
PangoContext* Context() {
  thread_local std::unique_ptr<PangoContext, decltype(&g_object_unref)> context{nullptr,
                                                                                g_object_unref};
  if (!context) {
    Typeface::register_();
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Unhinted metrics, so that a text measures the same at every scale.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    // The thread's context takes over the one reference that the create call returned; callers
    // borrow the pointer and must not unref it.
    context.reset(c);
  }
  return context.get();
}

struct FitTry {
  std::shared_ptr<PangoLayout> layout;
  bool fits = false;
};

// Far more characters than a widget can show, and few enough that a line of
// them stays inside pango's widths, which are ints of 1/1024 of a point: a
// longer line overflows them and is then neither measured nor cut.
constexpr std::size_t kShownChars = 4096;

// Unicode's mandatory line breaks, a CR LF pair first so that it counts once.
constexpr std::string_view kLineBreaks[] = {"\r\n", "\n",     "\v",     "\f",
                                            "\r",   "\u0085", "\u2028", "\u2029"};

// A text as one paragraph, its line breaks made spaces.
std::string OneParagraph(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The first entry that matches wins, so "a\r\nb" becomes "a b" with one space, while "a\n\nb"
    // gets two. Copying the other bytes one by one is enough for UTF-8, since no break in the
    // table starts with a continuation byte.
    const auto* line_break =
        std::find_if(std::begin(kLineBreaks), std::end(kLineBreaks),
                     [&](std::string_view b) { return s.substr(i).starts_with(b); });
    if (line_break != std::end(kLineBreaks)) {
      out += ' ';
      i += line_break->size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// What pango is given of a text: its start, with an ellipsis when that is not
// all of it; and for a text with a line limit, one paragraph, since pango
// limits the lines of each paragraph, not of the whole text.
struct Shown {
  std::string text;
  bool cut = false;
};

Shown ShownText(const TextSpec& spec) {
  const std::string_view kept = text::Bounded(spec.text, kShownChars);
  // The cut is judged on `kept`, before the breaks are joined: a joined text can be shorter
  // without having lost anything, as "a\r\nb" goes from four bytes to three.
  Shown shown{spec.line_limit > 0 ? OneParagraph(kept) : std::string(kept),
              kept.size() < spec.text.size()};
  if (shown.cut) shown.text += "\u2026";
  return shown;
}

// Lays the text out once at one scale and tells whether all of it shows. Font size and tracking
// shrink together, so the text keeps its proportions. An unbounded width sets neither wrapping nor
// ellipsis, which gives the text's natural width.
FitTry TryFit(const std::string& text, const TextSpec& spec, double width, double scale) {
  PangoLayout* raw = pango_layout_new(Context());
  std::shared_ptr<PangoLayout> layout(raw, g_object_unref);
  pango_layout_set_text(raw, text.data(), static_cast<int>(text.size()));
  Font font = spec.font;
  font.size *= scale;
  PangoFontDescription* desc = font.Describe();
  pango_layout_set_font_description(raw, desc);
  pango_font_description_free(desc);
  if (spec.tracking != 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(
                                      static_cast<int>(spec.tracking * scale * PANGO_SCALE)));
    pango_layout_set_attributes(raw, attrs);
    pango_attr_list_unref(attrs);
  }
  if (Finite(width)) {
    // Pango reads a width of -1 as no width at all, so a negative width is raised to zero first.
    pango_layout_set_width(raw, static_cast<int>(std::max(width, 0.0) * PANGO_SCALE));
    pango_layout_set_wrap(raw, PANGO_WRAP_WORD_CHAR);
    if (spec.line_limit > 0) {
      pango_layout_set_ellipsize(raw, PANGO_ELLIPSIZE_END);
      // A negative height is a number of lines to pango, not a length: a limit of 2 is passed as
      // -2. It takes effect only together with the ellipsis mode set above.
      pango_layout_set_height(raw, -spec.line_limit);
    }
  }
  if (spec.align_end) pango_layout_set_alignment(raw, PANGO_ALIGN_RIGHT);
  bool fits = !pango_layout_is_ellipsized(raw);
  if (fits && spec.line_limit > 0 && pango_layout_get_line_count(raw) > spec.line_limit)
    fits = false;
  return {layout, fits};
}

Fitted Finish(FitTry t, double scale) {
  Fitted f;
  f.layout = t.layout;
  f.scale = scale;
  f.truncated = !t.fits;
  PangoRectangle logical;
  // The logical extents are used, not the inked ones, so that a line's height doesn't depend on
  // which letters it holds. Pango counts in 1/1024 units: 2560 becomes 2.5.
  pango_layout_get_extents(t.layout.get(), nullptr, &logical);
  f.extent = {static_cast<double>(logical.width) / PANGO_SCALE,
              static_cast<double>(logical.height) / PANGO_SCALE};
  f.baseline = static_cast<double>(pango_layout_get_baseline(t.layout.get())) / PANGO_SCALE;
  return f;
}

// These three let one stack algorithm serve both directions: a column's main axis is its height, a
// row's its width.
double MainOf(bool column, Extent e) { return column ? e.h : e.w; }
double CrossOf(bool column, Extent e) { return column ? e.w : e.h; }
Extent Make(bool column, double main, double cross) {
  return column ? Extent{cross, main} : Extent{main, cross};
}

// Whether a child stretches along its stack's main axis.
bool Flexible(const Node& n, bool column) {
  // A size set along the main axis wins over filling, and it also makes a canvas rigid, which
  // would otherwise stretch.
  if (column ? n.height.has_value() : n.width.has_value()) return false;
  if (column ? n.fill_height : n.fill_width) return true;
  return n.kind == NodeKind::kCanvas;
}

bool FixedOnMain(const Node& n, bool column) {
  return column ? (n.height || n.fixed_height) : (n.width || n.fixed_width);
}

double Baseline(const Node& n, Extent size);

// Fits the node's text to a width, keeping the four widths used last with the newest at the back;
// Place relies on that order. The key is the width alone, compared exactly, so the text must not
// change once it was measured. The reference is good only until later calls for the same node, as
// a fifth width drops the oldest fit.
const Fitted& FitCached(const Node& node, double width) {
  constexpr std::size_t kKept = 4;
  auto& fits = node.fits;
  auto found =
      std::find_if(fits.begin(), fits.end(), [&](const auto& f) { return f.first == width; });
  if (found != fits.end()) {
    // Moves the fit that was found to the back and keeps the others in order, so that the front is
    // the one unused for longest.
    std::rotate(found, found + 1, fits.end());
  } else {
    if (fits.size() == kKept) fits.erase(fits.begin());
    fits.emplace_back(width, std::make_shared<Fitted>(Fit(node.text, width)));
  }
  return *fits.back().second;
}

struct Distribution {
  std::vector<Extent> sizes;
  std::vector<double> baselines;  // rows aligned on their first baselines
  Extent total;
};

// Shares a stack's main axis among its children: spacing and the gaps' minimums come off first,
// then rigid children, then bounded ones, and the rest is split evenly. A row 200 wide with
// spacing 10 holds a text of 60, a gap of at least 8 and a filling child: 200 - 20 - 8 - 60 leaves
// 112, so each share is 56, the gap gets 64 and the row is full. Sizes are stored by child index,
// so the measuring order never changes the placing order.
Distribution Distribute(const Node& node, Extent inner) {
  const bool column = node.kind == NodeKind::kColumn;
  const std::size_t n = node.children.size();
  Distribution d;
  d.sizes.resize(n);
  const double cross_avail = CrossOf(column, inner);
  double remaining = MainOf(column, inner);
  if (n > 1) remaining -= node.spacing * static_cast<double>(n - 1);
  std::vector<std::size_t> rigid, bounded, flexible;
  std::size_t shares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Node& c = node.children[i];
    if (c.kind == NodeKind::kSpacer) {
      remaining -= c.min_length;
      ++shares;
    } else if (Flexible(c, column) && column && c.max_height) {
      // A stretching child with a height cap takes no share. It is measured before the shares are
      // worked out, so that what it leaves below its cap goes to the others.
      bounded.push_back(i);
    } else if (Flexible(c, column)) {
      flexible.push_back(i);
      ++shares;
    } else {
      rigid.push_back(i);
    }
  }
  // Children of a fixed size first, then by layout priority, then in order:
  // what is left goes to the texts that can still shrink.
  std::stable_sort(rigid.begin(), rigid.end(), [&](std::size_t a, std::size_t b) {
    const Node& x = node.children[a];
    const Node& y = node.children[b];
    const bool fx = FixedOnMain(x, column), fy = FixedOnMain(y, column);
    if (fx != fy) return fx;
    return x.priority > y.priority;
  });
  const double room = remaining;
  // Offers each rigid child what is left less `after[k]`, the room held back for those behind it.
  // It starts again from `room` at every call, so the second pass isn't charged for the first.
  auto measure_rigid = [&](const std::vector<double>& after) {
    remaining = room;
    for (std::size_t k = 0; k < rigid.size(); ++k) {
      const std::size_t i = rigid[k];
      d.sizes[i] =
          Measure(node.children[i], Make(column, std::max(remaining - after[k], 0.0), cross_avail));
      remaining -= MainOf(column, d.sizes[i]);
    }
  };
  std::vector<double> after(rigid.size(), 0);
  measure_rigid(after);
  // When they overrun a row, each is offered what is left less the least that
  // the ones after it take (a text's least is its ellipsis), so that one
  // placed before them leaves them room and none is pushed past the row's
  // end. Down a column no text's height follows what it is offered.
  if (!column && remaining < 0) {
    // Runs from the back and sums up the least widths; the last child has nothing behind it and
    // keeps 0. In a row of 100 where the first text takes 95 and the second can't go below 12, the
    // first pass ends at -7; the second offers the first text 88 and so leaves the 12.
    for (std::size_t k = rigid.size(); k-- > 1;) {
      after[k - 1] = after[k] + Measure(node.children[rigid[k]], {0, cross_avail}).w;
    }
    measure_rigid(after);
  }
  for (std::size_t i : bounded) {
    d.sizes[i] = Measure(node.children[i], Make(column, std::max(remaining, 0.0), cross_avail));
    remaining -= MainOf(column, d.sizes[i]);
  }
  // With unbounded room there is nothing to divide: the share is 0, stretching children are
  // offered nothing and gaps keep their minimum. The same holds when the rigid children used up
  // the room.
  const double share =
      shares > 0 && Finite(remaining) ? std::max(remaining, 0.0) / static_cast<double>(shares) : 0;
  for (std::size_t i : flexible) {
    d.sizes[i] = Measure(node.children[i], Make(column, share, cross_avail));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Node& c = node.children[i];
    // A gap has no cross size, so it never makes its stack wider or higher across.
    if (c.kind == NodeKind::kSpacer) d.sizes[i] = Make(column, c.min_length + share, 0);
  }
  double main = n > 1 ? node.spacing * static_cast<double>(n - 1) : 0;
  double cross = 0;
  for (const Extent& s : d.sizes) {
    main += MainOf(column, s);
    cross = std::max(cross, CrossOf(column, s));
  }
  if (!column && node.align == Align::kFirstBaseline) {
    d.baselines.resize(n);
    double above = 0, below = 0;
    for (std::size_t i = 0; i < n; ++i) {
      d.baselines[i] = Baseline(node.children[i], d.sizes[i]);
      above = std::max(above, d.baselines[i]);
      below = std::max(below, d.sizes[i].h - d.baselines[i]);
    }
    // Aligned baselines can need more height than the highest child. With heights 20 and 16 and
    // baselines at 15 and 8, there is 15 above and 8 below, so the row is 23 high.
    cross = above + below;
  }
  d.total = Make(column, main, cross);
  return d;
}

// The size of the content without padding. A canvas has no size of its own: it takes what is
// offered, and 0 along an unbounded axis. An overlay is as large as its largest child in each
// direction.
Extent MeasureContent(const Node& node, Extent inner) {
  switch (node.kind) {
    case NodeKind::kSpacer:
      return {};
    case NodeKind::kCanvas:
      return {Finite(inner.w) ? inner.w : 0, Finite(inner.h) ? inner.h : 0};
    case NodeKind::kText:
      return FitCached(node, inner.w).extent;
    case NodeKind::kOverlay: {
      Extent e;
      for (const Node& c : node.children) {
        Extent s = Measure(c, inner);
        e.w = std::max(e.w, s.w);
        e.h = std::max(e.h, s.h);
      }
      return e;
    }
    case NodeKind::kColumn:
    case NodeKind::kRow:
      break;
  }
  return Distribute(node, inner).total;
}

// Distance from the node's top edge, padding included, to its baseline. A text uses its first
// line, a canvas sits `baseline_above` over its content's bottom, and any other node stands on
// that bottom.
double Baseline(const Node& n, Extent size) {
  const double h = size.h - n.pad.top - n.pad.bottom;
  switch (n.kind) {
    case NodeKind::kText:
      return n.pad.top + FitCached(n, size.w - n.pad.leading - n.pad.trailing).baseline;
    case NodeKind::kCanvas:
      return n.pad.top + h - n.baseline_above.value_or(0);
    default:
      return n.pad.top + h;
  }
}

// Turns a proposal into the room for the content. The order of the steps matters: an explicit size
// replaces the proposal, a fixed axis without one is measured unbounded, and the height cap comes
// last so that it limits all of these. A fixed height with a cap of 40 gives 40.
Extent Inner(const Node& node, Extent proposal) {
  Extent inner{proposal.w - node.pad.leading - node.pad.trailing,
               proposal.h - node.pad.top - node.pad.bottom};
  inner.w = std::max(inner.w, 0.0);
  inner.h = std::max(inner.h, 0.0);
  if (node.width) inner.w = *node.width;
  if (node.height) inner.h = *node.height;
  if (node.fixed_width && !node.width) inner.w = kUnbounded;
  if (node.fixed_height && !node.height) inner.h = kUnbounded;
  if (node.max_height) inner.h = std::min(inner.h, *node.max_height);
  return inner;
}

// Tries full size first, then the smallest allowed scale; if even that doesn't fit, the text is
// shown at that scale and counts as truncated.
Fitted FitShown(const std::string& text, const TextSpec& spec, double width) {
  FitTry full = TryFit(text, spec, width, 1);
  if (full.fits || spec.min_scale >= 1) return Finish(full, 1);
  FitTry smallest = TryFit(text, spec, width, spec.min_scale);
  if (!smallest.fits) return Finish(smallest, spec.min_scale);
  // The largest scale that still fits, to within a quarter of a per cent.
  double lo = spec.min_scale, hi = 1;
  FitTry best = smallest;
  // Halves the interval while `lo` stays a scale that fits and `best` its layout, so the result
  // never needs another try. From a smallest scale of 0.5 this takes eight fits, since 0.5 / 256
  // is the first step below 0.0025.
  while (hi - lo > 0.0025) {
    const double mid = (lo + hi) / 2;
    FitTry t = TryFit(text, spec, width, mid);
    if (t.fits) {
      lo = mid;
      best = t;
    } else {
      hi = mid;
    }
  }
  return Finish(best, lo);
}

}  // namespace

Fitted Fit(const TextSpec& spec, double width) {
  const Shown shown = ShownText(spec);
  Fitted f = FitShown(shown.text, spec, width);
  // Pango may find that the shortened text fits, yet part of the original is missing, so the cut
  // counts as well.
  f.truncated = f.truncated || shown.cut;
  return f;
}

Node Column(Align align, double spacing, std::vector<Node> children) {
  Node n;
  n.kind = NodeKind::kColumn;
  n.align = align;
  n.spacing = spacing;
  n.children = std::move(children);
  return n;
}

Node Row(Align align, double spacing, std::vector<Node> children) {
  Node n = Column(align, spacing, std::move(children));
  n.kind = NodeKind::kRow;
  return n;
}

// The alignment given here has no effect: Place centres an overlay's children in both directions
// by itself.
Node Overlay(std::vector<Node> children) {
  Node n = Column(Align::kCenter, 0, std::move(children));
  n.kind = NodeKind::kOverlay;
  return n;
}

Node Gap(double at_least) {
  Node n;
  n.kind = NodeKind::kSpacer;
  n.min_length = at_least;
  return n;
}

Node Text(TextSpec spec) {
  Node n;
  n.kind = NodeKind::kText;
  n.text = std::move(spec);
  return n;
}

Node Canvas(DrawFn draw) {
  Node n;
  n.kind = NodeKind::kCanvas;
  n.draw = std::move(draw);
  return n;
}

// The frame is the content's size; padding is added outside it. With both sizes set, the node no
// longer stretches in any stack.
Node Framed(Node node, double w, double h) {
  node.width = w;
  node.height = h;
  return node;
}

Node Named(Node node, std::string name) {
  node.name = std::move(name);
  return node;
}

Node PadTop(Node node, double n) {
  node.pad.top += n;
  return node;
}

// Takes a proposal and returns a size, both with padding. An explicit size comes first, then
// filling where the room is finite, then the content's own size. The cap applies to the content
// only: a cap of 40 with padding 5 above and below returns at most 50.
Extent Measure(const Node& node, Extent proposal) {
  const Extent inner = Inner(node, proposal);
  const Extent content = MeasureContent(node, inner);
  double w = node.width ? *node.width : (node.fill_width && Finite(inner.w)) ? inner.w : content.w;
  double h = node.height                             ? *node.height
             : (node.fill_height && Finite(inner.h)) ? inner.h
                                                     : content.h;
  if (node.max_height) h = std::min(h, *node.max_height);
  return {w + node.pad.leading + node.pad.trailing, h + node.pad.top + node.pad.bottom};
}

// Sets the rectangle, padding included, and goes on to the children. Stacks are distributed again
// from the room really given, which may differ from the one they were measured with.
void Place(Node& node, Rect rect) {
  node.rect = rect;
  const Rect in{rect.x + node.pad.leading, rect.y + node.pad.top,
                std::max(rect.w - node.pad.leading - node.pad.trailing, 0.0),
                std::max(rect.h - node.pad.top - node.pad.bottom, 0.0)};
  switch (node.kind) {
    case NodeKind::kText: {
      // The rectangle is usually the text's own measured width: the fit that
      // gave it serves. Else a little more than the width keeps the line whole,
      // as a measured width leaves out the spacing after the last letter.
      const Fitted* last = node.fits.empty() ? nullptr : node.fits.back().second.get();
      Fitted f = last && last->extent.w <= in.w && !last->truncated
                     ? *last
                     : Fit(node.text, in.w + 0.5 + node.text.tracking);
      node.layout = f.layout;
      node.scale = f.scale;
      node.truncated = f.truncated;
      return;
    }
    case NodeKind::kSpacer:
    case NodeKind::kCanvas:
      return;
    case NodeKind::kOverlay:
      for (Node& c : node.children) {
        Extent s = Measure(c, {in.w, in.h});
        Place(c, {in.x + (in.w - s.w) / 2, in.y + (in.h - s.h) / 2, s.w, s.h});
      }
      return;
    case NodeKind::kColumn:
    case NodeKind::kRow:
      break;
  }
  const bool column = node.kind == NodeKind::kColumn;
  Distribution d = Distribute(node, {in.w, in.h});
  const double inner_main = column ? in.h : in.w;
  const double inner_cross = column ? in.w : in.h;
  const double spare = inner_main - MainOf(column, d.total);
  // Spare room is halved to centre the children, unless the node is marked `top_leading`: a
  // content of 60 in 100 starts 20 in. When the children overrun, they start at the near edge and
  // run past the far one.
  double main = (column ? in.y : in.x) + (node.top_leading || spare <= 0 ? 0 : spare / 2);
  double max_baseline = 0;
  for (double b : d.baselines) max_baseline = std::max(max_baseline, b);
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const Extent s = d.sizes[i];
    const double cross_size = CrossOf(column, s);
    double cross = 0;
    switch (node.align) {
      case Align::kLeading:
        break;
      case Align::kCenter:
        cross = (inner_cross - cross_size) / 2;
        break;
      case Align::kTrailing:
        cross = inner_cross - cross_size;
        break;
      case Align::kFirstBaseline:
        // A column has no baselines in `d`, so the direction must be tested before the vector is
        // read.
        cross = column ? 0 : max_baseline - d.baselines[i];
        break;
    }
    const double cross_start = (column ? in.x : in.y) + cross;
    Rect r = column ? Rect{cross_start, main, s.w, s.h} : Rect{main, cross_start, s.w, s.h};
    Place(node.children[i], r);
    main += MainOf(column, s) + node.spacing;
  }
}

void SetColor(cairo_t* cr, const Color& c, double alpha) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // The radius stops at half the shorter side, where the ends become half circles: 100 by 40 with
  // a radius of 30 is drawn with 20. Cairo joins the arcs with the straight sides itself.
  r = std::clamp(r, 0.0, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  constexpr double kQuarter = std::numbers::pi / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

namespace {

// Grey-scales a group's pixels in place, by their luminance.
void GreyScale(cairo_pattern_t* group) {
  cairo_surface_t* surface = nullptr;
  if (cairo_pattern_get_surface(group, &surface) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
      for (int x = 0; x < cairo_image_surface_get_width(image); ++x) {
        const std::uint32_t p = row[x];
        const double r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        const auto l =
            static_cast<std::uint32_t>(std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b));
        // Alpha stays as it is. The colours are premultiplied, so none exceeds alpha, and as the
        // weights add up to 1 the grey doesn't either and the pixel stays valid. Opaque pure red,
        // 255, becomes 54.
        row[x] = (p & 0xff000000u) | (l << 16) | (l << 8) | l;
      }
    }
  }
  // Cairo doesn't see pixels written straight into the image, so it has to be told before the
  // image is handed back.
  cairo_surface_mark_dirty(image);
  cairo_surface_unmap_image(surface, image);
}

// Draws in a set order: fill, clips, own content, children, then the border on top. An accentable
// node passes its mark to everything below it.
void DrawNode(cairo_t* cr, const Node& node, Pass pass, bool accent) {
  accent = accent || node.accentable;
  // Tells whether this node's own parts belong to the pass: the base pass takes the nodes without
  // accent, the accent pass the others, and kAll takes both. Clips, groups and children are
  // handled even when it is false, since a child may belong to the pass when its parent doesn't.
  const bool self = pass == Pass::kAll || (pass == Pass::kBase) != accent;
  const Rect r = node.rect;
  const Rect in{r.x + node.pad.leading, r.y + node.pad.top,
                r.w - node.pad.leading - node.pad.trailing, r.h - node.pad.top - node.pad.bottom};
  cairo_save(cr);
  // A text leaves cairo's current point at its end; no path carries over.
  cairo_new_path(cr);
  const bool group = node.remembered || node.opacity < 1;
  if (group) {
    // A group is as large as the clip: keep it to the node.
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    // Drawn as a group, the subtree fades as one picture; fading each part would let overlapping
    // children show through each other.
    cairo_push_group(cr);
  }
  const double corner = node.capsule ? in.h / 2 : node.corner;
  if (node.fill && self) {
    RoundedRect(cr, in.x, in.y, in.w, in.h, corner);
    SetColor(cr, *node.fill);
    cairo_fill(cr);
  }
  if (node.clip) {
    RoundedRect(cr, in.x, in.y, in.w, in.h, corner);
    cairo_clip(cr);
  }
  if (node.circle_clip) {
    cairo_arc(cr, in.x + in.w / 2, in.y + in.h / 2, std::min(in.w, in.h) / 2, 0,
              2 * std::numbers::pi);
    cairo_clip(cr);
  }
  if (self && node.kind == NodeKind::kText && node.layout) {
    PangoRectangle logical;
    pango_layout_get_extents(node.layout.get(), nullptr, &logical);
    SetColor(cr, node.text.color);
    // An aligned layout starts its text inside its own width. Taking `logical.x` off puts the
    // text's left edge at the content's edge whatever width it was laid out with.
    cairo_move_to(cr, in.x - static_cast<double>(logical.x) / PANGO_SCALE, in.y);
    pango_cairo_show_layout(cr, node.layout.get());
  }
  if (self && node.kind == NodeKind::kCanvas && node.draw) {
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_translate(cr, in.x, in.y);
    node.draw(cr, in.w, in.h);
    cairo_restore(cr);
  }
  for (const Node& c : node.children) DrawNode(cr, c, pass, accent);
  if (node.border && self) {
    cairo_new_path(cr);
    const double bw = node.border_width;
    // The stroke lies half on each side of its path, so the radius is reduced by half the border:
    // a 40 wide node with a border of 2 uses 19, and the outer edge ends at 20.
    cairo_arc(cr, in.x + in.w / 2, in.y + in.h / 2, std::min(in.w, in.h) / 2 - bw / 2, 0,
              2 * std::numbers::pi);
    SetColor(cr, *node.border);
    cairo_set_line_width(cr, bw);
    cairo_stroke(cr);
  }
  if (group) {
    cairo_pattern_t* pattern = cairo_pop_group(cr);
    if (node.remembered) GreyScale(pattern);
    cairo_set_source(cr, pattern);
    // A remembered node is dimmed on top of its own opacity: 0.8 becomes 0.6.
    cairo_paint_with_alpha(cr, node.opacity * (node.remembered ? 0.75 : 1));
    cairo_pattern_destroy(pattern);
  }
  cairo_restore(cr);
}

double Round2(double v) { return std::round(v * 100) / 100; }

const char* KindName(NodeKind k) {
  switch (k) {
    case NodeKind::kColumn:
      return "column";
    case NodeKind::kRow:
      return "row";
    case NodeKind::kOverlay:
      return "overlay";
    case NodeKind::kSpacer:
      return "gap";
    case NodeKind::kText:
      return "text";
    case NodeKind::kCanvas:
      break;
  }
  return "canvas";
}

}  // namespace

void Draw(cairo_t* cr, const Node& node, Pass pass) { DrawNode(cr, node, pass, false); }

// Finds the link under a point, deepest first: a child's link wins over its parent's, and among
// children the first in order. Right and bottom edges are outside, so touching neighbours never
// both match. Children are searched only within their parent's rectangle, and an empty string
// means no link.
std::string LinkAt(const Node& node, double x, double y) {
  const Rect r = node.rect;
  if (x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) return "";
  for (const Node& c : node.children) {
    std::string link = LinkAt(c, x, y);
    if (!link.empty()) return link;
  }
  return node.link;
}

// Describes the placed tree, with lengths and scales rounded to hundredths. The text is the one
// given, before any shortening, and the size is the font's before `scale`; false marks and empty
// names or links are left out.
nlohmann::json Dump(const Node& node) {
  nlohmann::json j;
  if (!node.name.empty()) j["name"] = node.name;
  j["kind"] = KindName(node.kind);
  j["frame"] = {Round2(node.rect.x), Round2(node.rect.y), Round2(node.rect.w), Round2(node.rect.h)};
  if (node.kind == NodeKind::kText) {
    j["text"] = node.text.text;
    j["size"] = Round2(node.text.font.size);
    j["scale"] = Round2(node.scale);
    if (node.truncated) j["truncated"] = true;
  }
  if (node.accentable) j["accentable"] = true;
  if (node.remembered) j["remembered"] = true;
  if (!node.link.empty()) j["link"] = node.link;
  if (!node.children.empty()) {
    j["children"] = nlohmann::json::array();
    for (const Node& c : node.children) j["children"].push_back(Dump(c));
  }
  return j;
}

}  // namespace tbw
