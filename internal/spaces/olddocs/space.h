// The space document ("tarnbrook.space") and the Space record made from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "internal/spaces/olddocs/reading.h"

namespace tb::spaces::olddocs {

struct SignIn {
  std::int64_t length_seconds = 0;  // 0 when unknown
  std::string ends_at;              // RFC 3339 in UTC, "" when unknown
};

struct AccessEnds {
  std::string at;  // RFC 3339 in UTC, or ""
  std::string text;
  std::string left;
  std::int64_t days_left = 0;
  Tone tone = Tone::kPlain;  // warn or plain
};

struct Widget {
  bool allowed = false;
  bool locked_device = false;
};

struct DashboardEntry {
  std::string id;
  std::string title;
  bool is_default = false;
  std::string web_path;
};

struct CoverBar {
  std::string label;
  std::optional<double> at;
};

// The picture drawn on the space's card; its numbers belong to the drawing side.
struct Cover {
  std::string display;
  std::optional<double> at;
  std::optional<std::vector<double>> limits;
  std::optional<std::vector<CoverBar>> bars;
  std::optional<std::vector<std::optional<double>>> points;
  double until = 1;
  std::optional<std::vector<std::optional<double>>> dashed;
  bool alarm = false;
};

struct Figure {
  std::string label;
  std::string format;  // number or date
  std::string text;
  std::string short_text;  // left out of the JSON when empty
  std::string unit;
  Look state = Look::kUnavailable;
  Tone tone = Tone::kPlain;  // warn or plain
};

struct Headline {
  std::string label;
  std::string text;
  std::string detail;
  Look state = Look::kUnavailable;
  Glass glass;
  std::string short_text;  // left out when empty
  std::string site_text;   // left out when empty
  Cover cover;
  std::optional<std::vector<Figure>> figures;
};

// What the widget writer takes from a space; never sent to the main window.
struct WidgetSource {
  std::string supplier_color;                         // "#" and six hex digits, or ""
  std::string logo_path;                              // a valid local path, or ""
  std::string headline;                               // the widget headline as compact JSON, or ""
  std::optional<std::int64_t> session_expires_at_ms;  // absent when unknown
};

struct Space {
  std::string slug;
  std::string name;
  std::string organisation;
  double refresh_seconds = 10;
  Look freshness = Look::kUnavailable;
  SignIn sign_in;
  std::optional<AccessEnds> access_ends;
  std::optional<Headline> headline;
  std::vector<DashboardEntry> dashboards;
  std::string units;  // left out when empty
  std::string card;   // left out when empty
  std::string web_path;
  Widget widget;
  WidgetSource for_widget;
};

// Reads a space document; fails only with kErrNotDocument or kErrTooNew.
Result<Space> DecodeSpace(std::string_view body);

// The record as the main window receives it (for_widget is not sent).
std::string ToJson(const Space& space);
void Write(json::Writer& w, const Space& space);

// At most the first four figure entries, each cut to the members a figure has,
// as compact JSON; nothing when the list is not a list of objects.
std::optional<std::string> KeptFigures(json::Value figures);

}  // namespace tb::spaces::olddocs
