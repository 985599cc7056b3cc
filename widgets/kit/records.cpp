/*
 * Turns the bytes of the widgets folder's JSON files into records. Each of the three decoders
 * parses without exceptions, checks for an object, and reads fields through small typed helpers
 * that answer nothing for a missing, null or wrongly typed value. The decoders then decide whether
 * such a gap fails the record or leaves a default. The member functions further down choose what
 * to show from the decoded fields, with blank texts and the state taken into account.
 */
#include "widgets/kit/records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "widgets/kit/text.h"

namespace tbw {
namespace {

using Json = nlohmann::json;

// A present key whose value is not null.
const Json* Field(const Json& object, const char* key) {
  auto it = object.find(key);
  // Null counts as absent, so the helpers built on this treat {"unit":null} and {} alike.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> Text(const Json& object, const char* key) {
  const Json* v = Field(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> Number(const Json& object, const char* key) {
  const Json* v = Field(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A whole number from any JSON number that holds one, clamped to the int range
// while still a double: a huge or fractional number never reaches a conversion
// that it would overflow. A fraction is not a whole number.
std::optional<int> Whole(const Json& object, const char* key) {
  const Json* v = Field(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_integer()) {
    // The parser stores non-negative integers as unsigned. Reading 18446744073709551615 as signed
    // would turn it into -1, so it is clamped as unsigned first and gives the largest int.
    if (v->is_number_unsigned()) {
      return static_cast<int>(
          std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<int>::max()));
    }
    return static_cast<int>(std::clamp<std::int64_t>(
        v->get<std::int64_t>(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  double d = v->get<double>();
  // 3.0 passes and becomes 3; 3.5 differs from its floor and gives nothing.
  if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
  return static_cast<int>(
      std::clamp<double>(d, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

Time FromMillis(double ms) {
  // An overflowing number in a file reads as an infinity; see kTimeLimit.
  return std::clamp(ms / 1000.0, -kTimeLimit, kTimeLimit);
}

SpaceLook Look(const Json& object) {
  auto word = Text(object, "state");
  return word ? LookOfWord(*word) : SpaceLook::kUnavailable;
}

// A list whose elements are all numbers or null; anything else makes it absent.
std::optional<Fractions> FractionList(const Json& object, const char* key) {
  const Json* v = Field(object, key);
  if (!v || !v->is_array()) return std::nullopt;
  Fractions out;
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (e.is_null()) {
      // A null keeps its slot, so the result is as long as the file's list and later values hold
      // their positions.
      out.push_back(std::nullopt);
    } else if (e.is_number()) {
      out.push_back(e.get<double>());
    } else {
      // One text among the numbers drops the list: [1,"2",3] gives nothing, not [1,3].
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Figure> DecodeFigure(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto label = Text(j, "label");
  // A blank label fails a figure, while a bar or a headline needs just a label that is text.
  if (!label || text::IsBlank(*label)) return std::nullopt;
  Figure f;
  f.label = *label;
  f.format = Text(j, "format");
  f.text = Text(j, "text");
  f.short_ = Text(j, "short");
  f.unit = Text(j, "unit");
  f.state = Look(j);
  f.tone = Text(j, "tone");
  return f;
}

std::optional<Bar> DecodeBar(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto label = Text(j, "label");
  if (!label) return std::nullopt;
  const Json* at = Field(j, "at");
  // A missing or null "at" leaves a bar without a value, but one of another type fails the bar.
  if (at && !at->is_number()) return std::nullopt;
  return Bar{*label, at ? std::optional<double>(at->get<double>()) : std::nullopt};
}

std::optional<Headline> DecodeHeadline(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto label = Text(j, "label");
  if (!label) return std::nullopt;
  Headline h;
  h.label = *label;
  h.format = Text(j, "format");
  h.text = Text(j, "text");
  h.detail = Text(j, "detail");
  h.short_ = Text(j, "short");
  h.level = Number(j, "level");
  h.bolts = Whole(j, "bolts");
  h.state = Look(j);
  h.display = Text(j, "display");
  h.alarm = Text(j, "alarm");
  h.at = Number(j, "at");
  if (const Json* limits = Field(j, "limits"); limits && limits->is_array()) {
    for (const Json& e : *limits) {
      if (!e.is_object()) continue;
      // A limit is nothing but its position, so an element without a numeric "at" is skipped and
      // the others stay.
      if (auto at = Number(e, "at")) h.limits.push_back({*at});
    }
  }
  if (const Json* bars = Field(j, "bars"); bars && bars->is_array()) {
    // Set before the loop, so a list whose bars all fail stays present but empty, distinct from a
    // headline without "bars".
    h.bars.emplace();
    for (const Json& e : *bars) {
      if (auto bar = DecodeBar(e)) h.bars->push_back(std::move(*bar));
    }
  }
  h.points = FractionList(j, "points");
  h.until = Number(j, "until");
  h.dashed = FractionList(j, "dashed");
  if (const Json* figures = Field(j, "figures"); figures && figures->is_array()) {
    std::vector<Figure> kept;
    for (const Json& e : *figures) {
      // Counts the figures kept, not the elements read: a failed one among the first four leaves
      // room for a fifth.
      if (kept.size() == 4) break;
      if (auto f = DecodeFigure(e)) kept.push_back(std::move(*f));
    }
    // Fewer than two valid figures leave the field absent, as if the file had none.
    if (kept.size() >= 2) h.figures = std::move(kept);
  }
  return h;
}

// With exceptions off, malformed input gives a discarded value. It is not an object, so the
// callers' is_object check covers bad syntax and wrong top-level types together.
Json Parse(std::string_view bytes) { return Json::parse(bytes, nullptr, false); }

}  // namespace

bool ShowsValue(SpaceLook look) {
  // Stale, lost and paused spaces still show their value.
  return look != SpaceLook::kMissing && look != SpaceLook::kUnavailable;
}

SpaceLook LookOfWord(std::string_view word) {
  static constexpr std::pair<std::string_view, SpaceLook> kWords[] = {
      {"live", SpaceLook::kLive},       {"stale", SpaceLook::kStale},   {"lost", SpaceLook::kLost},
      {"missing", SpaceLook::kMissing}, {"paused", SpaceLook::kPaused},
  };
  for (const auto& [w, look] : kWords) {
    if (w == word) return look;
  }
  // The comparison is exact, so a word in another letter case ends here too.
  return SpaceLook::kUnavailable;
}

SpaceWidgetIdentity SpaceWidgetIdentity::Of(const SpaceKey& key, std::string name) {
  SpaceWidgetIdentity out;
  out.profile_id = key.profile_id;
  out.host = key.host;
  out.slug = key.slug;
  out.name = std::move(name);
  return out;
}

std::string SpaceWidgetIdentity::HostTitle() const {
  // Blankness decides the choice, but the name is returned untrimmed.
  if (supplier_name && !text::IsBlank(*supplier_name)) return *supplier_name;
  return host;
}

std::optional<std::string> Figure::value() const {
  // The state comes first: a figure that is missing or unavailable has no value even when the file
  // gives a text.
  if (!ShowsValue(state)) return std::nullopt;
  if (short_ && !text::IsBlank(*short_)) return short_;
  if (text && !text::IsBlank(*text)) return text;
  return std::nullopt;
}

std::optional<std::string> Figure::ShownUnit() const {
  // Built on value(), so a unit never stands alone. An absent format compares unequal to "date"
  // and lets the unit through.
  if (!value() || format == "date") return std::nullopt;
  if (unit && !text::IsBlank(*unit)) return unit;
  return std::nullopt;
}

// The tone alone is not enough: without a value there is nothing to warn about.
bool Figure::warn() const { return tone == "warn" && value(); }

std::optional<std::string> Headline::ShortText() const {
  // Unlike Figure::value, this ignores the state, and it returns the full text even when that is
  // blank.
  if (short_ && !text::IsBlank(*short_)) return short_;
  return text;
}

std::optional<SpaceWidgetIdentity> DecodeIdentity(std::string_view bytes) {
  Json j = Parse(bytes);
  if (!j.is_object()) return std::nullopt;
  auto profile_id = Text(j, "profileID");
  auto host = Text(j, "host");
  auto slug = Text(j, "slug");
  auto name = Text(j, "name");
  // The four texts must be present, but an empty string is accepted.
  if (!profile_id || !host || !slug || !name) return std::nullopt;
  SpaceWidgetIdentity id = SpaceWidgetIdentity::Of({*profile_id, *host, *slug}, *name);
  id.supplier_name = Text(j, "supplierName");
  id.supplier_color = Text(j, "supplierColor");
  const Json* locked = Field(j, "lockedDevice");
  // Just a JSON true locks; "yes" or 1 reads as false.
  id.locked_device = locked && locked->is_boolean() && locked->get<bool>();
  // A hold that is null or not text leaves the field empty, so the space counts as not held.
  if (auto hold = Text(j, "hold")) {
    static constexpr std::pair<std::string_view, SpaceWidgetHold> kWords[] = {
        {"signedOut", SpaceWidgetHold::kSignedOut},
        {"terms", SpaceWidgetHold::kTerms},
        {"turnedOff", SpaceWidgetHold::kTurnedOff},
    };
    id.hold = SpaceWidgetHold::kSessionEnded;  // also for a word that names no hold
    for (const auto& [w, h] : kWords) {
      if (w == *hold) id.hold = h;
    }
  }
  return id;
}

std::optional<SpaceWidgetReading> DecodeReading(std::string_view bytes) {
  Json j = Parse(bytes);
  if (!j.is_object()) return std::nullopt;
  auto read_at = Number(j, "readAt");
  if (!read_at) return std::nullopt;
  SpaceWidgetReading r;
  // 1500 in the file becomes 1.5 seconds.
  r.read_at = FromMillis(*read_at);
  if (auto expires = Number(j, "sessionExpiresAt")) r.session_expires_at = FromMillis(*expires);
  // A headline that fails to decode leaves this field empty; the reading keeps its times.
  if (const Json* headline = Field(j, "headline")) r.headline = DecodeHeadline(*headline);
  return r;
}

WidgetAppState DecodeState(std::string_view bytes) {
  Json j = Parse(bytes);
  if (!j.is_object()) return {};
  WidgetAppState s;
  // Pairs each key with a pointer to the member it fills, so both go through the same checks.
  for (auto [key, field] :
       {std::pair{"connectedProfile", &s.connected_profile}, std::pair{"language", &s.language}}) {
    const Json* v = Field(j, key);
    if (!v) continue;
    // Returns a fresh state, which also discards a profile already stored by the first pass.
    if (!v->is_string()) return {};
    *field = v->get<std::string>();
  }
  return s;
}

}  // namespace tbw
