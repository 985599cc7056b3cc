/*
 * Drives the widgets from stored samples to pixels and checks both the laid-out node tree and the
 * drawn image. A test writes profile state, kept spaces and headlines into its sample folder, then
 * renders; the render reads the store at that moment, so the writes must come first. What comes
 * back holds the node tree, searched by node name, and the surface, sampled by points of the
 * widget. Where a test needs a text's scale or whether it was cut, it looks in a JSON dump of the
 * tree. Expected positions are worked out by hand from the margins and widget sizes.
 */
#include "widgets/program/views.h"

#include <gtest/gtest.h>

#include <cmath>

#include "widgets/program/render.h"
#include "widgets/program/samples.h"

namespace tbw {
namespace {

using samples::kNow;
using samples::SampleFolder;

// Belongs to profile p1, so state p1 renders it as connected and state p2 as not connected.
const SpaceKey kTank{"p1", "portal.example", "tank"};
// Pixels a point, used both to render and to turn points into pixels in At; the two must agree or
// the samples land elsewhere.
constexpr double kScale = 4;

// Channels run from 0 to 255, unlike Color, whose channels run from 0 to 1.
struct Rgba {
  int r, g, b, a;
};

// The unpremultiplied colour at a point of the widget.
Rgba At(const Rendered& r, double x, double y) {
  // Borrowed from the rendering, which keeps ownership. The sampled point must lie within the
  // widget, since the pixel is addressed directly.
  cairo_surface_t* s = r.surface.get();
  // The cast drops the fraction, so x = 43.4 gives 173.6 and pixel 173.
  const int px = static_cast<int>(x * kScale), py = static_cast<int>(y * kScale);
  // The stride counts bytes, so the row is found on the byte pointer before it is read as 32-bit
  // pixels.
  const auto* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
  const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[px];
  const int a = static_cast<int>(p >> 24);
  // Cairo stores colours multiplied by alpha; this divides it out, rounding to nearest. A stored
  // 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 would divide by zero and gives 0
  // instead.
  auto un = [&](int c) { return a == 0 ? 0 : (c * 255 + a / 2) / a; };
  return {un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), a};
}

// Compares channel by channel and leaves alpha out. The tolerance is in steps of 255; small or
// tinted shapes are given a wider one by their tests.
bool Near(Rgba c, Color want, int tolerance = 6) {
  return std::abs(c.r - std::lround(want.r * 255)) <= tolerance &&
         std::abs(c.g - std::lround(want.g * 255)) <= tolerance &&
         std::abs(c.b - std::lround(want.b * 255)) <= tolerance;
}

// Orange of the liquid: strong red, middling green, little blue.
bool Orange(Rgba c) { return c.r > 200 && c.g > 80 && c.g < 170 && c.b < 120; }

std::string Show(Rgba c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Looks at the node itself, then its children in order, so the first match in drawing-tree order
// wins. The pointer leads into the tree passed in: once a test assigns a new rendering to the same
// variable, it has to search again.
const Node* Find(const Node& n, const std::string& name) {
  if (n.name == name) return &n;
  for (const Node& c : n.children) {
    if (const Node* f = Find(c, name)) return f;
  }
  return nullptr;
}

// Goes on below a match, so nested nodes of the same name count too.
int Count(const Node& n, const std::string& name) {
  int k = n.name == name ? 1 : 0;
  for (const Node& c : n.children) k += Count(c, name);
  return k;
}

// The first node of that name in a layout dump, depth first.
const nlohmann::json* Dumped(const nlohmann::json& j, const std::string& name) {
  // Reading with a default lets nodes without a name pass instead of throwing.
  if (j.value("name", "") == name) return &j;
  // Must come before the lookup below, because indexing a const JSON object by a key it lacks is
  // undefined.
  if (!j.contains("children")) return nullptr;
  for (const auto& c : j["children"]) {
    if (const nlohmann::json* f = Dumped(c, name)) return f;
  }
  return nullptr;
}

// A frame is dumped as x, y, width, height in points of the whole widget, so frames from different
// depths compare directly.
Rect FrameOf(const nlohmann::json& j) {
  const auto& f = j.at("frame");
  return {f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()};
}

// Every node under a dumped row lies across the row, inside the widget's height.
void ExpectInsideRow(const nlohmann::json& j, const Rect& row, double height,
                     const std::string& what) {
  // The 0.01 here and in the other frame checks absorbs rounding in the layout.
  const Rect f = FrameOf(j);
  const std::string part = what + ": " + j.value("name", j.value("kind", ""));
  EXPECT_GE(f.x, row.x - 0.01) << part;
  EXPECT_LE(f.x + f.w, row.x + row.w + 0.01) << part;
  EXPECT_GE(f.y, 0) << part;
  EXPECT_LE(f.y + f.h, height + 0.01) << part;
  if (!j.contains("children")) return;
  // Hands down the same row, not the child's own frame, so a deeply nested part is still measured
  // against the row.
  for (const auto& c : j["children"]) ExpectInsideRow(c, row, height, what);
}

// GoogleTest builds a new fixture for each test, so no test sees another's folder. Within a test
// the folder carries over from one render to the next.
class Views : public ::testing::Test {
 protected:
  Rendered Render(WidgetSize size, WidgetKind kind = WidgetKind::kSpace,
                  WidgetLook look = WidgetLook::kFullColor, bool dark = false,
                  std::optional<std::string> space = std::nullopt) {
    // Read anew on each call, so a second render in a test shows what was written since the first.
    const WidgetData data = WidgetData::Read(folder_.store());
    return RenderWidget({kind, size, std::move(space), look, dark}, data, kNow, kScale);
  }
  SampleFolder folder_;
};

// The light scheme's background, which is what shows wherever nothing is drawn.
const Color kSurface = Palette{false}.surface();

// The medium layout without figures puts the 104-point cover at the trailing
// edge, centred in the 170-point height: its 120-unit glass starts at
// (364 - 16 - 104, 33) and a unit is 104/120 of a point.
Point MediumGlass(Point design) {
  // The design point (60, 12), for example, lands at 244 + 52 = 296 and 33 + 10.4 = 43.4.
  const double k = 104.0 / 120;
  return {244 + design.x * k, 33 + design.y * k};
}

TEST_F(Views, MediumGlassLightsTheLastBoltsAndFillsToItsLevel) {
  struct Case {
    double level;
    int bolts;
  } cases[] = {{100, 3}, {50, 8}, {0, 0}};
  // Level and bolts vary independently: the half-full glass has all eight bolts lit and the full
  // one just three, so neither can be drawn from the other.
  for (const auto& c : cases) {
    folder_.State("p1");
    folder_.Keep(kTank, "Tank");
    folder_.Read(kTank, samples::GlassHeadline(c.level, c.bolts));
    const Rendered r = Render(WidgetSize::kMedium);
    for (int i = 0; i < 8; ++i) {
      const Point p = MediumGlass(SightGlass::kBolts[static_cast<std::size_t>(i)]);
      const Rgba px = At(r, p.x, p.y);
      // Bolts light from the end of the list: with 3 lit, those are indices 5, 6 and 7.
      if (i >= 8 - c.bolts) {
        EXPECT_TRUE(Near(px, Palette::SignalOrange(), 12)) << "lit bolt " << i << Show(px);
      } else {
        // An unlit bolt is a hole through which the background shows.
        EXPECT_TRUE(Near(px, kSurface)) << "unlit bolt " << i << Show(px);
      }
    }
    // Just inside the window's top and just above its bottom.
    const Rgba top = At(r, MediumGlass({60, 30}).x, MediumGlass({60, 30}).y);
    const Rgba middle = At(r, MediumGlass({60, 64}).x, MediumGlass({60, 64}).y);
    const Rgba bottom = At(r, MediumGlass({60, 91}).x, MediumGlass({60, 91}).y);
    // The three heights tell the levels apart: at 100 all three points are orange, at 50 the
    // middle and bottom ones, at 0 none.
    EXPECT_EQ(Orange(top), c.level == 100) << "level " << c.level << Show(top);
    EXPECT_EQ(Orange(middle), c.level >= 50) << "level " << c.level << Show(middle);
    EXPECT_EQ(Orange(bottom), c.level > 0) << "level " << c.level << Show(bottom);
    // The flange ring is ink in the light scheme.
    const Point ring = MediumGlass({60, 12});
    EXPECT_TRUE(Near(At(r, ring.x, ring.y), Palette::ink())) << Show(At(r, ring.x, ring.y));
  }
}

TEST_F(Views, SmallLayoutShowsTheGlassTheHostMarkAndAShrunkenCoverWhenNotConnected) {
  folder_.State("p1");
  folder_.Keep(kTank, "Tank", {{"supplierName", "North Wind"}, {"supplierColor", "#1a6b9c"}});
  folder_.Read(kTank, samples::GlassHeadline(42, 2));
  Rendered r = Render(WidgetSize::kSmall);
  // The 62-point glass from (16, 16), its last two bolts lit.
  const double k = 62.0 / 120;
  // Holds r by reference, so it samples whichever rendering r has at the time of the call; it is
  // used before r is replaced below.
  auto glass = [&](Point p) { return At(r, 16 + p.x * k, 16 + p.y * k); };
  EXPECT_TRUE(Orange(glass({60, 85})));
  EXPECT_FALSE(Orange(glass({60, 40})));
  EXPECT_TRUE(Near(glass(SightGlass::kBolts[7]), Palette::SignalOrange(), 12));
  // With two bolts lit, index 5 is the last one still open.
  EXPECT_TRUE(Near(glass(SightGlass::kBolts[5]), kSurface));
  // The host mark in the top trailing corner, in the supplier's colour.
  EXPECT_TRUE(Near(At(r, 170 - 16 - 22 + 2, 16 + 11), {26 / 255.0, 107 / 255.0, 156 / 255.0}));
  // In the 62-point glass this is about design point (99, 60), on the flange. A 48-point cover
  // from x = 16 ends at 64, so after the state changes the same point shows background.
  EXPECT_TRUE(Near(At(r, 67, 47), Palette::ink()));

  folder_.State("p2");  // another profile is connected: the cover shrinks to 48
  r = Render(WidgetSize::kSmall);
  EXPECT_TRUE(Near(At(r, 67, 47), kSurface)) << Show(At(r, 67, 47));
  // The small layout has no connect button even when the profile is not connected; the smaller
  // cover is what differs.
  EXPECT_EQ(Find(r.root, "connect"), nullptr);
  EXPECT_NEAR(Find(r.root, "cover")->rect.w, 48, 0.01);
}

TEST_F(Views, MissingSpaceShowsTheFullStillGlassAndTheClock) {
  const Rendered r = Render(WidgetSize::kSmall, WidgetKind::kSpace, WidgetLook::kFullColor, false,
                            "p9 gone/space");
  // The held layout's mark is 34 points wide at small size. The folder is empty here, so the id
  // asked for matches no kept space.
  const double k = 34.0 / 120;
  auto glass = [&](Point p) { return At(r, 16 + p.x * k, 16 + p.y * k); };
  // The liquid's surface lies between design heights 40 and 80, and the bolts below are all open.
  EXPECT_TRUE(Orange(glass({60, 80}))) << Show(glass({60, 80}));
  EXPECT_FALSE(Orange(glass({60, 40})));
  for (const Point& b : SightGlass::kBolts)
    EXPECT_TRUE(Near(glass(b), kSurface, 10)) << Show(glass(b));
  EXPECT_NE(Find(r.root, "held"), nullptr);
  EXPECT_NE(Find(r.root, "symbol:clock"), nullptr);
  EXPECT_EQ(Find(r.root, "name")->text.text, "Tarnbrook");
  // With no space to open, the link carries neither profile nor url.
  EXPECT_EQ(r.root.link, "tarnbrook://widget-space");
}

TEST_F(Views, HeldSpacesShowTheirHoldsSymbolAndMarkSize) {
  struct Case {
    const char* hold;
    const char* symbol;
  } cases[] = {{"signedOut", "symbol:person"},
               {"terms", "symbol:doc.text"},
               {"turnedOff", "symbol:rectangle.slash"},
               {"sessionEnded", "symbol:clock"}};
  for (const auto& c : cases) {
    // No state and no headline are written: the hold kept with the space is enough to choose the
    // held layout.
    folder_.Keep(kTank, "Tank", {{"hold", c.hold}});
    for (WidgetSize size : {WidgetSize::kSmall, WidgetSize::kLarge}) {
      // The space is asked for by its id, so the test does not depend on which space a widget
      // would pick by itself.
      const Rendered r =
          Render(size, WidgetKind::kSpace, WidgetLook::kFullColor, false, kTank.id());
      EXPECT_NE(Find(r.root, c.symbol), nullptr) << c.hold;
      // Small gives the mark 34 points and leaves out the host title; large shrinks the mark to 22
      // and has room for the title and a bigger name.
      EXPECT_NEAR(Find(r.root, "hostMark")->rect.w, size == WidgetSize::kSmall ? 34 : 22, 0.01);
      EXPECT_EQ(Find(r.root, "hostTitle") != nullptr, size != WidgetSize::kSmall);
      EXPECT_EQ(Find(r.root, "name")->text.font.size, size == WidgetSize::kSmall ? 14 : 18);
      EXPECT_EQ(Find(r.root, "cover"), nullptr);
    }
  }
}

TEST_F(Views, LargeTraceTakesTheColumnsWidthAndEndsInAnOrangeDot) {
  folder_.State("p1");
  folder_.Keep(kTank, "Tank");
  folder_.Read(kTank, samples::TraceHeadline());
  Rendered r = Render(WidgetSize::kLarge);
  const Node* chart = Find(r.root, "traceChart");
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(Find(r.root, "cover"), nullptr);
  // The 364-point width less a 16-point margin on both sides gives 332.
  EXPECT_NEAR(chart->rect.w, 364 - 32, 0.01);
  EXPECT_LE(chart->rect.h, 150);
  // The chart stands on the bottom margin, so spare height is left above it.
  EXPECT_NEAR(chart->rect.y + chart->rect.h, 382 - 16, 0.01);
  // The last of 30 points, 0.59, over the whole width.
  const double x = chart->rect.x + 98 * chart->rect.w / 100;
  // The chart's 100-unit design is stretched separately across and down. At a width of 332 the
  // dot's centre is 98 × 3.32 = 325.4 points from the left edge.
  const double y = chart->rect.y + CoverGeometry::TraceY(0.59) * chart->rect.h / 100;
  EXPECT_TRUE(Near(At(r, x, y), Palette::SignalOrange(), 12)) << Show(At(r, x, y));
  // The top guide, at 12 % of the height, in ink at 12 %.
  const Rgba guide = At(r, chart->rect.x + 10, chart->rect.y + 12 * chart->rect.h / 100);
  // A faint line: even black at 12 % over white leaves 224, so the check asks just for a red below
  // 240.
  EXPECT_LT(guide.r, 240);

  // A trace headline whose list of points is empty has nothing to plot, and the layout goes back
  // to a cover 140 points wide.
  auto empty = samples::TraceHeadline();
  empty["points"] = nlohmann::json::array();
  folder_.Read(kTank, empty);
  r = Render(WidgetSize::kLarge);
  EXPECT_EQ(Find(r.root, "traceChart"), nullptr);
  EXPECT_NEAR(Find(r.root, "cover")->rect.w, 140, 0.01);
}

TEST_F(Views, FiguresMoveTheStatusLineWhenNotConnected) {
  folder_.Keep(kTank, "Tank");
  folder_.Read(kTank, samples::FiguresHeadline());
  folder_.State("p1");
  Rendered r = Render(WidgetSize::kMedium);
  EXPECT_EQ(Find(r.root, "connect"), nullptr);
  EXPECT_LT(Find(r.root, "statusLine")->rect.y, 40);  // in the header
  // The figures have the larger type while no button is needed; once the connect row takes the
  // bottom of the widget they drop to 18.
  EXPECT_EQ(Find(r.root, "figureValue")->text.font.size, 21);
  EXPECT_EQ(Count(r.root, "figure"), 3);

  folder_.State("p2");
  r = Render(WidgetSize::kMedium);
  // Searched for in the new rendering, since the first one's nodes went with the assignment above.
  const Node* connect = Find(r.root, "connect");
  ASSERT_NE(connect, nullptr);
  // The space's ordinary link with connect=1 added, so a tap asks for the connection and still
  // names the space to open.
  EXPECT_EQ(connect->link,
            "tarnbrook://widget-space?profile=p1&url=https://portal.example/tank&connect=1");
  EXPECT_GT(Find(r.root, "statusLine")->rect.y, 100);  // beside the button at the bottom
  EXPECT_EQ(Find(r.root, "figureValue")->text.font.size, 18);
  EXPECT_NEAR(connect->rect.x + connect->rect.w, 364 - 16, 0.01);
}

TEST_F(Views, ConnectCapsuleIsTheWholePaddedFrame) {
  folder_.Keep(kTank, "Tank");
  folder_.Read(kTank, samples::GlassHeadline(40, 0));
  folder_.State("p2");  // the space's profile is not connected: the button shows
  const Rendered r = Render(WidgetSize::kMedium);
  // The capsule and its label are compared as dumped frames; their differences are the padding, 14
  // points at the sides and 6 above and below.
  const nlohmann::json layout = Dump(r.root);
  ASSERT_NE(Dumped(layout, "connectLabel"), nullptr);
  const Rect pill = FrameOf(*Dumped(layout, "connect"));
  const Rect label = FrameOf(*Dumped(layout, "connectLabel"));
  EXPECT_NEAR(label.x - pill.x, 14, 0.01);
  EXPECT_NEAR(pill.x + pill.w - label.x - label.w, 14, 0.01);
  EXPECT_NEAR(label.y - pill.y, 6, 0.01);
  EXPECT_NEAR(pill.y + pill.h - label.y - label.h, 6, 0.01);
  // The capsule fills the padding up to its round ends, and no further.
  const Color fill = Palette{false}.foreground();
  // Points near the round ends are taken at mid height, where the capsule is at its full width.
  const double mid = pill.y + pill.h / 2;
  const Point inside[] = {{pill.x + 4, mid},
                          {label.x - 3, mid},
                          {pill.x + pill.w - 4, mid},
                          {pill.x + pill.w / 2, pill.y + 2},
                          {pill.x + pill.w / 2, pill.y + pill.h - 2}};
  for (const Point& p : inside) {
    EXPECT_TRUE(Near(At(r, p.x, p.y), fill))
        << p.x - pill.x << ", " << p.y - pill.y << Show(At(r, p.x, p.y));
  }
  // The middle point is in the frame's corner but outside the round end. Padding alone makes the
  // capsule 12 high, so the end's radius is at least 6, and the point is then 5√2, about 7.1, from
  // the arc's centre.
  const Point outside[] = {{pill.x - 2, mid}, {pill.x + 1, pill.y + 1}, {pill.x + pill.w + 2, mid}};
  for (const Point& p : outside) {
    EXPECT_TRUE(Near(At(r, p.x, p.y), kSurface))
        << p.x - pill.x << ", " << p.y - pill.y << Show(At(r, p.x, p.y));
  }
  // The capsule is the tap target; the room the layout leaves above it is the widget's.
  const std::string connect = Dumped(layout, "connect")->at("link");
  EXPECT_EQ(LinkAt(r.root, pill.x + pill.w / 2, pill.y + 1), connect);
  // Three points above the capsule no link of its own applies, and the tap falls back to the
  // root's.
  EXPECT_EQ(LinkAt(r.root, pill.x + pill.w / 2, pill.y - 3), r.root.link);
}

TEST_F(Views, AccentedLookTintsOnlyTheAccentableLayer) {
  folder_.State("p1");
  folder_.Keep(kTank, "Tank");
  folder_.Read(kTank, samples::GlassHeadline(40, 0));
  // Counts orange samples in a node's frame. Glyph edges blend with the background, so tests ask
  // for none or for a fair number, not an exact count.
  auto orange_in = [](const Rendered& r, const Node& n) {
    int k = 0;
    // Half a point is two pixels at this scale, fine enough to hit the strokes of text.
    for (double y = n.rect.y; y < n.rect.y + n.rect.h; y += 0.5) {
      for (double x = n.rect.x; x < n.rect.x + n.rect.w; x += 0.5)
        k += Near(At(r, x, y), Palette::SignalOrange(), 30);
    }
    return k;
  };
  const Rendered full = Render(WidgetSize::kMedium);
  const Rendered accented = Render(WidgetSize::kMedium, WidgetKind::kSpace, WidgetLook::kAccented);
  // The same value text is free of orange in full colour, so the orange found in the accented
  // rendering comes from the tint.
  EXPECT_EQ(orange_in(full, *Find(full.root, "value")), 0);
  EXPECT_GT(orange_in(accented, *Find(accented.root, "value")), 20);
  // The name is not accentable, and the glass's flange is the primary level.
  EXPECT_EQ(orange_in(accented, *Find(accented.root, "name")), 0);
  const Point ring = MediumGlass({60, 12});
  EXPECT_TRUE(Near(At(accented, ring.x, ring.y), Palette::ink(), 30));
  // The liquid alone takes the tint inside the glass.
  const Point liquid = MediumGlass({60, 88});
  // Design height 88 is near the bottom of the window, well under the surface at level 40.
  EXPECT_TRUE(Near(At(accented, liquid.x, liquid.y), Palette::SignalOrange(), 20))
      << Show(At(accented, liquid.x, liquid.y));
}

TEST_F(Views, RememberedCoversAreGrey) {
  folder_.State("p1");
  folder_.Keep(kTank, "Tank");
  // Level 80 with all bolts lit would put plenty of orange in a fresh cover, which makes its
  // absence telling.
  folder_.Read(kTank, samples::GlassHeadline(80, 8), 3600);  // an hour old
  const Rendered r = Render(WidgetSize::kMedium);
  const Node* cover = Find(r.root, "cover");
  ASSERT_NE(cover, nullptr);
  int coloured = 0;
  for (double y = cover->rect.y; y < cover->rect.y + cover->rect.h; y += 1) {
    for (double x = cover->rect.x; x < cover->rect.x + cover->rect.w; x += 1) {
      const Rgba c = At(r, x, y);
      // A grey has nearly equal channels, so the spread between the largest and smallest measures
      // colour. Orange as defined above spreads by more than 80; 12 leaves room for slightly
      // tinted neutrals.
      coloured += std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 12;
    }
  }
  EXPECT_EQ(coloured, 0);
}

TEST_F(Views, MySpacesShowsRowsSeparatorsAndTheSharedHost) {
  folder_.State("p1");
  const auto headline = samples::GlassHeadline(40, 2);
  // Seven spaces are more than either size shows, so the row counts below are the layouts' limits:
  // five at large, two at medium. They share a host and supplier, which lets one title stand for
  // the group.
  for (int i = 0; i < 7; ++i) {
    const SpaceKey key{"p1", "portal.example", "s" + std::to_string(i)};
    folder_.Keep(key, "Space " + std::to_string(i), {{"supplierName", "Acme"}});
    folder_.Read(key, headline);
  }
  Rendered r = Render(WidgetSize::kLarge, WidgetKind::kMySpaces);
  EXPECT_EQ(Count(r.root, "row"), 5);
  // Separators stand between rows and not after the last, so there is one fewer than rows.
  EXPECT_EQ(Count(r.root, "separator"), 4);
  EXPECT_NE(Find(r.root, "hostGroup"), nullptr);
  EXPECT_EQ(r.root.link, "tarnbrook://widget-space");
  // A row links to its own space, while the ground around the rows keeps the widget's general
  // link.
  EXPECT_EQ(Find(r.root, "row")->link,
            "tarnbrook://widget-space?profile=p1&url=https://portal.example/s0");
  // A row's mark is the plain dial: its window fills the 34-point frame, so a
  // point 85 % down lies in the liquid at 40 %, one 15 % down above it.
  const Node* dial = Find(r.root, "plainDial");
  ASSERT_NE(dial, nullptr);
  EXPECT_TRUE(Orange(At(r, dial->rect.x + 17, dial->rect.y + 34 * 0.85)));
  EXPECT_FALSE(Orange(At(r, dial->rect.x + 17, dial->rect.y + 34 * 0.15)));
  r = Render(WidgetSize::kMedium, WidgetKind::kMySpaces);
  EXPECT_EQ(Count(r.root, "row"), 2);
  EXPECT_EQ(Count(r.root, "separator"), 1);
  const Node* sep = Find(r.root, "separator");
  EXPECT_NEAR(sep->rect.h, 1, 0.01);
  // Half a point down is the middle of the one-point line, clear of its edges.
  EXPECT_TRUE(Near(At(r, sep->rect.x + 20, sep->rect.y + 0.5), Palette{false}.line()));
  // Rows are padded by 4 at medium size: the tallest part of a row starts 4
  // below its top and the separator follows 4 below its end.
  const Node* row = Find(r.root, "row");
  // Starting values that the first child replaces. The parts differ in height, so the row's
  // padding shows only between its edge and the tallest of them.
  double top = 1e9, bottom = 0;
  for (const Node& c : row->children) {
    top = std::min(top, c.rect.y);
    bottom = std::max(bottom, c.rect.y + c.rect.h);
  }
  EXPECT_NEAR(top - row->rect.y, 4, 0.01);
  EXPECT_NEAR(sep->rect.y - bottom, 4, 0.01);

  folder_.Keep({"p1", "other.example", "x"}, "Other");  // a second host title
  r = Render(WidgetSize::kLarge, WidgetKind::kMySpaces);
  EXPECT_EQ(Find(r.root, "hostGroup"), nullptr);
}

// Rows of a live space (value and status line) and of a held one (status
// text), whatever the length of their names.
TEST_F(Views, MySpacesRowsStayInsideTheWidgetWhateverTheNameHolds) {
  folder_.State("p1");
  const SpaceKey held{"p1", "portal.example", "held"};
  // The held space gets no headline: its row shows status text in place of a value.
  folder_.Read(kTank, samples::GlassHeadline(40, 2));
  // Zero means not yet measured. The first row, with the shortest name, sets the height that the
  // later ones must match, at both sizes.
  double one_line = 0;
  // Lengths are in bytes: the accented first letter takes two in UTF-8, so length 4 is that letter
  // and two Ws.
  for (std::size_t length : {4, 400, 20000, 160000, 200000, 600000}) {
    // Wide letters, so that the longest lines overrun pango's widths.
    const std::string name = "\u00c9" + std::string(length - 2, 'W');
    folder_.Keep(kTank, name);
    folder_.Keep(held, name, {{"hold", "signedOut"}});
    for (WidgetSize size : {WidgetSize::kMedium, WidgetSize::kLarge}) {
      const std::string what = std::to_string(length) + " at " + SizeWord(size);
      const Rendered r = Render(size, WidgetKind::kMySpaces);
      const nlohmann::json layout = Dump(r.root);
      const Size widget = points(size);
      const auto& rows = Dumped(layout, "list")->at("children");
      // Counts the rows checked; without it a list that came out empty would pass unnoticed.
      int seen = 0;
      for (const auto& row : rows) {
        // The list's children include separators as well as rows.
        if (row.value("name", "") != "row") continue;
        ++seen;
        const Rect box = FrameOf(row);
        EXPECT_GE(box.x, kContentMargin - 0.01) << what;
        EXPECT_LE(box.x + box.w, widget.width - kContentMargin + 0.01) << what;
        ExpectInsideRow(row, box, widget.height, what);
        const nlohmann::json* shown_name = Dumped(row, "name");
        ASSERT_NE(shown_name, nullptr) << what;
        const Rect n = FrameOf(*shown_name);
        if (one_line == 0) one_line = n.h;
        EXPECT_NEAR(n.h, one_line, 0.01) << what;
        EXPECT_GT(n.w, 0) << what;
        // Of these lengths just the 4-byte name fits; the others must be reported as cut. The key
        // is read with a default because a dumped text may lack it.
        EXPECT_EQ(shown_name->value("truncated", false), length >= 400) << what;
        // The name keeps its width first: the value gives way, shrinking no
        // further than 70 % before it is cut, and stays in the row.
        if (const nlohmann::json* t = Dumped(row, "value")) {
          EXPECT_GE(t->at("scale").get<double>(), 0.7 - 0.001) << what;
          EXPECT_LE(n.x + n.w, FrameOf(*t).x + 0.01) << what;
        }
        // Nothing of the name is drawn across the gap after it.
        const auto& gap = row["children"][2];
        // The gap is found by its place among the row's children, so a change in their order stops
        // here rather than sampling the wrong part.
        ASSERT_EQ(gap["kind"], "gap") << what;
        const Rect g = FrameOf(gap);
        int inked = 0;
        // Runs along the middle of the name's line, where the strokes of a W that overran its
        // frame would show.
        for (double x = g.x; x < g.x + g.w; x += 0.5)
          inked += !Near(At(r, x, n.y + n.h / 2), kSurface);
        EXPECT_EQ(inked, 0) << what;
      }
      EXPECT_EQ(seen, 2) << what;
    }
  }
}

TEST_F(Views, MySpacesValueShrinksToSeventyPerCentThenIsCutInsideItsRow) {
  folder_.State("p1");
  folder_.Keep(kTank, "Tank");
  struct Case {
    // The cases cross both thresholds: 3 digits fit as they are, 30 fit once shrunk, and 60 are
    // cut even at the smallest scale.
    std::size_t digits;
    bool shrinks, cut;
  } cases[] = {{3, false, false}, {30, true, false}, {60, true, true}, {20000, true, true}};
  for (const auto& c : cases) {
    auto headline = samples::GlassHeadline(40, 2);
    // The text shown as the row's value; the level still comes from the sample.
    headline["short"] = std::string(c.digits, '8');
    folder_.Read(kTank, headline);
    const Rendered r = Render(WidgetSize::kMedium, WidgetKind::kMySpaces);
    const nlohmann::json layout = Dump(r.root);
    const nlohmann::json* row = Dumped(layout, "row");
    const nlohmann::json* value = Dumped(*row, "value");
    ASSERT_NE(value, nullptr);
    const double scale = value->at("scale");
    EXPECT_EQ(scale < 1, c.shrinks) << c.digits << " at " << scale;
    EXPECT_GE(scale, 0.7 - 0.001) << c.digits;
    EXPECT_EQ(value->value("truncated", false), c.cut) << c.digits;
    ExpectInsideRow(*row, FrameOf(*row), points(WidgetSize::kMedium).height,
                    std::to_string(c.digits));
    const Rect name = FrameOf(*Dumped(*row, "name"));
    // However long the value, it starts after the name ends.
    EXPECT_LE(name.x + name.w, FrameOf(*value).x) << c.digits;
  }
}

TEST_F(Views, OneLineTextsDrawOneLineWhateverTheyHold) {
  folder_.State("p1");
  folder_.Read(kTank, samples::GlassHeadline(40, 2));
  // Keeps the space under the given name, renders, and measures the name's frame. Expected heights
  // come from the same helper with plain spaces, so no font metric is written into the test.
  auto name_height = [&](const std::string& name, WidgetSize size, WidgetKind kind) {
    folder_.Keep(kTank, name);
    std::optional<std::string> space;
    // A space widget is asked for this space by id; the my-spaces list takes no id.
    if (kind == WidgetKind::kSpace) space = kTank.id();
    const Rendered r = Render(size, kind, WidgetLook::kFullColor, false, space);
    return FrameOf(*Dumped(Dump(r.root), "name")).h;
  };
  // Line feed, carriage return with line feed, and the Unicode paragraph and line separators each
  // start a new line in pango unless they are dealt with before layout.
  for (const char* name :
       {"Boiler\nroom", "Boiler\r\nroom", "Boiler\u2029room", "Boiler\u2028room"}) {
    EXPECT_NEAR(name_height(name, WidgetSize::kMedium, WidgetKind::kMySpaces),
                name_height("Boiler room", WidgetSize::kMedium, WidgetKind::kMySpaces), 0.01);
    EXPECT_NEAR(name_height(name, WidgetSize::kSmall, WidgetKind::kSpace),
                name_height("Boiler room", WidgetSize::kSmall, WidgetKind::kSpace), 0.01);
  }
  // The large layout's name takes two lines at most, however many it holds.
  EXPECT_NEAR(name_height("North\nBoiler\nroom\nfour", WidgetSize::kLarge, WidgetKind::kSpace),
              name_height("North Boiler room four", WidgetSize::kLarge, WidgetKind::kSpace), 0.01);
}

TEST_F(Views, MySpacesWithoutSpacesSaysSoUnderTheHeader) {
  // Nothing is written to the folder, and the dark scheme is asked for.
  const Rendered r =
      Render(WidgetSize::kMedium, WidgetKind::kMySpaces, WidgetLook::kFullColor, true);
  const Node* text = Find(r.root, "nothingKept");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Count(r.root, "row"), 0);
  // The message sits near the top, under the header, not in the middle of the 170-point height.
  EXPECT_LT(text->rect.y, 80);
  // Four points from the trailing and bottom edges, inside the margin, so the dark background must
  // reach beyond the content.
  EXPECT_TRUE(Near(At(r, 360, 166), Palette{true}.surface()));
}

}  // namespace
}  // namespace tbw
