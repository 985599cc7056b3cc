/*
 * Checks how group and table-row JSON decodes: which malformed entries vanish, which fall back to
 * defaults and where the size caps cut in. Groups wraps a JSON array in a document and decodes it,
 * and the tests then look at the structs or, through Json, at the text written back. One
 * CellBudget covers all tables of a call, which the cap test relies on.
 */
#include "internal/spaces/matrix.h"

#include <gtest/gtest.h>

#include <string>

namespace tb::spaces {
namespace {

// Without a budget the call starts on a fresh one, so tests cannot use up each other's cells.
std::vector<Group> Groups(std::string_view groups, CellBudget* budget = nullptr) {
  auto t = json::Tree::Parse(std::string(R"({"groups":)") + std::string(groups) + "}");
  EXPECT_TRUE(t) << groups;
  CellBudget own;
  return DecodeGroups(t->Root(), budget ? *budget : own);
}

std::string Json(const Group& g) {
  json::Writer w;
  Write(w, g);
  return w.Take();
}

TEST(Groups, WeightsAndDroppedGroups) {
  auto g = Groups(R"([{"kind":"list","width":10,"items":[{"label":"a"}]},)"
                  R"({"kind":"list","width":0.1,"items":[{"label":"a"}]},)"
                  R"({"kind":"list","items":[{"label":"a"}]},)"
                  R"({"kind":"grid","items":[{"label":"a"}]},)"
                  R"({"kind":"list","items":[{"unit":"x"},{"label":""}]},)"
                  R"({"kind":"table","columns":[{}],"rows":[{"label":""},5]},)"
                  R"({"kind":"table","columns":[],"rows":[{"label":"r"}]},)"
                  R"({"kind":"list","width":"wide","items":[{"label":"a"}]}])");
  // Eight groups go in and three come out. Widths 10 and 0.1 come back as 4 and 0.25: an extreme
  // width is pulled into range, not refused.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].weight, 4);
  EXPECT_EQ(g[1].weight, 0.25);
  EXPECT_EQ(g[2].weight, 1);
}

TEST(Groups, TableRowJsonAndSlots) {
  auto g =
      Groups(R"([{"kind":"table","label":"Pumps","title":"ignored","columns":[)"
             R"({"title":"Flow","show":"bar","unit":"L"},"bare",{"title":"State","show":"state"}],)"
             R"("rows":[{"label":"P1","inUse":true,"mode":{"text":"Auto","tone":"ok"},)"
             R"("cells":[{"text":"5","state":"live","fill":-20,"siteText":"1 gal"},)"
             R"({"text":"x","state":"live","fill":50,"tone":"bad"},null]},)"
             R"({"label":"P2","cells":[1,null,{"state":"missing"},{"text":"extra"},{}]}]}])");
  ASSERT_EQ(g.size(), 1u);
  // The column "bare" is no object yet keeps its place as an untitled number column, because cells
  // match columns by position. Fill -20 is raised to 0 under the bar column, while the number
  // column drops fill 50 and tone "bad". P2 sends five cells for three columns: the 1 becomes null
  // and the last two are cut off.
  EXPECT_EQ(
      Json(g[0]),
      R"({"kind":"table","title":"Pumps","weight":1,"columns":[{"title":"Flow","show":"bar","unit":"L"},)"
      R"({"title":"","show":"number","unit":""},{"title":"State","show":"state","unit":""}],)"
      R"("rows":[{"label":"P1","mode":{"text":"Auto","tone":"ok","state":"unavailable"},)"
      R"("inUse":true,"glass":null,"quiet":false,"cells":[)"
      R"({"text":"5","state":"live","ageSeconds":null,"tone":"plain","fill":0,"siteText":"1 gal"},)"
      R"({"text":"x","state":"live","ageSeconds":null,"tone":"plain","fill":null},null]},)"
      R"({"label":"P2","mode":null,"inUse":false,"glass":null,"quiet":false,"cells":[null,null,)"
      R"({"text":"","state":"missing","ageSeconds":null,"tone":"mute","fill":null}]}],"items":[]})");
}

TEST(Groups, TankRowsFollowTheLastVolumeColumn) {
  auto tank = [](std::string_view volume_state, bool with_volume) {
    std::string columns =
        with_volume ? R"([{"show":"number"},{"show":"volume"}])" : R"([{"show":"number"}])";
    auto g = Groups(R"([{"kind":"table","icon":"tank","columns":)" + columns +
                    R"(,"rows":[{"label":"T1","fill":60,"cells":[{"state":"live"},{"state":")" +
                    std::string(volume_state) + R"("}]}]}])");
    // at() throws if the table or row was dropped, and the row is returned by value, so it
    // outlives g.
    return g.at(0).rows.at(0);
  };
  Row stale = tank("stale", true);
  EXPECT_EQ(stale.glass->level, 60);
  EXPECT_TRUE(stale.quiet);
  Row live = tank("live", true);
  EXPECT_FALSE(live.quiet);
  // A missing volume empties the glass although the row says fill 60; a stale one keeps the level
  // and makes the row quiet.
  Row missing = tank("missing", true);
  EXPECT_EQ(missing.glass->level, 0);
  Row none = tank("stale", false);
  EXPECT_FALSE(none.quiet);
  EXPECT_EQ(none.glass->level, 60);
}

