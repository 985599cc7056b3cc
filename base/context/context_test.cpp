#include "base/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <thread>

namespace tb {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParents) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, unused] = Context::WithCancel(child);

  cancel_child();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(grandchild->Err()->Is(kCanceled));
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(Context::Background()->Done());
  cancel_parent();
  EXPECT_TRUE(parent->Done());
}

TEST(Context, DeadlineFinishesWithItsOwnErrorAndWakesWaiters) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  auto [child, unused] = Context::WithCancel(ctx);
  ASSERT_TRUE(child->Deadline().has_value());
  EXPECT_EQ(*child->Deadline(), *ctx->Deadline());
  child->Wait();
  EXPECT_TRUE(ctx->Err()->Is(kDeadlineExceeded));
  EXPECT_TRUE(child->Err()->Is(kDeadlineExceeded));
  EXPECT_EQ(ctx->Err()->Text(), "context deadline exceeded");
  cancel();  // after the deadline, cancel changes nothing
  EXPECT_TRUE(ctx->Err()->Is(kDeadlineExceeded));
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  auto [outer, c1] = Context::WithTimeout(Context::Background(), 10s);
  auto [inner, c2] = Context::WithTimeout(outer, 1h);
  EXPECT_EQ(*inner->Deadline(), *outer->Deadline());
  auto [past, c3] = Context::WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(past->Done());
}

TEST(Context, DeadlinesAreMetWhateverOrderTheyCameIn) {
  // Once one deadline has been met the deadline thread goes back to waiting;
  // then it waits for the far one, a sooner one must wake it, and one between
  // them, which does not, must still be met in its turn.
  auto [first, c0] = Context::WithTimeout(Context::Background(), 1ms);
  first->Wait();
  auto [far, c1] = Context::WithTimeout(Context::Background(), 1h);
  auto [soon, c2] = Context::WithTimeout(Context::Background(), 20ms);
  auto [between, c3] = Context::WithTimeout(Context::Background(), 40ms);
  soon->Wait();
  between->Wait();
  EXPECT_TRUE(soon->Err()->Is(kDeadlineExceeded));
  EXPECT_TRUE(between->Err()->Is(kDeadlineExceeded));
  EXPECT_FALSE(far->Done());
}

TEST(Context, CallbacksRunOnceAndCanBeRemoved) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int ran = 0, removed = 0;
  ctx->OnDone([&] { ++ran; });
  auto id = ctx->OnDone([&] { ++removed; });
  ctx->Remove(id);
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  ctx->OnDone([&] { ++ran; });  // already done: runs at once
  EXPECT_EQ(ran, 2);
}

TEST(Context, CancelFromAnotherThreadWakesAWait) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_TRUE(ctx->WaitFor(1h));
  EXPECT_FALSE(SleepFor(ctx, 1h));
}

TEST(Context, ManyShortLivedChildrenDoNotPileUpOnTheParent) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> finished = 0;
  for (int i = 0; i < 1000; ++i) {
    auto [child, c] = Context::WithCancel(parent);
    child->OnDone([&] { ++finished; });
    if (i % 2) c();
  }
  // Only children still alive would be cancelled here; none are.
  cancel();
  EXPECT_EQ(finished.load(), 500);
}

TEST(Context, ASlowCallbackDelaysNoDeadlineAndALateChildEndsWithItsParent) {
  // A done callback that holds its thread until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch entered(1);
  // Registered long before its time, so it runs where the deadline is met;
  // run at once here instead, it must not hold the test.
  auto [slow, c1] = Context::WithTimeout(Context::Background(), 50ms);
  slow->OnDone([&entered, released, test = std::this_thread::get_id()] {
    entered.count_down();
    if (std::this_thread::get_id() != test) released.wait();
  });
  entered.wait();

  auto [parent, c2] = Context::WithTimeout(Context::Background(), 1ms);
  // Until the parent's time has passed; a child made now has no deadline of
  // its own, so it must not be done before the parent is.
  parent->WaitUntil(*parent->Deadline());
  auto [child, c3] = Context::WithTimeout(parent, 1h);
  auto [twin, c4] = Context::WithDeadline(parent, *parent->Deadline());
  bool child_done = child->Done(), twin_done = twin->Done();
  bool parent_done = parent->Done();
  EXPECT_TRUE(!child_done || parent_done) << "the child ended before its parent";
  EXPECT_TRUE(!twin_done || parent_done) << "the child ended before its parent";

  // The parent's deadline is met while the slow callback still runs.
  EXPECT_TRUE(parent->WaitFor(10s)) << "a slow callback held the deadline thread";
  // Finished in one step with the parent: done as soon as it is.
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(twin->Done());
  EXPECT_TRUE(child->Err()->Is(kDeadlineExceeded));
  release.set_value();
}

// At exit the deadline thread stops without waiting for a deadline still to
// come, and a done callback that a deadline started is waited for instead of
// being cut off halfway, while the statics it may use still exist.
void ExitWhileADeadlineCallbackRuns() {
  auto far = Context::WithTimeout(Context::Background(), 1h);
  auto soon = Context::WithTimeout(Context::Background(), 1ms);
  std::latch started(1);
  soon.first->OnDone([&started] {
    started.count_down();
    std::this_thread::sleep_for(100ms);  // a slow callback, still running at exit
    std::fputs("the callback ended\n", stderr);
  });
  started.wait();
  std::exit(0);
}

TEST(ContextDeathTest, ExitWaitsForARunningDeadlineCallbackAndNoLaterDeadline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileADeadlineCallbackRuns(), ::testing::ExitedWithCode(0), "the callback ended");
}

}  // namespace
}  // namespace tb
