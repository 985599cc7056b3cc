#include "internal/spaces/olddocs/dashboard.h"

#include <algorithm>
#include <array>

namespace tb::spaces::olddocs {

namespace {

using json::Value;

constexpr std::array<std::string_view, 11> kKindWords = {"value",      "status", "tank",  "text",
                                                         "projection", "matrix", "trend", "gauge",
                                                         "table",      "clock",  "other"};

std::int64_t PinnedWidth(PanelKind kind) {
  switch (kind) {
    case PanelKind::kTable:
      return 4;
    case PanelKind::kText:
    case PanelKind::kTrend:
      return 6;
    case PanelKind::kProjection:
    case PanelKind::kMatrix:
      return 12;
    default:
      return 3;
  }
}

bool IsTimezone(std::string_view tz) {
  if (tz.empty() || tz.size() > 64) return false;
  for (char c : tz) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '+' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::optional<Legend> LegendOf(Value panel) {
  Value key = panel.Get("key");
  if (!key.IsObject() || !read::TextOk(key.Get("title")) || !read::TextOk(key.Get("note"))) {
    return std::nullopt;
  }
  Value chips = key.Get("chips");
  if (!chips.Nothing() && !chips.IsArray()) return std::nullopt;
  for (std::size_t i = 0; i < chips.Size(); ++i) {
    Value c = chips.At(i);
    if (c.Nothing()) continue;
    if (!c.IsObject() || !read::TextOk(c.Get("text")) || !read::TextOk(c.Get("tone"))) {
      return std::nullopt;
    }
  }
  Legend l;
  l.title = read::TextOr(key, "title");
  l.note = read::TextOr(key, "note");
  for (std::size_t i = 0; i < chips.Size(); ++i) {
    Value c = chips.At(i);
    std::string text = read::TextOr(c, "text");
    if (text.empty()) continue;
    l.chips.push_back(Chip{std::move(text), ToneOf(read::WordOf(c, "tone")), Look::kLive});
  }
  return l;
}

std::vector<Stat> StatsOf(Value panel) {
  std::vector<Stat> stats;
  Value list = panel.Get("stats");
  if (!list.IsArray()) return stats;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    Value e = list.At(i);
    if (!e.IsObject() || !read::TextOk(e.Get("title")) || !read::TextOk(e.Get("unit"))) continue;
    Value reading = e.Get("reading");
    auto r = ReadingOf(e, "reading");
    // A reading member of the wrong shape spoils the entry, a missing one only fails the test
    // below.
    if (!reading.Nothing() && !r.reading) continue;
    std::string title = read::TextOr(e, "title");
    if (title.empty() || !r.reading) continue;
    stats.push_back(Stat{std::move(title), read::TextOr(e, "unit"), std::move(*r.reading)});
  }
  return stats;
}

std::optional<Runway> RunwayOf(std::optional<double> number, const std::string& until) {
  if (!number || *number <= 0 || until.empty()) return std::nullopt;
  auto ms = ParseTimeMs(until);
  if (!ms) return std::nullopt;
  return Runway{*number, *ms};
}

Trace TraceOf(Value panel) {
  Trace t;
  if (std::string range = read::TextOr(panel, "range"); KnownRange(range)) t.range = range;
  std::string bars = read::TextOr(panel, "bars");
  if (read::WordOf(panel, "form") == "bars" && IsBarKind(bars)) {
    t.form = "bars";
    t.bars = bars;
  }
  auto min = read::Number(panel.Get("min"));
  auto max = read::Number(panel.Get("max"));
  if (!(min && max && *max <= *min)) {
    t.min = min;
    t.max = max;
  }
  return t;
}

std::optional<Gauge> GaugeOf(Value panel, std::optional<double> number) {
  auto min = read::Number(panel.Get("min"));
  auto max = read::Number(panel.Get("max"));
  if (!min || !max || !(*min < *max)) return std::nullopt;
  double span = *max - *min;
  auto low = read::Number(panel.Get("low"));
  auto high = read::Number(panel.Get("high"));
  Gauge g;
  if (low) g.low = ClampPercent((*low - *min) / span * 100);
  if (high) g.high = ClampPercent((*high - *min) / span * 100);
  if (number) {
    g.fill = ClampPercent((*number - *min) / span * 100);
    g.outside = (low && *low > *number) || (high && *high < *number);
  }
  return g;
}

std::int64_t WidthOf(Value panel, PanelKind kind) {
  Value placement = panel.Get("placement");
  if (placement.IsObject() && read::TextOk(placement.Get("kind")) &&
      read::WholeOk(placement.Get("w"))) {
    if (auto w = read::Whole(placement.Get("w"))) return std::clamp<std::int64_t>(*w, 1, 12);
    if (read::WordOf(placement, "kind") == "pinned") return PinnedWidth(kind);
  }
  return 12;
}

std::optional<Panel> DecodePanel(Value raw, CellBudget& budget) {
  if (!raw.IsObject()) return std::nullopt;
  Panel p;
  p.id = read::TextOr(raw, "id");
  p.type = read::TextOr(raw, "type");
  if (p.id.empty() || p.type.empty()) return std::nullopt;
  p.state = LookOf(read::WordOf(raw, "state"));
  p.title = read::TextOr(raw, "title");
  p.unit = read::TextOr(raw, "unit");
  auto [reading, number] = ReadingOf(raw, "reading");
  const std::string& type = p.type;
  bool titled = !p.title.empty();
  if (type == "value" && titled && reading) {
    p.kind = PanelKind::kValue;
    p.reading = std::move(reading);
  } else if (type == "status" && titled && reading) {
    p.kind = PanelKind::kStatus;
    Chip chip{"", Tone::kMute, reading->state};
    if (ShowsValue(reading->state)) {
      chip.text = read::TextOr(raw, "text");
      chip.tone = ToneOf(read::WordOf(raw, "tone"));
    }
    p.chip = std::move(chip);
    p.caption = read::TextOr(raw, "caption");
  } else if (type == "tank" && titled && reading) {
    p.kind = PanelKind::kTank;
    Glass g;
    if (auto fill = read::Number(raw.Get("fill")); fill && ShowsValue(reading->state)) {
      g.level = ClampPercent(*fill);
    }
    p.glass = g;
    Value mode = raw.Get("mode");
    if (mode.IsObject() && read::TextOk(mode.Get("text")) && read::TextOk(mode.Get("state"))) {
      if (std::string text = read::TextOr(mode, "text"); !text.empty()) {
        p.mode = Chip{std::move(text), Tone::kPlain, LookOf(read::WordOf(mode, "state"))};
      }
    }
    p.reading = std::move(reading);
  } else if (type == "gauge" && titled && reading) {
    if (auto gauge = GaugeOf(raw, number)) {
      p.kind = PanelKind::kGauge;
      p.gauge = gauge;
      p.reading = std::move(reading);
    }
  } else if (type == "projection" && titled && reading && !read::TextOr(raw, "answer").empty()) {
    p.kind = PanelKind::kProjection;
    p.reading = std::move(reading);
    p.answer = read::TextOr(raw, "answer");
    p.until_text = read::TextOr(raw, "untilText");
    p.detail = read::TextOr(raw, "detail");
    p.note = read::TextOr(raw, "note");
    Value glass = raw.Get("glass");
    if (glass.IsObject() && read::NumberOk(glass.Get("level")) &&
        read::WholeOk(glass.Get("bolts"))) {
      p.glass = GlassOf(read::Number(glass.Get("level")), read::Whole(glass.Get("bolts")), p.state);
    } else {
      p.glass = GlassOf(std::nullopt, std::nullopt, p.state);
    }
    p.stats = StatsOf(raw);
    p.runway = RunwayOf(number, read::TextOr(raw, "until"));
    p.has_trend = !read::TextOr(raw, "trendPath").empty();
  } else if (type == "trend" && titled) {
    p.kind = PanelKind::kTrend;
    auto now = ReadingOf(raw, "now").reading;
    p.reading = now ? std::move(*now) : Reading{};
    p.trace = TraceOf(raw);
    p.has_trend = !read::TextOr(raw, "trendPath").empty();
  } else if (type == "text" && !read::TextOr(raw, "body").empty()) {
    p.kind = PanelKind::kText;
    p.body = read::TextOr(raw, "body");
    p.legend = LegendOf(raw);
  } else if (type == "matrix") {
    auto groups = DecodeGroups(raw, budget);
    if (!groups.empty()) {
      p.kind = PanelKind::kMatrix;
      p.groups = std::move(groups);
      p.caption = read::TextOr(raw, "caption");
    }
  } else if (type == "table") {
    auto items = DecodeTableRows(raw);
    if (!items.empty()) {
      p.kind = PanelKind::kTable;
      p.items = std::move(items);
    }
  } else if (type == "clock") {
    p.kind = PanelKind::kClock;
  }
  p.width = WidthOf(raw, p.kind);
  return p;
}

void WriteText(json::Writer& w, std::string_view key, const std::string& value) {
  w.Key(key);
  w.String(value);
}

}  // namespace

std::string_view Word(PanelKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

bool IsBarKind(std::string_view word) {
  return word == "last" || word == "sum" || word == "average" || word == "max";
}

Result<Dashboard> DecodeDashboard(std::string_view body) {
  auto tree = CheckHeader(body, "tarnbrook.native.dashboard");
  if (!tree) return Fail(tree.error());
  Value m = tree->Root();
  Dashboard d;
  d.id = read::TextOr(m, "id");
  d.title = read::TextOr(m, "title");
  if (d.id.empty() || d.title.empty()) return Fail(ErrNotDocument);
  if (std::string path = read::TextOr(m, "webPath"); ValidPath(path)) d.web_path = path;
  d.refresh_seconds = RefreshInterval(m);
  if (std::string tz = read::TextOr(m, "timezone"); IsTimezone(tz)) d.timezone = tz;
  if (Value site = m.Get("site"); site.IsObject() && read::TextOk(site.Get("state"))) {
    d.site = LookOf(read::WordOf(site, "state"));
  }
  d.units = AppliedUnits(m);
  d.has_drawing = m.Get("drawing").IsObject();
  Value panels = m.Get("panels");
  if (panels.IsArray()) {
    CellBudget budget;
    d.panels.reserve(panels.Size());
    for (std::size_t i = 0; i < panels.Size(); ++i) {
      if (auto p = DecodePanel(panels.At(i), budget)) d.panels.push_back(std::move(*p));
    }
  }
  return d;
}

void Write(json::Writer& w, const Panel& p) {
  w.BeginObject();
  WriteText(w, "id", p.id);
  w.Key("kind");
  w.String(Word(p.kind));
  WriteText(w, "type", p.type);
  w.Key("state");
  w.String(Word(p.state));
  w.Key("width");
  w.Int(p.width);
  WriteText(w, "title", p.title);
  WriteText(w, "unit", p.unit);
  w.Key("reading");
  p.reading ? Write(w, *p.reading) : w.Null();
  w.Key("glass");
  p.glass ? Write(w, *p.glass) : w.Null();
  w.Key("mode");
  p.mode ? Write(w, *p.mode) : w.Null();
  w.Key("chip");
  p.chip ? Write(w, *p.chip) : w.Null();
  WriteText(w, "caption", p.caption);
  WriteText(w, "body", p.body);
  w.Key("legend");
  if (p.legend) {
    w.BeginObject();
    WriteText(w, "title", p.legend->title);
    w.Key("chips");
    w.BeginArray();
    for (const auto& c : p.legend->chips) Write(w, c);
    w.EndArray();
    WriteText(w, "note", p.legend->note);
    w.EndObject();
  } else {
    w.Null();
  }
  WriteText(w, "answer", p.answer);
  WriteText(w, "untilText", p.until_text);
  WriteText(w, "detail", p.detail);
  WriteText(w, "note", p.note);
  w.Key("stats");
  if (p.stats) {
    w.BeginArray();
    for (const auto& s : *p.stats) {
      w.BeginObject();
      WriteText(w, "title", s.title);
      WriteText(w, "unit", s.unit);
      w.Key("reading");
      Write(w, s.reading);
      w.EndObject();
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("runway");
  if (p.runway) {
    w.BeginObject();
    w.Key("value");
    w.Number(p.runway->value);
    w.Key("emptyMs");
    w.Int(p.runway->empty_ms);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("hasTrend");
  w.Bool(p.has_trend);
  w.Key("trace");
  if (p.trace) {
    w.BeginObject();
    WriteText(w, "range", p.trace->range);
    WriteText(w, "form", p.trace->form);
    WriteText(w, "bars", p.trace->bars);
    w.Key("min");
    w.Optional(p.trace->min);
    w.Key("max");
    w.Optional(p.trace->max);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("gauge");
  if (p.gauge) {
    w.BeginObject();
    w.Key("fill");
    w.Optional(p.gauge->fill);
    w.Key("low");
    w.Optional(p.gauge->low);
    w.Key("high");
    w.Optional(p.gauge->high);
    w.Key("outside");
    w.Bool(p.gauge->outside);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("groups");
  if (p.groups) {
    w.BeginArray();
    for (const auto& g : *p.groups) Write(w, g);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("items");
  if (p.items) {
    w.BeginArray();
    for (const auto& i : *p.items) Write(w, i);
    w.EndArray();
  } else {
    w.Null();
  }
  w.EndObject();
}

void Write(json::Writer& w, const Dashboard& d) {
  w.BeginObject();
  WriteText(w, "id", d.id);
  WriteText(w, "title", d.title);
  w.Key("refreshSeconds");
  w.Number(d.refresh_seconds);
  WriteText(w, "timezone", d.timezone);
  w.Key("site");
  w.String(Word(d.site));
  w.Key("hasDrawing");
  w.Bool(d.has_drawing);
  w.Key("panels");
  w.BeginArray();
  for (const auto& p : d.panels) Write(w, p);
  w.EndArray();
  if (!d.units.empty()) WriteText(w, "units", d.units);
  WriteText(w, "webPath", d.web_path);
  w.EndObject();
}

std::string ToJson(const Dashboard& dashboard) {
  json::Writer w;
  Write(w, dashboard);
  return w.Take();
}

}  // namespace tb::spaces
