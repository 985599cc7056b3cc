// The rules every portal document is read by: the header, the lenient member
// reader, the state and tone words, readings, the sight glass and a few clamps.
//
// A document is refused only when it is not the document asked for or is newer
// than this program reads; inside it a member of the wrong type counts as absent,
// an unknown word becomes its default and an unreadable entry is left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "base/weburl/weburl.h"
#include "internal/spaces/address.h"
#include "internal/spaces/instant.h"
#include "internal/spaces/jsontree.h"

namespace tb::spaces {

// The document is not the one asked for (wrong schema word, not an object, or
// members that cannot be read).
extern const Error kNotDocument;
// The document's version is above 1.
extern const Error kDocumentTooNew;

// The state of a reading.
enum class Look { kLive, kStale, kPaused, kLost, kMissing, kUnavailable };
// The tone of chips, cells, figures and notices.
enum class Tone { kOk, kBad, kMute, kWarn, kPlain };

std::string_view Word(Look look);
std::string_view Word(Tone tone);
// Whether a reading in this state shows its value.
bool ShowsValue(Look look);
Look LookOf(std::string_view word);
Tone ToneOf(std::string_view word);

// A reading as the main window receives it.
struct Reading {
  // Written out, not defaulted, so that one made in its list is not cleared first.
  Reading() {}

  std::string text;
  Look state = Look::kUnavailable;
  std::optional<double> age_seconds;
  std::string site_text;  // left out of the JSON when empty
};

// The sight-glass picture: level in percent, lit bolts 0..8.
struct Glass {
  double level = 0;
  std::int64_t lit = 0;
};

// The members of an accepted document, and the typed readers of single values.
// Each reader answers nothing both for a missing or null value and for a value of
// the wrong type; the Ok functions tell those apart for the rule that one wrongly
// typed member makes a whole object unreadable.
namespace read {

using json::Value;

std::optional<std::string> Text(Value v);
// The value of a number's text when it is finite (1e999 is not).
bool FiniteNumber(std::string_view raw, double& out);
// A finite number; 1e999 is not one. Inline, and the conversion answers
// through a flag and a reference: an optional built in one function and
// returned to another went through memory, whose later wider load had to wait
// for the smaller stores that built it (a chart's points paid that twice each).
inline std::optional<double> Number(Value v) {
  double d;
  if (!v.IsNumber() || !FiniteNumber(v.Raw(), d)) return std::nullopt;
  return d;
}
// A whole number without fraction or exponent that fits 64 bits.
std::optional<std::int64_t> Whole(Value v);
std::optional<bool> Bool(Value v);

// The checks are inline: a reader makes several for every cell and row.
inline bool TextOk(Value v) { return v.Nothing() || v.IsString(); }
// A number too large for a double (1e999) is not one.
inline bool NumberOk(Value v) {
  if (v.Nothing()) return true;
  if (!v.IsNumber()) return false;
  // Without an exponent a number is finite unless its whole part has more
  // digits than the largest double; only the rest need converting to tell.
  std::string_view raw = v.Raw();
  if (raw.size() >= 300) return Number(v).has_value();
  for (char c : raw) {
    if ((c | 0x20) == 'e') return Number(v).has_value();
  }
  return true;
}
bool WholeOk(Value v);
inline bool BoolOk(Value v) { return v.Nothing() || v.IsBool(); }
// Null, or an object (whatever it holds).
inline bool ObjectOk(Value v) { return v.Nothing() || v.IsObject(); }
// Null, or a list whose entries are numbers or nulls.
bool NumbersOk(Value v);

// The bytes of a text member as sent, "" when it does not read as one: for
// comparing with fixed words, which bytes that are not UTF-8 never equal.
inline std::string_view WordOf(Value obj, std::string_view name) {
  Value v = obj.Get(name);
  return v.IsString() ? v.Raw() : std::string_view();
}

// The bytes of a value as sent when it is a text, "" when not.
inline std::string_view WordOf(Value v) { return v.IsString() ? v.Raw() : std::string_view(); }

// The text of a value, "" when it does not read as one.
inline std::string TextOr(Value v) { return v.IsString() ? v.Text() : std::string(); }

// The text of a member, "" when it does not read as one.
inline std::string TextOr(Value obj, std::string_view name) { return TextOr(obj.Get(name)); }

// Sets `to` to the text of a value, "" when it does not read as one. A record's
// texts are mostly a few bytes: they go straight into its own small buffer, with
// no string in between to move from and no call to copy them.
inline void SetText(std::string& to, Value v) {
  std::string_view raw = v.IsString() ? v.Raw() : std::string_view();
  if (!json::IsValidUtf8(raw)) {
    to = json::ValidUtf8(raw);
    return;
  }
  // The size comes from `raw`, not from the call's argument: g++ 12 passes the
  // grown capacity there when the text needs a new buffer.
  to.resize_and_overwrite(raw.size(), [raw](char* p, std::size_t) {
    json::CopyBytes(p, raw.data(), raw.size());
    return raw.size();
  });
}

// Whether a value reads as a text that is not empty (mending never empties one).
inline bool HasText(Value v) { return v.IsString() && !v.Raw().empty(); }

// The text of a value as valid UTF-8, without a copy when its bytes are valid
// already (nearly always): a view of the tree, or of `mended`, which then holds
// the mended copy. "" when the value is not a text.
std::string_view TextView(Value v, std::string& mended);

}  // namespace read

// Checks the header of a document; the members of the body on success.
Result<json::Tree> CheckHeader(std::string_view body, std::string_view schema);

// Whether a version number's text (a JSON number) is above 1, decided on the
// digits so that 1.0000000000000001 is above 1 too.
bool VersionAbove1(std::string_view number);

bool Finite(double x);
double ClampPercent(double x);
double ClampUnit(double x);

// The reading of a member, and its number when it has one.
struct ReadingAndNumber {
  std::optional<Reading> reading;
  std::optional<double> number;
};
ReadingAndNumber ReadingOf(json::Value members, std::string_view name);
// The reading of a value that should be a reading object.
ReadingAndNumber ReadingOf(json::Value reading);

std::string SiteText(const std::optional<std::string>& site_text, std::string_view text);
// The same for a tree's value, read without a copy of its text.
std::string SiteText(json::Value site_text, std::string_view text);
Glass GlassOf(std::optional<double> level, std::optional<std::int64_t> bolts, Look state);
double RefreshInterval(json::Value members);
std::string AppliedUnits(json::Value members);

// White space trimmed from both ends (Unicode white space).
using weburl::TrimSpace;
std::size_t CountRunes(std::string_view text);

// An RFC 3339 date-time (fractional seconds allowed), in milliseconds since the
// Unix epoch.
std::optional<std::int64_t> ParseTimeMs(std::string_view text);
// The same date-time exactly, to the nanosecond.
std::optional<Instant> ParseTime(std::string_view text);
// Milliseconds since the epoch as RFC 3339 in UTC to the second ("...Z").
std::string FormatTimeUtc(std::int64_t ms);

// Writers of the shared records, in the form the main window receives.
void Write(json::Writer& w, const Reading& r);
void Write(json::Writer& w, const Glass& g);

}  // namespace tb::spaces
