/*
 * Turns a dashboard document into a Dashboard and writes that back out as JSON with a fixed set of
 * panel members. DecodeDashboard checks the header, reads the document's own members and hands
 * each panel entry to DecodePanel, which picks the kind from the type word and from whether the
 * members that kind needs are usable. A bad detail costs the detail or the kind, not the document:
 * a panel that misses its needs stays kOther. One CellBudget runs through all panels, so matrix
 * panels draw on it in document order.
 */
#include "internal/spaces/olddocs/dashboard.h"

#include <algorithm>
#include <array>

namespace tb::spaces::olddocs {

namespace {

using json::Value;

// Word() indexes this by the enumerator's value, so the words must stay in the order of PanelKind.
constexpr std::array<std::string_view, 11> kKindWords = {"value",      "status", "tank",  "text",
                                                         "projection", "matrix", "trend", "gauge",
                                                         "table",      "clock",  "other"};

// The width for a pinned panel that names none. It goes by the decoded kind, not the type word: a
// "matrix" left without groups is kOther and gets 3, not 12.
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

// Checks length and characters only, not that the zone exists. "Etc/GMT+1" passes, while a space
// or a colon fails.
bool IsTimezone(std::string_view tz) {
  if (tz.empty() || tz.size() > 64) return false;
  for (char c : tz) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '+' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// The members a panel may have, taken in one pass over them.
enum PanelField {
  kId,
  kType,
  kState,
  kTitle,
  kUnit,
  kReading,
  kText,
  kTone,
  kCaption,
  kFill,
  kMode,
  kMin,
  kMax,
  kLow,
  kHigh,
  kAnswer,
  kUntilText,
  kDetail,
  kNote,
  kGlass,
  kStats,
  kUntil,
  kTrendPath,
  kNow,
  kRange,
  kForm,
  kBars,
  kBody,
  kKey,
  kPlacement,
  kPanelFields
};
// Must list the names in the order of PanelField, since f[kTitle] and the like look a member up by
// position. A name out of place would feed one member's value to another.
constexpr json::Names<kPanelFields> kPanelNames(
    {"id",        "type",   "state", "title", "unit",  "reading",  "text",      "tone",
     "caption",   "fill",   "mode",  "min",   "max",   "low",      "high",      "answer",
     "untilText", "detail", "note",  "glass", "stats", "until",    "trendPath", "now",
     "range",     "form",   "bars",  "body",  "key",   "placement"});
using PanelFields = json::Fields<kPanelFields>;

// Works in two passes: the first looks at the shape of every chip, and a single bad one gives up
// the whole legend; the second collects the chips. A null chip or one without text is merely
// skipped.
std::optional<Legend> LegendOf(Value key) {
  if (!key.IsObject()) return std::nullopt;
  // The local enums here and below hide the PanelField constants of the same name, so f[kTitle]
  // means position 0 of kNames, not the panel's title.
  enum { kTitle, kNote, kChips, kCount };
  static constexpr json::Names<kCount> kNames({"title", "note", "chips"});
  json::Fields f(key, kNames);
  if (!read::TextOk(f[kTitle]) || !read::TextOk(f[kNote])) return std::nullopt;
  Value chips = f[kChips];
  if (!chips.Nothing() && !chips.IsArray()) return std::nullopt;
  enum { kText, kTone, kChipCount };
  static constexpr json::Names<kChipCount> kChipNames({"text", "tone"});
  for (std::size_t i = 0; i < chips.Size(); ++i) {
    Value c = chips.At(i);
    if (c.Nothing()) continue;
    json::Fields cf(c, kChipNames);
    if (!c.IsObject() || !read::TextOk(cf[kText]) || !read::TextOk(cf[kTone])) {
      return std::nullopt;
    }
  }
  Legend l;
  l.title = read::TextOr(f[kTitle]);
  l.note = read::TextOr(f[kNote]);
  for (std::size_t i = 0; i < chips.Size(); ++i) {
    json::Fields cf(chips.At(i), kChipNames);
    if (!read::HasText(cf[kText])) continue;
    // Legend chips carry no state of their own, so they are marked live.
    l.chips.push_back(Chip{read::TextOr(cf[kText]), ToneOf(read::WordOf(cf[kTone])), Look::kLive});
  }
  return l;
}

// Unlike a legend, the list survives a bad entry, which is skipped alone. A missing list gives an
// empty vector, so a projection writes "stats" as [] and not null.
std::vector<Stat> StatsOf(Value list) {
  std::vector<Stat> stats;
  if (!list.IsArray()) return stats;
  enum { kTitle, kUnit, kReading, kCount };
  static constexpr json::Names<kCount> kNames({"title", "unit", "reading"});
  for (std::size_t i = 0; i < list.Size(); ++i) {
    Value e = list.At(i);
    json::Fields f(e, kNames);
    if (!e.IsObject() || !read::TextOk(f[kTitle]) || !read::TextOk(f[kUnit])) continue;
    auto r = ReadingOf(f[kReading]);
    // A reading member of the wrong shape spoils the entry, a missing one only fails the test
    // below.
    if (!f[kReading].Nothing() && !r.reading) continue;
    if (!read::HasText(f[kTitle]) || !r.reading) continue;
    stats.push_back(Stat{read::TextOr(f[kTitle]), read::TextOr(f[kUnit]), std::move(*r.reading)});
  }
  return stats;
}

// Needs a number above zero and a time that parses; with 0 left or an unreadable time there is no
// runway at all.
std::optional<Runway> RunwayOf(std::optional<double> number, Value until) {
  if (!number || *number <= 0 || !read::HasText(until)) return std::nullopt;
  // The view may point into this string, so it has to live until the time is parsed.
  std::string mended;
  auto ms = ParseTimeMs(read::TextView(until, mended));
  if (!ms) return std::nullopt;
  return Runway{*number, *ms};
}

// Starts from the defaults of Trace and replaces only what is usable, so an unknown range stays
// "24h". The range is copied into the trace before scratch is used again for the bars.
Trace TraceOf(const PanelFields& f) {
  Trace t;
  std::string scratch;
  if (std::string_view range = read::TextView(f[kRange], scratch); KnownRange(range)) {
    t.range = range;
  }
  std::string_view bars = read::TextView(f[kBars], scratch);
  // Both members must agree: form "bars" with an unknown bar kind stays a line with empty bars.
  if (read::WordOf(f[kForm]) == "bars" && IsBarKind(bars)) {
    t.form = "bars";
    t.bars = bars;
  }
  auto min = read::Number(f[kMin]);
  auto max = read::Number(f[kMax]);
  // A lone bound is kept, but a pair that spans nothing is dropped whole: min 10 with max 10
  // leaves both empty.
  if (!(min && max && *max <= *min)) {
    t.min = min;
    t.max = max;
  }
  return t;
}

// Places the reading and its limits on the scale as percentages. With min 20, max 120 and low 30,
// a reading of 45 gives fill 25 and low 10.
std::optional<Gauge> GaugeOf(const PanelFields& f, std::optional<double> number) {
  auto min = read::Number(f[kMin]);
  auto max = read::Number(f[kMax]);
  // A gauge needs both ends, and min below max keeps the span above zero for the divisions below.
  if (!min || !max || !(*min < *max)) return std::nullopt;
  double span = *max - *min;
  auto low = read::Number(f[kLow]);
  auto high = read::Number(f[kHigh]);
  Gauge g;
  if (low) g.low = ClampPercent((*low - *min) / span * 100);
  if (high) g.high = ClampPercent((*high - *min) / span * 100);
  if (number) {
    g.fill = ClampPercent((*number - *min) / span * 100);
    // Compares the raw numbers because clamping hides the difference: on a scale from 20, low 15
    // and reading 10 both land on 0 percent, yet the reading is outside. A reading exactly on a
    // limit is not.
    g.outside = (low && *low > *number) || (high && *high < *number);
  }
  return g;
}

// A whole "w" wins whatever the kind word says and is clamped, so 0 becomes 1 and 40 becomes 12.
// Without it "pinned" takes the kind's own width. Anything else, including a member of the wrong
// type, gets the full 12.
std::int64_t WidthOf(Value placement, PanelKind kind) {
  if (!placement.IsObject()) return 12;
  enum { kKind, kW, kCount };
  static constexpr json::Names<kCount> kNames({"kind", "w"});
  json::Fields f(placement, kNames);
  if (read::TextOk(f[kKind]) && read::WholeOk(f[kW])) {
    if (auto w = read::Whole(f[kW])) return std::clamp<std::int64_t>(*w, 1, 12);
    if (read::WordOf(f[kKind]) == "pinned") return PinnedWidth(kind);
  }
  return 12;
}

// Fills a new panel in place; false when the entry is not one.
bool DecodePanel(Value raw, CellBudget& budget, Panel& p) {
  if (!raw.IsObject()) return false;
  PanelFields f(raw, kPanelNames);
  // Only a missing id or type rejects the entry. Later failures leave the kind at kOther and still
  // return true, so the panel keeps its title, unit and state.
  if (!read::HasText(f[kId]) || !read::HasText(f[kType])) return false;
  p.id = read::TextOr(f[kId]);
  p.type = read::TextOr(f[kType]);
  p.state = LookOf(read::WordOf(f[kState]));
  p.title = read::TextOr(f[kTitle]);
  p.unit = read::TextOr(f[kUnit]);
  // The number is held apart from the reading, so the projection branch can still use it after
  // moving the reading away.
  auto [reading, number] = ReadingOf(f[kReading]);
  const std::string& type = p.type;
  bool titled = !p.title.empty();
  if (type == "value" && titled && reading) {
    p.kind = PanelKind::kValue;
    p.reading = std::move(reading);
  } else if (type == "status" && titled && reading) {
    p.kind = PanelKind::kStatus;
    // The chip takes over the reading's state and stays mute and textless unless that state shows
    // a value. The reading itself is not stored, so a status panel writes "reading" as null.
    Chip& chip = p.chip.emplace(Chip{"", Tone::kMute, reading->state});
    if (ShowsValue(reading->state)) {
      chip.text = read::TextOr(f[kText]);
      chip.tone = ToneOf(read::WordOf(f[kTone]));
    }
    p.caption = read::TextOr(f[kCaption]);
  } else if (type == "tank" && titled && reading) {
    p.kind = PanelKind::kTank;
    // A tank has a glass even without a usable fill; the level is set only when the state shows a
    // value.
    Glass& g = p.glass.emplace();
    if (auto fill = read::Number(f[kFill]); fill && ShowsValue(reading->state)) {
      g.level = ClampPercent(*fill);
    }
    Value mode = f[kMode];
    if (mode.IsObject()) {
      enum { kModeText, kModeState, kCount };
      static constexpr json::Names<kCount> kNames({"text", "state"});
      json::Fields m(mode, kNames);
      if (read::TextOk(m[kModeText]) && read::TextOk(m[kModeState]) &&
          read::HasText(m[kModeText])) {
        p.mode =
            Chip{read::TextOr(m[kModeText]), Tone::kPlain, LookOf(read::WordOf(m[kModeState]))};
      }
    }
    p.reading = std::move(reading);
  } else if (type == "gauge" && titled && reading) {
    if (auto gauge = GaugeOf(f, number)) {
      p.kind = PanelKind::kGauge;
      p.gauge = gauge;
      p.reading = std::move(reading);
    }
  } else if (type == "projection" && titled && reading && read::HasText(f[kAnswer])) {
    p.kind = PanelKind::kProjection;
    p.reading = std::move(reading);
    p.answer = read::TextOr(f[kAnswer]);
    p.until_text = read::TextOr(f[kUntilText]);
    p.detail = read::TextOr(f[kDetail]);
    p.note = read::TextOr(f[kNote]);
    Value glass = f[kGlass];
    std::optional<double> level;
    std::optional<std::int64_t> bolts;
    if (glass.IsObject()) {
      enum { kLevel, kBolts, kCount };
      static constexpr json::Names<kCount> kNames({"level", "bolts"});
      json::Fields g(glass, kNames);
      // The two are taken together: bolts of the wrong type discard a good level as well.
      if (read::NumberOk(g[kLevel]) && read::WholeOk(g[kBolts])) {
        level = read::Number(g[kLevel]);
        bolts = read::Whole(g[kBolts]);
      }
    }
    // Uses the panel's state, not the reading's, and runs even when no glass was sent.
    p.glass = GlassOf(level, bolts, p.state);
    p.stats = StatsOf(f[kStats]);
    p.runway = RunwayOf(number, f[kUntil]);
    p.has_trend = read::HasText(f[kTrendPath]);
  } else if (type == "trend" && titled) {
    p.kind = PanelKind::kTrend;
    auto now = ReadingOf(f[kNow]).reading;
    // A trend needs only its title, so a missing "now" becomes a default Reading rather than null.
    p.reading = now ? std::move(*now) : Reading{};
    p.trace = TraceOf(f);
    p.has_trend = read::HasText(f[kTrendPath]);
  } else if (type == "text" && read::HasText(f[kBody])) {
    p.kind = PanelKind::kText;
    p.body = read::TextOr(f[kBody]);
    p.legend = LegendOf(f[kKey]);
  } else if (type == "matrix") {
    // The groups are members of the panel itself, hence raw. If every group is dropped, as can
    // happen once the budget is spent, the panel stays kOther.
    auto groups = DecodeGroups(raw, budget);
    if (!groups.empty()) {
      p.kind = PanelKind::kMatrix;
      p.groups = std::move(groups);
      p.caption = read::TextOr(f[kCaption]);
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
  // Has to come after the branches, since a pinned width depends on the kind they settled.
  p.width = WidthOf(f[kPlacement], p.kind);
  return true;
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
  // Apart from the header, a missing id or title is the only thing that fails the document; the
  // members below fall back to their defaults.
  if (d.id.empty() || d.title.empty()) return Fail(kNotDocument);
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
      // Each panel is built in its final slot and taken out again at once if rejected, so the
      // order holds. The reserve above covers every entry, so the vector does not reallocate on
      // the way.
      if (!DecodePanel(panels.At(i), budget, d.panels.emplace_back())) d.panels.pop_back();
    }
  }
  return d;
}

// Writes the same keys in the same order for every kind, with null for an empty optional, so a
// reader can tell an unused part from an empty list.
void Write(json::Writer& w, const Panel& p) {
  w.BeginObject();
  w.Member("id", p.id);
  w.Member("kind", Word(p.kind));
  w.Member("type", p.type);
  w.Member("state", Word(p.state));
  w.Member("width", p.width);
  w.Member("title", p.title);
  w.Member("unit", p.unit);
  w.Key("reading");
  p.reading ? Write(w, *p.reading) : w.Null();
  w.Key("glass");
  p.glass ? Write(w, *p.glass) : w.Null();
  w.Key("mode");
  p.mode ? Write(w, *p.mode) : w.Null();
  w.Key("chip");
  p.chip ? Write(w, *p.chip) : w.Null();
  w.Member("caption", p.caption);
  w.Member("body", p.body);
  w.Key("legend");
  if (p.legend) {
    w.BeginObject();
    w.Member("title", p.legend->title);
    w.Key("chips");
    w.BeginArray();
    for (const auto& c : p.legend->chips) Write(w, c);
    w.EndArray();
    w.Member("note", p.legend->note);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Member("answer", p.answer);
  w.Member("untilText", p.until_text);
  w.Member("detail", p.detail);
  w.Member("note", p.note);
  w.Key("stats");
  if (p.stats) {
    w.BeginArray();
    for (const auto& s : *p.stats) {
      w.BeginObject();
      w.Member("title", s.title);
      w.Member("unit", s.unit);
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
    w.Member("value", p.runway->value);
    w.Member("emptyMs", p.runway->empty_ms);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Member("hasTrend", p.has_trend);
  w.Key("trace");
  if (p.trace) {
    w.BeginObject();
    w.Member("range", p.trace->range);
    w.Member("form", p.trace->form);
    w.Member("bars", p.trace->bars);
    w.Member("min", p.trace->min);
    w.Member("max", p.trace->max);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("gauge");
  if (p.gauge) {
    w.BeginObject();
    w.Member("fill", p.gauge->fill);
    w.Member("low", p.gauge->low);
    w.Member("high", p.gauge->high);
    w.Member("outside", p.gauge->outside);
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
  w.Member("id", d.id);
  w.Member("title", d.title);
  w.Member("refreshSeconds", d.refresh_seconds);
  w.Member("timezone", d.timezone);
  w.Member("site", Word(d.site));
  w.Member("hasDrawing", d.has_drawing);
  w.Key("panels");
  w.BeginArray();
  for (const auto& p : d.panels) Write(w, p);
  w.EndArray();
  if (!d.units.empty()) w.Member("units", d.units);
  w.Member("webPath", d.web_path);
  w.EndObject();
}

std::string ToJson(const Dashboard& dashboard) { return json::WriteText(dashboard); }

}  // namespace tb::spaces::olddocs
