/*
 * Checks how identity, reading, clock and connected profile become a widget state, what the
 * state's accessors then give out, and when a redraw is due. Times are offsets from one fixed
 * moment, so the limits can be tested to the second without a real clock. The refresh test ends by
 * feeding a date from dates() back into of(), which ties the two sets of rules together.
 */
#include "widgets/kit/state.h"

#include <gtest/gtest.h>

namespace tbw {
namespace {

using Look = SpaceWidgetState::Look;
constexpr Time kNow = 1797422400;  // 2026-12-16T12:00:00Z

// The cases rely on this identity belonging to profile "p1"; connecting "p2" or nothing makes it
// not connected.
SpaceWidgetIdentity North() { return SpaceWidgetIdentity::Of({"p1", "h", "north"}, "North"); }

// Negative seconds put read_at after kNow. With no headline given, the age and the session end
// decide alone.
SpaceWidgetReading ReadAgo(double seconds, std::optional<SpaceLook> headline = std::nullopt,
                           std::optional<Time> expires = std::nullopt) {
  SpaceWidgetReading r{.read_at = kNow - seconds, .session_expires_at = expires};
  if (headline) r.headline = Headline{.label = "Level", .text = "42 %", .state = *headline};
  return r;
}

// The held case has a fresh reading and the matching profile, so only the order of the checks in
// of() can produce its hold.
TEST(WidgetState, OfPicksTheFirstRowThatApplies) {
  auto held = North();
  held.hold = SpaceWidgetHold::kTerms;
  const std::optional<std::string> p1 = "p1";
  // Equality covers the whole stored reading, so each wanted state has to be built with the same
  // ReadAgo arguments as its input. The edges are exact: a session expiring at kNow has already
  // ended.
  struct Case {
    const char* name;
    std::optional<SpaceWidgetIdentity> identity;
    std::optional<SpaceWidgetReading> reading;
    std::optional<std::string> connected;
    SpaceWidgetState want;
  } cases[] = {
      {"no identity", std::nullopt, ReadAgo(1), p1, SpaceWidgetState::Missing()},
      {"held beside an old reading", held, ReadAgo(1), p1,
       SpaceWidgetState::Held(SpaceWidgetHold::kTerms)},
      {"no reading", North(), std::nullopt, p1,
       SpaceWidgetState::Held(SpaceWidgetHold::kSessionEnded)},
      {"session ends now", North(), ReadAgo(1, std::nullopt, kNow), p1,
       SpaceWidgetState::Held(SpaceWidgetHold::kSessionEnded)},
      {"another profile", North(), ReadAgo(5), "p2",
       SpaceWidgetState::Shown(ReadAgo(5), Look::kNotConnected)},
      {"none connected", North(), ReadAgo(5), std::nullopt,
       SpaceWidgetState::Shown(ReadAgo(5), Look::kNotConnected)},
      {"599 s", North(), ReadAgo(599), p1, SpaceWidgetState::Shown(ReadAgo(599), Look::kLive)},
      {"600 s", North(), ReadAgo(600), p1, SpaceWidgetState::Shown(ReadAgo(600), Look::kOld)},
      {"from the future", North(), ReadAgo(-50), p1,
       SpaceWidgetState::Shown(ReadAgo(-50), Look::kLive)},
      {"stale headline", North(), ReadAgo(10, SpaceLook::kStale), p1,
       SpaceWidgetState::Shown(ReadAgo(10, SpaceLook::kStale), Look::kOld)},
      {"live headline", North(), ReadAgo(10, SpaceLook::kLive), p1,
       SpaceWidgetState::Shown(ReadAgo(10, SpaceLook::kLive), Look::kLive)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpaceWidgetState::of(c.identity, c.reading, kNow, c.connected), c.want) << c.name;
  }
}

TEST(WidgetState, MembersShowValuesOnlyWhenTheHeadlineDoes) {
  auto reading = ReadAgo(10, SpaceLook::kLive);
  // A short text that differs from the full one shows which of the two value() picked.
  reading.headline->short_ = "42";
  reading.headline->detail = "of 100";
  reading.headline->alarm = "alert";
  reading.headline->level = 42;
  // figures() returns the list unfiltered, so the second figure counts although it is given no
  // state here.
  reading.headline->figures =
      std::vector<Figure>{{.label = "A", .state = SpaceLook::kLive}, {.label = "B"}};
  auto live = SpaceWidgetState::Shown(reading, Look::kLive);
  EXPECT_EQ(live.label(), "Level");
  EXPECT_EQ(live.value(false), "42 %");
  EXPECT_EQ(live.value(true), "42");
  EXPECT_EQ(live.detail(), "of 100");
  EXPECT_EQ(live.figures().size(), 2u);
  EXPECT_TRUE(live.alarm());
  EXPECT_EQ(live.cover(), (SpaceCover{SpaceCover::Glass{42, 0}}));
  EXPECT_FALSE(live.grey());
  EXPECT_FALSE(live.OffersConnect());
  EXPECT_TRUE(live.HasValues());

  // Only the headline's state changes and its texts stay filled in, so the empty answers below
  // come from the check in showing(), not from absent data. The earlier state holds its own
  // reading and is not affected.
  reading.headline->state = SpaceLook::kMissing;
  auto hidden = SpaceWidgetState::Shown(reading, Look::kNotConnected);
  EXPECT_EQ(hidden.label(), "Level");
  EXPECT_FALSE(hidden.value(false));
  EXPECT_FALSE(hidden.detail());
  EXPECT_TRUE(hidden.figures().empty());
  EXPECT_FALSE(hidden.alarm());
  EXPECT_EQ(hidden.cover(), SpaceCover::empty());
  EXPECT_TRUE(hidden.grey());
  EXPECT_TRUE(hidden.OffersConnect());

  // Neither state has a look, and an empty look differs from kLive, which is why both are grey.
  for (const auto& s :
       {SpaceWidgetState::Missing(), SpaceWidgetState::Held(SpaceWidgetHold::kSignedOut)}) {
    EXPECT_FALSE(s.label());
    EXPECT_FALSE(s.look());
    EXPECT_TRUE(s.grey());
    EXPECT_FALSE(s.HasValues());
    EXPECT_EQ(s.cover(), SpaceCover::empty());
  }
}

TEST(WidgetRefresh, DatesAreWhenTheFaceChanges) {
  using Dates = std::vector<Time>;
  // A reading 10 s old stays live until kNow + 590, so a session end at kNow + 300 sorts before
  // that. At 600 s the live end equals now and adds nothing; at 599 s it is kNow + 1.
  struct Case {
    const char* name;
    std::optional<SpaceWidgetReading> reading;
    Dates want;
  } cases[] = {
      {"no reading", std::nullopt, {kNow}},
      {"600 s old", ReadAgo(600), {kNow}},
      {"599 s old", ReadAgo(599), {kNow, kNow + 1}},
      {"stale headline", ReadAgo(10, SpaceLook::kStale), {kNow}},
      {"session ends in 300 s",
       ReadAgo(10, SpaceLook::kLive, kNow + 300),
       {kNow, kNow + 300, kNow + 590}},
      {"session ended", ReadAgo(10, std::nullopt, kNow), {kNow, kNow + 590}},
      {"ends with the live time", ReadAgo(10, std::nullopt, kNow + 590), {kNow, kNow + 590}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SpaceWidgetRefresh::dates(c.reading, kNow), c.want) << c.name;

  // A face drawn for the live end shows the reading old.
  auto r = ReadAgo(599);
  // The last date is kNow + 1, when the reading is exactly 600 s old.
  Time next = SpaceWidgetRefresh::dates(r, kNow).back();
  EXPECT_EQ(SpaceWidgetState::of(North(), r, next, "p1").look(), Look::kOld);
}

// Small and medium share a height, and medium and large share a width, so the measure checked
// changes for the last one.
TEST(WidgetSizes, NominalPoints) {
  EXPECT_EQ(points(WidgetSize::kSmall).width, 170);
  EXPECT_EQ(points(WidgetSize::kMedium).width, 364);
  EXPECT_EQ(points(WidgetSize::kLarge).height, 382);
}

}  // namespace
}  // namespace tbw
