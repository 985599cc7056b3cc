// The widgets' small layout engine: columns, rows, overlays, flexible spaces,
// fixed and flexible frames, texts fitted with pango and canvases drawn with
// cairo. A tree of nodes is laid out once into rectangles and then drawn; the
// rectangles are also what `render --dump-layout` prints.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "widgets/kit/palette.h"

namespace tbw {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct Extent {
  double w = 0, h = 0;
};

struct Edges {
  double top = 0, leading = 0, bottom = 0, trailing = 0;
  static Edges All(double n) { return {n, n, n, n}; }
  static Edges Top(double n) { return {n, 0, 0, 0}; }
  static Edges Vertical(double n) { return {n, 0, n, 0}; }
};

// Across a column: leading, center, trailing. Across a row: leading is the
// top, trailing the bottom, and kFirstBaseline lines up the first text lines.
enum class Align { kLeading, kCenter, kTrailing, kFirstBaseline };

enum class NodeKind { kColumn, kRow, kOverlay, kSpacer, kText, kCanvas };

struct TextSpec {
  std::string text;  // always plain text, never markup
  Font font;
  Color color;
  int line_limit = 0;  // 0: as many lines as it needs
  double min_scale = 1;
  double tracking = 0;  // points between letters
  bool align_end = false;
};

// The fitted layout of a text at width w (kUnbounded: one natural line per
// paragraph): the scale it ended at, whether it was cut, and its size.
struct Fitted {
  std::shared_ptr<PangoLayout> layout;
  double scale = 1;
  bool truncated = false;
  Extent extent;
  double baseline = 0;
};
// Draws into a canvas of w by h points whose origin is the canvas's corner.
using DrawFn = std::function<void(cairo_t* cr, double w, double h)>;

struct Node {
  NodeKind kind = NodeKind::kColumn;
  std::string name;  // what the layout dump calls it; empty for plain stacks

  // Stacks.
  Align align = Align::kCenter;
  double spacing = 0;
  bool top_leading = false;  // content at the start of a frame larger than it
  std::vector<Node> children;
  // Spacers.
  double min_length = 0;
  // Texts.
  TextSpec text;
  // Canvases.
  DrawFn draw;
  std::optional<double> baseline_above;  // the first-baseline guide, up from the bottom

  // Frame.
  std::optional<double> width, height, max_height;
  bool fill_width = false, fill_height = false;
  bool fixed_width = false, fixed_height = false;  // ideal size whatever is offered
  double priority = 0;
  Edges pad;

  // Decoration and treatment, drawn in this order around the content.
  std::optional<Color> fill;
  double corner = 0;  // of the fill and of the clip
  bool capsule = false;
  bool clip = false;
  bool circle_clip = false;
  std::optional<Color> border;  // a circle inside the edge
  double border_width = 0;
  bool accentable = false;
  bool remembered = false;  // grey-scaled and at 75 % opacity
  double opacity = 1;
  // What a tap on this node opens; the deepest node with a link wins.
  std::string link;

  // Results of the layout.
  Rect rect;
  double scale = 1;
  bool truncated = false;
  std::shared_ptr<PangoLayout> layout;

  // The text fitted to the last few widths offered, the latest last, reused
  // while the tree is laid out (a row asks for each text's least as well as
  // its size) and the latest for drawing when its rectangle holds it.
  mutable std::vector<std::pair<double, std::shared_ptr<struct Fitted>>> fits;
};

// Builders of the common nodes.
Node Column(Align align, double spacing, std::vector<Node> children);
Node Row(Align align, double spacing, std::vector<Node> children);
Node Overlay(std::vector<Node> children);
Node Gap(double at_least);
Node Text(TextSpec spec);
Node Canvas(DrawFn draw);
Node Framed(Node node, double w, double h);
Node Named(Node node, std::string name);
Node PadTop(Node node, double n);

// The size that a node takes when offered `proposal` (kUnbounded: its ideal).
Extent Measure(const Node& node, Extent proposal);
// Lays the tree out in `rect`, setting every node's rect.
void Place(Node& node, Rect rect);

// Which nodes a drawing pass draws: all of them, all but the accentable ones,
// or the accentable ones alone (the layer that an accented look tints).
enum class Pass { kAll, kBase, kAccent };
void Draw(cairo_t* cr, const Node& node, Pass pass);

nlohmann::json Dump(const Node& node);
// The link of the deepest node under (x, y) that has one, or empty.
std::string LinkAt(const Node& node, double x, double y);

// Helpers for canvases and tests.
void SetColor(cairo_t* cr, const Color& c, double alpha = 1);
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r);
Fitted Fit(const TextSpec& spec, double width);

}  // namespace tbw
