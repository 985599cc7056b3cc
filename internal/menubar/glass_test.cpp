#include "internal/menubar/glass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tb::menubar {
namespace {

using std::chrono::milliseconds;

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

Px At(const Pixels& p, int column, int row) {
  const std::uint8_t* v = &p.rgba[(static_cast<size_t>(row) * p.size + column) * 4];
  return {v[0], v[1], v[2], v[3]};
}

Pixels Frame(double surface, const Bolts& bolts) {
  Pixels p = DecodePng(DrawGlass(surface, bolts));
  EXPECT_EQ(p.size, 72);
  return p;
}

constexpr Px kClear{0, 0, 0, 0};
constexpr Px kRimPx{236, 234, 228, 255};
constexpr Px kInkPx{17, 20, 23, 255};
constexpr Px kWhitePx{255, 255, 255, 255};
constexpr Px kOrangePx{240, 122, 58, 255};

// A 72 pixel frame spans 120 units: pixel (c, r) starts at x = c * 5/3 - 60,
// and its samples sit 0.208, 0.625, 1.042 and 1.458 units into it.
TEST(GlassTest, PixelsOfAFullAndAnEmptyGlass) {
  Pixels full = Frame(kSurfaceFull, Bolts{});
  Pixels empty = Frame(kSurfaceEmpty, Bolts{});
  struct Case {
    int c, r;
    Px full, empty;
    const char* what;
  };
  const Case cases[] = {
      {0, 0, kClear, kClear, "corner, outside the rim"},
      // x 56.875 to 58.125 at y 0.2 to 1.46: every sample between 56 and 58.3.
      {70, 36, kRimPx, kRimPx, "rim on the right"},
      // x about 50 at y about 1: the flange, 19 units from the nearest bolt.
      {66, 36, kInkPx, kInkPx, "flange between bolts 1 and 2"},
      {36, 36, kWhitePx, kWhitePx, "centre, above the surface"},
      // y 6.875 to 8.125: below surface 6.
      {36, 40, kOrangePx, kWhitePx, "just below the full surface"},
      // y 30.2 to 31.5, still inside the window of radius 33.4.
      {36, 54, kOrangePx, kWhitePx, "bottom of the window"},
      // y 5.21, 5.63, 6.04, 6.46: two sample rows white, two orange.
      // (255 + 240) / 2 = 247.5 -> 248; (255 + 122) / 2 = 188.5 -> 189;
      // (255 + 58) / 2 = 156.5 -> 157.
      {36, 39, {248, 189, 157, 255}, kWhitePx, "the full surface cuts the pixel in half"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(At(full, c.c, c.r), c.full) << "full: " << c.what;
    EXPECT_EQ(At(empty, c.c, c.r), c.empty) << "empty: " << c.what;
  }
}

TEST(GlassTest, BoundariesBelongToTheInnerPart) {
  Bolts dark{};
  struct Case {
    double x, y;
    bool covered;
    Rgb colour;
  };
  // Bolt 0's centre: 44.7 at -67.5 degrees.
  double bx = 44.7 * std::cos(-67.5 * M_PI / 180), by = 44.7 * std::sin(-67.5 * M_PI / 180);
  Bolts lit{1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(GlassAt(58.3, 0, 6, dark).colour, kRim);
  EXPECT_FALSE(GlassAt(58.31, 0, 6, dark).covered);
  EXPECT_EQ(GlassAt(0, 56, 6, dark).colour, kInk) << "56 is flange";
  EXPECT_EQ(GlassAt(-33.4, 0, 6, dark).colour, kWindow) << "33.4 is window";
  EXPECT_EQ(GlassAt(0, 6, 6, dark).colour, kOrange) << "the surface line is liquid";
  EXPECT_EQ(GlassAt(bx, by - 4.5 + 1e-9, 6, lit).colour, kOrange) << "4.5 from the bolt is lit";
  EXPECT_EQ(GlassAt(bx, by - 4.6, 6, lit).colour, kInk);
  EXPECT_EQ(GlassAt(bx, by, 6, Bolts{-1, 0, 0, 0, 0, 0, 0, 0}).colour, kInk);
  EXPECT_EQ(GlassAt(bx, by, 6, Bolts{3, 0, 0, 0, 0, 0, 0, 0}).colour, kOrange)
      << "brightness above 1 counts as 1";
}

TEST(GlassTest, ConnectingFrameLightsTheGivenBolts) {
  // Pixel (46, 11) lies within 1.7 units of bolt 0's centre (17.1, -41.3);
  // bolt 6 at 202.5 degrees (-41.3, -17.1) falls in pixel (11, 25), bolt 2
  // at 22.5 degrees (41.3, 17.1) in pixel (60, 46).
  Pixels p = Frame(kSurfaceRising, Bolts{1, 0, 0.5, 0, 0, 0, 0.25, 0});
  EXPECT_EQ(At(p, 46, 11), kOrangePx);
  // 17 + 223 * 0.5 = 128.5 -> 129; 20 + 51 = 71; 23 + 17.5 = 40.5 -> 41.
  EXPECT_EQ(At(p, 60, 46), (Px{129, 71, 41, 255}));
  // 17 + 55.75 = 72.75 -> 73; 20 + 25.5 = 45.5 -> 46; 23 + 8.75 = 31.75 -> 32.
  EXPECT_EQ(At(p, 11, 25), (Px{73, 46, 32, 255}));
  // Bolt 4 at 112.5 degrees (-17.1, 41.3) is dark: plain flange.
  EXPECT_EQ(At(p, 25, 60), kInkPx);
  // Surface 11: the pixel at y 11.9 to 13.1 is liquid.
  EXPECT_EQ(At(p, 36, 43), kOrangePx);
}

TEST(GlassTest, ChaseLightsEachBoltInTurn) {
  struct Case {
    int t;
    int bolt;
    double brightness;
  };
  const Case cases[] = {
      {0, 0, 1},
      {0, 1, 0},    // its cycle starts at 150 ms
      {149, 1, 0},  // phase 1049/1200
      {150, 1, 1},
      {270, 0, 0.5},  // phase 0.225
      {540, 0, 0},    // the fade ends at 45 %
      {600, 0, 0},    // phase 0.5
      {600, 1, 1 - (450.0 / 1200) / 0.45},
      {1050, 7, 1},
      {1200, 0, 1},  // the next cycle
      {1275, 7, 1 - (225.0 / 1200) / 0.45},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(Chase(milliseconds(c.t))[c.bolt], c.brightness, 1e-9)
        << "bolt " << c.bolt << " at " << c.t << " ms";
  }
}

TEST(GlassTest, EaseRisesFastAndSettlesSlowly) {
  EXPECT_NEAR(Ease(0.5), 0.922, 0.001);
  EXPECT_NEAR(Ease(0.25), 0.652, 0.001);
  EXPECT_EQ(Ease(-0.1), 0);
  EXPECT_EQ(Ease(0), 0);
  EXPECT_EQ(Ease(1), 1);
  EXPECT_EQ(Ease(3), 1);
  double last = 0;
  for (int i = 1; i < 100; ++i) {
    double e = Ease(i / 100.0);
    EXPECT_GT(e, last) << i;
    last = e;
  }
}

TEST(GlassTest, EasedLevelPlacesTheSurface) {
  // Half-way through a glide from empty to full the surface stands at
  // 38 - 32 * 0.922 = 8.5: pixel row 40 (y 6.9 to 8.1) is still white, row
  // 41 (y 8.5 to 9.8) is liquid. A straight glide would stand at 22.
  double surface = kSurfaceEmpty + (kSurfaceFull - kSurfaceEmpty) * Ease(0.5);
  Pixels p = Frame(surface, Bolts{});
  EXPECT_EQ(At(p, 36, 40), kWhitePx);
  EXPECT_EQ(At(p, 36, 41), kOrangePx);
}

TEST(GlassTest, CachedFramesAreTheChaseAndTheStillGlass) {
  const auto& frames = SpinnerFrames();
  ASSERT_EQ(frames.size(), 16u);
  EXPECT_EQ(frames[0], DrawGlass(kSurfaceRising, Chase(milliseconds(0))));
  EXPECT_EQ(frames[5], DrawGlass(kSurfaceRising, Chase(milliseconds(375))));
  EXPECT_NE(frames[0], frames[1]);
  Pixels still = DecodePng(StillGlass());
  EXPECT_EQ(At(still, 46, 11), kOrangePx) << "bolt 0";
  EXPECT_EQ(At(still, 11, 25), kOrangePx) << "bolt 6";
  EXPECT_EQ(At(still, 60, 46), kInkPx) << "bolt 2";
}

using shell::PanelTone;

TEST(GlassTest, FixedImagesShowTheirState) {
  // 366 pixels span 120 units: the centre is at pixel 183, and a unit is
  // 3.05 pixels.
  auto px = [](Icon icon, double x, double y, PanelTone tone = PanelTone::kLight) {
    Pixels p = DecodePng(FixedImage(icon, tone));
    EXPECT_EQ(p.size, 366);
    return At(p, static_cast<int>(183 + x * 3.05), static_cast<int>(183 + y * 3.05));
  };
  constexpr Px kShape{0, 0, 0, 255}, kLight{255, 255, 255, 255};
  // Flange ring in every template: black for light panels, white for dark
  // ones, black in a white halo where the panel is not known.
  for (Icon i : {Icon::kIdle, Icon::kIdleUpdate, Icon::kSignIn, Icon::kTrouble}) {
    EXPECT_TRUE(IsTemplate(i));
    EXPECT_EQ(px(i, -45, 0), kShape) << static_cast<int>(i);
    EXPECT_EQ(px(i, -45, 0, PanelTone::kDark), kLight) << static_cast<int>(i);
    EXPECT_EQ(px(i, -45, 0, PanelTone::kUnknown), kShape) << static_cast<int>(i);
    EXPECT_EQ(FixedImage(i), FixedImage(i, PanelTone::kUnknown));
    for (PanelTone tone : {PanelTone::kLight, PanelTone::kDark}) {
      EXPECT_EQ(px(i, 57.5, 0, tone), kClear) << "templates have no rim";
      EXPECT_EQ(px(i, 0, 30, tone), kClear) << "the liquid is inset from the window edge";
    }
    EXPECT_EQ(px(i, 57.5, 0, PanelTone::kUnknown), kLight) << "the halo outside the flange";
    EXPECT_EQ(px(i, 0, 30, PanelTone::kUnknown), kLight) << "the halo inside the flange";
    for (PanelTone tone : {PanelTone::kLight, PanelTone::kDark, PanelTone::kUnknown}) {
      EXPECT_EQ(px(i, 0, -10, tone), kClear) << "clear window";
    }
  }
  EXPECT_EQ(px(Icon::kIdle, 0, 15), kShape);
  EXPECT_EQ(px(Icon::kIdle, 0, 5), kClear) << "the idle level is 8 below the centre";
  EXPECT_EQ(px(Icon::kIdle, 0, 5, PanelTone::kUnknown), kLight) << "the surface's halo";
  EXPECT_EQ(px(Icon::kSignIn, 0, 15), kClear) << "empty window";
  // The trouble surface falls towards the right.
  EXPECT_EQ(px(Icon::kTrouble, -15, 2), kShape);
  EXPECT_EQ(px(Icon::kTrouble, 15, 2), kClear);
  // The update notch: cut out of the ring, with the arrow's shaft at its
  // centre; the halo goes round the arrow and the ring's cut, and leaves
  // the rest of the notch clear.
  double n = 44.7 / std::sqrt(2.0);
  EXPECT_EQ(px(Icon::kIdle, n + 10, n), kShape);
  EXPECT_EQ(px(Icon::kIdleUpdate, n + 10, n), kClear);
  EXPECT_EQ(px(Icon::kIdleUpdate, n - 9, n + 3), kClear);
  EXPECT_EQ(px(Icon::kIdleUpdate, n - 9, n + 3, PanelTone::kUnknown), kClear);
  EXPECT_EQ(px(Icon::kIdleUpdate, n, n + 4), kShape);
  EXPECT_EQ(px(Icon::kIdleUpdate, n + 4, n + 4), kClear);
  EXPECT_EQ(px(Icon::kIdleUpdate, n + 4, n + 4, PanelTone::kUnknown), kLight);
  EXPECT_EQ(px(Icon::kIdleUpdate, n + 13.5, n), kClear);
  EXPECT_EQ(px(Icon::kIdleUpdate, n + 13.5, n, PanelTone::kUnknown), kLight);

  EXPECT_FALSE(IsTemplate(Icon::kConnected));
  EXPECT_EQ(px(Icon::kConnected, 57.5, 0), kRimPx);
  EXPECT_EQ(px(Icon::kConnected, -45, 0), kInkPx);
  EXPECT_EQ(px(Icon::kConnected, 0, 3), kWhitePx);
  EXPECT_EQ(px(Icon::kConnected, 0, 20), kOrangePx);
  EXPECT_EQ(px(Icon::kConnected, n + 10, -n), kInkPx);
  EXPECT_EQ(px(Icon::kConnectedUpdate, n + 10, -n), kClear);
  EXPECT_EQ(px(Icon::kConnectedUpdate, n, -n + 4), kOrangePx);
  for (PanelTone tone : {PanelTone::kLight, PanelTone::kDark}) {
    EXPECT_EQ(FixedImage(Icon::kConnected, tone), FixedImage(Icon::kConnected));
  }
}

// Where the panel's tone is unknown, the icon must be seen on a black panel
// and on a white one: its dark shape is the light panels' shape, and no
// dark pixel touches a pixel the panel shows through.
TEST(GlassTest, IconsForAPanelOfUnknownToneShowOnLightAndDarkPanels) {
  // Decoded pixels are premultiplied: the halo's soft outer edge is a
  // faint white, not a dark grey.
  auto dark = [](const std::uint8_t* p) {
    return p[3] > 0 && (p[0] + p[1] + p[2]) * 255 < 3 * 128 * p[3];
  };
  for (Icon icon : {Icon::kIdle, Icon::kIdleUpdate, Icon::kSignIn, Icon::kTrouble}) {
    const Pixels haloed = DecodePng(FixedImage(icon, PanelTone::kUnknown));
    const Pixels plain = DecodePng(FixedImage(icon, PanelTone::kLight));
    ASSERT_EQ(haloed.size, plain.size);
    const int n = haloed.size;
    int shape = 0, touching = 0, lost = 0;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        const std::uint8_t* p = &haloed.rgba[(static_cast<size_t>(r) * n + c) * 4];
        const std::uint8_t* q = &plain.rgba[(static_cast<size_t>(r) * n + c) * 4];
        if (q[3] == 255 && !std::equal(p, p + 4, q)) ++lost;
        if (!dark(p)) continue;
        ++shape;
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            int rr = r + dr, cc = c + dc;
            bool outside = rr < 0 || cc < 0 || rr >= n || cc >= n;
            if (outside || haloed.rgba[(static_cast<size_t>(rr) * n + cc) * 4 + 3] < 255) {
              ++touching;
            }
          }
        }
      }
    }
    EXPECT_GT(shape, 10000) << static_cast<int>(icon);
    EXPECT_EQ(touching, 0) << "dark pixels meet the panel in icon " << static_cast<int>(icon);
    EXPECT_EQ(lost, 0) << "the halo changed the shape of icon " << static_cast<int>(icon);
  }
}

