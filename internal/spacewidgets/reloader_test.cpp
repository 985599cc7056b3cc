#include "internal/spacewidgets/reloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace tb::spacewidgets {
namespace {

using std::chrono::seconds;

// Tasks on a hand-moved clock: Go queues, timers fire when the test moves
// the clock past them, and everything runs on the test's thread.
class FakeTasks final : public Tasks {
 public:
  Clock::time_point now{seconds(1000)};

  void Go(std::function<void()> fn) override { ready_.push_back(std::move(fn)); }
  std::uint64_t After(Clock::duration delay, std::function<void()> fn) override {
    timers_.emplace(++last_, Timer{now + delay, std::move(fn)});
    return last_;
  }
  void Stop(std::uint64_t timer) override { timers_.erase(timer); }
  bool Idle(Clock::duration) override {
    RunReady();
    return true;
  }

  void RunReady() {
    while (!ready_.empty()) {
      auto fn = std::move(ready_.front());
      ready_.erase(ready_.begin());
      fn();
    }
  }
  // Moves the clock to `to`, firing each timer at its own moment.
  void AdvanceTo(Clock::time_point to) {
    for (;;) {
      RunReady();
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.at <= to && (due == timers_.end() || it->second.at < due->second.at))
          due = it;
      }
      if (due == timers_.end()) break;
      now = due->second.at;
      auto fn = std::move(due->second.fn);
      timers_.erase(due);
      fn();
    }
    now = to;
  }
  // The timers due by `to`, taken out as if they had fired but their tasks
  // had not yet run.
  std::vector<std::function<void()>> FireLater(Clock::time_point to) {
    std::vector<std::function<void()>> out;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.at <= to) {
        out.push_back(std::move(it->second.fn));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    now = to;
    return out;
  }
  std::size_t Timers() const { return timers_.size(); }

 private:
  struct Timer {
    Clock::time_point at;
    std::function<void()> fn;
  };
  std::vector<std::function<void()>> ready_;
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t last_ = 0;
};

struct Fixture {
  std::shared_ptr<FakeTasks> tasks = std::make_shared<FakeTasks>();
  Clock::time_point start = tasks->now;
  std::vector<int> runs;  // seconds since start
  Reloader reloader{{
      .run = [this](const ContextPtr&) { runs.push_back(At(tasks->now)); },
      .gap = seconds(60),
      .now = [this] { return tasks->now; },
      .tasks = tasks,
  }};
  int At(Clock::time_point t) const {
    return static_cast<int>(std::chrono::duration_cast<seconds>(t - start).count());
  }
};

TEST(ReloaderTest, FoldsReadingsWithinAMinuteAndRunsUrgentOnesAtOnce) {
  struct Request {
    int at;
    bool urgent;
  };
  struct Case {
    std::string name;
    std::vector<Request> requests;
    std::vector<int> runs;
  } cases[] = {
      {"the first runs at once", {{0, false}}, {0}},
      {"a second within the gap trails", {{0, false}, {10, false}}, {0, 60}},
      {"many within the gap fold into one",
       {{0, false}, {10, false}, {20, false}, {59, false}},
       {0, 60}},
      {"after the gap it runs at once", {{0, false}, {60, false}}, {0, 60}},
      {"urgent cancels the trailing one", {{0, false}, {10, false}, {30, true}}, {0, 30}},
      {"urgent always at once", {{0, true}, {1, true}, {2, true}}, {0, 1, 2}},
      {"the gap counts from the trailing run",
       {{0, false}, {10, false}, {65, false}},
       {0, 60, 120}},
      {"after an urgent one the gap counts anew", {{0, true}, {30, false}, {40, false}}, {0, 60}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& r : c.requests) {
      f.tasks->AdvanceTo(f.start + seconds(r.at));
      f.reloader.Request(r.urgent);
    }
    f.tasks->AdvanceTo(f.start + seconds(1000));
    EXPECT_EQ(f.runs, c.runs) << c.name;
    EXPECT_EQ(f.tasks->Timers(), 0u) << c.name;
  }
}

