/*
 * Pins down the cover rules and the geometry with values worked out by hand. The CoverOf tests
 * build a headline, pass it through SpaceCover::of and compare the resulting variant, covering
 * hidden states, clamping and the fall back to the glass. The geometry tests call the static
 * functions directly, with NaN, infinity and out-of-range input next to ordinary values. Several
 * tests change one headline step by step, so the order of their lines matters.
 */
#include "widgets/kit/cover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tbw {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using Glass = SpaceCover::Glass;

// A headline whose state lets values show; tests that need them hidden change the state
// afterwards.
Headline Live(std::optional<std::string> display = std::nullopt) {
  return Headline{.label = "L", .state = SpaceLook::kLive, .display = std::move(display)};
}

TEST(SightGlassGeometry, BoltsLieOnTheirCircle) {
  for (std::size_t i = 0; i < SightGlass::kBolts.size(); ++i) {
    const double a = (-67.5 + 45.0 * static_cast<double>(i)) * M_PI / 180;
    // The table is rounded to two decimals, so a coordinate may be off by up to 0.005.
    EXPECT_NEAR(SightGlass::kBolts[i].x, 60 + 43 * std::cos(a), 0.005) << i;
    EXPECT_NEAR(SightGlass::kBolts[i].y, 60 + 43 * std::sin(a), 0.005) << i;
  }
}

