// The tabular contents of dashboard panels: a "matrix" panel's groups (labelled
// item lists, or tables of rows and columns, optionally drawn as tanks) and a
// "table" panel's items.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/spaces/olddocs/jsontree.h"
#include "internal/spaces/olddocs/reading.h"

namespace tb::spaces::olddocs {

// How a column or a list shows its cells: "number", "bar", "state", "volume".
enum class Show { kNumber, kBar, kState, kVolume };
std::string_view Word(Show show);
Show ShowOf(std::string_view word);

enum class GroupKind { kList, kTable };

struct Chip {
  std::string text;
  Tone tone = Tone::kPlain;
  Look state = Look::kUnavailable;
};

struct Cell {
  std::string text;
  Look state = Look::kUnavailable;
  std::optional<double> age_seconds;
  Tone tone = Tone::kPlain;
  std::optional<double> fill;
  std::string site_text;  // left out of the JSON when empty
};

struct Column {
  std::string title;
  Show show = Show::kNumber;
  std::string unit;
};

struct Row {
  std::string label;
  std::optional<Chip> mode;
  bool in_use = false;
  std::optional<Glass> glass;
  bool quiet = false;
  std::vector<std::optional<Cell>> cells;  // one slot per column
};

struct Item {
  std::string label;
  std::string unit;
  Show show = Show::kNumber;
  Cell cell;
};

struct Group {
  GroupKind kind = GroupKind::kList;
  std::string title;
  double weight = 1;
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::vector<Item> items;
};

// Limits on table groups. A table is rows times columns, so without them a few
// megabytes of short entries could ask for billions of cells; real dashboards stay
// far below. Columns and rows past a limit are dropped like other unreadable
// parts, and once a dashboard has used its cell slots, further rows are dropped.
inline constexpr std::size_t kMaxColumns = 64;
inline constexpr std::size_t kMaxRows = 1000;
inline constexpr std::size_t kMaxCells = 100000;

// The cell slots a dashboard may still fill, shared by all its table groups.
struct CellBudget {
  std::size_t left = kMaxCells;
};

// The groups of a panel's "groups" member.
std::vector<Group> DecodeGroups(json::Value panel, CellBudget& budget);
// The items of a "table" panel's "rows" member.
std::vector<Item> DecodeTableRows(json::Value panel);

void Write(json::Writer& w, const Chip& c);
void Write(json::Writer& w, const Cell& c);
void Write(json::Writer& w, const Item& i);
void Write(json::Writer& w, const Group& g);

}  // namespace tb::spaces::olddocs
