/*
 * Checks the rules by which portal documents are read, and the JSON tree, field table and writer
 * beneath them. Most tests parse a small literal body, read it through the functions under test
 * and compare values or written JSON; ReadingJson joins those steps for readings. Number tests
 * take the standard library's conversions as the yardstick for the quicker paths. Later tests
 * cover site texts, glasses, clamps, sentences, paths and times. Apart from the current time in
 * one comparison, inputs are fixed or come from seeded generators, and no test depends on another.
 */
#include "internal/spaces/reading.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tb::spaces {
namespace {

// Values read from a tree point into it, so a test that keeps them gives the tree a name first. A
// use that ends within one expression can take the temporary.
json::Tree Parse(std::string_view text) {
  auto t = json::Tree::Parse(text);
  EXPECT_TRUE(t) << text;
  return std::move(*t);
}

// Accepts every spelling of 1 or less and a missing or null version, and tells a newer document
// from a wrong one. 10e-1 is exactly 1; 1.0000000000000001 would round to 1 as a double and is
// caught only because the digits are compared.
TEST(Header, VersionsAndSchemaWords) {
  struct Case {
    std::string body;
    const Error* want;  // nullptr: accepted
  };
  // The bodies are std::string rather than plain literals so that one can hold a NUL byte before
  // its closing brace; a C string would end there.
  const Case cases[] = {
      {R"({"schema":"tarnbrook.space","version":1})", nullptr},
      {R"({"schema":"tarnbrook.space","version":1.0})", nullptr},
      {R"({"schema":"tarnbrook.space","version":10e-1})", nullptr},
      {R"({"schema":"tarnbrook.space","version":0})", nullptr},
      {R"({"schema":"tarnbrook.space","version":-3})", nullptr},
      {R"({"schema":"tarnbrook.space"})", nullptr},
      {R"({"schema":"tarnbrook.space","version":null})", nullptr},
      {R"({"schema":"tarnbrook.space","version":1.0001})", &kDocumentTooNew},
      {R"({"schema":"tarnbrook.space","version":1.0000000000000001})", &kDocumentTooNew},
      {R"({"schema":"tarnbrook.space","version":2})", &kDocumentTooNew},
      {R"({"schema":"tarnbrook.space","version":1e999})", &kDocumentTooNew},
      {R"({"schema":"tarnbrook.space","version":"1"})", &kNotDocument},
      {R"({"schema":"TARNBROOK.SPACE","version":1})", &kNotDocument},
      {R"({"schema":"tarnbrook.native.trend","version":1})", &kNotDocument},
      {R"({"version":1})", &kNotDocument},
      {R"({"schema":7})", &kNotDocument},
      {R"(["tarnbrook.space"])", &kNotDocument},
      {R"("tarnbrook.space")", &kNotDocument},
      {R"({"schema":"tarnbrook.space"} x)", &kNotDocument},
      {std::string(R"({"schema":"tarnbrook.space")") + '\0' + "}", &kNotDocument},
      {"", &kNotDocument},
  };
  for (const auto& c : cases) {
    auto r = CheckHeader(c.body, "tarnbrook.space");
    if (c.want == nullptr) {
      EXPECT_TRUE(r) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      // Asks which of the two fixed errors came back, since callers may treat a newer document
      // differently from a wrong one.
      EXPECT_TRUE(r.error().Is(*c.want)) << c.body << " gave " << r.error().Text();
    }
  }
}

// A tree handed back by value must still read: short bodies once kept their bytes
// inside the moved-from tree.
TEST(Reader, ShortDocumentsSurviveBeingMoved) {
  auto r = CheckHeader(R"({"schema":""})", "");
  ASSERT_TRUE(r);
  // By now the tree has been moved out of CheckHeader and once more here. Reading only afterwards
  // shows that its values follow the bytes to their new place.
  json::Tree moved = std::move(*r);
  EXPECT_EQ(read::TextOr(moved.Root(), "schema"), "");
  auto t = json::Tree::Parse(R"({"a":"bc"})");
  json::Tree other = std::move(*t);
  EXPECT_EQ(read::TextOr(other.Root(), "a"), "bc");
}

// Covers the edges of both readers. 1e999 is too large and refused, 1e-400 is too small and reads
// as zero. 2.0 is a number but not a whole one, and "e" is one above the largest 64-bit integer. A
// number in quotes is a text.
TEST(Reader, NumbersMustBeFiniteAndWholeNumbersExact) {
  auto t = Parse(
      R"({"a":1e999,"b":-1e999,"c":2.0,"d":2,"e":9223372036854775808,"f":1e-400,"g":"3","h":-0})");
  json::Value m = t.Root();
  EXPECT_FALSE(read::Number(m.Get("a")));
  EXPECT_FALSE(read::NumberOk(m.Get("a")));
  EXPECT_FALSE(read::Number(m.Get("b")));
  EXPECT_EQ(read::Number(m.Get("c")), 2.0);
  EXPECT_FALSE(read::Whole(m.Get("c")));
  EXPECT_EQ(read::Whole(m.Get("d")), 2);
  EXPECT_FALSE(read::Whole(m.Get("e")));
  EXPECT_EQ(read::Number(m.Get("f")), 0.0);
  EXPECT_FALSE(read::Number(m.Get("g")));
  EXPECT_EQ(read::Whole(m.Get("h")), 0);
  // A missing member passes the check although Number would give nothing for it: NumberOk asks
  // whether the type is acceptable, not whether a value is there.
  EXPECT_TRUE(read::NumberOk(m.Get("missing")));
}

// The list has texts on both sides of the limit: 123456789012345 has fifteen digits and takes the
// short path, 1234567890123456 has one more and does not. 9007199254740993 is 2^53 + 1, which no
// double holds exactly.
TEST(Reader, DecimalsReadToTheNearestDouble) {
  // Short decimals take a quicker path than the rest; both must give the double
  // nearest to the text, sign of zero included.
  for (std::string text : {"0.1", "-0", "-0.0", "40.071", "0.3", "2.675", "9.999999999999999",
                           "123456789012345", "1234567890123456", "0.000000000000001",
                           "-12345678.9012345", "9007199254740993", "1.7976931348623157e308"}) {
    auto t = Parse("[" + text + "]");
    auto got = read::Number(t.Root().At(0));
    ASSERT_TRUE(got) << text;
    double want = std::strtod(text.c_str(), nullptr);
    // Compares the bytes, because == finds 0.0 and -0.0 equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&*got, &want, sizeof want), 0) << text << " read as " << *got;
  }
}

// "b" has a high surrogate with no partner and "c" a low one; each becomes one U+FFFD and the text
// around it stays. "d" is a proper pair and joins into one character. In "e" the backslash itself
// is escaped, so the rest is plain letters and nothing is decoded.
TEST(Reader, BadTextSpoilsOnlyItself) {
  // A stray byte and unpaired surrogates read as U+FFFD; the document still parses.
  std::string body =
      "{\"a\":\"x\xff y\",\"b\":\"\\ud800z\",\"c\":\"\\udc00\",\"d\":\"\\ud83d\\ude00\","
      "\"e\":\"\\\\ud800\"}";
  auto t = Parse(body);
  json::Value m = t.Root();
  EXPECT_EQ(read::TextOr(m, "a"), "x\uFFFD y");
  EXPECT_EQ(read::TextOr(m, "b"), "\uFFFDz");
  EXPECT_EQ(read::TextOr(m, "c"), "\uFFFD");
  EXPECT_EQ(read::TextOr(m, "d"), "\U0001F600");
  EXPECT_EQ(read::TextOr(m, "e"), "\\ud800");
}

// The repeated member changes type as well, so the test would also notice a reader that stops at
// the first match.
TEST(Reader, LastOfRepeatedMembersWins) {
  auto t = Parse(R"({"a":1,"a":"two"})");
  EXPECT_EQ(read::TextOr(t.Root(), "a"), "two");
}

TEST(Reader, FieldsTakeWhatGetWouldInOnePass) {
  // Names of one length and the same end bytes share a slot of the table.
  enum { kA, kAb, kBa, kTitle, kTitlE, kMissing, kCount };
  // In the order of the enum above, since f[i] is the slot of the i-th name. "missing" occurs in
  // no body, so its slot stays empty throughout.
  static constexpr json::Names<kCount> kNames({"a", "ab", "ba", "title", "titlE", "missing"});
  struct Case {
    const char* body;
    const char* want;  // the slots' values written back, "-" for an empty one
  } cases[] = {
      {R"({"a":1,"ab":2,"ba":3,"title":"t","titlE":"T"})", "1 2 3 \"t\" \"T\" -"},
      {R"({"ba":3,"a":1,"a":"again","title":null,"title":[1]})", "\"again\" - 3 [1] - -"},
      {R"({"b":1,"aa":2,"titles":3,"":4})", "- - - - - -"},
      {R"([1,2])", "- - - - - -"},
      {R"("a")", "- - - - - -"},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.body);
    json::Fields f(t.Root(), kNames);
    std::string got;
    for (std::size_t i = 0; i < kCount; ++i) {
      json::Writer w;
      // Writes each slot back as JSON, so one string compares type and value for all slots at
      // once. The second body shows repeats: "a" ends as "again", and "title" ends as [1] although
      // null came first.
      f[i].Present() ? w.Raw(f[i]) : w.Verbatim("-");
      got += (i ? " " : "") + w.Take();
      // The slot holds what Get finds.
      static constexpr std::string_view kPlain[] = {"a", "ab", "ba", "title", "titlE", "missing"};
      json::Value v = t.Root().Get(kPlain[i]);
      // Get looks the name up by itself, so it serves as the reference for the one-pass table. A
      // body that is not an object must leave both without a value.
      EXPECT_EQ(f[i].Present(), v.Present()) << c.body << " " << kPlain[i];
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST(Reader, FieldsTellNamesApartByEveryByte) {
  // Names are compared a few bytes at a time, in ways that depend on their
  // length: one name of each length from 1 to 20, and keys that differ from one
  // of them in a single byte, at each place.
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrst";
  // Built by a lambda called on the spot, because a constexpr table needs all its names at once.
  // Slot i holds the first i + 1 letters: "a", "ab", "abc" and so on.
  static constexpr json::Names<20> kNames([] {
    std::array<std::string_view, 20> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kLetters.substr(0, i + 1);
    return names;
  }());
  for (std::size_t n = 1; n <= kLetters.size(); ++n) {
    std::string name(kLetters.substr(0, n));
    auto exact = Parse("{\"" + name + "\":1}");
    json::Fields f(exact.Root(), kNames);
    for (std::size_t slot = 0; slot < kLetters.size(); ++slot) {
      // Only the slot of that length may fill, so a name that is merely the start of a longer one
      // must not match it.
      EXPECT_EQ(f[slot].Present(), slot == n - 1) << name << " in slot " << slot;
    }
    for (std::size_t at = 0; at < n; ++at) {
      std::string key = name;
      // The names are all lower case, so a key with 'Z' in it equals none of them, whatever the
      // place.
      key[at] = 'Z';
      auto other = Parse("{\"" + key + "\":1}");
      json::Fields g(other.Root(), kNames);
      for (std::size_t slot = 0; slot < kLetters.size(); ++slot) {
        EXPECT_FALSE(g[slot].Present()) << key << " in slot " << slot;
      }
    }
  }
}

// One level beyond the limit is refused even though every bracket is closed. The second half
// guards the other side: a hundred levels must stay readable.
TEST(Reader, TooDeepIsNotJson) {
  std::string deep(json::Tree::kMaxDepth + 1, '[');
  deep += std::string(json::Tree::kMaxDepth + 1, ']');
  EXPECT_FALSE(json::Tree::Parse(deep));
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(json::Tree::Parse(ok));
}

// Words are matched with case, so "Live" is as unknown as an empty word. A lost reading still
// shows its value, a missing one does not.
TEST(Words, UnknownWordsTakeTheirDefaults) {
  EXPECT_EQ(LookOf("stale"), Look::kStale);
  EXPECT_EQ(LookOf("Live"), Look::kUnavailable);
  EXPECT_EQ(LookOf(""), Look::kUnavailable);
  EXPECT_TRUE(ShowsValue(Look::kLost));
  EXPECT_FALSE(ShowsValue(Look::kMissing));
  EXPECT_EQ(ToneOf("warn"), Tone::kWarn);
  EXPECT_EQ(ToneOf("loud"), Tone::kPlain);
}

// Reads member "r" and writes it back, or answers "none" when there is no reading. `number` is set
// on every call, before the early return, so a value left from the previous check can't pass for a
// new one.
std::string ReadingJson(std::string_view body, std::optional<double>* number = nullptr) {
  auto t = Parse(body);
  auto r = ReadingOf(t.Root(), "r");
  if (number) *number = r.number;
  if (!r.reading) return "none";
  json::Writer w;
  Write(w, *r.reading);
  return w.Take();
}

// Pins where the exponent form begins: 1e20 is still written out and 1e21 is not; 0.000001 is
// written out and 1e-7 is not.
TEST(Writer, NumbersInTheirShortestCommonForm) {
  struct Case {
    double value;
    const char* want;
  };
  for (auto c : {Case{0, "0"}, Case{-0.5, "-0.5"}, Case{42, "42"},
                 Case{1e20, "100000000000000000000"}, Case{1e21, "1e+21"}, Case{1e-7, "1e-7"},
                 Case{-2.5e-9, "-2.5e-9"}, Case{1.5e-10, "1.5e-10"}, Case{0.000001, "0.000001"}}) {
    json::Writer w;
    w.Number(c.value);
    EXPECT_EQ(w.Take(), c.want) << c.value;
  }
}

// Short decimals take a path of their own; it must print what the general
// conversion prints, for them and for their neighbours that are not short.
TEST(Writer, ShortDecimalsAsTheGeneralConversionPrintsThem) {
  // Without a precision, to_chars gives the shortest text that reads back as the same double. The
  // form is chosen by the same limits as in the test above, because to_chars left to itself would
  // pick whichever is shorter.
  auto general = [](double v) {
    char buf[64];
    double a = std::fabs(v);
    auto format = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                      : std::chars_format::fixed;
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, format).ptr);
  };
  // Picked edges: negative zero, 0.1 + 0.2, which is a neighbour of 0.3 with seventeen digits, and
  // values around 2^52, from where on doubles have no fraction.
  std::vector<double> values = {-0.0, 0.1 + 0.2, 40.071, 1e-6,    0x1p52 - 0.5,      0x1p52,
                                0.3,  123456.7,  -9.999, 1.00001, 4503599627370495.5};
  // A fixed seed makes the same values come up in every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    // The shift is 11 to 60 bits and leaves 53 down to 4, so the whole number is exact as a double
    // and the lengths vary. Dividing by a power of ten then places the point.
    double m = static_cast<double>(rng() >> (11 + rng() % 50));
    double v = m / kPowers[rng() % 8];
    values.push_back(v);
    // The next double up or down nearly always needs many more digits, which tests that the quick
    // path leaves it to the general one.
    values.push_back(std::nextafter(v, 1e300));
    values.push_back(-std::nextafter(v, 0.0));
  }
  for (double v : values) {
    if (v != 0 && std::fabs(v) < 1e-6) continue;  // exponents: the test above
    json::Writer w;
    w.Number(v);
    ASSERT_EQ(w.Take(), general(v)) << v;
    // Digits are placed by copies of fixed sizes that run past the number:
    // what follows must start right after it.
    json::Writer list;
    list.BeginArray();
    list.Number(v);
    list.Bool(true);
    list.EndArray();
    ASSERT_EQ(list.Take(), "[" + general(v) + ",true]") << v;
  }
}

