/*
 * Turns the text of a trend document into a Trend and writes that out again as JSON. DecodeTrend
 * fails only on the header; after that, unreadable days, series and points are skipped one at a
 * time. Daily bars are taken only if at least one day is usable, and the series are read either
 * way. Days and points are sorted by time, and the overall span comes from the bounds the series
 * state or, failing those, from the points.
 */
#include "internal/spaces/olddocs/trend.h"

#include <algorithm>

#include "internal/spaces/olddocs/dashboard.h"
#include "internal/spaces/olddocs/reading.h"

namespace tb::spaces::olddocs {

namespace {

using json::Value;

// Tests the shape only, so "2024-13-45" passes. The fixed width matters: it makes text order the
// same as date order, which the sort in DaysOf relies on.
bool IsDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The limit counts usable days in document order and applies before sorting, so days past it are
// dropped whatever their date.
std::vector<TrendDay> DaysOf(Value members) {
  std::vector<TrendDay> days;
  Value list = members.Get("days");
  if (!list.IsArray()) return days;
  for (std::size_t i = 0; i < list.Size() && days.size() < kMaxTrendDays; ++i) {
    Value e = list.At(i);
    if (!e.IsObject()) continue;
    bool reads = read::TextOk(e.Get("date")) && read::NumberOk(e.Get("fromMs")) &&
                 read::NumberOk(e.Get("toMs")) && read::NumberOk(e.Get("value")) &&
                 read::TextOk(e.Get("text")) && read::BoolOk(e.Get("whole")) &&
                 read::TextOk(e.Get("dateText"));
    if (!reads) continue;
    std::string date = read::TextOr(e, "date");
    auto from = read::Number(e.Get("fromMs"));
    auto to = read::Number(e.Get("toMs"));
    // A day has to cover some time: equal or reversed bounds drop it.
    if (!IsDate(date) || !from || !to || !(*from < *to)) continue;
    TrendDay d;
    d.date = std::move(date);
    d.from_ms = *from;
    d.to_ms = *to;
    d.whole = read::Bool(e.Get("whole")).value_or(true);
    d.date_text = Sentence(read::TextOr(e, "dateText"));
    // The assignment inside the condition is intended. A day without a value is kept as a gap,
    // with its text left empty.
    if ((d.value = read::Number(e.Get("value")))) d.text = Sentence(read::TextOr(e, "text"));
    days.push_back(std::move(d));
  }
  // Stable, so days with the same date keep their document order.
  std::stable_sort(days.begin(), days.end(),
                   [](const TrendDay& a, const TrendDay& b) { return a.date < b.date; });
  return days;
}

// The number is required and the date optional: a date of the wrong shape is dropped together with
// its wording, and the figure stays.
std::optional<TrendFigure> FigureOf(Value members, std::string_view name) {
  Value e = members.Get(name);
  if (!e.IsObject()) return std::nullopt;
  for (auto t : {"text", "date", "dateText"}) {
    if (!read::TextOk(e.Get(t))) return std::nullopt;
  }
  auto value = read::Number(e.Get("value"));
  if (!value) return std::nullopt;
  TrendFigure f;
  f.value = *value;
  f.text = Sentence(read::TextOr(e, "text"));
  if (std::string date = read::TextOr(e, "date"); IsDate(date)) {
    f.date = std::move(date);
    f.date_text = Sentence(read::TextOr(e, "dateText"));
  }
  return f;
}

// A series object: "points" a list of lists of numbers and nulls, the bounds numbers.
bool ReadsAsSeries(Value e) {
  if (!e.IsObject() || !read::NumberOk(e.Get("fromMs")) || !read::NumberOk(e.Get("toMs"))) {
    return false;
  }
  Value points = e.Get("points");
  // A series may come without points; it is kept, and its bounds still count towards the span.
  if (points.Nothing()) return true;
  if (!points.IsArray()) return false;
  for (std::size_t i = 0; i < points.Size(); ++i) {
    if (!read::NumbersOk(points.At(i))) return false;
  }
  return true;
}

}  // namespace

Result<Trend> DecodeTrend(std::string_view body) {
  auto tree = CheckHeader(body, "tarnbrook.native.trend");
  if (!tree) return Fail(tree.error());
  Value m = tree->Root();
  Trend t;
  t.unit = read::TextOr(m, "unit");
  // An unknown range leaves the default in place.
  if (std::string range = read::TextOr(m, "range"); KnownRange(range)) t.range = range;

  std::string bars = read::TextOr(m, "bars");
  // Form and bar kind must both fit; otherwise form, bars, days, average and highest all keep
  // their defaults.
  if (read::WordOf(m, "form") == "bars" && IsBarKind(bars)) {
    auto days = DaysOf(m);
    if (!days.empty()) {
      t.form = "bars";
      t.bars = bars;
      t.days = std::move(days);
      t.average = FigureOf(m, "average");
      t.highest = FigureOf(m, "highest");
    }
  }

  std::optional<double> from, to;
  Value list = m.Get("series");
  for (std::size_t i = 0; list.IsArray() && i < list.Size() && t.series.size() < kMaxTrendSeries;
       ++i) {
    Value e = list.At(i);
    if (!ReadsAsSeries(e)) continue;
    TrendSeries s;
    Value points = e.Get("points");
    for (std::size_t k = 0; k < points.Size() && s.points.size() < kMaxTrendPoints; ++k) {
      Value p = points.At(k);
      // A point is a pair of time and value. [1000, null] is kept as a gap, while [null, 5] is
      // skipped; the number test is also what makes dereferencing the time below valid.
      if (p.Size() != 2 || !p.At(0).IsNumber()) continue;
      s.points.push_back(TrendPoint{*read::Number(p.At(0)), read::Number(p.At(1))});
    }
    std::stable_sort(s.points.begin(), s.points.end(),
                     [](const TrendPoint& a, const TrendPoint& b) { return a.t < b.t; });
    t.series.push_back(std::move(s));
    // Widens the span over all kept series: bounds of 100 to 200 and 150 to 300 give 100 to 300.
    if (auto f = read::Number(e.Get("fromMs"))) from = from ? std::min(*from, *f) : *f;
    if (auto x = read::Number(e.Get("toMs"))) to = to ? std::max(*to, *x) : *x;
  }
  if (from && to && *to > *from) {
    t.from_ms = *from;
    t.to_ms = *to;
  } else {
    // Marks whether a point has been seen, so the first one sets both ends and the defaults do not
    // enter the minimum or maximum. With no points the defaults remain.
    bool any = false;
    for (const auto& s : t.series) {
      for (const auto& p : s.points) {
        t.from_ms = any ? std::min(t.from_ms, p.t) : p.t;
        t.to_ms = any ? std::max(t.to_ms, p.t) : p.t;
        any = true;
      }
    }
  }
  return t;
}

namespace {

void Write(json::Writer& w, const TrendFigure& f) {
  w.BeginObject();
  w.Member("value", f.value);
  w.Member("text", f.text);
  if (!f.date.empty()) {
    w.Member("date", f.date);
  }
  if (!f.date_text.empty()) {
    w.Member("dateText", f.date_text);
  }
  w.EndObject();
}

}  // namespace

// Days are written as a list even when empty, and a missing average or highest as null; the bar
// kind is left out unless bars were decoded.
void Write(json::Writer& w, const Trend& t) {
  w.BeginObject();
  w.Member("range", t.range);
  w.Member("unit", t.unit);
  w.Member("fromMs", t.from_ms);
  w.Member("toMs", t.to_ms);
  w.Key("series");
  w.BeginArray();
  for (const auto& s : t.series) {
    w.BeginObject();
    w.Key("points");
    w.BeginArray();
    for (const auto& p : s.points) {
      w.BeginObject();
      w.Member("t", p.t);
      w.Member("v", p.v);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Member("form", t.form);
  if (!t.bars.empty()) {
    w.Member("bars", t.bars);
  }
  w.Key("days");
  w.BeginArray();
  for (const auto& d : t.days) {
    w.BeginObject();
    w.Member("date", d.date);
    w.Member("fromMs", d.from_ms);
    w.Member("toMs", d.to_ms);
    w.Member("value", d.value);
    w.Member("text", d.text);
    w.Member("whole", d.whole);
    w.Member("dateText", d.date_text);
    w.EndObject();
  }
  w.EndArray();
  w.Key("average");
  t.average ? Write(w, *t.average) : w.Null();
  w.Key("highest");
  t.highest ? Write(w, *t.highest) : w.Null();
  w.EndObject();
}

std::string ToJson(const Trend& trend) {
  return json::WriteText(trend);
}

}  // namespace tb::spaces::olddocs
