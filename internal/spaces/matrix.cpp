#include "internal/spaces/matrix.h"

#include <algorithm>
#include <array>

namespace tb::spaces {

namespace {

constexpr std::array<std::string_view, 4> kShowWords = {"number", "bar", "state", "volume"};

using json::Value;

// A cell or item entry: every member that is there has its type.
bool ReadsAsCell(Value e) {
  if (!e.IsObject()) return false;
  for (auto name : {"label", "unit", "text", "tone", "state", "siteText"}) {
    if (!read::TextOk(e.Get(name))) return false;
  }
  return read::NumberOk(e.Get("ageSeconds")) && read::NumberOk(e.Get("fill"));
}

Cell CellOf(Value e, Show show) {
  Cell c;
  c.state = LookOf(read::WordOf(e, "state"));
  c.age_seconds = read::Number(e.Get("ageSeconds"));
  c.tone = show == Show::kState ? Tone::kMute : Tone::kPlain;
  if (!ShowsValue(c.state)) return c;
  c.text = read::TextOr(e, "text");
  if (show != Show::kState && !c.text.empty()) {
    c.site_text = SiteText(read::Text(e.Get("siteText")), c.text);
  }
  switch (show) {
    case Show::kState:
      c.tone = ToneOf(read::WordOf(e, "tone"));
      break;
    case Show::kBar:
    case Show::kVolume:
      if (auto fill = read::Number(e.Get("fill"))) c.fill = ClampPercent(*fill);
      break;
    case Show::kNumber:
      break;
  }
  return c;
}

template <class Chooser>
std::vector<Item> DecodeItems(Value entries, Chooser choose) {
  std::vector<Item> items;
  if (!entries.IsArray()) return items;
  for (std::size_t i = 0; i < entries.Size(); ++i) {
    Value e = entries.At(i);
    if (!ReadsAsCell(e)) continue;
    std::string label = read::TextOr(e, "label");
    if (label.empty()) continue;
    Item item;
    item.label = std::move(label);
    item.unit = read::TextOr(e, "unit");
    item.show = choose(e);
    item.cell = CellOf(e, item.show);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<Column> DecodeColumns(Value entries) {
  std::vector<Column> columns;
  if (!entries.IsArray()) return columns;
  // Every entry makes a column, readable or not, so later cells stay aligned.
  std::size_t n = std::min(entries.Size(), kMaxColumns);
  for (std::size_t i = 0; i < n; ++i) {
    Value e = entries.At(i);
    Column c;
    c.title = read::TextOr(e, "title");
    c.show = ShowOf(read::WordOf(e, "show"));
    c.unit = read::TextOr(e, "unit");
    columns.push_back(std::move(c));
  }
  return columns;
}

bool ReadsAsRow(Value e) {
  if (!e.IsObject()) return false;
  Value mode = e.Get("mode");
  if (!read::ObjectOk(mode)) return false;
  if (mode.IsObject()) {
    for (auto name : {"text", "tone", "state"}) {
      if (!read::TextOk(mode.Get(name))) return false;
    }
  }
  Value cells = e.Get("cells");
  return read::TextOk(e.Get("label")) && read::BoolOk(e.Get("inUse")) &&
         read::NumberOk(e.Get("fill")) && (cells.Nothing() || cells.IsArray());
}

std::vector<Row> DecodeRows(Value entries, const std::vector<Column>& columns, bool tank,
                            CellBudget& budget) {
  std::vector<Row> rows;
  if (!entries.IsArray()) return rows;
  for (std::size_t i = 0; i < entries.Size() && rows.size() < kMaxRows; ++i) {
    Value e = entries.At(i);
    if (!ReadsAsRow(e)) continue;
    std::string label = read::TextOr(e, "label");
    if (label.empty()) continue;
    if (budget.left < columns.size()) break;
    budget.left -= columns.size();
    Row row;
    row.label = std::move(label);
    row.in_use = read::Bool(e.Get("inUse")).value_or(false);
    Value mode = e.Get("mode");
    if (std::string text = read::TextOr(mode, "text"); !text.empty()) {
      row.mode = Chip{std::move(text), ToneOf(read::WordOf(mode, "tone")),
                      LookOf(read::WordOf(mode, "state"))};
    }
    Value cells = e.Get("cells");
    Look volume = Look::kLive;
    row.cells.reserve(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      Value raw = k < cells.Size() ? cells.At(k) : Value();
      if (raw.Nothing() || !ReadsAsCell(raw)) {
        row.cells.emplace_back();
        continue;
      }
      row.cells.emplace_back(CellOf(raw, columns[k].show));
      if (columns[k].show == Show::kVolume) volume = row.cells.back()->state;
    }
    if (tank) {
      Glass g;
      auto fill = read::Number(e.Get("fill"));
      if (fill && ShowsValue(volume)) g.level = ClampPercent(*fill);
      row.glass = g;
      row.quiet = volume != Look::kLive;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool ReadsAsGroup(Value e) {
  if (!e.IsObject()) return false;
  for (auto name : {"kind", "label", "title", "icon", "show"}) {
    if (!read::TextOk(e.Get(name))) return false;
  }
  for (auto name : {"columns", "rows", "items"}) {
    Value v = e.Get(name);
    if (!v.Nothing() && !v.IsArray()) return false;
  }
  return read::NumberOk(e.Get("width"));
}

}  // namespace

std::string_view Word(Show show) { return kShowWords[static_cast<std::size_t>(show)]; }

Show ShowOf(std::string_view word) {
  if (word == "bar") return Show::kBar;
  if (word == "state") return Show::kState;
  if (word == "volume") return Show::kVolume;
  return Show::kNumber;
}

std::vector<Group> DecodeGroups(Value panel, CellBudget& budget) {
  std::vector<Group> groups;
  Value entries = panel.Get("groups");
  if (!entries.IsArray()) return groups;
  for (std::size_t i = 0; i < entries.Size(); ++i) {
    Value e = entries.At(i);
    if (!ReadsAsGroup(e)) continue;
    Group g;
    if (auto width = read::Number(e.Get("width"))) g.weight = std::clamp(*width, 0.25, 4.0);
    std::string kind = read::TextOr(e, "kind");
    if (kind == "list") {
      g.kind = GroupKind::kList;
      g.title = read::TextOr(e, "title");
      Show show = ShowOf(read::WordOf(e, "show"));
      g.items = DecodeItems(e.Get("items"), [show](Value) { return show; });
      if (g.items.empty()) continue;
    } else if (kind == "table") {
      g.kind = GroupKind::kTable;
      g.title = read::TextOr(e, "label");
      g.columns = DecodeColumns(e.Get("columns"));
      if (g.columns.empty()) continue;
      g.rows = DecodeRows(e.Get("rows"), g.columns, read::WordOf(e, "icon") == "tank", budget);
      if (g.rows.empty()) continue;
    } else {
      continue;
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

std::vector<Item> DecodeTableRows(Value panel) {
  return DecodeItems(panel.Get("rows"), [](Value e) {
    return e.Get("tone").IsString() ? Show::kState : Show::kNumber;
  });
}

void Write(json::Writer& w, const Chip& c) {
  w.BeginObject();
  w.Key("text");
  w.String(c.text);
  w.Key("tone");
  w.String(Word(c.tone));
  w.Key("state");
  w.String(Word(c.state));
  w.EndObject();
}

void Write(json::Writer& w, const Cell& c) {
  w.BeginObject();
  w.Key("text");
  w.String(c.text);
  w.Key("state");
  w.String(Word(c.state));
  w.Key("ageSeconds");
  w.Optional(c.age_seconds);
  w.Key("tone");
  w.String(Word(c.tone));
  w.Key("fill");
  w.Optional(c.fill);
  if (!c.site_text.empty()) {
    w.Key("siteText");
    w.String(c.site_text);
  }
  w.EndObject();
}

void Write(json::Writer& w, const Item& i) {
  w.BeginObject();
  w.Key("label");
  w.String(i.label);
  w.Key("unit");
  w.String(i.unit);
  w.Key("show");
  w.String(Word(i.show));
  w.Key("cell");
  Write(w, i.cell);
  w.EndObject();
}

void Write(json::Writer& w, const Group& g) {
  w.BeginObject();
  w.Key("kind");
  w.String(g.kind == GroupKind::kList ? "list" : "table");
  w.Key("title");
  w.String(g.title);
  w.Key("weight");
  w.Number(g.weight);
  w.Key("columns");
  w.BeginArray();
  for (const auto& c : g.columns) {
    w.BeginObject();
    w.Key("title");
    w.String(c.title);
    w.Key("show");
    w.String(Word(c.show));
    w.Key("unit");
    w.String(c.unit);
    w.EndObject();
  }
  w.EndArray();
  w.Key("rows");
  w.BeginArray();
  for (const auto& r : g.rows) {
    w.BeginObject();
    w.Key("label");
    w.String(r.label);
    w.Key("mode");
    r.mode ? Write(w, *r.mode) : w.Null();
    w.Key("inUse");
    w.Bool(r.in_use);
    w.Key("glass");
    r.glass ? Write(w, *r.glass) : w.Null();
    w.Key("quiet");
    w.Bool(r.quiet);
    w.Key("cells");
    w.BeginArray();
    for (const auto& c : r.cells) c ? Write(w, *c) : w.Null();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("items");
  w.BeginArray();
  for (const auto& i : g.items) Write(w, i);
  w.EndArray();
  w.EndObject();
}

}  // namespace tb::spaces
