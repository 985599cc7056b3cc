/*
 * Builds small node trees by hand, lays them out with Place and compares the rectangles written
 * into the nodes with numbers worked out by hand; nothing is drawn. Text is checked through Fit
 * directly, mostly against widths measured in the same run, so that the expectations do not hang
 * on the metrics of one font. The trees hold copies of the nodes given to them, so a result is
 * looked up by name in the placed root, not read from the local variable it was built from.
 */
#include "widgets/program/layout.h"

#include <gtest/gtest.h>

#include "widgets/program/blocks.h"

namespace tbw {
namespace {

// A canvas without a drawing function is enough here because these trees are only measured and
// placed.
Node Box(double w, double h, std::string name = "") {
  return Named(Framed(Canvas(nullptr), w, h), std::move(name));
}

// Makes the root take the whole rect, which gives gaps room to grow, and keeps content at its
// start where it is smaller than that frame.
Node Filled(Node n) {
  n.fill_width = true;
  n.fill_height = true;
  n.top_leading = true;
  return n;
}

// The rect of the first node of that name, depth first.
const Node* Find(const Node& n, const std::string& name) {
  // The result points into the tree passed in, so that tree must outlive it, and a repeated name
  // yields only its first match.
  if (n.name == name) return &n;
  for (const Node& c : n.children) {
    if (const Node* f = Find(c, name)) return f;
  }
  return nullptr;
}

struct Want {
  const char* name;
  double x, y, w, h;
};

TEST(Layout, PlacesStacksGapsAndFrames) {
  Node flexible = Named(Canvas(nullptr), "chart");
  flexible.fill_width = true;
  // A maximum alone lets the height flex. Offered 400 the chart takes 150 and starts at 400 - 150
  // = 250; offered 100 it gets what the gap's least leaves, 100 - 8 = 92.
  flexible.max_height = 150;
  Node cell_a = Named(Canvas(nullptr), "a");
  cell_a.fill_width = true;
  cell_a.height = 1;
  Node cell_b = cell_a;
  cell_b.name = "b";
  // The expected numbers are in the coordinates of the rect given to Place. The centred row is 20
  // + 8 + 10 = 38 wide, so it starts at (100 - 38) / 2 = 31 and its second box at 31 + 20 + 8 =
  // 59. The filling cells share 114 - 14 = 100, 50 each. Padding counts in a node's rect: the
  // padded box starts at 10 + 10 + 2 = 22 and is 10 + 5 = 15 high.
  struct Case {
    const char* what;
    Node root;
    Rect in;
    std::vector<Want> want;
  } cases[] = {
      {"a gap takes what the column leaves",
       Filled(Column(Align::kLeading, 0, {Box(20, 20, "top"), Gap(4), Box(30, 10, "bottom")})),
       {0, 0, 100, 100},
       {{"top", 0, 0, 20, 20}, {"bottom", 0, 90, 30, 10}}},
      {"two gaps share the room and centre what lies between",
       Filled(Column(Align::kCenter, 0, {Gap(8), Box(20, 20, "mid"), Gap(8)})),
       {0, 0, 100, 100},
       {{"mid", 40, 40, 20, 20}}},
      {"a row without gaps is centred in a wider rect, its children across it",
       Row(Align::kCenter, 8, {Box(20, 20, "l"), Box(10, 10, "r")}),
       {0, 0, 100, 50},
       {{"l", 31, 15, 20, 20}, {"r", 59, 20, 10, 10}}},
      {"children that fill share a row after its spacing",
       Row(Align::kCenter, 14, {cell_a, cell_b}),
       {0, 0, 114, 10},
       {{"a", 0, 4.5, 50, 1}, {"b", 64, 4.5, 50, 1}}},
      {"a bounded child takes its most before the gap",
       Filled(Column(Align::kLeading, 0, {Gap(8), flexible})),
       {0, 0, 300, 400},
       {{"chart", 0, 250, 300, 150}}},
      {"a bounded child shrinks to what the gap's least leaves",
       Filled(Column(Align::kLeading, 0, {Gap(8), flexible})),
       {0, 0, 300, 100},
       {{"chart", 0, 8, 300, 92}}},
      {"trailing alignment and top padding",
       Filled(Column(Align::kTrailing, 2, {Box(10, 10, "a"), PadTop(Box(20, 10, "b"), 5)})),
       {10, 10, 100, 100},
       {{"a", 100, 10, 10, 10}, {"b", 90, 22, 20, 15}}},
      {"an overlay centres its children in its frame",
       Framed(Overlay({Box(10, 10, "in")}), 40, 40),
       {0, 0, 40, 40},
       {{"in", 15, 15, 10, 10}}},
  };
  // Not const, since Place writes its results into the tree.
  for (auto& c : cases) {
    Place(c.root, c.in);
    for (const Want& w : c.want) {
      const Node* n = Find(c.root, w.name);
      // Ends the test on a missing name, as the lines below dereference the pointer.
      ASSERT_NE(n, nullptr) << c.what << ": " << w.name;
      EXPECT_NEAR(n->rect.x, w.x, 0.01) << c.what << ": " << w.name;
      EXPECT_NEAR(n->rect.y, w.y, 0.01) << c.what << ": " << w.name;
      EXPECT_NEAR(n->rect.w, w.w, 0.01) << c.what << ": " << w.name;
      EXPECT_NEAR(n->rect.h, w.h, 0.01) << c.what << ": " << w.name;
    }
  }
}

TextSpec Spec(std::string text, int line_limit, double min_scale) {
  // Designated initializers must keep the order in which TextSpec declares its fields; those left
  // out keep their defaults.
  return {.text = std::move(text),
          .font = SystemFont(20),
          .color = {},
          .line_limit = line_limit,
          .min_scale = min_scale};
}

TEST(Layout, FitsTextDownToItsMinimumScaleBeforeCuttingIt) {
  const std::string words = "Compressor station north";
  // The widths below are fractions of this one, so each case forces the same choice whatever font
  // is installed.
  const double natural = Fit(Spec(words, 1, 1), kUnbounded).extent.w;
  ASSERT_GT(natural, 100);
  // Room for 80 % of it: it shrinks to about that and is not cut.
  Fitted f = Fit(Spec(words, 1, 0.55), natural * 0.8 + 1);
  EXPECT_NEAR(f.scale, 0.8, 0.02);
  EXPECT_FALSE(f.truncated);
  EXPECT_LE(f.extent.w, natural * 0.8 + 1);
  // Not allowed below 90 %: it stops there and is cut with an ellipsis.
  f = Fit(Spec(words, 1, 0.9), natural * 0.8);
  EXPECT_DOUBLE_EQ(f.scale, 0.9);
  EXPECT_TRUE(f.truncated);
  EXPECT_TRUE(pango_layout_is_ellipsized(f.layout.get()));
  // Room enough: full size; without a line limit a text wraps instead.
  EXPECT_DOUBLE_EQ(Fit(Spec(words, 1, 0.5), natural + 1).scale, 1);
  f = Fit(Spec(words, 0, 1), natural / 2);
  EXPECT_FALSE(f.truncated);
  EXPECT_GT(pango_layout_get_line_count(f.layout.get()), 1);
  // Two lines allowed: it breaks before it shrinks.
  f = Fit(Spec(words, 2, 0.5), natural * 0.6);
  // Two lines of 0.6 offer 1.2 times the natural width, so breaking is enough and the scale stays
  // at 1.
  EXPECT_DOUBLE_EQ(f.scale, 1);
  EXPECT_EQ(pango_layout_get_line_count(f.layout.get()), 2);
}

TEST(Layout, ALineLimitCountsTheLinesOfTheWholeText) {
  struct Case {
    const char* text;
    int line_limit;
  } cases[] = {
      {"Boiler\nroom", 1},     {"Boiler\r\nroom", 1},
      {"Boiler\rroom", 1},     {"Boiler\vroom", 1},
      {"Boiler\froom", 1},     {"Boiler\u0085room", 1},
      {"Boiler\u2028room", 1}, {"Boiler\u2029room", 1},
      {"\n\n\nBoiler", 1},     {"North\nBoiler\nroom\nfour", 2},
  };
  for (const auto& c : cases) {
    // Unbounded, roomy and narrow: a limit has to hold both where only the text's own breaks make
    // lines and where the width would wrap it too.
    for (double width : {kUnbounded, 400.0, 60.0}) {
      const Fitted f = Fit(Spec(c.text, c.line_limit, 1), width);
      EXPECT_LE(pango_layout_get_line_count(f.layout.get()), c.line_limit)
          << c.text << " in " << width;
    }
  }
  // One line shows every word, its breaks as spaces; a text without a limit
  // keeps its breaks.
  EXPECT_STREQ(pango_layout_get_text(Fit(Spec("Boiler\r\nroom", 1, 1), 400).layout.get()),
               "Boiler room");
  EXPECT_EQ(pango_layout_get_line_count(Fit(Spec("Boiler\nroom", 0, 1), 400).layout.get()), 2);
}

TEST(Layout, ATextIsMeasuredAndCutWhateverItsLength) {
  for (std::size_t length : {5000, 160000, 200000, 1000000}) {
    const std::string text(length, 'W');
    Fitted f = Fit(Spec(text, 1, 0.5), 200);
    EXPECT_TRUE(f.truncated) << length;
    EXPECT_TRUE(pango_layout_is_ellipsized(f.layout.get())) << length;
    // The lower bound catches a cut that leaves little more than the ellipsis, the upper one a
    // text that overflows its width.
    EXPECT_GT(f.extent.w, 100) << length;
    EXPECT_LE(f.extent.w, 200) << length;
    // Unbounded, it is one long line, cut short of pango's limits but far
    // wider than any widget.
    f = Fit(Spec(text, 1, 1), kUnbounded);
    EXPECT_TRUE(f.truncated) << length;
    EXPECT_GT(f.extent.w, 10000) << length;
  }
}

TEST(Layout, ShareOfARowFollowsFixedSizesThenPriority) {
  Node fixed = Named(Text(Spec("Status text", 1, 1)), "fixed");
  fixed.fixed_width = true;
  Node name = Named(Text(Spec("A rather long space name", 1, 1)), "name");
  Node row = Row(Align::kCenter, 8, {name, Gap(6), fixed});
  Place(row, {0, 0, 260, 40});
  const double fixed_natural = Fit(Spec("Status text", 1, 1), kUnbounded).extent.w;
  EXPECT_NEAR(Find(row, "fixed")->rect.w, fixed_natural, 0.01);
  EXPECT_TRUE(Find(row, "name")->truncated);
  // The fixed text ends exactly at the row's right edge, so the long name alone gave up the
  // missing width.
  EXPECT_NEAR(Find(row, "fixed")->rect.x + fixed_natural, 260, 0.01);

  // A name of layout priority 1 keeps its width before the other text shrinks.
  Node first = Named(Text(Spec("Boiler", 1, 1)), "first");
  first.priority = 1;
  Node other = Named(Text(Spec("a trailing text that cannot fit", 1, 0.5)), "other");
  // The text of higher priority comes second, so a row that simply served its children in order
  // would fail here.
  Node row2 = Row(Align::kCenter, 0, {other, first});
  Place(row2, {0, 0, 200, 40});
  EXPECT_FALSE(Find(row2, "first")->truncated);
  EXPECT_NEAR(Find(row2, "first")->rect.w, Fit(Spec("Boiler", 1, 1), kUnbounded).extent.w, 0.01);

  // One that cannot fit leaves the others their least, an ellipsis, inside the row.
  Node wide = Named(Text(Spec(std::string(200, 'W'), 1, 1)), "wide");
  wide.priority = 1;
  Node row3 = Row(Align::kCenter, 4, {wide, Named(Text(Spec("Tail", 1, 1)), "tail")});
  Place(row3, {0, 0, 200, 40});
  const Node* tail = Find(row3, "tail");
  EXPECT_TRUE(Find(row3, "wide")->truncated);
  EXPECT_TRUE(tail->truncated);
  EXPECT_GT(tail->rect.w, 0);
  EXPECT_LE(tail->rect.x + tail->rect.w, 200.01);
}

TEST(Layout, FirstBaselineRowsPutAGuideOnTheTextsBaseline) {
  Node dot = Named(Framed(Canvas(nullptr), 6.2, 6.2), "dot");
  dot.baseline_above = 1;
  Node text = Named(Text(Spec("Live", 1, 1)), "text");
  Node row = Row(Align::kFirstBaseline, 6, {dot, text});
  Place(row, {0, 0, 200, 60});
  const Node* t = Find(row, "text");
  // Fit gives the baseline from the top of the text, so the rect's y is added to bring it into the
  // row's coordinates.
  const double baseline = t->rect.y + Fit(t->text, t->rect.w).baseline;
  const Node* d = Find(row, "dot");
  // The guide lies 1 point above the dot's bottom edge, which therefore ends 1 point below the
  // baseline.
  EXPECT_NEAR(d->rect.y + d->rect.h, baseline + 1, 0.01);
}

TEST(Layout, ATapGoesToTheDeepestLink) {
  Node button = Named(Box(40, 20), "button");
  button.link = "inner";
  Node root = Filled(Column(Align::kLeading, 0, {Box(40, 20), button}));
  root.link = "outer";
  Place(root, {0, 0, 100, 100});
  // The first box covers y 0 to 20 and has no link, so the root's applies; the button covers 20 to
  // 40 and its own link wins. The last point, x = 150, is outside the root.
  EXPECT_EQ(LinkAt(root, 10, 10), "outer");
  EXPECT_EQ(LinkAt(root, 10, 30), "inner");
  EXPECT_EQ(LinkAt(root, 150, 30), "");
}

}  // namespace
}  // namespace tbw
