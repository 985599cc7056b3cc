/*
 * Feeds small JSON records to DecodeDashboard and checks what comes out, as whole written-back
 * JSON or as single fields. Doc completes a list of members into a record, Decode reads it, and
 * One cuts it down to a single panel; after a failure they return an empty value, so the test
 * reports it and goes on. The cases trace how forgiving the decoder is: a bad optional member
 * falls back to a default, a panel without what its type needs becomes kOther, and a record with a
 * broken header is refused whole.
 */
#include "internal/spaces/dashboard.h"

#include <gtest/gtest.h>

#include <string>

namespace tb::spaces {
namespace {

std::string Doc(std::string_view members) {
  std::string body =
      R"({"schema":"tarnbrook.native.dashboard","version":1,"id":"main","title":"Main")";
  // The comma is added only when members follow, since a trailing one would make the JSON invalid.
  if (!members.empty()) body += "," + std::string(members);
  return body + "}";
}

Dashboard Decode(std::string_view members) {
  auto d = DecodeDashboard(Doc(members));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(d) << members;
  return d ? *d : Dashboard{};
}

// The one panel of a dashboard holding only it.
Panel One(std::string_view panel) {
  Dashboard d = Decode(std::string(R"("panels":[)") + std::string(panel) + "]");
  EXPECT_EQ(d.panels.size(), 1u) << panel;
  // Falls back to an empty Panel so that a dropped panel fails the count above instead of indexing
  // an empty list.
  return d.panels.empty() ? Panel{} : d.panels[0];
}

std::string PanelJson(std::string_view panel) { return json::WriteText(One(panel)); }

// A bare member to be spliced into a panel, so callers add the closing brace. The gauge and runway
// cases compute with its 175.
constexpr std::string_view kLive = R"("reading":{"value":175,"text":"175 kPa","state":"live"})";

TEST(DecodeDashboard, MinimalRecordAndRefusals) {
  // These are the defaults for a record with nothing but its header. Units are left out of the
  // JSON when absent, while webPath is written as "".
  EXPECT_EQ(ToJson(Decode("")),
            R"({"id":"main","title":"Main","refreshSeconds":10,"timezone":"",)"
            R"("site":"unavailable","hasDrawing":false,"panels":[],"webPath":""})");
  // An empty drawing object is enough to set hasDrawing.
  Dashboard d = Decode(R"("timezone":"America/New_York","site":{"state":"stale"},"drawing":{},)"
                       R"("units":"us","webPath":"/d/main","refreshSeconds":60)");
  EXPECT_EQ(ToJson(d),
            R"({"id":"main","title":"Main","refreshSeconds":60,"timezone":"America/New_York",)"
            R"("site":"stale","hasDrawing":true,"panels":[],"units":"us","webPath":"/d/main"})");
  // A blank inside the name or a length of 65 empties the timezone without refusing the dashboard.
  EXPECT_EQ(Decode(R"("timezone":"Europe/ Warsaw","site":"live")").timezone, "");
  EXPECT_EQ(Decode(R"("timezone":")" + std::string(65, 'A') + "\"").timezone, "");
  // The site must be an object with a state; the bare text "live" counts as unavailable.
  EXPECT_EQ(Decode(R"("site":"live")").site, Look::kUnavailable);
  // With no version and an empty title the whole record is refused, unlike the bad optional
  // members above.
  auto bad = DecodeDashboard(R"({"schema":"tarnbrook.native.dashboard","id":"m","title":""})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(kNotDocument));
}

TEST(DecodeDashboard, FullPanelJsonOfAValuePanel) {
  // The comparison is of exact text, so it also fixes member order and the use of null or "" for
  // absent parts. The reading's number 175 is not written, only its text.
  EXPECT_EQ(PanelJson(R"({"id":"p1","type":"value","title":"Pressure","unit":"kPa",)"
                      R"("state":"live",)" +
                      std::string(kLive) + "}"),
            R"({"id":"p1","kind":"value","type":"value","state":"live","width":12,)"
            R"("title":"Pressure","unit":"kPa",)"
            R"("reading":{"text":"175 kPa","state":"live","ageSeconds":null},)"
            R"("glass":null,"mode":null,"chip":null,"caption":"","body":"","legend":null,)"
            R"("answer":"","untilText":"","detail":"","note":"","stats":null,"runway":null,)"
            R"("hasTrend":false,"trace":null,"gauge":null,"groups":null,"items":null})");
}

TEST(DecodeDashboard, PanelsThatAreNotKeptOrFallBackToOther) {
  // Of five entries two survive: the number, the panel without an id and the panel without a type
  // are dropped. The map becomes kOther, and so does the last panel, a value panel without a
  // title.
  Dashboard d = Decode(R"("panels":[5,{"type":"value"},{"id":"a"},{"id":"b","type":"map"},)"
                       R"({"id":"c","type":"value","unit":"kPa","state":"live",)" +
                       std::string(kLive) + "}]");
  ASSERT_EQ(d.panels.size(), 2u);
  EXPECT_EQ(d.panels[0].kind, PanelKind::kOther);
  EXPECT_EQ(d.panels[0].width, 12);
  const Panel& untitled = d.panels[1];
  EXPECT_EQ(untitled.kind, PanelKind::kOther);
  // The fallback keeps unit and state but not the reading.
  EXPECT_EQ(untitled.unit, "kPa");
  EXPECT_EQ(untitled.state, Look::kLive);
  EXPECT_FALSE(untitled.reading);
}

TEST(DecodeDashboard, Widths) {
  struct Case {
    std::string panel;
    std::int64_t width;
  };
  // Without w, a pinned panel gets 3 columns, or 6 for a text with a body; other panels get 12. A
  // whole w is clamped to 1 to 12, so 0 gives 1 and 30 gives 12. A fraction such as 2.5 gives 12
  // even when pinned.
  const Case cases[] = {
      {R"({"id":"a","type":"map","placement":{"kind":"pinned"}})", 3},
      {R"({"id":"a","type":"clock","placement":{"kind":"pinned"}})", 3},
      {R"({"id":"a","type":"text","body":"b","placement":{"kind":"pinned"}})", 6},
      {R"({"id":"a","type":"text","placement":{"kind":"pinned"}})", 3},
      {R"({"id":"a","type":"map","placement":{"kind":"pinned","w":0}})", 1},
      {R"({"id":"a","type":"map","placement":{"w":30}})", 12},
      {R"({"id":"a","type":"map","placement":{"w":5}})", 5},
      {R"({"id":"a","type":"map","placement":{"kind":"pinned","w":2.5}})", 12},
      {R"({"id":"a","type":"map","placement":{"kind":"floating"}})", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(One(c.panel).width, c.width) << c.panel;
}

TEST(DecodeDashboard, StatusAndTankPanels) {
  // A missing reading overrides what was sent: "Running" and ok become an empty, muted chip, while
  // the caption stays.
  Panel missing = One(R"({"id":"s","type":"status","title":"Pump","text":"Running",)"
                      R"("tone":"ok","caption":"c","reading":{"state":"missing"}})");
  EXPECT_EQ(missing.kind, PanelKind::kStatus);
  ASSERT_TRUE(missing.chip);
  EXPECT_EQ(missing.chip->text, "");
  EXPECT_EQ(missing.chip->tone, Tone::kMute);
  EXPECT_EQ(missing.chip->state, Look::kMissing);
  EXPECT_EQ(missing.caption, "c");
  EXPECT_FALSE(missing.reading);
  // An unknown tone falls back to plain and leaves the text alone.
  Panel loud = One(R"({"id":"s","type":"status","title":"Pump","text":"On","tone":"loud",)"
                   R"("reading":{"state":"live"}})");
  EXPECT_EQ(loud.chip->text, "On");
  EXPECT_EQ(loud.chip->tone, Tone::kPlain);

  // The level is 0 when the reading is unavailable, whatever fill says.
  Panel dry = One(R"({"id":"t","type":"tank","title":"T","fill":80,)"
                  R"("reading":{"state":"unavailable"}})");
  EXPECT_EQ(dry.glass->level, 0);
  // With a live reading fill is used but capped, so 130 becomes 100. A mode sent without a tone is
  // plain.
  Panel full = One(R"({"id":"t","type":"tank","title":"T","fill":130,"mode":{"text":"Filling",)"
                   R"("state":"live"},)" +
                   std::string(kLive) + "}");
  EXPECT_EQ(full.glass->level, 100);
  ASSERT_TRUE(full.mode);
  EXPECT_EQ(full.mode->text, "Filling");
  EXPECT_EQ(full.mode->tone, Tone::kPlain);
  EXPECT_TRUE(full.reading);
}

TEST(DecodeDashboard, TrendPanels) {
  // "median" is no known way to make bars, so the form turns to a line and bars is emptied. Equal
  // min and max span nothing and are both dropped. Without "now" the panel still has a reading, in
  // state unavailable.
  Panel median = One(R"({"id":"t","type":"trend","title":"T","form":"bars","bars":"median",)"
                     R"("range":"7d","min":10,"max":10,"trendPath":"/t"})");
  EXPECT_EQ(median.kind, PanelKind::kTrend);
  EXPECT_EQ(median.reading->state, Look::kUnavailable);
  EXPECT_EQ(median.trace->form, "line");
  EXPECT_EQ(median.trace->bars, "");
  EXPECT_EQ(median.trace->range, "7d");
  EXPECT_FALSE(median.trace->min);
  EXPECT_FALSE(median.trace->max);
  EXPECT_TRUE(median.has_trend);
  // The unknown range 12h becomes 24h, and a min without a max is kept.
  Panel sum = One(R"({"id":"t","type":"trend","title":"T","form":"bars","bars":"sum",)"
                  R"("range":"12h","min":1,"now":{"text":"4","state":"live"}})");
  EXPECT_EQ(sum.trace->form, "bars");
  EXPECT_EQ(sum.trace->bars, "sum");
  EXPECT_EQ(sum.trace->range, "24h");
  EXPECT_EQ(sum.trace->min, 1);
  EXPECT_EQ(sum.reading->text, "4");
}

TEST(DecodeDashboard, GaugePanels) {
  // A scale from 0 to 0 has no span to place a value on, so the panel is not a gauge.
  EXPECT_EQ(
      One(R"({"id":"g","type":"gauge","title":"G","min":0,"max":0,)" + std::string(kLive) + "}")
          .kind,
      PanelKind::kOther);
  // Limits and fill are percentages of the span: 50, 150 and 175 out of 200 give 25, 75 and 87.5.
  // The value 175 lies above the high limit of 150, hence outside.
  Panel g = One(R"({"id":"g","type":"gauge","title":"G","min":0,"max":200,"low":50,"high":150,)" +
                std::string(kLive) + "}");
  ASSERT_EQ(g.kind, PanelKind::kGauge);
  EXPECT_EQ(g.gauge->low, 25);
  EXPECT_EQ(g.gauge->high, 75);
  EXPECT_EQ(g.gauge->fill, 87.5);
  EXPECT_TRUE(g.gauge->outside);
  // The 3 sent with a missing reading is ignored, which leaves no fill and nothing to be outside.
  Panel no_value = One(R"({"id":"g","type":"gauge","title":"G","min":0,"max":10,)"
                       R"("reading":{"state":"missing","value":3}})");
  EXPECT_FALSE(no_value.gauge->fill);
  EXPECT_FALSE(no_value.gauge->outside);
}

TEST(DecodeDashboard, ProjectionPanels) {
  // The object is left open after a comma so that each case can add its own until and reading. Of
  // the four stats only "Use" is kept; the others have an empty title, no reading, or a state that
  // is not text.
  std::string base = R"({"id":"p","type":"projection","title":"P","answer":"Empty in 3 days",)"
                     R"("untilText":"Fri","state":"live","glass":{"bolts":4},"trendPath":"/t",)"
                     R"("stats":[{"title":"Use","unit":"L","reading":{"text":"3","state":"live"}},)"
                     R"({"title":"","reading":{"state":"live"}},{"title":"No reading"},)"
                     R"({"title":"Bad","reading":{"state":1}}],)";
  Panel p = One(base + R"("until":"2025-03-07T00:00:00Z",)" + std::string(kLive) + "}");
  ASSERT_EQ(p.kind, PanelKind::kProjection);
  EXPECT_EQ(p.answer, "Empty in 3 days");
  EXPECT_EQ(p.glass->lit, 4);
  EXPECT_EQ(p.glass->level, 50);
  ASSERT_EQ(p.stats->size(), 1u);
  EXPECT_EQ((*p.stats)[0].title, "Use");
  // A runway needs both a readable until and a value other than 0. Here it runs from 175 to
  // midnight UTC, 20154 days after the epoch, or 1741305600000 ms; the two cases below each spoil
  // one of the conditions.
  ASSERT_TRUE(p.runway);
  EXPECT_EQ(p.runway->value, 175);
  EXPECT_EQ(p.runway->empty_ms, 1741305600000);
  EXPECT_TRUE(p.has_trend);
  EXPECT_FALSE(One(base + R"("until":"Friday",)" + std::string(kLive) + "}").runway);
  EXPECT_FALSE(
      One(base + R"("until":"2025-03-07T00:00:00Z","reading":{"value":0,"state":"live"}})").runway);
  EXPECT_EQ(One(R"({"id":"p","type":"projection","title":"P",)" + std::string(kLive) + "}").kind,
            PanelKind::kOther);
}

TEST(DecodeDashboard, TextMatrixTableAndClockPanels) {
  // The JSON member "key" becomes the legend. Chips that are null or have an empty text are
  // dropped, and the remaining one is live because it names no state.
  Panel text = One(R"({"id":"x","type":"text","body":"Hello","key":{"title":"Key",)"
                   R"("chips":[{"text":"On","tone":"ok"},{"text":"","tone":"bad"},null]}})");
  ASSERT_EQ(text.kind, PanelKind::kText);
  ASSERT_EQ(text.legend->chips.size(), 1u);
  EXPECT_EQ(text.legend->chips[0].state, Look::kLive);
  EXPECT_EQ(text.legend->chips[0].tone, Tone::kOk);
  EXPECT_EQ(One(R"({"id":"x","type":"text","body":""})").kind, PanelKind::kOther);

  // A matrix needs at least one usable group; the lone "grid" group below gives none, so that
  // panel becomes kOther.
  Panel m = One(R"({"id":"m","type":"matrix","caption":"c","groups":[{"kind":"list",)"
                R"("items":[{"label":"a"}]}]})");
  EXPECT_EQ(m.kind, PanelKind::kMatrix);
  EXPECT_EQ(m.caption, "c");
  EXPECT_EQ(One(R"({"id":"m","type":"matrix","groups":[{"kind":"grid"}]})").kind,
            PanelKind::kOther);

  Panel t = One(R"({"id":"t","type":"table","rows":[{"label":"a"}]})");
  EXPECT_EQ(t.kind, PanelKind::kTable);
  // An empty list of rows is treated like a lacking one: there is nothing to show, so the panel is
  // kOther.
  EXPECT_EQ(One(R"({"id":"t","type":"table","rows":[]})").kind, PanelKind::kOther);
  // A clock needs only its id and type, not even a title.
  EXPECT_EQ(One(R"({"id":"c","type":"clock"})").kind, PanelKind::kClock);
}

}  // namespace
}  // namespace tb::spaces