// Frames skip work: fixed pixels drawn once, whole pixels in one part of the
// glass taking one sample. They must equal sixteen samples everywhere.
TEST(GlassTest, FramesDrawWhatSixteenSamplesEverywhereDraw) {
  for (double surface : {6.0, 8.4962, 11.0, 20.3, 33.4, 38.0}) {
    for (int t : {0, 75, 150, 300, 525, 1125}) {
      Bolts bolts = Chase(milliseconds(t));
      auto at = [&](double x, double y) { return GlassAt(x, y, surface, bolts); };
      EXPECT_EQ(GlassPixels(surface, bolts).rgba, Render(kFrameSize, at).rgba)
          << "surface " << surface << " at " << t << " ms";
    }
  }
  Bolts all{1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(GlassPixels(kSurfaceFull, all).rgba, Render(kFrameSize, [&](double x, double y) {
                                                   return GlassAt(x, y, kSurfaceFull, all);
                                                 }).rgba);
}

TEST(GlassTest, PngKeepsEdgePixelsWithinRounding) {
  Pixels drawn = Render(kFrameSize, [](double x, double y) {
    return GlassAt(x, y, kSurfaceRising, Bolts{1, 0.3, 0, 0, 0, 0, 0, 0});
  });
  Pixels read = DecodePng(EncodePng(drawn));
  ASSERT_EQ(read.size, kFrameSize);
  for (size_t i = 0; i < drawn.rgba.size(); ++i) {
    ASSERT_NEAR(read.rgba[i], drawn.rgba[i], 1) << "byte " << i;
  }
}

TEST(GlassTest, DecodingRefusesWhatIsNoPng) {
  EXPECT_EQ(DecodePng("GIF89a").size, 0);
  EXPECT_EQ(DecodePng("").size, 0);
}

}  // namespace
}  // namespace tb::menubar
