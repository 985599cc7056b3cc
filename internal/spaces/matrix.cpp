/*
 * Turns the "groups" and "rows" of a panel's JSON into lists and tables of typed cells, and writes
 * those back out as JSON. Decoding goes from group to columns to rows to cells, since a table's
 * columns decide how many cells a row has and how each is read. Entries are first checked for
 * their members' types and then filled in place; a bad one costs itself, not its neighbours. One
 * cell budget, passed by reference, is drawn down by the table rows of a panel's groups in turn.
 */
#include "internal/spaces/matrix.h"

#include <algorithm>
#include <array>

namespace tb::spaces {

namespace {

// Word and ShowOf cast between a place in this list and a Show, so the words must stand in the
// order of the enum's values.
constexpr std::array<std::string_view, 4> kShowWords = {"number", "bar", "state", "volume"};
constexpr json::Names<kShowWords.size()> kShowNames(kShowWords);

using json::Value;

// The members of a cell or item entry, taken in one pass.
struct RawCell {
  Value label, unit, text, tone, state, site_text, age, fill;
};

// A cell or item entry, into `r`: false unless every member that is there has
// its type. (Filled in place, as the cell is below: a reader takes one for every
// cell, and a copy of the views or of the cell cost as much as reading them.)
bool ReadCell(Value e, RawCell& r) {
  if (!e.IsObject()) return false;
  enum { kLabel, kUnit, kText, kTone, kState, kSite, kAge, kFill, kCount };
  static constexpr json::Names<kCount> kNames(
      {"label", "unit", "text", "tone", "state", "siteText", "ageSeconds", "fill"});
  json::Fields f(e, kNames);
  // All eight members are replaced, so a RawCell used again in a loop carries nothing over from
  // the entry before. After a non-object it still holds the earlier entry, so a caller must not
  // use it when this returns false.
  r = {f[kLabel], f[kUnit], f[kText], f[kTone], f[kState], f[kSite], f[kAge], f[kFill]};
  return read::TextOk(r.label) && read::TextOk(r.unit) && read::TextOk(r.text) &&
         read::TextOk(r.tone) && read::TextOk(r.state) && read::TextOk(r.site_text) &&
         read::NumberOk(r.age) && read::NumberOk(r.fill);
}

// Fills a new cell from an entry that reads as one.
void FillCell(const RawCell& r, Show show, Cell& c) {
  c.state = LookOf(read::WordOf(r.state));
  c.age_seconds = read::Number(r.age);
  c.tone = show == Show::kState ? Tone::kMute : Tone::kPlain;
  // A look that shows no value keeps its age and default tone, but the text, site text and fill
  // that were sent are dropped.
  if (!ShowsValue(c.state)) return;
  read::SetText(c.text, r.text);
  // The text must be set before this, as the site text is made against it; a state cell or one
  // without text gets none.
  if (show != Show::kState && !c.text.empty() && r.site_text.IsString()) {
    c.site_text = SiteText(r.site_text, c.text);
  }
  switch (show) {
    case Show::kState:
      c.tone = ToneOf(read::WordOf(r.tone));
      break;
    case Show::kBar:
    case Show::kVolume:
      // A missing fill leaves the cell's own default rather than becoming zero.
      if (auto fill = read::Number(r.fill)) c.fill = ClampPercent(*fill);
      break;
    case Show::kNumber:
      break;
  }
}

// Entries that don't read or have no label are skipped without a gap, so items don't line up with
// the entries sent. The chooser sees the raw members because the show must be known before the
// cell is filled.
template <class Chooser>
std::vector<Item> DecodeItems(Value entries, Chooser choose) {
  std::vector<Item> items;
  if (!entries.IsArray()) return items;
  items.reserve(entries.Size());
  RawCell raw;
  for (std::size_t i = 0; i < entries.Size(); ++i) {
    if (!ReadCell(entries.At(i), raw)) continue;
    if (!read::HasText(raw.label)) continue;
    Item& item = items.emplace_back();
    read::SetText(item.label, raw.label);
    read::SetText(item.unit, raw.unit);
    item.show = choose(raw);
    FillCell(raw, item.show, item.cell);
  }
  return items;
}

// Members aren't type-checked as a whole here: refusing an entry would shift the columns after it.
// Entries past kMaxColumns are cut off, and DecodeRows then ignores the cells under them.
std::vector<Column> DecodeColumns(Value entries) {
  std::vector<Column> columns;
  if (!entries.IsArray()) return columns;
  // Every entry makes a column, readable or not, so later cells stay aligned.
  std::size_t n = std::min(entries.Size(), kMaxColumns);
  enum { kTitle, kShow, kUnit, kCount };
  static constexpr json::Names<kCount> kNames({"title", "show", "unit"});
  columns.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    json::Fields f(entries.At(i), kNames);
    Column& c = columns.emplace_back();
    read::SetText(c.title, f[kTitle]);
    c.show = ShowOf(read::WordOf(f[kShow]));
    read::SetText(c.unit, f[kUnit]);
  }
  return columns;
}

// The members of a row entry and of its mode, taken in one pass each.
struct RawRow {
  Value label, mode, in_use, fill, cells;
  Value mode_text, mode_tone, mode_state;
};

// A wrong type in the row or its mode refuses the whole row, while a bad entry within cells is
// left for DecodeRows and loses only its own slot.
std::optional<RawRow> ReadRow(Value e) {
  if (!e.IsObject()) return std::nullopt;
  enum { kLabel, kMode, kInUse, kFill, kCells, kCount };
  static constexpr json::Names<kCount> kNames({"label", "mode", "inUse", "fill", "cells"});
  json::Fields f(e, kNames);
  RawRow r{f[kLabel], f[kMode], f[kInUse], f[kFill], f[kCells], {}, {}, {}};
  if (!read::ObjectOk(r.mode)) return std::nullopt;
  if (r.mode.IsObject()) {
    enum { kText, kTone, kState, kModeCount };
    static constexpr json::Names<kModeCount> kModeNames({"text", "tone", "state"});
    json::Fields m(r.mode, kModeNames);
    r.mode_text = m[kText];
    r.mode_tone = m[kTone];
    r.mode_state = m[kState];
    for (Value v : {r.mode_text, r.mode_tone, r.mode_state}) {
      if (!read::TextOk(v)) return std::nullopt;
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
  rows.reserve(std::min(entries.Size(), kMaxRows));
  for (std::size_t i = 0; i < entries.Size() && rows.size() < kMaxRows; ++i) {
    auto e = ReadRow(entries.At(i));
    if (!e) continue;
    if (!read::HasText(e->label)) continue;
    // A row is charged its full width, whether or not its cells are there, and is never cut in
    // part. With 10 left and 4 columns, two rows fit and the third ends the table, leaving 2 for a
    // later, narrower one. Rows skipped above cost nothing.
    if (budget.left < columns.size()) break;
    budget.left -= columns.size();
    Row& row = rows.emplace_back();
    read::SetText(row.label, e->label);
    row.in_use = read::Bool(e->in_use).value_or(false);
    if (read::HasText(e->mode_text)) {
      row.mode = Chip{read::TextOr(e->mode_text), ToneOf(read::WordOf(e->mode_tone)),
                      LookOf(read::WordOf(e->mode_state))};
    }
    Value cells = e->cells;
    Look volume = Look::kLive;
    row.cells.reserve(columns.size());
    RawCell raw;
    for (std::size_t k = 0; k < columns.size(); ++k) {
      // The slot is added before the cell is read, so a row has exactly one per column; a short or
      // unreadable cell leaves it empty.
      std::optional<Cell>& slot = row.cells.emplace_back();
      if (k >= cells.Size() || !ReadCell(cells.At(k), raw)) continue;
      Cell& cell = slot.emplace();
      FillCell(raw, columns[k].show, cell);
      // With several volume columns the last readable cell decides; with none the look stays live.
      if (columns[k].show == Show::kVolume) volume = cell.state;
    }
    if (tank) {
      // Every tank row gets a glass, but a level only when a fill was sent and the volume's look
      // shows values.
      Glass g;
      auto fill = read::Number(e->fill);
      if (fill && ShowsValue(volume)) g.level = ClampPercent(*fill);
      row.glass = g;
      row.quiet = volume != Look::kLive;
    }
  }
  return rows;
}

// The members a group may have, taken in one pass.
enum GroupField {
  kKind,
  kLabel,
  kTitle,
  kIcon,
  kShow,
  kColumns,
  kRows,
  kItems,
  kWidth,
  kGroupFields
};
// Indexed by GroupField, so both lists must keep the same order.
constexpr json::Names<kGroupFields> kGroupNames({"kind", "label", "title", "icon", "show",
                                                 "columns", "rows", "items", "width"});
using GroupFields = json::Fields<kGroupFields>;

bool ReadsAsGroup(Value e, const GroupFields& f) {
  if (!e.IsObject()) return false;
  for (auto slot : {kKind, kLabel, kTitle, kIcon, kShow}) {
    if (!read::TextOk(f[slot])) return false;
  }
  for (auto slot : {kColumns, kRows, kItems}) {
    Value v = f[slot];
    if (!v.Nothing() && !v.IsArray()) return false;
  }
  return read::NumberOk(f[kWidth]);
}

// Fills a new group in place; false when the entry makes none.
bool DecodeGroup(Value e, CellBudget& budget, Group& g) {
  GroupFields f(e, kGroupNames);
  if (!ReadsAsGroup(e, f)) return false;
  // A width of 10 becomes 4 and one of 0.1 becomes 0.25; without a width the group's default
  // weight stays.
  if (auto width = read::Number(f[kWidth])) g.weight = std::clamp(*width, 0.25, 4.0);
  std::string_view kind = read::WordOf(f[kKind]);
  if (kind == "list") {
    g.kind = GroupKind::kList;
    read::SetText(g.title, f[kTitle]);
    Show show = ShowOf(read::WordOf(f[kShow]));
    // The group's one show applies to each of its items.
    g.items = DecodeItems(f[kItems], [show](const RawCell&) { return show; });
    return !g.items.empty();
  }
  if (kind == "table") {
    g.kind = GroupKind::kTable;
    read::SetText(g.title, f[kLabel]);
    g.columns = DecodeColumns(f[kColumns]);
    if (g.columns.empty()) return false;
    g.rows = DecodeRows(f[kRows], g.columns, read::WordOf(f[kIcon]) == "tank", budget);
    // A table left without rows has drawn nothing from the budget, so dropping it takes no room
    // from later groups.
    return !g.rows.empty();
  }
  return false;
}

}  // namespace

std::string_view Word(Show show) { return kShowWords[static_cast<std::size_t>(show)]; }

Show ShowOf(std::string_view word) {
  std::size_t i = kShowNames.Find(word);
  // An unknown word such as "pie" isn't found and falls back to a number.
  return i < kShowWords.size() ? static_cast<Show>(i) : Show::kNumber;
}

std::vector<Group> DecodeGroups(Value panel, CellBudget& budget) {
  std::vector<Group> groups;
  Value entries = panel.Get("groups");
  if (!entries.IsArray()) return groups;
  groups.reserve(entries.Size());
  for (std::size_t i = 0; i < entries.Size(); ++i) {
    // The group is built at the end of the list to spare a move, and taken off again when the
    // entry makes none.
    if (!DecodeGroup(entries.At(i), budget, groups.emplace_back())) groups.pop_back();
  }
  return groups;
}

std::vector<Item> DecodeTableRows(Value panel) {
  return DecodeItems(panel.Get("rows"), [](const RawCell& r) {
    // These rows name no show, so a tone sent as a string marks a state.
    return r.tone.IsString() ? Show::kState : Show::kNumber;
  });
}

void Write(json::Writer& w, const Chip& c) {
  w.BeginObject();
  w.Member("text", c.text);
  w.Member("tone", json::Plain{Word(c.tone)});
  w.Member("state", json::Plain{Word(c.state)});
  w.EndObject();
}

void Write(json::Writer& w, const Cell& c) {
  w.BeginObject();
  w.Member("text", c.text);
  w.Member("state", json::Plain{Word(c.state)});
  w.Member("ageSeconds", c.age_seconds);
  w.Member("tone", json::Plain{Word(c.tone)});
  w.Member("fill", c.fill);
  if (!c.site_text.empty()) {
    w.Member("siteText", c.site_text);
  }
  w.EndObject();
}

void Write(json::Writer& w, const Item& i) {
  w.BeginObject();
  w.Member("label", i.label);
  w.Member("unit", i.unit);
  w.Member("show", json::Plain{Word(i.show)});
  w.Key("cell");
  Write(w, i.cell);
  w.EndObject();
}

void Write(json::Writer& w, const Group& g) {
  w.BeginObject();
  w.Member("kind", json::Plain{g.kind == GroupKind::kList ? "list" : "table"});
  w.Member("title", g.title);
  w.Member("weight", g.weight);
  w.Key("columns");
  w.BeginArray();
  for (const auto& c : g.columns) {
    w.BeginObject();
    w.Member("title", c.title);
    w.Member("show", json::Plain{Word(c.show)});
    w.Member("unit", c.unit);
    w.EndObject();
  }
  w.EndArray();
  w.Key("rows");
  w.BeginArray();
  for (const auto& r : g.rows) {
    w.BeginObject();
    w.Member("label", r.label);
    w.Key("mode");
    r.mode ? Write(w, *r.mode) : w.Null();
    w.Member("inUse", r.in_use);
    w.Key("glass");
    r.glass ? Write(w, *r.glass) : w.Null();
    w.Member("quiet", r.quiet);
    w.Key("cells");
    w.BeginArray();
    // An empty slot is written as null, which keeps the cells after it under their columns.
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