TEST(Groups, CellsByShowWord) {
  auto g =
      Groups(R"([{"kind":"list","show":"state","items":[)"
             R"({"label":"a","state":"missing","tone":"bad"},{"label":"b","state":"live"},)"
             R"({"label":"c","state":"live","tone":"warn","siteText":"zz","text":"t"}]},)"
             R"({"kind":"list","show":"number","items":[{"label":"d","state":"live","fill":5}]}])");
  ASSERT_EQ(g.size(), 2u);
  // A missing state overrides the sent tone "bad" with mute.
  EXPECT_EQ(g[0].items[0].cell.tone, Tone::kMute);
  EXPECT_EQ(g[0].items[1].cell.tone, Tone::kPlain);
  EXPECT_EQ(g[0].items[2].cell.tone, Tone::kWarn);
  EXPECT_EQ(g[0].items[2].cell.site_text, "");
  EXPECT_EQ(g[0].items[2].show, Show::kState);
  EXPECT_FALSE(g[1].items[0].cell.fill);
}

TEST(TableRows, ShowWordFollowsTheTone) {
  auto t = json::Tree::Parse(R"({"rows":[{"label":"a","tone":""},{"label":"b"},)"
                             R"({"label":"c","tone":null},{"label":"d","tone":3},"e"]})");
  auto items = DecodeTableRows(t->Root());
  ASSERT_EQ(items.size(), 3u);
  // An empty tone still selects kState: its presence as text counts, not its content.
  EXPECT_EQ(items[0].show, Show::kState);
  EXPECT_EQ(items[1].show, Show::kNumber);
  EXPECT_EQ(items[2].show, Show::kNumber);
}

// Rows times columns would let a small document ask for billions of cells.
TEST(Groups, ColumnsRowsAndCellsAreCapped) {
  std::string columns = "[";
  for (std::size_t i = 0; i < kMaxColumns + 10; ++i) columns += i ? ",0" : "0";
  columns += "]";
  std::string rows = "[";
  for (std::size_t i = 0; i < kMaxRows + 10; ++i)
    rows += std::string(i ? "," : "") + R"({"label":"r"})";
  rows += "]";
  std::string group = R"({"kind":"table","columns":)" + columns + R"(,"rows":)" + rows + "}";
  auto g = Groups("[" + group + "]");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].columns.size(), kMaxColumns);
  EXPECT_EQ(g[0].rows.size(), kMaxRows);
  // The rows sent no cells, yet the first has one per column, so the cost does not depend on the
  // cells sent.
  EXPECT_EQ(g[0].rows[0].cells.size(), kMaxColumns);

  // The budget is shared: once spent, later tables keep no rows and are dropped.
  CellBudget budget;
  std::string many = "[";
  for (int i = 0; i < 3; ++i) many += std::string(i ? "," : "") + group;
  many += "]";
  auto capped = Groups(many, &budget);
  std::size_t cells = 0;
  for (const auto& grp : capped) cells += grp.rows.size() * grp.columns.size();
  EXPECT_LE(cells, kMaxCells);
  EXPECT_EQ(capped.size(), 2u);
  // The first table spends kMaxRows * kMaxColumns cells and the second gets as many whole rows as
  // the rest pays for. Less than one row's worth is then left, so the third is dropped.
  EXPECT_EQ(capped[1].rows.size(), (kMaxCells - kMaxRows * kMaxColumns) / kMaxColumns);
}

}  // namespace
}  // namespace tb::spaces
