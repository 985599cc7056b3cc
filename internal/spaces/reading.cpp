/*
 * Turns portal JSON and its words, numbers and times into checked values, and writes readings and
 * glasses back as JSON. CheckHeader comes first: it parses a body and hands on the tree only when
 * schema and version are accepted, and the typed readers then take members out of that tree. The
 * state word found by LookOf governs the rest, since ReadingOf and GlassOf keep text, number and
 * level only for a state that ShowsValue accepts. Time parsing and formatting stand apart and work
 * on plain text and counts. The only shared data are constants.
 */
#include "internal/spaces/reading.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/quote/quote.h"
#include "base/weburl/weburl.h"

namespace tb::spaces {

const Error kNotDocument = Error::Fixed("not the document that was asked for");
const Error kDocumentTooNew = Error::Fixed("the document is newer than this app reads");

namespace {

// The order must be that of the enum Look: Word uses the enum value as an index here, and LookOf
// casts a found index back.
constexpr std::array<std::string_view, 6> kLookWords = {"live", "stale",   "paused",
                                                        "lost", "missing", "unavailable"};
// Kept in the order of the enum Tone for the same reason.
constexpr std::array<std::string_view, 5> kToneWords = {"ok", "bad", "mute", "warn", "plain"};
constexpr json::Names<kLookWords.size()> kLookNames(kLookWords);
constexpr json::Names<kToneWords.size()> kToneNames(kToneWords);

}  // namespace

std::string_view Word(Look look) { return kLookWords[static_cast<std::size_t>(look)]; }
std::string_view Word(Tone tone) { return kToneWords[static_cast<std::size_t>(tone)]; }

// A lost, stale or paused reading still shows the last value it came with; only these two states
// hide it.
bool ShowsValue(Look look) { return look != Look::kMissing && look != Look::kUnavailable; }

// A miss gives an index outside the table, and the word then becomes kUnavailable, which hides the
// value. The comparison is exact, so "Live" is unknown.
Look LookOf(std::string_view word) {
  std::size_t i = kLookNames.Find(word);
  return i < kLookWords.size() ? static_cast<Look>(i) : Look::kUnavailable;
}

Tone ToneOf(std::string_view word) {
  std::size_t i = kToneNames.Find(word);
  return i < kToneWords.size() ? static_cast<Tone>(i) : Tone::kPlain;
}

namespace read {

namespace {

// Whether a number's text has a fraction or an exponent (a plain loop: the
// library's find_first_of calls memchr once for every character).
bool HasFractionOrExponent(std::string_view raw) {
  for (char c : raw) {
    if (c == '.' || c == 'e' || c == 'E') return true;
  }
  return false;
}

// A chart's points are short decimals such as "40.071". When the digits fit in 53
// bits and there is no exponent, the digits and the power of ten that places the
// point are both exact doubles, so one division gives the correctly rounded value:
// the one the general conversion finds, at a fraction of its cost.
bool ShortDecimal(std::string_view raw, double& out) {
  // Indexed by the number of digits after the point, which the check before the division holds to
  // 15 at most.
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // The tree holds numbers of the JSON grammar only: a sign, digits, and a point
  // with digits after it, here; anything else (an exponent) goes the long way.
  const char* p = raw.data();
  const char* end = p + raw.size();
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  std::uint64_t digits = 0;
  const char* first = p;
  // Fifteen digits stay below 2^53.
  if (end - p > 16) return false;
  for (; p < end && digit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
  std::ptrdiff_t fraction = 0;
  if (p < end && *p == '.') {
    const char* point = ++p;
    for (; p < end && digit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    fraction = p - point;
  }
  // The span from `first` counts the point too, so one is taken off when there is a fraction.
  // "40.071" spans six characters and has five digits: 40071 / 1000. Sixteen digits without a
  // point pass the length test above but are turned away here.
  if (p != end || (p - first) - (fraction > 0) > 15) return false;
  double d = static_cast<double>(digits) / kPowersOfTen[fraction];
  // The sign is put on last, since the digits are unsigned: "-0" becomes negative zero, as the
  // general conversion has it.
  out = negative ? -d : d;
  return true;
}

}  // namespace

std::string_view TextView(Value v, std::string& mended) {
  if (!v.IsString()) return {};
  std::string_view raw = v.Raw();
  if (json::IsValidUtf8(raw)) return raw;
  mended = json::ValidUtf8(raw);
  return mended;
}

std::optional<std::string> Text(Value v) {
  if (!v.IsString()) return std::nullopt;
  return v.Text();
}

// Tries the short form, then from_chars, then strtod, from the cheapest to the dearest. `out` may
// be written even when the answer is false, so callers use it only after true.
bool FiniteNumber(std::string_view raw, double& out) {
  if (ShortDecimal(raw, out)) return true;
  double d = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  if (ec == std::errc() && ptr == raw.data() + raw.size()) {
    out = d;
    return std::isfinite(d);
  }
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: too large is not a number we read; too small is zero
  // or a subnormal, which strtod gives.
  std::string copy(raw);
  // from_chars leaves its result untouched when out of range and so cannot tell too large from too
  // small. strtod gives infinity for 1e999, which is refused, and zero for 1e-400, which is
  // accepted. It needs a terminated string, hence the copy.
  out = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(out);
}

// Decided on the text, not the value: "2.0" is refused although it equals 2, "-0" gives 0, and
// 9223372036854775808, one above the largest 64-bit value, is refused rather than wrapped.
std::optional<std::int64_t> Whole(Value v) {
  if (!v.IsNumber()) return std::nullopt;
  std::string_view raw = v.Raw();
  if (HasFractionOrExponent(raw)) return std::nullopt;
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return std::nullopt;
  return n;
}

std::optional<bool> Bool(Value v) {
  if (!v.IsBool()) return std::nullopt;
  return v.kind() == json::Kind::kTrue;
}

bool WholeOk(Value v) { return v.Nothing() || Whole(v).has_value(); }

// One bad entry spoils the whole list, while null entries pass because NumberOk accepts them. An
// empty list passes too.
bool NumbersOk(Value v) {
  if (v.Nothing()) return true;
  if (!v.IsArray()) return false;
  for (std::size_t i = 0; i < v.Size(); ++i) {
    if (!NumberOk(v.At(i))) return false;
  }
  return true;
}

}  // namespace read

// Gathers all digits without the point and tracks in `point` where it belongs, so nothing is
// rounded. "10e-1" gives digits "10" and point 2, the exponent makes it 1, and stripping the zero
// leaves "1": exactly 1, not above.
bool VersionAbove1(std::string_view number) {
  std::size_t i = 0;
  bool negative = i < number.size() && number[i] == '-';
  if (negative) ++i;
  std::string digits;
  std::int64_t point = 0;  // digits before the decimal point
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
    digits += number[i];
    ++point;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) digits += number[i];
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool neg_exp = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) neg_exp = number[i++] == '-';
    std::int64_t exp = 0;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
      // The cap keeps a very long exponent from overflowing; a value that size already settles on
      // which side of 1 a number of ordinary length lies.
      exp = std::min<std::int64_t>(exp * 10 + (number[i] - '0'), 1'000'000'000);
    }
    point += neg_exp ? -exp : exp;
  }
  std::size_t lead = digits.find_first_not_of('0');
  // Must come before the erasing below, which relies on a digit that is not zero.
  if (lead == std::string::npos) return false;  // zero
  if (negative) return false;
  // Each leading zero dropped moves the point one place left. "0.002e3" has digits "0002" and
  // point 4; three zeros go, which leaves "2" with point 1, so it is above 1.
  point -= static_cast<std::int64_t>(lead);
  digits.erase(0, lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  // The value is 0.<digits> × 10^point with a non-zero first digit.
  if (point > 1) return true;
  // With point 1 the value lies from 1 up to 10, and only the lone digit "1" is 1 itself. With
  // point 0 or less it is below 1.
  return point == 1 && digits != "1";
}

// The schema is settled before the version is compared, so a newer document of another kind is
// reported as not the one asked for. A missing or null version is accepted, a version of another
// type is not.
Result<json::Tree> CheckHeader(std::string_view body, std::string_view schema) {
  auto tree = json::Tree::Parse(body);
  if (!tree || !tree->Root().IsObject()) return Fail(kNotDocument);
  json::Value root = tree->Root();
  json::Value word = root.Get("schema");
  json::Value version = root.Get("version");
  if (!read::TextOk(word) || !(version.Nothing() || version.IsNumber())) return Fail(kNotDocument);
  // Compared byte for byte as sent, so case counts and no mending of bad UTF-8 can make a wrong
  // word match.
  if (!word.IsString() || word.Raw() != schema) return Fail(kNotDocument);
  if (version.IsNumber() && VersionAbove1(version.Raw())) return Fail(kDocumentTooNew);
  return std::move(*tree);
}

bool Finite(double x) { return std::isfinite(x); }

// NaN is caught first because std::clamp would hand it back unchanged; infinities end at the
// nearer limit.
double ClampPercent(double x) { return std::isnan(x) ? 0 : std::clamp(x, 0.0, 100.0); }
double ClampUnit(double x) { return std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0); }

