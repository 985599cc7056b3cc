#include "widgets/kit/state.h"

#include <gtest/gtest.h>

namespace tbw {
namespace {

using Look = SpaceWidgetState::Look;
constexpr Time kNow = 1797422400;  // 2026-12-16T12:00:00Z

SpaceWidgetIdentity North() { return SpaceWidgetIdentity::Of({"p1", "h", "north"}, "North"); }

SpaceWidgetReading ReadAgo(double seconds, std::optional<SpaceLook> headline = std::nullopt,
                           std::optional<Time> expires = std::nullopt) {
  SpaceWidgetReading r{.readAt = kNow - seconds, .sessionExpiresAt = expires};
  if (headline) r.headline = Headline{.label = "Level", .text = "42 %", .state = *headline};
  return r;
}

TEST(WidgetState, OfPicksTheFirstRowThatApplies) {
  auto held = North();
  held.hold = SpaceWidgetHold::terms;
  const std::optional<std::string> p1 = "p1";
  struct Case {
    const char* name;
    std::optional<SpaceWidgetIdentity> identity;
    std::optional<SpaceWidgetReading> reading;
    std::optional<std::string> connected;
    SpaceWidgetState want;
  } cases[] = {
      {"no identity", std::nullopt, ReadAgo(1), p1, SpaceWidgetState::Missing()},
      {"held beside an old reading", held, ReadAgo(1), p1,
       SpaceWidgetState::Held(SpaceWidgetHold::terms)},
      {"no reading", North(), std::nullopt, p1,
       SpaceWidgetState::Held(SpaceWidgetHold::sessionEnded)},
      {"session ends now", North(), ReadAgo(1, std::nullopt, kNow), p1,
       SpaceWidgetState::Held(SpaceWidgetHold::sessionEnded)},
      {"another profile", North(), ReadAgo(5), "p2",
       SpaceWidgetState::Shown(ReadAgo(5), Look::notConnected)},
      {"none connected", North(), ReadAgo(5), std::nullopt,
       SpaceWidgetState::Shown(ReadAgo(5), Look::notConnected)},
      {"599 s", North(), ReadAgo(599), p1, SpaceWidgetState::Shown(ReadAgo(599), Look::live)},
      {"600 s", North(), ReadAgo(600), p1, SpaceWidgetState::Shown(ReadAgo(600), Look::old)},
      {"from the future", North(), ReadAgo(-50), p1,
       SpaceWidgetState::Shown(ReadAgo(-50), Look::live)},
      {"stale headline", North(), ReadAgo(10, SpaceLook::stale), p1,
       SpaceWidgetState::Shown(ReadAgo(10, SpaceLook::stale), Look::old)},
      {"live headline", North(), ReadAgo(10, SpaceLook::live), p1,
       SpaceWidgetState::Shown(ReadAgo(10, SpaceLook::live), Look::live)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpaceWidgetState::of(c.identity, c.reading, kNow, c.connected), c.want) << c.name;
  }
}

TEST(WidgetState, MembersShowValuesOnlyWhenTheHeadlineDoes) {
  auto reading = ReadAgo(10, SpaceLook::live);
  reading.headline->short_ = "42";
  reading.headline->detail = "of 100";
  reading.headline->alarm = "alert";
  reading.headline->level = 42;
  reading.headline->figures =
      std::vector<Figure>{{.label = "A", .state = SpaceLook::live}, {.label = "B"}};
  auto live = SpaceWidgetState::Shown(reading, Look::live);
  EXPECT_EQ(live.label(), "Level");
  EXPECT_EQ(live.value(false), "42 %");
  EXPECT_EQ(live.value(true), "42");
  EXPECT_EQ(live.detail(), "of 100");
  EXPECT_EQ(live.figures().size(), 2u);
  EXPECT_TRUE(live.alarm());
  EXPECT_EQ(live.cover(), (SpaceCover{SpaceCover::Glass{42, 0}}));
  EXPECT_FALSE(live.grey());
  EXPECT_FALSE(live.offersConnect());
  EXPECT_TRUE(live.hasValues());

  reading.headline->state = SpaceLook::missing;
  auto hidden = SpaceWidgetState::Shown(reading, Look::notConnected);
  EXPECT_EQ(hidden.label(), "Level");
  EXPECT_FALSE(hidden.value(false));
  EXPECT_FALSE(hidden.detail());
  EXPECT_TRUE(hidden.figures().empty());
  EXPECT_FALSE(hidden.alarm());
  EXPECT_EQ(hidden.cover(), SpaceCover::empty());
  EXPECT_TRUE(hidden.grey());
  EXPECT_TRUE(hidden.offersConnect());

  for (const auto& s :
       {SpaceWidgetState::Missing(), SpaceWidgetState::Held(SpaceWidgetHold::signedOut)}) {
    EXPECT_FALSE(s.label());
    EXPECT_FALSE(s.look());
    EXPECT_TRUE(s.grey());
    EXPECT_FALSE(s.hasValues());
    EXPECT_EQ(s.cover(), SpaceCover::empty());
  }
}

TEST(WidgetRefresh, DatesAreWhenTheFaceChanges) {
  using Dates = std::vector<Time>;
  struct Case {
    const char* name;
    std::optional<SpaceWidgetReading> reading;
    Dates want;
  } cases[] = {
      {"no reading", std::nullopt, {kNow}},
      {"600 s old", ReadAgo(600), {kNow}},
      {"599 s old", ReadAgo(599), {kNow, kNow + 1}},
      {"stale headline", ReadAgo(10, SpaceLook::stale), {kNow}},
      {"session ends in 300 s",
       ReadAgo(10, SpaceLook::live, kNow + 300),
       {kNow, kNow + 300, kNow + 590}},
      {"session ended", ReadAgo(10, std::nullopt, kNow), {kNow, kNow + 590}},
      {"ends with the live time", ReadAgo(10, std::nullopt, kNow + 590), {kNow, kNow + 590}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SpaceWidgetRefresh::dates(c.reading, kNow), c.want) << c.name;

  // A face drawn for the live end shows the reading old.
  auto r = ReadAgo(599);
  Time next = SpaceWidgetRefresh::dates(r, kNow).back();
  EXPECT_EQ(SpaceWidgetState::of(North(), r, next, "p1").look(), Look::old);
}

TEST(WidgetSizes, NominalPoints) {
  EXPECT_EQ(points(WidgetSize::small).width, 170);
  EXPECT_EQ(points(WidgetSize::medium).width, 364);
  EXPECT_EQ(points(WidgetSize::large).height, 382);
}

}  // namespace
}  // namespace tbw
