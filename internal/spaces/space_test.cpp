/*
 * Feeds space documents to DecodeSpace and pins down what their members become: defaults, trimmed
 * texts, clamped numbers and refusals. Most tests pass a few members to Decode, which adds a valid
 * header and reports a failure if the document is refused; the test of refused documents calls
 * DecodeSpace itself. Two results are checked side by side: the space's own strictly read fields,
 * and `for_widget`, whose headline stays close to the text as sent.
 */
#include "internal/spaces/space.h"

#include <gtest/gtest.h>

#include <string>

namespace tb::spaces {
namespace {

// A space document with the given members after the header, slug and name.
std::string Doc(std::string_view members) {
  // The object is left open here, so that further members can follow the name.
  std::string body = R"({"schema":"tarnbrook.space","version":1,"slug":"north","name":"North")";
  // Without members the comma must go too, or the text would not be valid JSON.
  if (!members.empty()) body += "," + std::string(members);
  return body + "}";
}

Space Decode(std::string_view members) {
  auto s = DecodeSpace(Doc(members));
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failure
  // the test goes on with a default Space.
  EXPECT_TRUE(s) << members;
  return s ? *s : Space{};
}

TEST(DecodeSpace, MinimalRecordJson) {
  Space s = Decode("");
  // Defaults of a bare document: a refresh of 10 seconds, freshness "unavailable", and a web path
  // made from the slug.
  EXPECT_EQ(ToJson(s), R"({"slug":"north","name":"North","organisation":"","refreshSeconds":10,)"
                       R"("freshness":"unavailable","signIn":{"lengthSeconds":0,"endsAt":""},)"
                       R"("accessEnds":null,"headline":null,"dashboards":[],"webPath":"/north",)"
                       R"("widget":{"allowed":false,"lockedDevice":false}})");
  EXPECT_EQ(s.for_widget.headline, "");
  // An absent expiry stays empty instead of becoming 0, which would be a real instant.
  EXPECT_FALSE(s.for_widget.session_expires_at_ms);
}

TEST(DecodeSpace, RichRecordJson) {
  Space s = Decode(R"(
    "webPath": "/s/north", "refreshSeconds": 30, "units": "metric", "card": "medium",
    "supplier": {"name": "  Acme Water ", "color": "#12abEF", "logoPath": "/logo.png"},
    "freshness": {"state": "live"},
    "access": {"sessionSeconds": 3600, "sessionExpiresAt": "2025-03-01T12:00:00.5+01:00",
               "expiresAt": "2025-04-01T00:00:00Z",
               "ends": {"text": " Access  ends soon ", "left": "3 days", "tone": "warn",
                        "daysLeft": 3.9}},
    "widget": {"allowed": true, "lockedDevice": true},
    "headline": {"label": "Level", "text": "4.2 m", "detail": "rising", "state": "live",
                 "siteText": "13.8 ft", "short": " 4.2 ", "level": 42, "bolts": 3,
                 "display": "glass", "alarm": "high", "at": 0.4, "until": 2,
                 "limits": [{"at": 0.9}, null], "bars": [{"label": "Mon", "at": 1}],
                 "points": [1, null, 2.5], "dashed": [null, 3],
                 "figures": [{"label": "Flow", "text": "12", "unit": " m3/h ", "state": "live",
                              "tone": "warn", "short": "12"},
                             {"label": "Since", "format": "date", "text": "Mon", "unit": "d",
                              "state": "stale", "tone": "bad"}]},
    "dashboards": [{"id": "main", "title": "Main", "default": true, "webPath": "/d/main"},
                   {"id": "bad id", "title": "X"}, {"id": "second", "title": "Second",
                    "webPath": "//evil"}]
  )");
  // What changes on the way: 12:00:00.5+01:00 becomes 11:00:00Z, the 3.9 days left become 3, and
  // `until` 2 is cut to 1. A null limit turns into 0, yet a null point stays null. The dashboard
  // with a space in its id is dropped, while the one with "//evil" keeps its place and loses its
  // path. The date figure loses its unit, and its tone "bad" becomes plain.
  EXPECT_EQ(
      ToJson(s),
      R"({"slug":"north","name":"North","organisation":"Acme Water","refreshSeconds":30,)"
      R"("freshness":"live","signIn":{"lengthSeconds":3600,"endsAt":"2025-03-01T11:00:00Z"},)"
      R"("accessEnds":{"at":"2025-04-01T00:00:00Z","text":"Access ends soon","left":"3 days",)"
      R"("daysLeft":3,"tone":"warn"},)"
      R"("headline":{"label":"Level","text":"4.2 m","detail":"rising","state":"live",)"
      R"("glass":{"level":42,"lit":3},"short":"4.2","siteText":"13.8 ft",)"
      R"("cover":{"display":"glass","at":0.4,"limits":[0.9,0],"bars":[{"label":"Mon","at":1}],)"
      R"("points":[1,null,2.5],"until":1,"dashed":[null,3],"alarm":true},)"
      R"("figures":[{"label":"Flow","format":"number","text":"12","short":"12","unit":"m3/h",)"
      R"("state":"live","tone":"warn"},{"label":"Since","format":"date","text":"Mon","unit":"",)"
      R"("state":"stale","tone":"plain"}]},)"
      R"("dashboards":[{"id":"main","title":"Main","default":true,"webPath":"/d/main"},)"
      R"({"id":"second","title":"Second","default":false,"webPath":""}],)"
      R"("units":"metric","card":"medium","webPath":"/s/north",)"
      R"("widget":{"allowed":true,"lockedDevice":true}})");
  EXPECT_EQ(s.for_widget.supplier_color, "#12abEF");
  EXPECT_EQ(s.for_widget.logo_path, "/logo.png");
  // 2025-03-01T11:00:00Z in milliseconds; the half second of the input is gone here as well.
  EXPECT_EQ(s.for_widget.session_expires_at_ms, 1740826800000);
}

TEST(DecodeSpace, RefusedDocuments) {
  // An empty name, a missing slug, a slug that is a number, and the schema of another document.
  for (std::string body :
       {std::string(R"({"schema":"tarnbrook.space","slug":"a","name":""})"),
        std::string(R"({"schema":"tarnbrook.space","name":"A"})"),
        std::string(R"({"schema":"tarnbrook.space","slug":5,"name":"A"})"),
        std::string(R"({"schema":"tarnbrook.native.dashboard","slug":"a","name":"A"})")}) {
    auto s = DecodeSpace(body);
    ASSERT_FALSE(s) << body;
    EXPECT_TRUE(s.error().Is(kNotDocument));
  }
  // A newer version has its own error, so a caller can tell it from a text that is no space
  // document.
  auto s = DecodeSpace(R"({"schema":"tarnbrook.space","version":2,"slug":"a","name":"A"})");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kDocumentTooNew));
}

