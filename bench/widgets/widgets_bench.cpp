// Render time of each widget size on one core, and how often an idle desktop
// host wakes up between its widgets' timeline dates.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "widgets/program/host.h"
#include "widgets/program/render.h"
#include "widgets/program/samples.h"

namespace {

using tbw::samples::kNow;
using tbw::samples::SampleFolder;

const tbw::SpaceKey kGlass{"p1", "portal.example", "glass"};
const tbw::SpaceKey kTrace{"p1", "portal.example", "trace"};
const tbw::SpaceKey kFigures{"p1", "portal.example", "figures"};

// Built on the first call and then shared by the benchmarks and the idle measurement, so they all
// draw the same three spaces. The object is deliberately never deleted: it stays valid until the
// process ends, whatever the order of static destruction.
SampleFolder& Folder() {
  static SampleFolder* folder = [] {
    auto* f = new SampleFolder;
    f->State("p1");
    f->Keep(kGlass, "North Tank", {{"supplierName", "North Wind"}, {"supplierColor", "#1a6b9c"}});
    f->Read(kGlass, tbw::samples::GlassHeadline(42, 3));
    f->Keep(kTrace, "Flow Line");
    f->Read(kTrace, tbw::samples::TraceHeadline());
    f->Keep(kFigures, "Plant Room");
    f->Read(kFigures, tbw::samples::FiguresHeadline());
    return f;
  }();
  return *folder;
}

// Reads the data once, before the timed loop, so the figure covers drawing alone.
// BM_ReadAndRenderLarge puts the read inside its loop; comparing it with BM_MySpacesLarge shows
// roughly what the read adds.
void Render(benchmark::State& state, tbw::WidgetKind kind, tbw::WidgetSize size,
            const tbw::SpaceKey& key) {
  const tbw::WidgetData data = tbw::WidgetData::Read(Folder().store());
  const tbw::WidgetRequest request{kind, size, key.id()};
  for (auto _ : state) {
    auto r = tbw::RenderWidget(request, data, kNow, 2);
    // Keeps the compiler from dropping a render whose result nobody uses. The result is destroyed
    // at the end of each pass, so its release is part of the measured time.
    benchmark::DoNotOptimize(r.surface.get());
  }
}

void BM_SmallGlass(benchmark::State& s) {
  Render(s, tbw::WidgetKind::kSpace, tbw::WidgetSize::kSmall, kGlass);
}
void BM_MediumGlass(benchmark::State& s) {
  Render(s, tbw::WidgetKind::kSpace, tbw::WidgetSize::kMedium, kGlass);
}
void BM_MediumFigures(benchmark::State& s) {
  Render(s, tbw::WidgetKind::kSpace, tbw::WidgetSize::kMedium, kFigures);
}
void BM_LargeTrace(benchmark::State& s) {
  Render(s, tbw::WidgetKind::kSpace, tbw::WidgetSize::kLarge, kTrace);
}
void BM_MySpacesMedium(benchmark::State& s) {
  Render(s, tbw::WidgetKind::kMySpaces, tbw::WidgetSize::kMedium, kGlass);
}
void BM_MySpacesLarge(benchmark::State& s) {
  Render(s, tbw::WidgetKind::kMySpaces, tbw::WidgetSize::kLarge, kGlass);
}
// What one timeline date costs the host: the folder read afresh, then drawn.
void BM_ReadAndRenderLarge(benchmark::State& state) {
  for (auto _ : state) {
    const tbw::WidgetData data = tbw::WidgetData::Read(Folder().store());
    auto r =
        tbw::RenderWidget({tbw::WidgetKind::kMySpaces, tbw::WidgetSize::kLarge}, data, kNow, 2);
    benchmark::DoNotOptimize(r.surface.get());
  }
}

BENCHMARK(BM_SmallGlass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediumGlass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediumFigures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeTrace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySpacesMedium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MySpacesLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndRenderLarge)->Unit(benchmark::kMillisecond);

// Counts the main loop's polls while the host sits between dates.
int polls = 0;
// Must be set before CountingPoll is installed, since that calls it without a null check.
GPollFunc real_poll = nullptr;
gint CountingPoll(GPollFD* fds, guint n, gint timeout) {
  ++polls;
  return real_poll(fds, n, timeout);
}

// Starts a host with two large widgets, lets it settle, then swaps the default main context's poll
// function for a counting one during five quiet seconds. Each return to poll stands for one pass
// of the loop, so a host that sleeps properly adds next to nothing.
void IdleWakeUps() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::printf("host idle wake-ups: skipped, no display\n");
    return;
  }
  const std::string host_folder = Folder().root() + "/host";
  tbw::WriteInstance(host_folder, {"a.json", {tbw::WidgetKind::kSpace, tbw::WidgetSize::kLarge}});
  tbw::WriteInstance(host_folder,
                     {"b.json", {tbw::WidgetKind::kMySpaces, tbw::WidgetSize::kLarge}});
  // The readings are a minute old: the next date is 540 s away.
  tbw::Host host({.folder = host_folder,
                  .clock = [] { return kNow; },
                  .store = [] { return Folder().store(); }});
  std::ostringstream err;
  host.Start(err);
  // Runs the main loop for the given time. The TRUE makes each iteration block until a source is
  // ready; a non-blocking loop would spin and its own polls would swamp the count. The callback
  // may point at the local flag because the loop leaves only after the callback has set it.
  auto run = [](double seconds) {
    bool done = false;
    g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer d) -> gboolean {
          *static_cast<bool*>(d) = true;
          return G_SOURCE_REMOVE;
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
  };
  run(1);  // the windows map and draw
  // Taken after the settling second, so the redraws printed at the end leave out the first
  // drawing.
  const int refreshes = host.refreshes();
  real_poll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, CountingPoll);
  run(5);
  g_main_context_set_poll_func(nullptr, real_poll);
  // The measuring timeout itself wakes the loop once.
  std::printf("host idle wake-ups in 5 s between dates: %d (redraws: %d)\n", polls - 1,
              host.refreshes() - refreshes);
}

}  // namespace

// The idle measurement runs after the library has shut down, so its line follows the benchmark
// results. It ignores any benchmark filter on the command line, and a missing display only skips
// it: the exit status stays 0.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  IdleWakeUps();
  return 0;
}
