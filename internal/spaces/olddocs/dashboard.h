// The dashboard document ("tarnbrook.native.dashboard") and its panels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "internal/spaces/olddocs/matrix.h"
#include "internal/spaces/olddocs/reading.h"

namespace tb::spaces::olddocs {

// The values index the word table behind Word(), so a new kind needs its word at the same position
// there.
enum class PanelKind {
  kValue,
  kStatus,
  kTank,
  kText,
  kProjection,
  kMatrix,
  kTrend,
  kGauge,
  kTable,
  kClock,
  kOther
};
std::string_view Word(PanelKind kind);

struct Legend {
  std::string title;
  std::vector<Chip> chips;
  std::string note;
};

struct Stat {
  std::string title;
  std::string unit;
  Reading reading;
};

// Exists only with a value above zero and an end time that could be parsed.
struct Runway {
  double value = 0;
  std::int64_t empty_ms = 0;
};

// The defaults stand when the document sends an unknown range or form. If both bounds are set, max
// is above min.
struct Trace {
  std::string range = "24h";
  std::string form = "line";
  std::string bars;  // "" for a line
  std::optional<double> min;
  std::optional<double> max;
};

// The three positions are percentages of the scale. A limit that was not sent stays empty.
struct Gauge {
  std::optional<double> fill;
  std::optional<double> low;
  std::optional<double> high;
  // Judged on the raw numbers, and false when there is no reading to compare.
  bool outside = false;
};

// A panel; every field is sent, empty where the kind does not use it.
struct Panel {
  std::string id;
  PanelKind kind = PanelKind::kOther;
  // The type word as sent. It is kept even when kind is kOther, so it can name a kind the panel
  // failed to qualify for.
  std::string type;
  Look state = Look::kUnavailable;
  // From 1 to 12, where 12 is also the fallback.
  std::int64_t width = 12;
  std::string title;
  std::string unit;
  std::optional<Reading> reading;
  std::optional<Glass> glass;
  std::optional<Chip> mode;
  std::optional<Chip> chip;
  std::string caption;
  std::string body;
  std::optional<Legend> legend;
  std::string answer;
  std::string until_text;
  std::string detail;
  std::string note;
  std::optional<std::vector<Stat>> stats;
  std::optional<Runway> runway;
  // Says only that a trend path was sent; the path itself is not kept.
  bool has_trend = false;
  std::optional<Trace> trace;
  std::optional<Gauge> gauge;
  std::optional<std::vector<Group>> groups;
  std::optional<std::vector<Item>> items;
};

struct Dashboard {
  std::string id;
  std::string title;
  double refresh_seconds = 10;
  std::string timezone;
  Look site = Look::kUnavailable;
  bool has_drawing = false;
  std::vector<Panel> panels;
  std::string units;  // left out when empty
  std::string web_path;
};

// Reads a dashboard document; fails only with kErrNotDocument or kErrTooNew.
Result<Dashboard> DecodeDashboard(std::string_view body);

std::string ToJson(const Dashboard& dashboard);
void Write(json::Writer& w, const Dashboard& dashboard);
void Write(json::Writer& w, const Panel& panel);

// "last", "sum", "average", "max".
bool IsBarKind(std::string_view word);

}  // namespace tb::spaces::olddocs