// Whole numbers of every length, at both ends of the range and around each
// power of ten, as to_chars prints them, each followed by another value.
TEST(Writer, WholeNumbersAsToCharsPrintsThem) {
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  // Ending at a tenth of the maximum keeps both 10 * p - 1 and the last step of p within 64 bits.
  // The longest values, of nineteen digits, come from the two ends of the range above.
  for (std::int64_t p = 1; p <= std::numeric_limits<std::int64_t>::max() / 10; p *= 10) {
    for (std::int64_t v : {p - 1, p, p + 1, 10 * p - 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i)
    values.push_back(static_cast<std::int64_t>(rng() >> (rng() % 64)));
  for (std::int64_t v : values) {
    // The longest 64-bit value takes twenty characters, nineteen digits and a sign.
    char buf[24];
    std::string want(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    json::Writer w;
    w.BeginArray();
    w.Int(v);
    w.Null();
    w.EndArray();
    ASSERT_EQ(w.Take(), "[" + want + ",null]") << v;
  }
}

// The state "missing" empties the text and drops the number but keeps the age. A null or quoted
// "value" costs only the number. A wrong type in text, or an age too large for a double, costs the
// whole reading.
TEST(ReadingOf, StateDecidesTextAndNumber) {
  std::optional<double> n;
  EXPECT_EQ(ReadingJson(R"({"r":{"value":4.5,"text":"4.5 bar","state":"live","ageSeconds":3,)"
                        R"("siteText":"65  psi"}})",
                        &n),
            R"({"text":"4.5 bar","state":"live","ageSeconds":3,"siteText":"65 psi"})");
  EXPECT_EQ(n, 4.5);
  EXPECT_EQ(
      ReadingJson(R"({"r":{"value":4.5,"text":"4.5","state":"missing","ageSeconds":30}})", &n),
      R"({"text":"","state":"missing","ageSeconds":30})");
  EXPECT_FALSE(n);
  EXPECT_EQ(ReadingJson(R"({"r":{"value":null,"text":"n/a","state":"live"}})", &n),
            R"({"text":"n/a","state":"live","ageSeconds":null})");
  EXPECT_FALSE(n);
  EXPECT_EQ(ReadingJson(R"({"r":{"value":"4","text":"4","state":"stale"}})", &n),
            R"({"text":"4","state":"stale","ageSeconds":null})");
  EXPECT_FALSE(n);
  EXPECT_EQ(ReadingJson(R"({"r":{"text":4,"state":"live"}})"), "none");
  EXPECT_EQ(ReadingJson(R"({"r":{"state":"live","ageSeconds":1e999}})"), "none");
  EXPECT_EQ(ReadingJson(R"({"r":"4 bar"})"), "none");
  EXPECT_EQ(ReadingJson(R"({"r":null})"), "none");
}

// The limit of 48 characters is inclusive, and the comparison with the main text ignores blanks
// around it. The second case collapses to "4.5 bar" and so says nothing new.
TEST(SiteText, KeptOnlyWhenShortAndDifferent) {
  EXPECT_EQ(SiteText(" 65 \t psi ", "4.5 bar"), "65 psi");
  EXPECT_EQ(SiteText("4.5   bar", " 4.5 bar "), "");
  EXPECT_EQ(SiteText(std::string(48, 'x'), "1"), std::string(48, 'x'));
  EXPECT_EQ(SiteText(std::string(49, 'x'), "1"), "");
  EXPECT_EQ(SiteText("   ", "1"), "");
  // Words already joined by one blank stay as they are; other white space,
  // ASCII or not, still collapses.
  EXPECT_EQ(SiteText("65 psi", "4.5 bar"), "65 psi");
  // The vertical tab is white space and becomes a blank; the control byte \x01 is not and stays.
  EXPECT_EQ(SiteText("65\vpsi\x01", "4.5 bar"), "65 psi\x01");
  // The bytes c2 a0 are a no-break space, which joins the blank before it into one; e3 80 80 below
  // is an ideographic space standing alone.
  EXPECT_EQ(SiteText("65 \xc2\xa0psi", "4.5 bar"), "65 psi");
  EXPECT_EQ(SiteText("65\xe3\x80\x80psi", "4.5 bar"), "65 psi");
  EXPECT_EQ(SiteText(std::nullopt, "1"), "");
}

// Eleven bolts are held to 8 before the level is worked out, 8 * 12.5 = 100, and -3 is held to 0.
// When a level is given it is clamped by itself, so 140 gives 100 while two bolts stay lit.
TEST(GlassOf, BoltsAndLevel) {
  auto g = GlassOf(std::nullopt, 11, Look::kLive);
  EXPECT_EQ(g.lit, 8);
  EXPECT_EQ(g.level, 100);
  g = GlassOf(std::nullopt, -3, Look::kLive);
  EXPECT_EQ(g.lit, 0);
  EXPECT_EQ(g.level, 0);
  g = GlassOf(140, 2, Look::kLive);
  EXPECT_EQ(g.lit, 2);
  EXPECT_EQ(g.level, 100);
  g = GlassOf(std::nullopt, 3, Look::kLive);
  EXPECT_EQ(g.level, 37.5);
  // Level and bolts are both present here, yet the state hides them.
  g = GlassOf(50, 4, Look::kMissing);
  EXPECT_EQ(g.lit, 0);
  EXPECT_EQ(g.level, 0);
}

// A number in quotes is the wrong type and gives the default of 10, not 30.
TEST(Clamps, RefreshAndUnits) {
  for (auto [body, want] : {std::pair{R"({"refreshSeconds":2})", 5.0},
                            {R"({"refreshSeconds":900})", 300.0},
                            {R"({"refreshSeconds":"30"})", 10.0},
                            {R"({"refreshSeconds":42})", 42.0},
                            {R"({})", 10.0}}) {
    EXPECT_EQ(RefreshInterval(Parse(body).Root()), want) << body;
  }
  EXPECT_EQ(AppliedUnits(Parse(R"({"units":"metric"})").Root()), "metric");
  EXPECT_EQ(AppliedUnits(Parse(R"({"units":"US"})").Root()), "");
  // NaN compares false with everything and would slip through a plain clamp.
  EXPECT_EQ(ClampPercent(std::nan("")), 0);
  EXPECT_EQ(ClampUnit(1.5), 1);
}

TEST(Sentence, CollapsesAndCutsAt400Characters) {
  // The no-break space counts as white space here too.
  EXPECT_EQ(Sentence("  two\n\twords\u00a0here "), "two words here");
  std::string long_text;
  for (int i = 0; i < 150; ++i) long_text += "\u00e9tx ";  // 4 characters a round
  std::string s = Sentence(long_text);
  // The 400th character is a blank: it is trimmed before the ellipsis.
  EXPECT_TRUE(s.ends_with("\u00e9tx\u2026")) << s;
  // Of the 400 characters 399 come from the text, 99 rounds of four and three letters, and the
  // ellipsis is the last. They are counted as characters: "é" alone takes two bytes.
  EXPECT_EQ(CountRunes(s), 400u);
  // Exactly 400 characters fit, so nothing is cut and no ellipsis is added.
  EXPECT_EQ(Sentence(std::string(400, 'a')), std::string(400, 'a'));
}

// The limit is 2048 bytes with the slash included. A byte that is not UTF-8 is accepted, but
// blanks, control characters and backslashes are not. Two slashes at the start would name a host
// in a URL, so such a path is not local.
TEST(ValidPath, LocalPathsOnly) {
  EXPECT_TRUE(ValidPath("/plant/north?x=1"));
  EXPECT_TRUE(ValidPath("/caf\xff"));
  EXPECT_TRUE(ValidPath("/" + std::string(2047, 'a')));
  EXPECT_FALSE(ValidPath("/" + std::string(2048, 'a')));
  for (std::string bad : {"", "plant", "//evil.example/x", "/a b", "/a\\b", "/a\x7f", "/a\tb"}) {
    EXPECT_FALSE(ValidPath(bad)) << bad;
  }
}

// The offset is taken off to reach UTC: 12:30:15 at +02:00 is 10:30:15, and an hour behind UTC
// carries 29 February over into March. Formatting drops the 987 milliseconds.
TEST(Times, Rfc3339ToUtcSeconds) {
  auto ms = ParseTimeMs("2025-03-01T12:30:15.987+02:00");
  ASSERT_TRUE(ms);
  EXPECT_EQ(FormatTimeUtc(*ms), "2025-03-01T10:30:15Z");
  EXPECT_EQ(*ms % 1000, 987);
  EXPECT_EQ(ParseTimeMs("1970-01-01T00:00:01Z"), 1000);
  EXPECT_EQ(FormatTimeUtc(*ParseTimeMs("2024-02-29T23:59:59-01:00")), "2024-03-01T00:59:59Z");
  // In order: no leap year, a blank for the "T", no zone, hour 24, a point without digits, no date
  // at all, and an offset without its colon.
  for (const char* bad :
       {"2025-02-29T00:00:00Z", "2025-03-01 12:00:00Z", "2025-03-01T12:00:00",
        "2025-03-01T24:00:00Z", "2025-03-01T12:00:00.Z", "yesterday", "2025-03-01T12:00:00+0200"}) {
    EXPECT_FALSE(ParseTimeMs(bad)) << bad;
  }
}

// Every year a date-time may name reads back as itself, far beyond the years a
// nanosecond count holds (1677 to 2262).
TEST(Times, FarOffYearsReadExactly) {
  const struct {
    const char* text;
    std::int64_t seconds;
    std::int32_t nanos;
    const char* utc;
  } cases[] = {
      {"9999-12-31T23:59:59Z", 253402300799, 0, "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, "9999-12-31T23:59:59Z"},
      {"2300-01-01T00:00:00Z", 10413792000, 0, "2300-01-01T00:00:00Z"},
      {"2262-04-11T23:47:17Z", 9223372037, 0, "2262-04-11T23:47:17Z"},
      {"1600-01-01T00:00:00Z", -11676096000, 0, "1600-01-01T00:00:00Z"},
      {"1600-01-01T00:00:00.25+01:00", -11676099600, 250000000, "1599-12-31T23:00:00Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00.5+23:59", -62167305540, 500000000, "-0001-12-31T00:01:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseTime(c.text);
    ASSERT_TRUE(t);
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(*t, (Instant{c.seconds, c.nanos}));
    auto ms = ParseTimeMs(c.text);
    ASSERT_TRUE(ms);
    // The fraction counts forward even before 1970: second -11676099600 with .25 is 250 ms after
    // that second. FormatTimeUtc rounds down, so it finds the same second again.
    EXPECT_EQ(*ms, c.seconds * 1000 + c.nanos / 1000000);
    EXPECT_EQ(FormatTimeUtc(*ms), c.utc);
  }
  // Order must hold across years that lie outside the range of a nanosecond count.
  EXPECT_LT(*ParseTime("1600-01-01T00:00:00Z"), *ParseTime("2300-01-01T00:00:00Z"));
  EXPECT_LT(Instant::Of(std::chrono::system_clock::now()), *ParseTime("9999-12-31T23:59:59Z"));
}

// Stores keep their times as clock readings: what the clock holds converts both
// ways exactly, and a year beyond it is refused rather than wrapped.
TEST(Times, ClockReadingsOnlyWhereTheClockHoldsThem) {
  // A signed 64-bit count of nanoseconds runs from 00:12:43.145 on the first of these 1677 and
  // 2262 dates to 23:47:16.854 on the second, so the texts name the outermost whole seconds inside
  // it.
  for (const char* text : {"2026-12-16T09:30:00.123456789Z", "1970-01-01T00:00:00Z",
                           "1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z"}) {
    SCOPED_TRACE(text);
    auto instant = ParseTime(text);
    ASSERT_TRUE(instant);
    auto at = instant->TimePoint();
    ASSERT_TRUE(at);
    // The way there and back must keep all nine digits of the fraction, not just the second.
    EXPECT_EQ(Instant::Of(*at), *instant);
  }
  // The first text is one second past the last that fits, so the limit is tested from both sides.
  for (const char* text : {"2262-04-11T23:47:17Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                           "1600-01-01T00:00:00Z", "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseTime(text)->TimePoint()) << text;
  }
}

}  // namespace
}  // namespace tb::spaces
