/*
 * Feeds small JSON documents to DecodeTrend and checks what survives. A wrong schema or too high a
 * version refuses the whole document, while bad members inside a sound one are dropped or replaced
 * by defaults. Decode adds the envelope, so a test spells out only the members it is about. Some
 * tests compare the text of ToJson, which also pins the order of members and which are left out.
 */
#include "internal/spaces/trend.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/spaces/reading.h"

namespace tb::spaces {
namespace {

// Takes members without outer braces or a leading comma. A refusal is recorded as a test failure
// and an empty Trend returned, so the calling test runs on without reading a missing value.
Trend Decode(std::string_view members) {
  std::string body = R"({"schema":"tarnbrook.native.trend","version":1)";
  if (!members.empty()) body += "," + std::string(members);
  auto t = DecodeTrend(body + "}");
  EXPECT_TRUE(t) << members;
  return t ? *t : Trend{};
}

// A sound day whose text has stray spaces: " 4  kWh " is expected back as "4 kWh".
constexpr std::string_view kDay =
    R"({"date":"2025-03-02","fromMs":100,"toMs":200,"value":4,"text":" 4  kWh ","dateText":"Sun"})";

TEST(DecodeTrend, EmptyAndRefused) {
  EXPECT_EQ(ToJson(Decode("")),
            R"({"range":"24h","unit":"","fromMs":0,"toMs":0,"series":[],"form":"line",)"
            R"("days":[],"average":null,"highest":null})");
  auto dash = DecodeTrend(R"({"schema":"tarnbrook.native.dashboard"})");
  ASSERT_FALSE(dash);
  EXPECT_TRUE(dash.error().Is(kNotDocument));
  // The fraction is not cut off: 1.5 counts as above version 1.
  auto newer = DecodeTrend(R"({"schema":"tarnbrook.native.trend","version":1.5})");
  ASSERT_FALSE(newer);
  EXPECT_TRUE(newer.error().Is(kDocumentTooNew));
}

TEST(DecodeTrend, RangeAndUnit) {
  // A range that is not known falls back to "24h" instead of refusing the document.
  EXPECT_EQ(Decode(R"("range":"12h")").range, "24h");
  EXPECT_EQ(Decode(R"("range":"7d","unit":"kPa")").range, "7d");
  EXPECT_EQ(Decode(R"("unit":"kPa")").unit, "kPa");
  EXPECT_EQ(Decode(R"("unit":7)").unit, "");
}

TEST(DecodeTrend, DayBarsRecordJson) {
  Trend t =
      Decode(R"("form":"bars","bars":"sum","days":[{"date":"2025-03-03","fromMs":200,"toMs":300,)"
             R"("value":null,"text":"x","whole":false},)" +
             std::string(kDay) +
             R"(],"average":{"value":4,"text":"4 kWh"},)"
             R"("highest":{"value":4,"text":"4 kWh","date":"2025-03-02","dateText":"Sun"})");
  // The days were sent latest first and come back in date order. A day whose value is null loses
  // its text "x", and the day sent without "whole" counts as whole.
  EXPECT_EQ(ToJson(t),
            R"({"range":"24h","unit":"","fromMs":0,"toMs":0,"series":[],"form":"bars",)"
            R"("bars":"sum","days":[)"
            R"({"date":"2025-03-02","fromMs":100,"toMs":200,"value":4,"text":"4 kWh",)"
            R"("whole":true,"dateText":"Sun"},)"
            R"({"date":"2025-03-03","fromMs":200,"toMs":300,"value":null,"text":"",)"
            R"("whole":false,"dateText":""}],)"
            R"("average":{"value":4,"text":"4 kWh"},)"
            R"("highest":{"value":4,"text":"4 kWh","date":"2025-03-02","dateText":"Sun"}})");
}

TEST(DecodeTrend, BarsThatCannotBeDrawnFallBackToALine) {
  // The day is sound, but "median" is no accepted kind of bar, so the days and the average go
  // along with the bar form.
  Trend median = Decode(R"("form":"bars","bars":"median","days":[)" + std::string(kDay) +
                        R"(],"average":{"value":1})");
  EXPECT_EQ(median.form, "line");
  EXPECT_TRUE(median.days.empty());
  EXPECT_FALSE(median.average);
  // Each day has one fault: an empty span (5 to 5), a date without leading zeros, no "toMs", and a
  // "whole" that is not a boolean. No day is left to draw, so even the valid "sum" is cleared.
  Trend flat = Decode(R"("form":"bars","bars":"sum","days":[{"date":"2025-03-02","fromMs":5,)"
                      R"("toMs":5},{"date":"2025-3-2","fromMs":1,"toMs":5},{"date":"2025-03-02",)"
                      R"("fromMs":1},{"date":"2025-03-02","fromMs":1,"toMs":5,"whole":"no"}])");
  EXPECT_EQ(flat.form, "line");
  EXPECT_EQ(flat.bars, "");
}

TEST(DecodeTrend, DaysAreCappedThenSorted) {
  std::string days;
  for (int i = 0; i < 70; ++i) {
    // Dates 2025-01-70 down to 2025-01-01 by shape; only the first 62 are kept.
    char date[16];
    std::snprintf(date, sizeof date, "2025-01-%02d", 70 - i);
    days += std::string(i ? "," : "") + R"({"date":")" + date + R"(","fromMs":1,"toMs":2})";
  }
  Trend t = Decode(R"("form":"bars","bars":"max","days":[)" + days + "]");
  ASSERT_EQ(t.days.size(), kMaxTrendDays);
  // The 62 days kept are the first sent, 70 down to 9. Sorting before the cut would have kept 1 to
  // 62 instead.
  EXPECT_EQ(t.days.front().date, "2025-01-09");
  EXPECT_EQ(t.days.back().date, "2025-01-70");
}

TEST(DecodeTrend, Figures) {
  Trend t = Decode(R"("form":"bars","bars":"average","days":[)" + std::string(kDay) +
                   R"(],"average":{"text":"none"},"highest":{"value":9,"date":"March",)"
                   R"("dateText":"March"})");
  // A figure without a value is dropped whole, whereas one with a bad date stays and loses only
  // the date and its text.
  EXPECT_FALSE(t.average);
  ASSERT_TRUE(t.highest);
  EXPECT_EQ(t.highest->date, "");
  EXPECT_EQ(t.highest->date_text, "");
}

TEST(DecodeTrend, SeriesAndPoints) {
  std::string series;
  for (int i = 0; i < 10; ++i) series += std::string(i ? "," : "") + R"({"points":[[1,1]]})";
  EXPECT_EQ(Decode(R"("series":[)" + series + "]").series.size(), kMaxTrendSeries);

  Trend t = Decode(R"("series":[{"points":[[1,"x"]]},{"points":[]},5,)"
                   R"({"points":[[30,1],[10],[20,null],[5,1,2],[null,3],[10,2],[10,3],null]},)"
                   R"({"fromMs":"a","points":[[1,1]]},{"points":[[1,1e999]]}])");
  // The second survivor is the fourth entry. The fifth is lost to its "fromMs" although its point
  // is sound, and the last to a number beyond the range of a double.
  ASSERT_EQ(t.series.size(), 2u);
  EXPECT_TRUE(t.series[0].points.empty());
  const auto& p = t.series[1].points;
  // Kept are [30,1], [20,null], [10,2] and [10,3]. Points that are not pairs or have no time are
  // dropped, but a null value stays as a gap.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].t, 10);
  EXPECT_EQ(p[0].v, 2);  // equal times keep their order
  EXPECT_EQ(p[1].v, 3);
  EXPECT_EQ(p[2].t, 20);
  EXPECT_FALSE(p[2].v);
  EXPECT_EQ(p[3].t, 30);
  EXPECT_EQ(t.from_ms, 10);
  EXPECT_EQ(t.to_ms, 30);
}

TEST(DecodeTrend, PointsAreCappedBeforeSorting) {
  std::string points;
  // Sent in falling order so that the cut shows: sorting first would keep 1 to 2000 and make the
  // front 1.
  for (int i = 2500; i > 0; --i) {
    points += (i == 2500 ? "[" : ",[") + std::to_string(i) + "," + std::to_string(i) + "]";
  }
  Trend t = Decode(R"("series":[{"points":[)" + points + "]}]");
  const auto& p = t.series.at(0).points;
  ASSERT_EQ(p.size(), kMaxTrendPoints);
  EXPECT_EQ(p.front().t, 501);  // the first 2000 sent were 2500 down to 501
  EXPECT_EQ(p.back().t, 2500);
}

TEST(DecodeTrend, Span) {
  Trend t = Decode(R"("series":[{"fromMs":100,"toMs":200,"points":[[1,1]]},)"
                   R"({"fromMs":300,"toMs":250}])");
  // The span runs from the smallest "fromMs" to the largest "toMs", and the point at 1 does not
  // widen it. The second series is inverted on its own, but 100 to 250 is in order, so it stands.
  EXPECT_EQ(t.from_ms, 100);
  EXPECT_EQ(t.to_ms, 250);
  Trend inverted = Decode(R"("series":[{"fromMs":300,"toMs":200,"points":[[7,1],[9,1]]}])");
  // Here the whole span would run backwards from 300 to 200, so the times of the points are used.
  EXPECT_EQ(inverted.from_ms, 7);
  EXPECT_EQ(inverted.to_ms, 9);
  Trend single = Decode(R"("series":[{"points":[[42,null]]}])");
  // A point without a value still has a time, and a span of no length is accepted.
  EXPECT_EQ(single.from_ms, 42);
  EXPECT_EQ(single.to_ms, 42);
}

}  // namespace
}  // namespace tb::spaces
