// Decode throughput of the portal documents at the sizes the portal client admits
// (bodies up to 4 MiB), with the record's JSON for the main window, and the raw
// parse of the same dashboard by our tree and by nlohmann-json for comparison.
#include "bench/docs/docs_bench.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "internal/spaces/dashboard.h"
#include "internal/spaces/space.h"
#include "internal/spaces/trend.h"

namespace tb::spaces::bench {
namespace {

constexpr std::size_t kFourMiB = 4 << 20;

template <class Decode>
void Run(benchmark::State& state, const std::string& doc, Decode decode) {
  for (auto _ : state) {
    auto r = decode(doc);
    if (!r) state.SkipWithError("refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

void BM_Dashboard4MiB(benchmark::State& state) {
  static const std::string doc = MixedDashboard(kFourMiB);
  Run(state, doc, [](const std::string& d) { return DecodeDashboard(d); });
}
BENCHMARK(BM_Dashboard4MiB)->Unit(benchmark::kMillisecond);

void BM_Dashboard4MiBWithJson(benchmark::State& state) {
  static const std::string doc = MixedDashboard(kFourMiB);
  Run(state, doc, [](const std::string& d) -> std::optional<std::string> {
    auto r = DecodeDashboard(d);
    if (!r) return std::nullopt;
    return ToJson(*r);
  });
}
BENCHMARK(BM_Dashboard4MiBWithJson)->Unit(benchmark::kMillisecond);

void BM_Space100kPoints(benchmark::State& state) {
  static const std::string doc = SpaceWithPoints(100000);
  Run(state, doc, [](const std::string& d) { return DecodeSpace(d); });
}
BENCHMARK(BM_Space100kPoints)->Unit(benchmark::kMillisecond);

void BM_Space100kPointsWithJson(benchmark::State& state) {
  static const std::string doc = SpaceWithPoints(100000);
  Run(state, doc, [](const std::string& d) -> std::optional<std::string> {
    auto r = DecodeSpace(d);
    if (!r) return std::nullopt;
    return ToJson(*r);
  });
}
BENCHMARK(BM_Space100kPointsWithJson)->Unit(benchmark::kMillisecond);

void BM_TrendMaximalReversed(benchmark::State& state) {
  static const std::string doc = ReversedTrend(kMaxTrendSeries, kMaxTrendPoints);
  Run(state, doc, [](const std::string& d) { return DecodeTrend(d); });
}
BENCHMARK(BM_TrendMaximalReversed)->Unit(benchmark::kMillisecond);

void BM_Trend4MiB(benchmark::State& state) {
  // Eight series of 2000 points are about 0.4 MiB; the rest of a 4 MiB body is
  // points past the limits, which are checked but not kept.
  static const std::string doc = ReversedTrend(8, 22800);
  Run(state, doc, [](const std::string& d) { return DecodeTrend(d); });
}
BENCHMARK(BM_Trend4MiB)->Unit(benchmark::kMillisecond);

void BM_ParseOnlyTree(benchmark::State& state) {
  static const std::string doc = MixedDashboard(kFourMiB);
  Run(state, doc, [](const std::string& d) { return json::Tree::Parse(d); });
}
BENCHMARK(BM_ParseOnlyTree)->Unit(benchmark::kMillisecond);

void BM_ParseOnlyNlohmann(benchmark::State& state) {
  static const std::string doc = MixedDashboard(kFourMiB);
  Run(state, doc, [](const std::string& d) {
    auto j = nlohmann::ordered_json::parse(d, nullptr, false);
    return std::optional<bool>(!j.is_discarded());
  });
}
BENCHMARK(BM_ParseOnlyNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tb::spaces::bench

BENCHMARK_MAIN();
