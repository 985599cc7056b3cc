/*
 * Decodes the groups and rows of a portal panel into typed values and writes those values back out
 * as compact JSON. Reading is lenient entry by entry: an entry is first checked as a whole for the
 * types of its members, and one that does not pass is skipped or left as an empty cell, so it does
 * not spoil its neighbours. Lists and tables share one cell decoder, which lets the column's or
 * list's Show decide which members count. One CellBudget runs through all tables of a panel in
 * document order, so earlier tables leave less for later ones.
 */
#include "internal/spaces/olddocs/matrix.h"

#include <algorithm>
#include <array>

namespace tb::spaces::olddocs {

namespace {

// Word indexes this by the numeric value of Show, so the order must follow the enumerators. ShowOf
// reads the same words back.
constexpr std::array<std::string_view, 4> kShowWords = {"number", "bar", "state", "volume"};

using json::Value;

// The members of a cell or item entry, each looked up once.
struct RawCell {
  // These are views into the parsed tree, so the Tree must outlive them.
  Value label, unit, text, tone, state, site_text, age, fill;
};

// A cell or item entry: every member that is there has its type.
std::optional<RawCell> ReadCell(Value e) {
  if (!e.IsObject()) return std::nullopt;
  RawCell r{e.Get("label"), e.Get("unit"),     e.Get("text"),       e.Get("tone"),
            e.Get("state"), e.Get("siteText"), e.Get("ageSeconds"), e.Get("fill")};
  // One member of the wrong type refuses the whole entry: an item is then dropped, while a table
  // cell stays in place as an empty one.
  for (Value v : {r.label, r.unit, r.text, r.tone, r.state, r.site_text}) {
    if (!read::TextOk(v)) return std::nullopt;
  }
  if (!read::NumberOk(r.age) || !read::NumberOk(r.fill)) return std::nullopt;
  return r;
}

// Raw reads through the node pointer, so the type check also keeps a missing member from being
// dereferenced.
std::string_view WordIn(Value v) { return v.IsString() ? v.Raw() : std::string_view(); }

// Builds a cell from checked members. The look is settled first because it decides whether the
// text and fill are taken at all; the age is kept either way.
Cell CellOf(const RawCell& r, Show show) {
  Cell c;
  c.state = LookOf(WordIn(r.state));
  c.age_seconds = read::Number(r.age);
  // A state cell starts mute and keeps that when its look hides the value. For other shows the
  // entry's own tone is ignored.
  c.tone = show == Show::kState ? Tone::kMute : Tone::kPlain;
  if (!ShowsValue(c.state)) return c;
  c.text = read::Text(r.text).value_or("");
  if (show != Show::kState && !c.text.empty()) {
    c.site_text = SiteText(read::Text(r.site_text), c.text);
  }
  switch (show) {
    case Show::kState:
      c.tone = ToneOf(WordIn(r.tone));
      break;
    case Show::kBar:
    case Show::kVolume:
      if (auto fill = read::Number(r.fill)) c.fill = ClampPercent(*fill);
      break;
    case Show::kNumber:
      break;
  }
  return c;
}

// `choose` picks the Show from the checked entry: DecodeGroups gives one answer for the whole
// list, DecodeTableRows decides per entry.
template <class Chooser>
std::vector<Item> DecodeItems(Value entries, Chooser choose) {
  std::vector<Item> items;
  if (!entries.IsArray()) return items;
  for (std::size_t i = 0; i < entries.Size(); ++i) {
    auto raw = ReadCell(entries.At(i));
    if (!raw) continue;
    std::string label = read::Text(raw->label).value_or("");
    if (label.empty()) continue;
    Item item;
    item.label = std::move(label);
    item.unit = read::Text(raw->unit).value_or("");
    item.show = choose(*raw);
    item.cell = CellOf(*raw, item.show);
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

// The members of a row entry, each looked up once.
struct RawRow {
  Value label, mode, in_use, fill, cells;
};

std::optional<RawRow> ReadRow(Value e) {
  if (!e.IsObject()) return std::nullopt;
  RawRow r{e.Get("label"), e.Get("mode"), e.Get("inUse"), e.Get("fill"), e.Get("cells")};
  // A mode that is there must be an object with well-typed texts, otherwise the whole row goes,
  // not just its chip.
  if (!read::ObjectOk(r.mode)) return std::nullopt;
  if (r.mode.IsObject()) {
    for (auto name : {"text", "tone", "state"}) {
      if (!read::TextOk(r.mode.Get(name))) return std::nullopt;
    }
  }
  if (!read::TextOk(r.label) || !read::BoolOk(r.in_use) || !read::NumberOk(r.fill) ||
      !(r.cells.Nothing() || r.cells.IsArray())) {
    return std::nullopt;
  }
  return r;
}

std::vector<Row> DecodeRows(Value entries, const std::vector<Column>& columns, bool tank,
                            CellBudget& budget) {
  std::vector<Row> rows;
  if (!entries.IsArray()) return rows;
  // The limit counts rows kept, so skipped entries do not use it up.
  for (std::size_t i = 0; i < entries.Size() && rows.size() < kMaxRows; ++i) {
    auto e = ReadRow(entries.At(i));
    if (!e) continue;
    std::string label = read::Text(e->label).value_or("");
    if (label.empty()) continue;
    // A row is charged for its full column count or not taken at all. With 10 left and 4 columns,
    // two rows fit, 2 remain and the third ends this table; a later table of 2 columns could still
    // use them. Rows refused above cost nothing.
    if (budget.left < columns.size()) break;
    budget.left -= columns.size();
    Row row;
    row.label = std::move(label);
    row.in_use = read::Bool(e->in_use).value_or(false);
    Value mode = e->mode;
    if (std::string text = read::TextOr(mode, "text"); !text.empty()) {
      row.mode = Chip{std::move(text), ToneOf(read::WordOf(mode, "tone")),
                      LookOf(read::WordOf(mode, "state"))};
    }
    Value cells = e->cells;
    // Stays live when no volume column has a readable cell; with several such columns the last
    // readable one counts.
    Look volume = Look::kLive;
    row.cells.reserve(columns.size());
    // Runs over the columns, not the cells sent, so each row is as wide as the header: with 3
    // columns and 2 cells the third is empty, and surplus cells are ignored.
    for (std::size_t k = 0; k < columns.size(); ++k) {
      auto raw = k < cells.Size() ? ReadCell(cells.At(k)) : std::nullopt;
      if (!raw) {
        row.cells.emplace_back();
        continue;
      }
      row.cells.emplace_back(CellOf(*raw, columns[k].show));
      if (columns[k].show == Show::kVolume) volume = row.cells.back()->state;
    }
    if (tank) {
      // Every row of a tank table gets a glass, but its level is set only from a numeric fill
      // while the volume's look shows a value.
      Glass g;
      auto fill = read::Number(e->fill);
      if (fill && ShowsValue(volume)) g.level = ClampPercent(*fill);
      row.glass = g;
      row.quiet = volume != Look::kLive;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Checks members of both kinds whatever the group's kind is, so a list whose "rows" is a string is
// refused too.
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

// Any other word, the empty one included, reads as a number.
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
    // A width of 10 becomes 4.0 and 0.1 becomes 0.25; without a number the default weight stays.
    if (auto width = read::Number(e.Get("width"))) g.weight = std::clamp(*width, 0.25, 4.0);
    std::string kind = read::TextOr(e, "kind");
    if (kind == "list") {
      g.kind = GroupKind::kList;
      g.title = read::TextOr(e, "title");
      Show show = ShowOf(read::WordOf(e, "show"));
      g.items = DecodeItems(e.Get("items"), [show](const RawCell&) { return show; });
      if (g.items.empty()) continue;
    } else if (kind == "table") {
      g.kind = GroupKind::kTable;
      g.title = read::TextOr(e, "label");
      g.columns = DecodeColumns(e.Get("columns"));
      if (g.columns.empty()) continue;
      // Needs the decoded columns, which set each row's width and cost. A table dropped below for
      // having no rows has taken nothing from the budget.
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
  return DecodeItems(panel.Get("rows"), [](const RawCell& r) {
    // Any string as tone, even an unknown word, makes the entry a state.
    return r.tone.IsString() ? Show::kState : Show::kNumber;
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
  // The one member left out when empty; an absent age or fill is written as null.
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

// Both kinds are written with the same members, so a list has empty columns and rows and a table
// has empty items.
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
    // Empty cells are written as null to keep the later ones under their columns.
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