TEST(DecodeSpace, WebPathCardAndWidget) {
  // A path that starts with two slashes names another host in a browser, so the slug's path takes
  // its place.
  EXPECT_EQ(Decode(R"("webPath":"//x")").web_path, "/north");
  EXPECT_EQ(Decode(R"("webPath":"/a b")").web_path, "/north");
  EXPECT_EQ(Decode(R"("card":"tall")").card, "large");
  EXPECT_EQ(Decode(R"("card":null)").card, "large");
  EXPECT_EQ(Decode(R"("card":"row")").card, "row");
  Space s = Decode(R"("widget":{"lockedDevice":true})");
  EXPECT_FALSE(s.widget.allowed);
  // `lockedDevice` counts only together with `allowed`, which is absent here.
  EXPECT_FALSE(s.widget.locked_device);
  // A string is not taken for true.
  EXPECT_FALSE(Decode(R"("widget":{"allowed":"yes"})").widget.allowed);
}

TEST(DecodeSpace, OneBadMemberSpoilsOnlyItsReading) {
  // The supplier's name is unreadable, its colour is not; invalid UTF-8 in one text
  // keeps the document.
  Space s = Decode(
      "\"supplier\":{\"name\":7,\"color\":\"#000000\"},"
      "\"freshness\":{\"state\":\"live\\ud800\"},\"units\":\"us\xff\"");
  EXPECT_EQ(s.organisation, "");
  EXPECT_EQ(s.for_widget.supplier_color, "#000000");
  // A lone surrogate makes the state unreadable, and an unreadable state counts as unavailable.
  EXPECT_EQ(s.freshness, Look::kUnavailable);
  EXPECT_EQ(s.units, "");
}

TEST(DecodeSpace, SessionLength) {
  // Halves round up: 90.5 gives 91, 90.4 gives 90. The longest length accepted is 31622400; one
  // more gives 0 rather than the limit. Negative values, 1e999, which no double can hold, and a
  // quoted number give 0 too.
  for (auto [value, want] : {std::pair{"90.5", 91},
                             {"90.4", 90},
                             {"31622400", 31622400},
                             {"31622401", 0},
                             {"-5", 0},
                             {"1e999", 0},
                             {"\"90\"", 0}}) {
    // The value goes in unquoted, so each string of the table is raw JSON.
    Space s = Decode(std::string(R"("access":{"sessionSeconds":)") + value + "}");
    EXPECT_EQ(s.sign_in.length_seconds, want) << value;
  }
  EXPECT_EQ(Decode(R"("access":{"sessionExpiresAt":"soon"})").sign_in.ends_at, "");
}

TEST(DecodeSpace, EndOfAccess) {
  // Puts a valid `expiresAt` beside the given `ends`, so an empty result comes from `ends` itself.
  auto ends = [](std::string_view ends) {
    return Decode(std::string(R"("access":{"expiresAt":"2025-01-02T03:04:05Z","ends":)") +
                  std::string(ends) + "}")
        .access_ends;
  };
  // A text of blanks is no text, and without one there is no end to show.
  EXPECT_FALSE(ends(R"({"text":"   "})"));
  // A number of days sent as a string drops the whole member, unlike one out of range, which is
  // clamped.
  EXPECT_FALSE(ends(R"({"text":"Ends","daysLeft":"3"})"));
  // The time alone is not enough; `ends` must be there as well.
  EXPECT_FALSE(Decode(R"("access":{"expiresAt":"2025-01-02T03:04:05Z"})").access_ends);
  // 1000000 days are cut to 99999, the unknown tone falls back to plain, and the time comes from
  // `expiresAt`, not from the `at` inside `ends`.
  auto a = ends(R"({"text":"Ends","daysLeft":1000000,"tone":"bad","at":"bad"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->days_left, 99999);
  EXPECT_EQ(a->tone, Tone::kPlain);
  EXPECT_EQ(a->at, "2025-01-02T03:04:05Z");
  EXPECT_EQ(ends(R"({"text":"Ends","daysLeft":-1})")->days_left, 0);
}

TEST(DecodeSpace, HeadlineWithoutValue) {
  // With the state "missing", the members that tell the value are cleared although they were sent:
  // texts, level, lit bolts, `at` and points. Limits, `until`, the alarm and the labels of the
  // bars describe the frame around the value and stay.
  Space s = Decode(R"("headline":{"label":"Level","text":"4 m","detail":"d","short":"4",
      "siteText":"13 ft","state":"missing","level":40,"bolts":2,"display":"glass",
      "limits":[{"at":1}],"dashed":[1],"until":0.5,"alarm":"x","at":0.3,"points":[1,2],
      "bars":[{"label":"Mon","at":3}]})");
  ASSERT_TRUE(s.headline);
  const Headline& h = *s.headline;
  EXPECT_EQ(h.text, "");
  EXPECT_EQ(h.detail, "");
  EXPECT_EQ(h.short_text, "");
  EXPECT_EQ(h.site_text, "");
  EXPECT_EQ(h.glass.level, 0);
  EXPECT_EQ(h.glass.lit, 0);
  EXPECT_FALSE(h.cover.at);
  EXPECT_FALSE(h.cover.points);
  ASSERT_TRUE(h.cover.bars);
  EXPECT_EQ((*h.cover.bars)[0].label, "Mon");
  // The bar keeps its label but loses its height.
  EXPECT_FALSE((*h.cover.bars)[0].at);
  EXPECT_EQ(h.cover.until, 0.5);
  EXPECT_TRUE(h.cover.alarm);
  EXPECT_EQ(h.cover.limits, std::vector<double>{1});
}

TEST(DecodeSpace, BadHeadlineMemberDropsHeadlineButNotWidgetHeadline) {
  // The fraction in `bolts` spoils the headline as a whole.
  Space s = Decode(R"("headline":{"label":"Level","bolts":2.5,"extra":1,"state":"live",)"
                   R"("figures":[{"label":"a"}, 5]})");
  EXPECT_FALSE(s.headline);
  // Figures that are not all objects are cut out of the widget headline.
  EXPECT_EQ(s.for_widget.headline, R"({"label":"Level","state":"live","bolts":2.5})");
  EXPECT_FALSE(Decode(R"("headline":{"label":""})").headline);
  EXPECT_EQ(Decode(R"("headline":{"label":""})").for_widget.headline, "");
  // Without a label there is no widget headline either.
  EXPECT_EQ(Decode(R"("headline":{"text":"x"})").for_widget.headline, "");
}

TEST(DecodeSpace, WidgetHeadlineKeepsValuesAsSent) {
  // 1.50 and 1e2 must come back as written; a trip through a double would change their spelling.
  Space s = Decode(R"("headline":{"label":"L","level":1.50,"points":[1e2,null],"alarm":null,)"
                   R"("figures":[{"label":"a","tone":"x","other":1},null,{},{},{"label":"e"}]})");
  // Of five figures the first four stay, so "e" is gone. The null becomes an empty object, and
  // unknown members such as `other` are left out.
  EXPECT_EQ(s.for_widget.headline, R"({"label":"L","level":1.50,"alarm":null,"points":[1e2,null],)"
                                   R"("figures":[{"label":"a","tone":"x"},{},{},{}]})");
}

TEST(DecodeSpace, Figures) {
  // Reads through the headline without a check, so the list passed in must not spoil the headline
  // itself.
  auto figures = [](std::string_view list) {
    return Decode(std::string(R"("headline":{"label":"L","state":"live","figures":)") +
                  std::string(list) + "}")
        .headline->figures;
  };
  // A single figure is not enough for a list.
  EXPECT_FALSE(figures(R"([{"label":"a","state":"live"}])"));
  std::string six;
  for (int i = 0; i < 6; ++i)
    six += std::string(i ? "," : "") + R"({"label":"f)" + std::to_string(i) + "\"}";
  // Six figures, f0 to f5, are cut to the first four.
  auto f = figures("[" + six + "]");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 4u);
  EXPECT_EQ((*f)[3].label, "f3");
  std::string long41(41, 'x');
  // The label of 41 characters, the number and the blank label drop out one by one; "b" and "c"
  // remain and are enough for a list.
  f = figures(R"([{"label":")" + long41 + R"("},{"label":"b"},7,{"label":" "},{"label":"c"}])");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ((*f)[0].label, "b");
  // "bad" is not kept as a tone, and "warn" does not last on a figure with an empty text. The date
  // loses its unit, and the state "missing" clears its text.
  f = figures(R"([{"label":"a","state":"live","tone":"bad","text":"1"},)"
              R"({"label":"b","state":"live","tone":"warn","text":""},)"
              R"({"label":"c","format":"date","unit":"d","state":"missing","text":"x"}])");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0].tone, Tone::kPlain);
  EXPECT_EQ((*f)[1].tone, Tone::kPlain);
  EXPECT_EQ((*f)[2].unit, "");
  EXPECT_EQ((*f)[2].text, "");
}

TEST(DecodeSpace, DashboardEntries) {
  std::string id65(65, 'a');
  // Each entry but the last has one fault: an id of 65 characters, an empty title, a `default`
  // that is a string, or no object at all. Bad entries are skipped and do not spoil the list.
  Space s = Decode(R"("dashboards":[{"id":")" + id65 + R"(","title":"T"},{"id":"a","title":""},)" +
                   R"({"id":"b","title":"B","default":"yes"},null,"x",{"id":"c","title":"C"}])");
  ASSERT_EQ(s.dashboards.size(), 1u);
  EXPECT_EQ(s.dashboards[0].id, "c");
}

}  // namespace
}  // namespace tb::spaces
