/*
 * Feeds JSON texts to the three decoders and checks which faults fail a record and which just
 * empty a field. Identity and HeadlineOf wrap a fragment in an otherwise valid file, so a case
 * spells out the fields it is about. Later tests build Figure and Headline values directly, to
 * check the display rules apart from the parsing.
 */
#include "widgets/kit/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tbw {
namespace {

// The closing brace is left off; Identity adds it after the extra fields.
constexpr const char* kIdentity =
    R"({"profileID":"p1","host":"portal.example","slug":"north","name":"North")";

// `extra` is empty or begins with a comma, since it continues the object opened in kIdentity.
SpaceWidgetIdentity Identity(const std::string& extra) {
  auto id = DecodeIdentity(std::string(kIdentity) + extra + "}");
  EXPECT_TRUE(id) << extra;
  // A failed EXPECT does not stop the test, so a default stands in rather than reading an empty
  // optional.
  return id.value_or(SpaceWidgetIdentity{});
}

// A reading at 1500 ms whose headline has `headline` inside its braces.
Headline HeadlineOf(const std::string& headline) {
  auto r = DecodeReading(R"({"readAt":1500,"headline":{)" + headline + "}}");
  EXPECT_TRUE(r && r->headline) << headline;
  return r && r->headline ? *r->headline : Headline{};
}

TEST(Identity, RequiresItsFourTextsAndFallsBackOnTheRest) {
  // In turn: a missing field, a null one, a number in place of text, an array, bad syntax and no
  // bytes. The last three are not JSON objects.
  for (const char* bad :
       {R"({"host":"h","slug":"s","name":"n"})",
        R"({"profileID":"p","host":"h","slug":"s","name":null})",
        R"({"profileID":"p","host":3,"slug":"s","name":"n"})", R"([1,2])", "not json", ""}) {
    EXPECT_FALSE(DecodeIdentity(bad)) << bad;
  }
  auto plain = Identity("");
  EXPECT_EQ(plain.key(), (SpaceKey{"p1", "portal.example", "north"}));
  EXPECT_EQ(plain.id(), "p1 portal.example/north");
  EXPECT_FALSE(plain.hold);
  EXPECT_FALSE(plain.locked_device);
  EXPECT_TRUE(plain.offered());

  EXPECT_TRUE(Identity(R"(,"lockedDevice":true)").locked_device);
  EXPECT_FALSE(Identity(R"(,"lockedDevice":"yes")").locked_device);
  // An unknown word still means the space is held, so it becomes kSessionEnded; the number and the
  // null further down mean no hold.
  EXPECT_EQ(Identity(R"(,"hold":"frozen")").hold, SpaceWidgetHold::kSessionEnded);
  EXPECT_EQ(Identity(R"(,"hold":"signedOut")").hold, SpaceWidgetHold::kSignedOut);
  EXPECT_EQ(Identity(R"(,"hold":"terms")").hold, SpaceWidgetHold::kTerms);
  EXPECT_FALSE(Identity(R"(,"hold":"turnedOff")").offered());
  EXPECT_FALSE(Identity(R"(,"hold":3)").hold);
  EXPECT_FALSE(Identity(R"(,"hold":null)").hold);
  EXPECT_FALSE(Identity(R"(,"supplierName":7)").supplier_name);
}

TEST(Identity, HostTitlePrefersANonBlankSupplierName) {
  EXPECT_EQ(Identity(R"(,"supplierName":" North Wind ")").HostTitle(), " North Wind ");
  // The raw string passes the escapes on to the JSON parser, so the name becomes a space, a tab
  // and an ideographic space, which together count as blank.
  EXPECT_EQ(Identity(R"(,"supplierName":" \t\u3000")").HostTitle(), "portal.example");
  EXPECT_EQ(Identity("").HostTitle(), "portal.example");
}

TEST(Reading, ReadAtIsRequiredMillisecondsAndTheRestIsLenient) {
  // An expiry of the wrong type is dropped, whereas the same fault in "readAt" fails the reading.
  auto r = DecodeReading(R"({"readAt":1500,"sessionExpiresAt":"soon"})");
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->read_at, 1.5);
  EXPECT_FALSE(r->session_expires_at);
  EXPECT_FALSE(r->headline);
  EXPECT_FALSE(DecodeReading(R"({"readAt":"1500"})"));
  EXPECT_FALSE(DecodeReading(R"({"readAt":null})"));
  EXPECT_FALSE(DecodeReading(R"({"headline":{"label":"L"}})"));

