#include "base/workers/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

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

std::atomic<int> given_back{0};
void GiveBack() { ++given_back; }
std::atomic<int> given_back_at_end{0};
void GiveBackAtEnd() { ++given_back_at_end; }

// Room kept for later work is given back once no work has asked to keep it
// for a while: once however often it was asked for, though other work keeps
// coming, and by the pool as it goes if that time never came.
TEST(Pool, GivesBackWhatWasKeptOnceNoWorkAsksForIt) {
  given_back = 0;
  given_back_at_end = 0;
  // Off the pool nobody would call it: nothing is asked.
  EXPECT_FALSE(ReleaseWhenIdle(&GiveBackAtEnd));
  {
    Pool pool({.threads = 2, .release_after = std::chrono::milliseconds(50)});
    std::atomic<bool> asked = true;
    ASSERT_TRUE(
        pool.Submit([&] { asked = ReleaseWhenIdle(&GiveBack) && ReleaseWhenIdle(&GiveBack); }));
    // Work that asks for nothing comes every few milliseconds meanwhile.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (given_back == 0 && std::chrono::steady_clock::now() < until) {
      pool.Submit([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(given_back, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(given_back, 1);
  }
  {
    Pool pool({.threads = 1, .release_after = std::chrono::hours(1)});
    std::promise<bool> asked;
    ASSERT_TRUE(pool.Submit([&] { asked.set_value(ReleaseWhenIdle(&GiveBackAtEnd)); }));
    EXPECT_TRUE(asked.get_future().get());
    EXPECT_EQ(given_back_at_end, 0);
  }
  EXPECT_EQ(given_back_at_end, 1);
}

}  // namespace
}  // namespace tb::workers
