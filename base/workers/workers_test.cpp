#include "base/workers/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>

namespace tb::workers {
namespace {

// Runs its function when destroyed: shows when a queued piece of work is
// dropped rather than run.
struct OnDrop {
  std::function<void()> fn;
  ~OnDrop() {
    if (fn) fn();
  }
};

TEST(Pool, RunsOnItsWorkersAndRefusesWhatItCannotQueue) {
  Pool pool({.threads = 2, .queue_limit = 2});
  std::latch busy(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch done(4);
  std::atomic<bool> on_worker = true;
  auto work = [&] {
    if (!pool.OnWorker()) on_worker = false;
    done.count_down();
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Submit([&, released] {
      busy.count_down();
      released.wait();
      work();
    }));
  }
  busy.wait();
  // Both workers are held: two more wait in the queue, the fifth is refused
  // and dropped at once.
  EXPECT_TRUE(pool.Submit(work));
  EXPECT_TRUE(pool.Submit(work));
  bool dropped = false;
  auto guard = std::make_shared<OnDrop>([&] { dropped = true; });
  EXPECT_FALSE(pool.Submit([guard = std::move(guard), &work] { work(); }));
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(pool.OnWorker());
  release.set_value();
  done.wait();
  EXPECT_TRUE(on_worker.load());
}

TEST(Pool, GoingDropsQueuedWorkAndLetsRunningWorkFinish) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch started(1);
  bool finished = false, queued_ran = false;
  {
    Pool pool({.threads = 1, .queue_limit = 4});
    ASSERT_TRUE(pool.Submit([&, released] {
      started.count_down();
      released.wait();
      finished = true;
    }));
    started.wait();
    // Dropping the queued work is what lets the running work go on: the
    // destructor can only return if it dropped, then joined.
    auto guard = std::make_shared<OnDrop>([&] { release.set_value(); });
    ASSERT_TRUE(pool.Submit([guard = std::move(guard), &queued_ran] { queued_ran = true; }));
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
}

}  // namespace
}  // namespace tb::workers