ReadingAndNumber ReadingOf(json::Value members, std::string_view name) {
  return ReadingOf(members.Get(name));
}

// The result has no reading at all when the value is not an object or when text, state, age or
// site text has the wrong type. A wrongly typed "value" is milder: the reading stays and only its
// number is missing.
ReadingAndNumber ReadingOf(json::Value v) {
  if (!v.IsObject()) return {};
  enum { kValue, kText, kState, kAge, kSite, kCount };
  // The names stand in the order of the enum above, whose constants pick the slots.
  static constexpr json::Names<kCount> kNames({"value", "text", "state", "ageSeconds", "siteText"});
  json::Fields f(v, kNames);
  json::Value value = f[kValue], text = f[kText], state = f[kState], age = f[kAge], site = f[kSite];
  if (!read::TextOk(text) || !read::TextOk(state) || !read::NumberOk(age) || !read::TextOk(site)) {
    return {};
  }
  ReadingAndNumber out;
  Reading& r = out.reading.emplace();
  // A missing state goes in as an empty word, takes LookOf's default and so hides text and number.
  r.state = LookOf(state.IsString() ? state.Raw() : std::string_view());
  r.age_seconds = read::Number(age);
  if (ShowsValue(r.state) && text.IsString()) {
    read::SetText(r.text, text);
    // Needs r.text already set, because a site text that repeats it is dropped. When the state
    // hides the text, both stay empty.
    r.site_text = SiteText(site, r.text);
  }
  if (ShowsValue(r.state) && value.IsNumber()) out.number = read::Number(value);
  return out;
}