  auto ends = DecodeReading(R"({"readAt":0,"sessionExpiresAt":2000})");
  ASSERT_TRUE(ends);
  EXPECT_FALSE(ends->SessionEnded(1.999));
  // The session has ended at the very second of expiry, 2000 ms being 2 s.
  EXPECT_TRUE(ends->SessionEnded(2));

  // A headline without a label is dropped; the reading survives.
  auto nolabel = DecodeReading(R"({"readAt":1,"sessionExpiresAt":9,"headline":{"text":"x"}})");
  ASSERT_TRUE(nolabel);
  EXPECT_FALSE(nolabel->headline);
  EXPECT_TRUE(nolabel->session_expires_at);
}

TEST(Reading, OverflowingTimesAreClampedToTheDateRange) {
  auto r = DecodeReading(R"({"readAt":1e308,"sessionExpiresAt":-1.7e308})");
  ASSERT_TRUE(r);
  // 1e308 ms is 1e305 s, far beyond the limit, so the clamp gives exactly kTimeLimit; the negative
  // expiry meets the opposite bound.
  EXPECT_EQ(r->read_at, kTimeLimit);
  EXPECT_EQ(r->session_expires_at, -kTimeLimit);
}

TEST(Reading, NestingAsDeepAsTheSizeBoundAllowsDecodes) {
  const std::size_t depth = 400000;  // well within the 1 MiB a file may hold
  // 400000 opening and as many closing brackets make 800000 bytes. Parsing or freeing them by
  // recursion could exhaust the stack; here the value is merely rejected for not being an object.
  EXPECT_FALSE(DecodeReading(std::string(depth, '[') + std::string(depth, ']')));
  std::string headline;
  // 50000 nested objects of six bytes each. The outermost has no "label", so the headline is
  // dropped while the reading survives.
  for (std::size_t i = 0; i < depth / 8; ++i) headline += R"({"a":)";
  headline += "1" + std::string(depth / 8, '}');
  auto r = DecodeReading(R"({"readAt":1,"headline":)" + headline + "}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->headline);
}

TEST(Headline, StateAndScalarFieldsFallBack) {
  // A word without a meaning, a value of the wrong type and no value at all end in the same state.
  EXPECT_EQ(HeadlineOf(R"("label":"L","state":"frozen")").state, SpaceLook::kUnavailable);
  EXPECT_EQ(HeadlineOf(R"("label":"L","state":4)").state, SpaceLook::kUnavailable);
  EXPECT_EQ(HeadlineOf(R"("label":"L")").state, SpaceLook::kUnavailable);
  EXPECT_EQ(HeadlineOf(R"("label":"L","state":"paused")").state, SpaceLook::kPaused);
  // The two bad fields empty themselves without touching the good ones beside them.
  auto h = HeadlineOf(R"("label":"L","level":"high","text":5,"display":"sweep","at":0.5)");
  EXPECT_FALSE(h.level);
  EXPECT_FALSE(h.text);
  EXPECT_EQ(h.display, "sweep");
  EXPECT_EQ(h.at, 0.5);
}

TEST(Headline, BoltsAreWholeNumbersClampedBeforeConversion) {
  struct Case {
    const char* json;
    std::optional<int> bolts;
  } cases[] = {
      {"3", 3},
      {"3.0", 3},
      {"3.5", std::nullopt},
      {"-2", -2},
      {"1e300", std::numeric_limits<int>::max()},
      {"-1e300", std::numeric_limits<int>::min()},
      {"18446744073709551615", std::numeric_limits<int>::max()},
      {"-9223372036854775808", std::numeric_limits<int>::min()},
      {"\"3\"", std::nullopt},
  };
  // The cases cover the three ways JSON numbers are stored. 3.0, 3.5 and the 1e300 pair are
  // floating point, 18446744073709551615 is the largest unsigned 64-bit value, and
  // -9223372036854775808 the smallest signed one.
  for (const auto& c : cases) {
    EXPECT_EQ(HeadlineOf(std::string(R"("label":"L","bolts":)") + c.json).bolts, c.bolts) << c.json;
  }
}

TEST(Headline, ListsDropFailedElementsOrFailWhole) {
  EXPECT_TRUE(HeadlineOf(R"("label":"L","limits":4)").limits.empty());
  // The second element has a text for "at" and the third is a bare number, so just 0.8 remains.
  EXPECT_EQ(HeadlineOf(R"("label":"L","limits":[{"at":0.8},{"at":"x"},0.3])").limits,
            (std::vector<Limit>{{0.8}}));

  EXPECT_FALSE(HeadlineOf(R"("label":"L")").bars);
  // The one bar fails, but the list was there, so the result is an empty list and not an absent
  // one.
  EXPECT_EQ(HeadlineOf(R"("label":"L","bars":[{"label":"A","at":"x"}])").bars, std::vector<Bar>{});
  // A bar needs its label, not its "at": A stays without a value, and the unlabelled one goes.
  EXPECT_EQ(
      HeadlineOf(R"("label":"L","bars":[{"label":"A"},{"at":1},{"label":"B","at":0.2}])").bars,
      (std::vector<Bar>{{"A", std::nullopt}, {"B", 0.2}}));

  EXPECT_EQ(HeadlineOf(R"("label":"L","points":[1,null,2])").points,
            (Fractions{1.0, std::nullopt, 2.0}));
  // Points fail as a whole, unlike bars and limits, because dropping one would shift those after
  // it.
  EXPECT_FALSE(HeadlineOf(R"("label":"L","points":[1,"2",3])").points);
  EXPECT_FALSE(HeadlineOf(R"("label":"L","dashed":{"a":1})").dashed);
}

TEST(Headline, FiguresKeepTwoToFourValidOnes) {
  auto fig = [](const char* label) { return std::string(R"({"label":")") + label + R"("})"; };
  auto figures = [&](std::vector<std::string> items) {
    std::string list;
    // The comma goes before each item except the first, so the list stays valid JSON.
    for (auto& i : items) list += (list.empty() ? "" : ",") + i;
    return HeadlineOf(R"("label":"L","figures":[)" + list + "]").figures;
  };
  EXPECT_FALSE(figures({fig("A")}));
  // The blank label fails the second figure, which leaves one, too few to keep the list.
  EXPECT_FALSE(figures({fig("A"), fig("   ")}));
  EXPECT_FALSE(figures({fig("A"), R"({"text":"1"})"}));
  auto six = figures({fig("A"), fig("B"), fig("C"), fig("D"), fig("E"), fig("F")});
  ASSERT_TRUE(six);
  ASSERT_EQ(six->size(), 4u);
  // The first four are kept in file order, so D is last and E and F are never reached.
  EXPECT_EQ((*six)[3].label, "D");
  // The bare 7 is skipped and does not count, so A and B still make the minimum of two.
  auto two = figures({fig("A"), "7", fig("B")});
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[1].label, "B");
}

TEST(Figure, ValueUnitAndWarn) {
  // Has both text and unit, so it is the state alone that hides them.
  Figure missing{.label = "F", .text = "1", .unit = "m", .state = SpaceLook::kMissing};
  EXPECT_FALSE(missing.value());
  EXPECT_FALSE(missing.ShownUnit());

  Figure stale{.label = "F",
               .text = "12.5",
               .short_ = " ",
               .unit = "bar",
               .state = SpaceLook::kStale,
               .tone = "warn"};
  // The short text is a single space, so the value falls back to the full text; a stale state does
  // not hide it.
  EXPECT_EQ(stale.value(), "12.5");
  EXPECT_EQ(stale.ShownUnit(), "bar");
  EXPECT_TRUE(stale.warn());

  Figure date{
      .label = "F", .format = "date", .text = "1 Dec", .unit = "d", .state = SpaceLook::kLive};
  // "1 Dec" has a value and a unit, but the date format suppresses the unit.
  EXPECT_FALSE(date.ShownUnit());
  Figure prefer_short{.label = "F", .text = "12.5", .short_ = "12", .state = SpaceLook::kLive};
  EXPECT_EQ(prefer_short.value(), "12");
  EXPECT_FALSE(prefer_short.warn());

  Headline h{.label = "L", .text = "42 %", .short_ = "\t"};
  // The state is left at its default, unavailable, and the text still comes back: ShortText looks
  // just at the texts.
  EXPECT_EQ(h.ShortText(), "42 %");
}

TEST(State, ANonTextValueFailsTheWholeFile) {
  EXPECT_EQ(DecodeState(R"({"connectedProfile":"p1","language":"es"})"),
            (WidgetAppState{"p1", "es"}));
  EXPECT_EQ(DecodeState(R"({"connectedProfile":null,"language":"pl"})"),
            (WidgetAppState{std::nullopt, "pl"}));
  // The language is valid on its own, yet it is lost with the profile, while the null profile
  // above costs nothing.
  EXPECT_EQ(DecodeState(R"({"connectedProfile":3,"language":"es"})"), WidgetAppState{});
  EXPECT_EQ(DecodeState("[]"), WidgetAppState{});
  EXPECT_EQ(DecodeState("{"), WidgetAppState{});
}

}  // namespace
}  // namespace tbw
