// CPU time of one second of the connecting animation: the frames drawn on the
// animation's thread and played to the status item from the UI thread's
// timer, as the bar plays them.
// The clock is the animator's own, moved by hand, so the figure is the work
// of one second of frames, not one second of waiting. The goal is under 1 %
// of one core.
//
// "glide": the first second after connecting begins, the level gliding from
// empty to rising while the bolts chase: every frame is drawn.
// "chase": a later second, the level at rest: the cached frames.
#include <benchmark/benchmark.h>
#include <time.h>

#include "internal/menubar/animator.h"
#include "internal/menubar/glass.h"
#include "internal/menubar/testfakes.h"

namespace {

using tb::menubar::Animator;
using tb::menubar::AnimatorOptions;
using tb::menubar::FakeTime;
using tb::menubar::UiQueue;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void ConnectingSecond(benchmark::State& state) {
  const bool glide = state.range(0) != 0;
  FakeTime time;
  UiQueue ui(time);
  size_t frames = 0, bytes = 0;  // on this thread, the stand-in UI thread
  AnimatorOptions options;
  time.Into(options);
  // Handing a frame to the status item: the bytes change hands.
  options.set = [&](const std::string& png) {
    bytes += std::string(png).size();
    ++frames;
  };
  options.post = [&](std::function<void()> fn) { ui.Post(std::move(fn)); };
  options.post_after = [&](std::chrono::milliseconds delay, std::function<void()> fn) {
    ui.PostAfter(delay, std::move(fn));
  };
  tb::menubar::SpinnerFrames();  // drawn once per run, not per second
  Animator anim(options);
  const double from = glide ? tb::menubar::kSurfaceEmpty : tb::menubar::kSurfaceRising;
  const double begun = CpuSeconds();
  for (auto _ : state) {
    frames = 0;
    size_t started = ui.Posted() + 1;
    anim.Run(nullptr, from, tb::menubar::kSurfaceRising);
    if (!ui.WaitPosted(started)) state.SkipWithError("the animation never started");
    // Frames at 0, 75, … 975 ms: one second of them.
    time.Advance(std::chrono::milliseconds(975));
    ui.Drain();
    if (frames != 14) state.SkipWithError("not 14 frames a second");
    anim.Stop();
    ui.Drain();  // the stopped animation's last timer
  }
  benchmark::DoNotOptimize(bytes);
  const double cpu = CpuSeconds() - begun;
  state.counters["frames"] = 14;
  // CPU seconds (every thread of the process) per second of animation, as a
  // share of one core.
  state.counters["core_percent"] = 100.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(ConnectingSecond)
    ->ArgName("glide")
    ->Arg(1)
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The two halves of a drawn frame: sampling the glass, and the PNG.
void SampleFrame(benchmark::State& state) {
  tb::menubar::Bolts bolts = tb::menubar::Chase(std::chrono::milliseconds(300));
  for (auto _ : state) {
    auto pixels = tb::menubar::GlassPixels(20, bolts);
    benchmark::DoNotOptimize(pixels);
  }
}
BENCHMARK(SampleFrame)->Unit(benchmark::kMicrosecond);

void EncodeFrame(benchmark::State& state) {
  tb::menubar::Bolts bolts = tb::menubar::Chase(std::chrono::milliseconds(300));
  auto pixels = tb::menubar::Render(tb::menubar::kFrameSize, [&](double x, double y) {
    return tb::menubar::GlassAt(x, y, 20, bolts);
  });
  for (auto _ : state) benchmark::DoNotOptimize(tb::menubar::EncodePng(pixels));
}
BENCHMARK(EncodeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
