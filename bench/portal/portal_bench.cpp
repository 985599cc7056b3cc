// Parallel space reads through one client against the development portal,
// whose every answer waits one second: the reads should overlap, so a round
// of 20 takes about one second, not twenty. Over HTTP/1.1 (one connection a
// read) and over HTTP/2 (the reads share one connection).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "internal/spaces/portal.h"
#include "tools/devportal/devportal.h"

namespace {

using tb::devportal::Reply;

void ParallelSpaceReads(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  const auto delay = std::chrono::milliseconds(state.range(1));
  tb::devportal::Options options;
  options.http2 = state.range(2) != 0;
  auto portal = tb::devportal::Portal::Start(options);
  if (!portal) {
    state.SkipWithError(portal.error().Text().c_str());
    return;
  }
  setenv("SSL_CERT_FILE", (*portal)->ca_file().c_str(), 1);
  (*portal)->SetHandler([delay](const tb::devportal::Recorded&) {
    return Reply{200, {}, R"({"schema":"tarnbrook.space","version":1})", delay};
  });
  tb::spaces::Client client(tb::spaces::Rules(), "1.0.0");
  client.SetResolveForTesting((*portal)->ResolveEntries());
  const std::string host = (*portal)->HostPort(tb::devportal::kHosts[0]);
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&, i] {
        const tb::spaces::Address a{host, "space-" + std::to_string(i)};
        if (!client.SpaceBody(tb::Context::Background(), a, "")) ++failures;
      });
    }
  }
  state.counters["failures"] = failures.load();
  state.counters["reads"] = benchmark::Counter(static_cast<double>(state.iterations() * readers),
                                               benchmark::Counter::kIsRate);
  unsetenv("SSL_CERT_FILE");
}
BENCHMARK(ParallelSpaceReads)
    ->ArgNames({"readers", "delay_ms", "http2"})
    ->Args({20, 1000, 0})
    ->Args({20, 1000, 1})
    ->Args({20, 0, 0})
    ->Args({20, 0, 1})
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
