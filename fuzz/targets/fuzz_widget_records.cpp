// Any bytes in a widgets-folder file decode or read as nothing, never crash, and
// what the widget program builds from them stays within its ranges: covers are
// clamped and the tap link carries only escaped query text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "widgets/kit/cover.h"
#include "widgets/kit/link.h"
#include "widgets/kit/records.h"

namespace {

// NaN fails both comparisons, so it counts as outside the range and traps at the callers.
bool Unit(double v) { return v >= 0 && v <= 1; }

void CheckCover(const tbw::SpaceCover& cover) {
  if (const auto* g = std::get_if<tbw::SpaceCover::Glass>(&cover.cover)) {
    if (g->bolts < 0 || g->bolts > 8) __builtin_trap();
    // Written as a negated range so that a NaN level traps too; a test for below 0 or above 100
    // would let it pass.
    if (g->level && !(*g->level >= 0 && *g->level <= 100)) __builtin_trap();
  } else if (const auto* s = std::get_if<tbw::SpaceCover::Sweep>(&cover.cover)) {
    if (s->at && !Unit(*s->at)) __builtin_trap();
  } else if (const auto* b = std::get_if<tbw::SpaceCover::Bank>(&cover.cover)) {
    // Checked before the layout is made from the bar count, so the geometry below is tried with 1
    // to kMaxBars bars.
    if (b->bars.empty() || b->bars.size() > tbw::SpaceCover::kMaxBars) __builtin_trap();
    auto layout = tbw::CoverGeometry::bank(static_cast<int>(b->bars.size()), true);
    for (const auto& bar : b->bars) {
      if (bar.at && !Unit(*bar.at)) __builtin_trap();
      // A bar without a value is measured as if it stood at 0.
      if (!std::isfinite(tbw::CoverGeometry::BarTop(bar.at.value_or(0), layout))) __builtin_trap();
    }
  } else if (const auto* t = std::get_if<tbw::SpaceCover::Trace>(&cover.cover)) {
    if (t->points.size() > tbw::SpaceCover::kMaxPoints) __builtin_trap();
    for (const auto& run : tbw::CoverGeometry::TraceRuns(t->points, t->until)) {
      for (const auto& p : run) {
        if (!(p.x >= 2 && p.x <= 98 && p.y >= 12 && p.y <= 88)) __builtin_trap();
      }
    }
  }
  (void)tbw::SightGlass::LitBolts(static_cast<int>(cover.LitBolts().size()));
}

void CheckLink(const tbw::SpaceKey& key) {
  std::string link = tbw::SpaceWidgetLink::url(key, false);
  std::size_t ampersands = 0;
  for (char c : link) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for a control character. A bare '+' can be read as a space in a query, and '#' would start a
    // fragment.
    if (static_cast<unsigned char>(c) <= ' ' || c == '#' || c == '+' || c == '\x7F')
      __builtin_trap();
    ampersands += c == '&';
  }
  // One ampersand parts two parameters; an unescaped one from the record would make the count 2.
  if (ampersands != 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto id = tbw::DecodeIdentity(bytes)) {
    (void)id->HostTitle();
    CheckLink(id->key());
  }
  (void)tbw::DecodeState(bytes);
  auto reading = tbw::DecodeReading(bytes);
  if (!reading) return 0;
  // The negation catches NaN as well as times beyond the limit on either side of zero.
  if (!(std::abs(reading->read_at) <= tbw::kTimeLimit)) __builtin_trap();
  if (reading->headline) {
    const auto& h = *reading->headline;
    if (h.figures && (h.figures->size() < 2 || h.figures->size() > 4)) __builtin_trap();
    if (h.figures) {
      for (const auto& f : *h.figures) (void)f.ShownUnit();
    }
    (void)h.ShortText();
  }
  // Runs without a headline too, so the cover of an empty reading is checked as well.
  CheckCover(tbw::SpaceCover::of(reading->headline));
  return 0;
}
