// The trend document ("tarnbrook.native.trend"): the history behind a panel, as
// timed series or as one bar a day.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "internal/spaces/olddocs/jsontree.h"

namespace tb::spaces::olddocs {

// What one trend may hold, whatever the portal sends.
inline constexpr std::size_t kMaxTrendSeries = 8;
inline constexpr std::size_t kMaxTrendPoints = 2000;
inline constexpr std::size_t kMaxTrendDays = 62;

struct TrendPoint {
  double t = 0;             // milliseconds since the Unix epoch
  std::optional<double> v;  // absent for a gap
};

struct TrendSeries {
  std::vector<TrendPoint> points;  // sorted by time
};

struct TrendDay {
  std::string date;  // YYYY-MM-DD
  double from_ms = 0;
  double to_ms = 0;
  std::optional<double> value;
  std::string text;  // "" when there is no value
  bool whole = true;
  std::string date_text;
};

struct TrendFigure {
  double value = 0;
  std::string text;
  std::string date;       // left out when empty
  std::string date_text;  // left out when empty
};

struct Trend {
  std::string range = "24h";
  std::string unit;
  double from_ms = 0;
  double to_ms = 0;
  std::vector<TrendSeries> series;
  std::string form = "line";
  std::string bars;  // left out when empty
  std::vector<TrendDay> days;
  std::optional<TrendFigure> average;
  std::optional<TrendFigure> highest;
};

// Reads a trend document; fails only with kErrNotDocument or kErrTooNew.
Result<Trend> DecodeTrend(std::string_view body);

std::string ToJson(const Trend& trend);
void Write(json::Writer& w, const Trend& trend);

}  // namespace tb::spaces::olddocs