TEST(ReloaderTest, ALateTimerCannotClearANewerOne) {
  Fixture f;
  f.reloader.Request(false);
  f.tasks->AdvanceTo(f.start + seconds(10));
  f.reloader.Request(false);
  // The trailing timer fires at 60 s, but before its task runs an urgent
  // request reloads, and another reading sets a new trailing timer.
  auto late = f.tasks->FireLater(f.start + seconds(60));
  ASSERT_EQ(late.size(), 1u);
  f.reloader.Request(true);
  f.tasks->RunReady();
  f.tasks->AdvanceTo(f.start + seconds(70));
  f.reloader.Request(false);
  ASSERT_EQ(f.tasks->Timers(), 1u);
  late[0]();
  // The late task neither reloaded nor dropped the newer timer, so a further
  // reading within the gap starts no second one.
  f.reloader.Request(false);
  EXPECT_EQ(f.tasks->Timers(), 1u);
  f.tasks->AdvanceTo(f.start + seconds(1000));
  EXPECT_EQ(f.runs, (std::vector<int>{0, 60, 120}));
}

TEST(ReloaderTest, CloseRunsTheTrailingReload) {
  Fixture f;
  f.reloader.Request(false);
  f.reloader.Request(false);
  EXPECT_EQ(f.runs, std::vector<int>{});
  EXPECT_TRUE(f.reloader.Close(seconds(1)));
  EXPECT_EQ(f.runs, (std::vector<int>{0, 0}));
  EXPECT_EQ(f.tasks->Timers(), 0u);
}

// Go on a thread of its own each time, as any caller's task might.
class ThreadTasks final : public Tasks {
 public:
  void Go(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(fn));
  }
  std::uint64_t After(Clock::duration, std::function<void()>) override { return 0; }
  void Stop(std::uint64_t) override {}
  bool Idle(Clock::duration) override { return true; }
  void Join() {
    std::lock_guard lock(mu_);
    threads_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

TEST(ReloaderTest, NeverRunsTwoReloadsAtOnce) {
  auto tasks = std::make_shared<ThreadTasks>();
  std::atomic<int> active = 0, most = 0, runs = 0;
  Reloader reloader({.run =
                         [&](const ContextPtr&) {
                           int now = ++active;
                           int seen = most.load();
                           while (now > seen && !most.compare_exchange_weak(seen, now)) {
                           }
                           for (int i = 0; i < 100; ++i) std::this_thread::yield();
                           ++runs;
                           --active;
                         },
                     .tasks = tasks});
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < 25; ++i) reloader.Request(true);
      });
    }
  }
  tasks->Join();
  EXPECT_EQ(runs, 100);
  EXPECT_EQ(most, 1);
}

TEST(WorkerTest, RunsTasksAndTimersAndWaitsForThemAtClose) {
  std::promise<void> fired;
  std::atomic<int> runs = 0;
  Reloader reloader({.run =
                         [&](const ContextPtr&) {
                           if (++runs == 2) fired.set_value();
                         },
                     .gap = std::chrono::milliseconds(1)});
  reloader.Request(false);
  reloader.Request(false);  // within the gap: the worker's timer runs it
  EXPECT_EQ(fired.get_future().wait_for(seconds(30)), std::future_status::ready);
  reloader.Request(true);
  EXPECT_TRUE(reloader.Close(seconds(30)));
  EXPECT_EQ(runs, 3);
}

// A reloader on the real worker whose first reload runs until its context
// ends; the later ones only count.
struct HangingReload {
  std::promise<void> started;
  std::atomic<int> runs = 0;
  std::atomic<bool> ended = false;
  std::unique_ptr<Reloader> reloader = NewReloader({.run = [this](const ContextPtr& ctx) {
    if (++runs > 1) return;
    started.set_value();
    ctx->Wait();
    ended = true;
  }});
  void Start() {
    reloader->Request(true);
    started.get_future().wait();
  }
};

// A reload that does not end by itself holds up neither Close nor the exit:
// Close cancels it once the wait is over, the reloader's end joins its
// thread, and no reload starts after Close.
TEST(WorkerTest, CloseCancelsAReloadThatHangsAndStartsNoMore) {
  HangingReload h;
  h.Start();
  EXPECT_FALSE(h.reloader->Close(std::chrono::milliseconds(20)));
  h.reloader->Request(true);
  h.reloader.reset();
  EXPECT_TRUE(h.ended);
  EXPECT_EQ(h.runs, 1);
}

// Destroying the reloader without Close cancels the running reload, drops
// the queued one and joins the worker.
TEST(WorkerTest, DestroyingCancelsTheRunningReloadAndDropsTheQueued) {
  HangingReload h;
  h.Start();
  h.reloader->Request(true);  // queued behind the running one
  h.reloader.reset();
  EXPECT_TRUE(h.ended);
  EXPECT_EQ(h.runs, 1);
}

}  // namespace
}  // namespace tb::spacewidgets
