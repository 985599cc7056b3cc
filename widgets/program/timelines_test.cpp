/*
 * Tests the timelines and the entity functions against real files. Each test writes identities and
 * readings through its SampleFolder, opens them with Data() and compares faces, dates or entities.
 * Expected dates are offsets from kNow, so the results do not depend on the clock.
 */
#include "widgets/program/timelines.h"

#include <gtest/gtest.h>

#include "widgets/program/samples.h"

namespace tbw {
namespace {

using samples::kNow;
using samples::SampleFolder;

// kA and kB share a profile and host and differ only in the slug; kC differs in all three.
const SpaceKey kA{"p1", "portal.example", "a"};
const SpaceKey kB{"p1", "portal.example", "b"};
const SpaceKey kC{"p2", "other.example", "c"};

nlohmann::json Live() { return samples::GlassHeadline(40, 2); }

// GoogleTest makes a new fixture for each test, so each starts with an empty folder of its own.
class Timelines : public ::testing::Test {
 protected:
  // Opens the folder anew, so a test calls it again after changing files.
  WidgetData Data() const { return WidgetData::Read(folder_.store()); }
  SampleFolder folder_;
};

TEST_F(Timelines, TheDefaultSpaceIsTheFirstOfferedAndAGoneSpaceStaysMissing) {
  folder_.Keep(kA, "alpha", {{"hold", "turnedOff"}});
  folder_.Keep(kB, "Beta");
  // "Able" would come first by name, yet the default below is kB: the store's order decides, and
  // kA is passed over as turned off.
  folder_.Keep(kC, "Able");
  WidgetData data = Data();
  EXPECT_EQ(IdentityFor(std::nullopt, data)->id(), kB.id());  // a turned-off space never
  EXPECT_EQ(IdentityFor(kA.id(), data)->hold, SpaceWidgetHold::kTurnedOff);
  EXPECT_FALSE(IdentityFor("p1 portal.example/forgotten", data));
  const auto t = SpaceTimeline("p1 portal.example/forgotten", data, kNow);
  // A space that is gone has no reading and so no later dates, which leaves the one entry at now.
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].face.state.kind(), SpaceWidgetState::Kind::kMissing);
  // The turned-off space is still found by its id, but not suggested.
  EXPECT_EQ(Entities({kA.id(), kC.id(), "nobody"}, data),
            (std::vector<SpaceEntity>{{kA.id(), "alpha", "portal.example"},
                                      {kC.id(), "Able", "other.example"}}));
  EXPECT_EQ(DefaultEntity(data)->id, kB.id());
  // With all three spaces turned off there is neither a default nor a suggestion.
  folder_.Keep(kB, "Beta", {{"hold", "turnedOff"}});
  folder_.Keep(kC, "Able", {{"hold", "turnedOff"}});
  data = Data();
  EXPECT_FALSE(IdentityFor(std::nullopt, data));
  EXPECT_FALSE(DefaultEntity(data));
  EXPECT_TRUE(SuggestedEntities(data).empty());
}

TEST_F(Timelines, SpaceEntriesFollowTheReadingsDates) {
  folder_.State("p1");
  folder_.Keep(kA, "A");
  // Read 100 seconds ago, the reading turns old at 600 seconds of age, hence now + 500; the
  // session ends at now + 3600.
  folder_.Read(kA, Live(), 100, 3600);
  const auto t = SpaceTimeline(kA.id(), Data(), kNow);
  ASSERT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(t.entries[0].date, kNow);
  EXPECT_EQ(t.entries[1].date, kNow + 500);
  EXPECT_EQ(t.entries[2].date, kNow + 3600);
  EXPECT_EQ(t.entries[0].face.state.look(), SpaceWidgetState::Look::kLive);
  EXPECT_EQ(t.entries[1].face.state.look(), SpaceWidgetState::Look::kOld);
  EXPECT_EQ(t.entries[2].face.state.hold(), SpaceWidgetHold::kSessionEnded);
  // The reload falls before the third entry, as it counts from now.
  EXPECT_EQ(t.reload_after, kNow + 1800);

  // The reading file is still in the folder, but a signed-out space has no changes ahead and keeps
  // only the entry at now.
  folder_.Keep(kA, "A", {{"hold", "signedOut"}});
  EXPECT_EQ(SpaceTimeline(kA.id(), Data(), kNow).entries.size(), 1u);
}

TEST_F(Timelines, ListEntriesGatherEveryOfferedSpacesDates) {
  folder_.State("p1");
  folder_.Keep(kA, "A");
  folder_.Keep(kB, "B");
  // kC belongs to a profile other than the connected one, and its dates must count all the same.
  folder_.Keep(kC, "C");
  folder_.Read(kA, Live(), 100, 7200);  // live until now + 500
  folder_.Read(kB, Live(), 100, 7200);  // the same moment
  folder_.Read(kC, Live(), 300, 7200);  // live until now + 300
  const auto t = MySpacesTimeline(Data(), kNow);
  std::vector<Time> dates;
  for (const auto& e : t.entries) {
    dates.push_back(e.date);
    EXPECT_EQ(e.faces.size(), 3u);
  }
  // Now, the shared now + 500 and the common session end at now + 7200 each appear once, though
  // several spaces contribute them.
  EXPECT_EQ(dates, (std::vector<Time>{kNow, kNow + 300, kNow + 500, kNow + 7200}));
  EXPECT_EQ(t.reload_after, kNow + 1800);
}

TEST_F(Timelines, SuggestionsAreSectionedByHostTitleInOfferedOrder) {
  // x1 and x2 lie on different hosts and profiles but share a supplier name, so they fall into one
  // section.
  folder_.Keep({"p1", "h1", "x"}, "x1", {{"supplierName", "Acme"}});
  folder_.Keep({"p1", "same.example", "y"}, "y1");
  folder_.Keep({"p2", "h2", "x"}, "x2", {{"supplierName", "Acme"}});
  // A supplier name of blanks counts as none, so z2 goes under its host together with y1.
  folder_.Keep({"p2", "same.example", "z"}, "z2", {{"supplierName", "  "}});
  const auto sections = SuggestedEntities(Data());
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].title, "Acme");
  EXPECT_EQ(sections[0].items.size(), 2u);
  EXPECT_EQ(sections[1].title, "same.example");
  EXPECT_EQ(sections[1].items[0].name, "y1");
  EXPECT_EQ(sections[1].items[1].name, "z2");
}

TEST(WidgetFamilies, MapToSizes) {
  EXPECT_EQ(SizeOfFamily("systemSmall"), WidgetSize::kSmall);
  EXPECT_EQ(SizeOfFamily("systemMedium"), WidgetSize::kMedium);
  EXPECT_EQ(SizeOfFamily("systemLarge"), WidgetSize::kLarge);
  EXPECT_EQ(SizeOfFamily("systemExtraLarge"), WidgetSize::kLarge);
  // A family that is not known falls back to medium.
  EXPECT_EQ(SizeOfFamily("accessoryCircular"), WidgetSize::kMedium);
  // Pins the full identifiers, which KindOfWord accepts beside the short words.
  EXPECT_EQ(SpaceKind(), "app.tarnbrook.desktop.space");
  EXPECT_EQ(MySpacesKind(), "app.tarnbrook.desktop.my-spaces");
}

}  // namespace
}  // namespace tbw
