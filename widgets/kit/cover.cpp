/*
 * Turns a headline into clean cover values and works out where they lie. SpaceCover::of picks the
 * instrument by its display name, runs the numbers through the small clamping rules, and falls
 * back to the glass when the name is unknown or its data is absent. The geometry functions keep no
 * state and depend only on their arguments.
 */
#include "widgets/kit/cover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "widgets/kit/text.h"

namespace tbw {
namespace {

// The finite test comes first because clamp passes NaN through; infinity also becomes 0, not 1.
double Unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0; }
// A non-finite value goes to the low end of the scale, not to its middle at 0.
double Signed(double v) { return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : -1; }
double Percent(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0; }
int Bolts(int n) { return std::clamp(n, 0, 8); }

// A hidden value and an absent one both come out as nullopt, which keeps them apart from a real 0.
std::optional<double> Shown(bool show, std::optional<double> v, double (*rule)(double)) {
  if (!show || !v) return std::nullopt;
  return rule(*v);
}

// The first piece of a bar label split at spaces and middle dots, cut to 8
// user-perceived characters.
std::string BarName(const std::string& label) {
  std::string piece;
  for (const std::string& g : text::Graphemes(label)) {
    // Separators before any text are skipped and the first one after it ends the piece, so a label
    // of blanks alone gives an empty name.
    if (g == " " || g == "\u00B7") {
      if (!piece.empty()) break;
      continue;
    }
    piece += g;
  }
  return text::Prefix(piece, 8);
}

// Gaps stay in place as nullopt, so the points around them keep their positions; of 100 values,
// indexes 40 to 99 remain.
Fractions Last60(const Fractions& values) {
  auto from = values.size() > SpaceCover::kMaxPoints ? values.end() - SpaceCover::kMaxPoints
                                                     : values.begin();
  Fractions out;
  for (auto it = from; it != values.end(); ++it) {
    out.push_back(*it ? std::optional<double>(Unit(**it)) : std::nullopt);
  }
  return out;
}

SpaceCover GlassRule(const Headline& h, bool show) {
  if (!show) return SpaceCover::empty();
  // A given level wins over the bolts, which then only light up beside it.
  if (h.level) return {SpaceCover::Glass{Percent(*h.level), h.bolts ? Bolts(*h.bolts) : 0}};
  if (h.bolts) {
    int b = Bolts(*h.bolts);
    // Eight bolts stand for 100 percent, so 3 bolts fill the glass to 37.5.
    return {SpaceCover::Glass{b * 12.5, b}};
  }
  return SpaceCover::empty();
}

}  // namespace

double SightGlass::LevelY(double p) {
  // Written as a negation so that NaN, which fails every comparison, lands at the bottom with the
  // negatives.
  if (!(p >= 0)) return 94;
  return 94 - 0.68 * std::min(p, 100.0);
}

std::vector<Point> SightGlass::surface(double y, double amplitude, double phase) {
  std::vector<Point> out;
  for (int x = 24; x <= 96; x += 3) {
    // The second ripple has twice the frequency and runs against the first as phase grows.
    out.push_back(
        {static_cast<double>(x), y + amplitude * std::sin(0.17 * x + phase) +
                                     0.45 * amplitude * std::sin(0.34 * x - 1.4 * phase)});
  }
  return out;
}

std::vector<int> SightGlass::LitBolts(int count) {
  std::vector<int> out;
  for (int i = 8 - Bolts(count); i < 8; ++i) out.push_back(i);
  return out;
}