namespace {

// Whether a text is ASCII with its words joined by one blank already, as site
// texts nearly always are: then it is its own collapsed form.
bool CollapsedAscii(std::string_view text) {
  // Blanks at the ends fail here and doubled ones in the loop. Other ASCII white space fails even
  // when single, since it would have to become a blank; an empty text passes.
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  char before = 0;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (u >= '\t' && u <= '\r') || (c == ' ' && before == ' ')) return false;
    before = c;
  }
  return true;
}

// The text's words joined by one blank.
std::string CollapseSpace(std::string_view text) {
  if (CollapsedAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t width = 0;
    char32_t r = DecodeRune(text.substr(i), width);
    std::size_t start = i;
    i += width;
    if (weburl::IsSpace(r)) {
      // A blank is only noted here and written before the next word, and only if a word came
      // before. So " 65 \t psi " gives "65 psi", with nothing at either end.
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    // Copies the bytes as they came instead of encoding the rune again.
    out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::size_t CountRunes(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that begin a character: UTF-8 continuation bytes have the form 10xxxxxx. For
  // valid UTF-8 that is the number of code points.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

// Gives the collapsed site text, or "" when it is empty, longer than 48 characters or the same as
// the trimmed main text. The length is taken after collapsing, so extra blanks don't count against
// it.
std::string SiteTextOf(std::string_view site_text, std::string_view text) {
  // Read where it lies when it is collapsed already, as nearly always.
  std::string collapsed;
  std::string_view s = site_text;
  // The view is taken from `collapsed`, which lives until the return, not from the temporary that
  // CollapseSpace gives back.
  if (!CollapsedAscii(site_text)) s = collapsed = CollapseSpace(site_text);
  if (s.empty() || CountRunes(s) > 48) return "";
  // Trimming only shortens a text: a shorter one is never the same.
  if (text.size() >= s.size() && s == TrimSpace(text)) return "";
  return std::string(s);
}

}  // namespace

std::string SiteText(const std::optional<std::string>& site_text, std::string_view text) {
  if (!site_text) return "";
  return SiteTextOf(*site_text, text);
}

std::string SiteText(json::Value site_text, std::string_view text) {
  if (!site_text.IsString()) return "";
  // Declared here because the view passed on may point into it.
  std::string mended;
  return SiteTextOf(read::TextView(site_text, mended), text);
}

// Bolts always decide `lit`, but a given level takes precedence over them for the level. A hidden
// state leaves both at zero.
Glass GlassOf(std::optional<double> level, std::optional<std::int64_t> bolts, Look state) {
  Glass g;
  if (!ShowsValue(state)) return g;
  if (bolts) g.lit = std::clamp<std::int64_t>(*bolts, 0, 8);
  if (level) {
    g.level = ClampPercent(*level);
  } else if (bolts) {
    // Eight bolts make 100 percent, so each is 12.5: three give 37.5. Using the clamped count
    // keeps eleven bolts at 100.
    g.level = static_cast<double>(g.lit) * 12.5;
  }
  return g;
}

// The default of 10 covers a missing member, a wrong type and a number too large for a double; 2
// becomes 5 and 900 becomes 300.
double RefreshInterval(json::Value members) {
  auto n = read::Number(members.Get("refreshSeconds"));
  return n ? std::clamp(*n, 5.0, 300.0) : 10;
}

// Exact words only: "US" gives "", the same as no units at all.
std::string AppliedUnits(json::Value members) {
  std::string u = read::TextOr(members, "units");
  return u == "us" || u == "metric" || u == "custom" ? u : "";
}

namespace {

// Reads exactly n digits from `at`, or fails when the text is too short. `out` may hold a partial
// value after a failure.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Instant> ParseTime(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n, int& out) { return Digits(s, at, n, out); };
  int year, month, day, hour, minute, second;
  // The length test must precede the direct indexing, which it makes valid up to s[18].
  if (!digits(0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day) || s[10] != 'T' || !digits(11, 2, hour) || s[13] != ':' ||
      !digits(14, 2, minute) || s[16] != ':' || !digits(17, 2, second)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                        std::chrono::day(day)};
  // The calendar check refuses dates such as 29 February 2025. A leap second, written as 60, is
  // refused as well.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t at = 19;
  std::int32_t fraction = 0;
  if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
    ++at;
    const std::size_t start = at;
    std::int32_t ns = 0;
    int places = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is cut, not rounded, and
      // stays within 32 bits.
      if (places < 9) {
        ns = ns * 10 + (s[at] - '0');
        ++places;
      }
      ++at;
    }
    if (at == start) return std::nullopt;
    // Fills up to nanoseconds: ".25" gives 25 with two places, then 250000000.
    for (; places < 9; ++places) ns *= 10;
    fraction = ns;
  }
  std::int64_t offset = 0;  // minutes east of UTC
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!digits(at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // A zone east of UTC is ahead of it, so the offset is subtracted below: 12:30 at +02:00 gives
    // 120 minutes and 10:30 UTC.
    offset = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text unreadable.
  if (at != s.size()) return std::nullopt;
  // Whole seconds, then the fraction apart: years 0000 to 9999 fit in seconds
  // many times over, where nanoseconds would overflow.
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
  return Instant{seconds, fraction};
}

std::optional<std::int64_t> ParseTimeMs(std::string_view s) {
  auto t = ParseTime(s);
  if (!t) return std::nullopt;
  return t->Milliseconds();
}

std::string FormatTimeUtc(std::int64_t ms) {
  using namespace std::chrono;
  // Rounds down before 1970 too: -1 ms becomes second -1, 23:59:59 of the day before, while -1000
  // ms stays at -1. Plain division would cut toward zero.
  sys_seconds t{seconds{ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000)}};
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  int year = static_cast<int>(ymd.year());
  // The sign is written apart so that the year keeps four digits: year -1 becomes "-0001".
  std::string y = year >= 0 ? fmt::format("{:04}", year) : fmt::format("-{:04}", -year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

void Write(json::Writer& w, const Reading& r) {
  w.BeginObject();
  w.Member("text", r.text);
  // The word goes out through the same table that LookOf reads, so it reads back as the same
  // state.
  w.Member("state", json::Plain{Word(r.state)});
  w.Member("ageSeconds", r.age_seconds);
  if (!r.site_text.empty()) {
    w.Member("siteText", r.site_text);
  }
  w.EndObject();
}

void Write(json::Writer& w, const Glass& g) {
  w.BeginObject();
  w.Member("level", g.level);
  w.Member("lit", g.lit);
  w.EndObject();
}

}  // namespace tb::spaces