TEST(SightGlassGeometry, LevelYSpansTheWindow) {
  // The glass of radius 34 around y 60 runs from 94 up to 26. Infinity counts as full here, while
  // NaN counts as empty.
  struct Case {
    double percent, y;
  } cases[] = {{0, 94}, {50, 60}, {100, 26}, {-1, 94}, {250, 26}, {kNaN, 94}, {kInf, 26}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(SightGlass::LevelY(c.percent), c.y) << c.percent;
}

TEST(SightGlassGeometry, LitBoltsAreTheLastN) {
  EXPECT_EQ(SightGlass::LitBolts(3), (std::vector<int>{5, 6, 7}));
  EXPECT_TRUE(SightGlass::LitBolts(0).empty());
  // Counts outside 0 to 8 are clamped, so a negative count lights none and 9 lights all eight.
  EXPECT_TRUE(SightGlass::LitBolts(-4).empty());
  EXPECT_EQ(SightGlass::LitBolts(9), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SightGlassGeometry, SurfaceRipplesAcrossTheWindow) {
  // With amplitude 0 both sines vanish, which leaves the 25 sample points from 24 to 96 in steps
  // of 3 on a straight line.
  auto flat = SightGlass::surface(60, 0, 1);
  ASSERT_EQ(flat.size(), 25u);
  EXPECT_EQ(flat.front(), (Point{24, 60}));
  EXPECT_EQ(flat.back(), (Point{96, 60}));
  auto wave = SightGlass::surface(60, 2, 0.5);
  EXPECT_DOUBLE_EQ(wave[1].x, 27);
  // The second term follows from the inputs: 0.45 x 2 = 0.9 for its height and 1.4 x 0.5 = 0.7 for
  // its shift.
  EXPECT_DOUBLE_EQ(wave[1].y, 60 + 2 * std::sin(0.17 * 27 + 0.5) + 0.9 * std::sin(0.34 * 27 - 0.7));
}

TEST(CoverOf, TheGlassRule) {
  // Builds a headline with no display name, so that each case reaches the glass rule.
  auto with = [](std::optional<double> level, std::optional<int> bolts,
                 SpaceLook state = SpaceLook::kLive) {
    Headline h = Live();
    h.level = level;
    h.bolts = bolts;
    h.state = state;
    return SpaceCover::of(h);
  };
  EXPECT_EQ(SpaceCover::of(std::nullopt), SpaceCover::empty());
  EXPECT_EQ(with(40, std::nullopt, SpaceLook::kMissing), SpaceCover::empty());
  EXPECT_EQ(with(40, std::nullopt, SpaceLook::kUnavailable), SpaceCover::empty());
  // Level and bolts are clamped separately, 150 to 100 and 12 to 8.
  EXPECT_EQ(with(150, 12), (SpaceCover{Glass{100, 8}}));
  EXPECT_EQ(with(-5, std::nullopt), (SpaceCover{Glass{0, 0}}));
  // Without a level the bolts supply it: 3 x 12.5 = 37.5.
  EXPECT_EQ(with(std::nullopt, 3), (SpaceCover{Glass{37.5, 3}}));
  EXPECT_EQ(with(std::nullopt, std::nullopt), SpaceCover::empty());
  // A NaN level is still a level, so it reads as 0 and not as absent.
  EXPECT_EQ(with(kNaN, std::nullopt), (SpaceCover{Glass{0, 0}}));
  // A stale headline keeps showing its last values, unlike a missing or unavailable one.
  EXPECT_EQ(with(50, 2, SpaceLook::kStale), (SpaceCover{Glass{50, 2}}));

  auto glass = with(60, 3);
  EXPECT_TRUE(glass.InGlass());
  EXPECT_EQ(glass.reading(), (SightReading{60}));
  EXPECT_EQ(glass.LitBolts(), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(SpaceCover::empty().reading(), SightReading{});
}

TEST(CoverOf, SweepAndDeviation) {
  Headline sweep = Live("sweep");
  sweep.at = 1.7;
  // Both -2 and infinity end up at 0, the first by clamping and the second by the rule for
  // non-finite values.
  sweep.limits = {{0.8}, {-2}, {kInf}};
  EXPECT_EQ(SpaceCover::of(sweep), (SpaceCover{SpaceCover::Sweep{1, {0.8, 0, 0}}}));
  sweep.state = SpaceLook::kStale;
  sweep.at = 0.4;
  EXPECT_EQ(SpaceCover::of(sweep), (SpaceCover{SpaceCover::Sweep{0.4, {0.8, 0, 0}}}));
  sweep.state = SpaceLook::kUnavailable;
  // The unavailable state takes away the value but leaves the limits.
  EXPECT_EQ(SpaceCover::of(sweep), (SpaceCover{SpaceCover::Sweep{std::nullopt, {0.8, 0, 0}}}));

  // Display names match by exact case, so this one is unknown and gets the glass.
  sweep.display = "Sweep";
  EXPECT_TRUE(SpaceCover::of(sweep).InGlass());

  Headline deviation = Live("deviation");
  deviation.at = -3;
  // On the signed scale either infinity becomes -1, while 0.5 passes unchanged.
  deviation.limits = {{kInf}, {-kInf}, {0.5}};
  EXPECT_EQ(SpaceCover::of(deviation), (SpaceCover{SpaceCover::Deviation{-1, {-1, -1, 0.5}}}));
  EXPECT_FALSE(SpaceCover::of(deviation).InGlass());
  EXPECT_EQ(SpaceCover::of(deviation).reading(), SightReading{});
  EXPECT_TRUE(SpaceCover::of(deviation).LitBolts().empty());
}

TEST(CoverOf, BankNamesAndFallBack) {
  Headline bank = Live("bank");
  bank.level = 20;
  // Bars that are absent and a list that is empty are treated alike: the cover shows the level in
  // the glass.
  EXPECT_EQ(SpaceCover::of(bank), (SpaceCover{Glass{20, 0}}));
  bank.bars = std::vector<Bar>{};
  EXPECT_EQ(SpaceCover::of(bank), (SpaceCover{Glass{20, 0}}));

  // The labels cover a split at a space, a split at a middle dot, a cut to 8 characters, blanks
  // alone, and leading separators before a letter that carries two marks and must stay whole.
  bank.bars = std::vector<Bar>{{"Tank 1", 0.5},
                               {"A\u00B7B", 2},
                               {"Compressor", std::nullopt},
                               {"  ", -1},
                               {"\u00B7 Zo\u00EB\u0301 x", 0.1}};
  bank.limits = {{0.9}};
  auto cover = SpaceCover::of(bank);
  const auto& b = std::get<SpaceCover::Bank>(cover.cover);
  std::vector<std::string> names;
  for (const auto& bar : b.bars) names.push_back(bar.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Tank", "A", "Compress", "", "Zo\u00EB\u0301"}));
  EXPECT_EQ(b.bars[1].at, 1);
  EXPECT_EQ(b.bars[3].at, 0);
  EXPECT_EQ(b.limits, std::vector<double>{0.9});

  // Two bars over the maximum of 8, in a state that hides values: the extra bars go, and the names
  // stay without their values.
  bank.bars = std::vector<Bar>(10, Bar{"Verylongname", 0.5});
  bank.state = SpaceLook::kMissing;
  auto ten = std::get<SpaceCover::Bank>(SpaceCover::of(bank).cover);
  ASSERT_EQ(ten.bars.size(), 8u);
  EXPECT_EQ(ten.bars[0], (SpaceCover::Bar{"Verylong", std::nullopt}));
}

TEST(CoverOf, TraceKeepsTheLast60) {
  Headline trace = Live("trace");
  // No points have been set yet, so the trace falls back to the glass.
  EXPECT_TRUE(SpaceCover::of(trace).InGlass());
  Fractions points;
  for (int i = 0; i < 100; ++i) points.push_back(i / 100.0);
  // The last two points are replaced to show that clamping and gaps survive the cut to 60.
  points[99] = 7;
  points[98] = std::nullopt;
  trace.points = points;
  trace.dashed = Fractions{0.2, -1};
  auto t = std::get<SpaceCover::Trace>(SpaceCover::of(trace).cover);
  ASSERT_EQ(t.points.size(), 60u);
  // The cut drops indexes 0 to 39, so the first point kept is 40 / 100, and the gap at 98 moves to
  // 58.
  EXPECT_EQ(t.points.front(), 0.4);
  EXPECT_EQ(t.points[58], std::nullopt);
  EXPECT_EQ(t.points.back(), 1);
  EXPECT_EQ(t.until, 1);
  EXPECT_EQ(t.dashed, (Fractions{0.2, 0.0}));

  // Hiding the values empties the points only; until, the dashed line and the limits are still
  // filled in.
  trace.state = SpaceLook::kUnavailable;
  trace.until = 0.25;
  trace.limits = {{0.5}};
  auto hidden = std::get<SpaceCover::Trace>(SpaceCover::of(trace).cover);
  EXPECT_TRUE(hidden.points.empty());
  EXPECT_EQ(hidden.until, 0.25);
  EXPECT_EQ(hidden.dashed, (Fractions{0.2, 0.0}));
  EXPECT_EQ(hidden.limits, std::vector<double>{0.5});
}

TEST(CoverGeometryTest, SweepAnglesAndArc) {
  struct Case {
    double t, degrees;
  } cases[] = {{-0.2, 135}, {0, 135}, {0.5, 270}, {1, 405}, {3, 405}, {kNaN, 135}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CoverGeometry::SweepAngle(c.t), c.degrees) << c.t;
  Point end = CoverGeometry::OnSweep(1, 38);
  // 405 degrees points to the lower right at 45 degrees, where 38 x cos 45 = 26.87 is added to
  // both coordinates of the centre, 50 and 54.
  EXPECT_NEAR(end.x, 76.87, 0.005);
  EXPECT_NEAR(end.y, 80.87, 0.005);

  auto full = CoverGeometry::SweepArc(1);
  // A full arc is 270 / 3 = 90 steps, hence 91 points; half of it takes 45 steps and 46 points.
  ASSERT_EQ(full.size(), 91u);
  EXPECT_NEAR(full.back().x, end.x, 1e-9);
  EXPECT_EQ(CoverGeometry::SweepArc(0.5).size(), 46u);
  auto none = CoverGeometry::SweepArc(0);
  ASSERT_EQ(none.size(), 2u);
  // An empty arc still has two points, both at the start of the sweep.
  EXPECT_EQ(none[0], none[1]);
  EXPECT_EQ(CoverGeometry::SweepArc(kNaN).size(), 2u);
  // Infinity is cleaned to 0 before the steps are counted, so it gives an empty arc and not a full
  // one.
  EXPECT_EQ(CoverGeometry::SweepArc(kInf).size(), 2u);
}

TEST(CoverGeometryTest, BankLayouts) {
  // Up to three bars keep a width of 24 with gaps of 12; beyond that they shrink to fit, as with
  // five: (96 - 4 x 4) / 5 = 16.
  struct Case {
    int count;
    double width;
    std::vector<double> x;
  } cases[] = {
      {1, 24, {38}},
      {2, 24, {20, 56}},
      {3, 24, {2, 38, 74}},
      {4, 21, {2, 27, 52, 77}},
      {5, 16, {2, 22, 42, 62, 82}},
      {6, 76.0 / 6, {2, 18.6667, 35.3333, 52, 68.6667, 85.3333}},
      {8, 8.5, {2, 14.5, 27, 39.5, 52, 64.5, 77, 89.5}},
  };
  for (const auto& c : cases) {
    auto layout = CoverGeometry::bank(c.count, false);
    EXPECT_DOUBLE_EQ(layout.width, c.width) << c.count;
    ASSERT_EQ(layout.x.size(), c.x.size()) << c.count;
    for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(layout.x[i], c.x[i], 1e-4) << c.count;
    // The margin right of the last bar equals the one left of the first, so the bank is centred.
    EXPECT_NEAR(layout.x.back() + layout.width, 100 - layout.x.front(), 1e-9) << c.count;
  }
  auto named = CoverGeometry::bank(3, true);
  EXPECT_TRUE(named.named);
  EXPECT_EQ(named.base, 80);
  EXPECT_EQ(named.full, 64);
  // A count of 0 is laid out as one bar, centred at (100 - 24) / 2 = 38.
  EXPECT_EQ(CoverGeometry::bank(0, false).x, std::vector<double>{38});
  // Names are asked for but dropped, since more than three bars leave them out; the bars then get
  // the taller, unnamed layout.
  auto five = CoverGeometry::bank(5, true);
  EXPECT_FALSE(five.named);
  EXPECT_EQ(five.base, 92);
  EXPECT_EQ(five.full, 80);

  // The minimum height of 2 applies at 0 and for NaN: 80 - 2 = 78.
  EXPECT_EQ(CoverGeometry::BarTop(0, named), 78);
  EXPECT_EQ(CoverGeometry::BarTop(kNaN, named), 78);
  EXPECT_EQ(CoverGeometry::BarTop(1, named), 16);
  // A fraction of 5 is clamped to 1, so the bar reaches its full height: 92 - 80 = 12.
  EXPECT_EQ(CoverGeometry::BarTop(5, five), 12);
}

TEST(CoverGeometryTest, DeviationAndTraceHeights) {
  struct Case {
    // Each scale holds at its ends, and NaN goes to the bottom: 84 for the deviation and 88 for
    // the trace.
    double v, y;
  } deviation[] = {{1, 16}, {0, 50}, {-1, 84}, {2, 16}, {-1.5, 84}, {kNaN, 84}},
    trace[] = {{0, 88}, {1, 12}, {0.5, 50}, {5, 12}, {-0.1, 88}, {kNaN, 88}};
  for (const auto& c : deviation) EXPECT_DOUBLE_EQ(CoverGeometry::DeviationY(c.v), c.y) << c.v;
  for (const auto& c : trace) EXPECT_DOUBLE_EQ(CoverGeometry::TraceY(c.v), c.y) << c.v;
}

TEST(CoverGeometryTest, TraceRunsBreakAtGaps) {
  const Fractions values{5, std::nullopt, 0.5, 0.5};
  using Runs = std::vector<std::vector<Point>>;
  // Four values over 96 units lie 32 apart, so the gap at index 1 leaves a run of one point at 2
  // and another from 66 to 98.
  EXPECT_EQ(CoverGeometry::TraceRuns(values, 1), (Runs{{{2, 12}}, {{66, 50}, {98, 50}}}));
  // Half the span halves the spacing to 16, which puts the last two points at 34 and 50.
  EXPECT_EQ(CoverGeometry::TraceRuns(values, 0.5), (Runs{{{2, 12}}, {{34, 50}, {50, 50}}}));
  // A single value sits at the left edge whatever until says.
  EXPECT_EQ(CoverGeometry::TraceRuns({0.5}, 0), (Runs{{{2, 50}}}));
  EXPECT_EQ(CoverGeometry::TraceRuns({std::nullopt}, 1), Runs{});
  EXPECT_EQ(CoverGeometry::TraceRuns({std::nullopt, std::nullopt}, 1), Runs{});
  EXPECT_EQ(CoverGeometry::TraceRuns({}, 1), Runs{});
  // A NaN until counts as 0, so the span collapses and both points share x = 2.
  EXPECT_EQ(CoverGeometry::TraceRuns({0, 1}, kNaN), (Runs{{{2, 88}, {2, 12}}}));
}

}  // namespace
}  // namespace tbw
