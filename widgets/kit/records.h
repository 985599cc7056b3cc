// The records that mirror the widgets folder's files, and the lenient rules
// that turn whatever those files hold into them. A field that is missing or of
// the wrong kind falls back as each record says; only a few fields fail their
// whole record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tbw {

// Seconds since 1970-01-01T00:00:00Z; the files hold milliseconds.
using Time = double;

// Every time read from a file lies within this many seconds of the epoch (the
// range of an ECMAScript date), so later conversions to whole numbers, calendars
// or timers never meet an infinity.
inline constexpr double kTimeLimit = 8.64e12;

struct SpaceKey {
  std::string profile_id;
  std::string host;
  std::string slug;

  std::string id() const { return profile_id + " " + host + "/" + slug; }
  bool operator==(const SpaceKey&) const = default;
};

enum class SpaceWidgetHold { kSignedOut, kTerms, kSessionEnded, kTurnedOff };

enum class SpaceLook { kLive, kStale, kLost, kMissing, kUnavailable, kPaused };
bool ShowsValue(SpaceLook look);
// The file's word of a look; an unknown word is `unavailable`.
SpaceLook LookOfWord(std::string_view word);

struct SpaceWidgetIdentity {
  std::string profile_id;
  std::string host;
  std::string slug;
  std::string name;
  std::optional<std::string> supplier_name;
  std::optional<std::string> supplier_color;
  bool locked_device = false;
  std::optional<SpaceWidgetHold> hold;

  static SpaceWidgetIdentity Of(const SpaceKey& key, std::string name);
  SpaceKey key() const { return {profile_id, host, slug}; }
  std::string id() const { return key().id(); }
  bool offered() const { return hold != SpaceWidgetHold::kTurnedOff; }
  std::string HostTitle() const;
  bool operator==(const SpaceWidgetIdentity&) const = default;
};

struct Limit {
  double at = 0;
  bool operator==(const Limit&) const = default;
};

struct Bar {
  std::string label;
  std::optional<double> at;
  bool operator==(const Bar&) const = default;
};

struct Figure {
  std::string label;
  std::optional<std::string> format;
  std::optional<std::string> text;
  std::optional<std::string> short_;  // the file's "short"
  std::optional<std::string> unit;
  SpaceLook state = SpaceLook::kUnavailable;
  std::optional<std::string> tone;

  std::optional<std::string> value() const;
  std::optional<std::string> ShownUnit() const;
  bool warn() const;
  bool operator==(const Figure&) const = default;
};

using Fractions = std::vector<std::optional<double>>;

struct Headline {
  std::string label;
  std::optional<std::string> format;
  std::optional<std::string> text;
  std::optional<std::string> detail;
  std::optional<std::string> short_;  // the file's "short"
  std::optional<double> level;
  std::optional<int> bolts;
  SpaceLook state = SpaceLook::kUnavailable;
  std::optional<std::string> display;
  std::optional<std::string> alarm;
  std::optional<double> at;
  std::vector<Limit> limits;
  std::optional<std::vector<Bar>> bars;
  std::optional<Fractions> points;
  std::optional<double> until;
  std::optional<Fractions> dashed;
  std::optional<std::vector<Figure>> figures;

  std::optional<std::string> ShortText() const;
  bool operator==(const Headline&) const = default;
};

struct SpaceWidgetReading {
  std::optional<Headline> headline;
  Time read_at = 0;
  std::optional<Time> session_expires_at;

  bool SessionEnded(Time t) const { return session_expires_at && t >= *session_expires_at; }
  bool operator==(const SpaceWidgetReading&) const = default;
};

struct WidgetAppState {
  std::optional<std::string> connected_profile;
  std::optional<std::string> language;
  bool operator==(const WidgetAppState&) const = default;
};

// Decoders of whole files. Bytes that are not one JSON object, or that lack a
// required field, decode to nothing; every other fault falls back field by field.
std::optional<SpaceWidgetIdentity> DecodeIdentity(std::string_view bytes);
std::optional<SpaceWidgetReading> DecodeReading(std::string_view bytes);
// A state file that does not decode reads as both fields absent.
WidgetAppState DecodeState(std::string_view bytes);

}  // namespace tbw