SpaceCover SpaceCover::of(const std::optional<Headline>& headline) {
  if (!headline) return empty();
  const Headline& h = *headline;
  const bool show = ShowsValue(h.state);
  std::vector<double> limits;
  // Limits are cleaned whatever the state, so they remain when the value itself is hidden.
  for (const Limit& l : h.limits) limits.push_back(Unit(l.at));
  const std::string display = h.display.value_or("");
  if (display == "sweep") return {Sweep{Shown(show, h.at, Unit), limits}};
  if (display == "deviation") {
    // Cleaned again from the raw limits, since Unit has already flattened the negative ones to 0.
    std::vector<double> signed_limits;
    for (const Limit& l : h.limits) signed_limits.push_back(Signed(l.at));
    return {Deviation{Shown(show, h.at, Signed), signed_limits}};
  }
  // A bank without bars falls through to the glass rule, as does a trace without points.
  if (display == "bank" && h.bars && !h.bars->empty()) {
    Bank bank{{}, limits};
    for (std::size_t i = 0; i < h.bars->size() && i < kMaxBars; ++i) {
      const auto& bar = (*h.bars)[i];
      bank.bars.push_back({BarName(bar.label), Shown(show, bar.at, Unit)});
    }
    return {bank};
  }
  if (display == "trace" && h.points && !h.points->empty()) {
    return {Trace{show ? Last60(*h.points) : Fractions{}, Unit(h.until.value_or(1)),
                  Last60(h.dashed.value_or(Fractions{})), limits}};
  }
  return GlassRule(h, show);
}

SightReading SpaceCover::reading() const {
  if (const auto* g = std::get_if<Glass>(&cover)) return {g->level};
  return {};
}

std::vector<int> SpaceCover::LitBolts() const {
  if (const auto* g = std::get_if<Glass>(&cover)) return SightGlass::LitBolts(g->bolts);
  return {};
}

double CoverGeometry::SweepAngle(double t) {
  if (!(t >= 0)) return 135;
  // The sweep starts at the lower left and turns 270 degrees clockwise to 405, the lower right.
  return 135 + 270 * std::min(t, 1.0);
}

Point CoverGeometry::OnSweep(double t, double radius) {
  double theta = SweepAngle(t) * std::numbers::pi / 180;
  return {kSweepCenter.x + radius * std::cos(theta), kSweepCenter.y + radius * std::sin(theta)};
}

std::vector<Point> CoverGeometry::SweepArc(double to) {
  const double b = Unit(to);
  // Steps span at most 3 degrees. The minimum of 1 keeps the division below valid for an empty
  // arc, which becomes two equal points.
  const int steps = std::max(1, static_cast<int>(std::ceil(270 * b / 3)));
  std::vector<Point> out;
  for (int j = 0; j <= steps; ++j) out.push_back(OnSweep(j * b / steps, kSweepRadius));
  return out;
}

CoverGeometry::BankLayout CoverGeometry::bank(int count, bool names) {
  const int n = std::max(count, 1);
  BankLayout out;
  double gap;
  if (n > 3) {
    // More than three bars share 96 units less the 4-unit gaps: four bars get (96 - 12) / 4 = 21
    // each.
    out.width = (96.0 - 4 * (n - 1)) / n;
    gap = 4;
    out.named = false;
  } else {
    out.width = 24;
    gap = 12;
    out.named = names;
  }
  const double start = (100 - (gap * (n - 1) + out.width * n)) / 2;
  for (int j = 0; j < n; ++j) out.x.push_back(start + j * (gap + out.width));
  out.base = out.named ? 80 : 92;
  out.full = out.named ? 64 : 80;
  return out;
}

double CoverGeometry::BarTop(double f, const BankLayout& layout) {
  // A bar is at least 2 units high, so one at 0 still shows.
  return layout.base - std::max(2.0, layout.full * Unit(f));
}

double CoverGeometry::DeviationY(double v) {
  if (!(v >= -1)) return 84;
  return 50 - 34 * std::min(v, 1.0);
}

double CoverGeometry::TraceY(double f) {
  if (!(f >= 0)) return 88;
  return 88 - 76 * std::min(f, 1.0);
}

std::vector<std::vector<Point>> CoverGeometry::TraceRuns(const Fractions& values, double until) {
  std::vector<std::vector<Point>> runs;
  if (values.empty()) return runs;
  // A lone value is placed at the left edge here, because the spacing below would divide by zero.
  if (values.size() == 1) {
    if (values[0]) runs.push_back({{2, TraceY(*values[0])}});
    return runs;
  }
  const double span = 96 * Unit(until);
  const double last = static_cast<double>(values.size() - 1);
  std::vector<Point> run;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) {
      // x follows the index among all values, gaps included, so a gap keeps its width.
      run.push_back({2 + static_cast<double>(i) * span / last, TraceY(*values[i])});
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

}  // namespace tbw
