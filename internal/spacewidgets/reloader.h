// Asks the widget program to redraw: urgent requests at once, the others at
// most once a gap (60 s), folding those within the gap into one trailing
// reload at its end. Two reloads never run at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context/context.h"

namespace tb::spacewidgets {

using Clock = std::chrono::steady_clock;

// Where the reloader's work runs: tasks and one-shot timers. Tests hand in
// their own, so no test waits for real time.
class Tasks {
 public:
  virtual ~Tasks() = default;
  // Runs fn on a task, soon.
  virtual void Go(std::function<void()> fn) = 0;
  // Runs fn on a task once delay has passed, unless Stop comes first. Stop of
  // a timer that has already fired does nothing.
  virtual std::uint64_t After(Clock::duration delay, std::function<void()> fn) = 0;
  virtual void Stop(std::uint64_t timer) = 0;
  // Waits, at most `limit`, until no work is queued or running (timers that
  // have not fired do not count). Whether it got there.
  virtual bool Idle(Clock::duration limit) = 0;
};

// One worker thread that runs the tasks in order and fires the timers on the
// steady clock. Destroying it drops what is queued and joins the thread, so
// its owner first ends what is running (the reloader cancels its reload).
std::shared_ptr<Tasks> NewWorker();

// How long the program's exit waits for the last reload before it cancels it.
inline constexpr std::chrono::seconds kExitWait{1};

struct ReloaderConfig {
  // The reload itself; it ends soon once the context is cancelled.
  std::function<void(const ContextPtr&)> run;
  Clock::duration gap = std::chrono::seconds(60);
  std::function<Clock::time_point()> now;  // default: the steady clock
  std::shared_ptr<Tasks> tasks;            // default: NewWorker()
};

class Reloader {
 public:
  explicit Reloader(ReloaderConfig config);
  // Cancels a reload in flight; the default worker goes with the reloader,
  // joined once that reload has ended.
  ~Reloader();
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  void Request(bool urgent);

  // At exit: runs a trailing reload that is still waiting, then waits at most
  // `limit` for the reloads in flight and cancels those still running.
  // Whether they all ended in time. Later requests are dropped.
  bool Close(Clock::duration limit);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::shared_ptr<Tasks> tasks_;  // last: goes first, once its work is cancelled
};

std::unique_ptr<Reloader> NewReloader(ReloaderConfig config);

}  // namespace tb::spacewidgets
