// A Space read end to end, as the window makes it: the connected-profile
// check, the session lookup, the request to the development portal over TLS,
// the document's decoding, the widget feed, the remembered name and the
// answer's JSON form. One reader on one connection, and 20 readers at once,
// over HTTP/1.1 and HTTP/2.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/log/log.h"
#include "base/testing/testing.h"
#include "internal/spaces/service.h"
#include "tools/devportal/devportal.h"

namespace {

using namespace tb::spaces;

class AlwaysWork final : public Connections {
 public:
  Link Connected(const tb::ContextPtr&) override { return {"work", "100.64.0.7"}; }
  std::pair<std::optional<std::vector<tb::daemon::Profile>>, tb::daemon::Problem> Profiles()
      override {
    return {std::vector<tb::daemon::Profile>{}, ""};
  }
};

void SpaceReads(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  tb::devportal::Options options;
  options.http2 = state.range(1) != 0;
  auto portal = tb::devportal::Portal::Start(options);
  if (!portal) {
    state.SkipWithError(portal.error().Text().c_str());
    return;
  }
  tb::log::SetLevel(tb::log::Level::kWarn);
  tb::testing::ScopedEnv ca("SSL_CERT_FILE", (*portal)->ca_file());
  tb::testing::TempDir dir;
  auto client = std::make_shared<Client>(Rules(), "1.0.0");
  client->SetResolveForTesting((*portal)->ResolveEntries());
  const std::string host = (*portal)->HostPort(tb::devportal::kHosts[0]);
  auto store = Store::Open(dir / "spaces.json", nullptr);
  (void)store->Remember("work", {host, "north-tank-farm"});
  // The sample space answers only with a session, as after the user's sign-in.
  auto tokens = std::make_shared<MemoryTokens>();
  (void)tokens->SetToken({"work", {host, "north-tank-farm"}}, tb::devportal::kSampleSession);
  Spaces spaces({.client = client,
                 .store = store,
                 .tokens = tokens,
                 .connections = std::make_shared<AlwaysWork>(),
                 .browser = [](const std::string&) -> tb::Result<void> { return {}; }});
  const SpaceRef ref{"work", host, "north-tank-farm"};
  const auto ctx = tb::Context::Background();
  std::atomic<int> failures{0};
  auto read = [&] {
    const SpaceAnswer a = spaces.Space(ctx, ref);
    if (a.outcome != kOutcomeOk) ++failures;
    json::Writer w;
    Write(w, a);
    benchmark::DoNotOptimize(w.Take());
  };
  read();  // the connection is open before the clock runs
  for (auto _ : state) {
    if (readers == 1) {
      read();
      continue;
    }
    std::vector<std::jthread> threads;
    for (int i = 0; i < readers; ++i) threads.emplace_back(read);
  }
  state.counters["failures"] = failures.load();
  state.counters["reads_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * readers), benchmark::Counter::kIsRate);
}
BENCHMARK(SpaceReads)
    ->ArgNames({"readers", "http2"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
