#include "base/threads/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tb::threads {
namespace {

std::string NameOf(std::string_view set) {
  std::string got;
  std::thread([&] {
    Name(set);
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    got = buf;
  }).join();
  return got;
}

TEST(Threads, NamesTheCallingThreadAndCutsLongNames) {
  EXPECT_EQ(NameOf("tb-workers"), "tb-workers");
  EXPECT_EQ(NameOf("fifteen-chars-x"), "fifteen-chars-x");
  // Too long for the kernel: cut, not left unnamed.
  EXPECT_EQ(NameOf("tb-a-name-that-is-too-long"), "tb-a-name-that-");
}

// Close asks the running tasks to stop and returns only once they have
// ended; a task offered afterwards never runs.
TEST(Group, CloseStopsAndWaitsForItsTasksAndRefusesLaterOnes) {
  Group group("tb-test");
  std::atomic<int> ended{0};
  std::mutex mu;
  std::condition_variable_any cv;
  int waiting = 0;
  for (int i = 0; i < 3; ++i) {
    auto source = group.Spawn([&](std::stop_token stop) {
      std::unique_lock lock(mu);
      ++waiting;
      cv.notify_all();
      cv.wait(lock, stop, [] { return false; });
      ended.fetch_add(1);
    });
    ASSERT_TRUE(source.has_value());
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting == 3; });
  }
  // A task that ends by itself is joined as well.
  std::atomic<bool> quick{false};
  ASSERT_TRUE(group.Spawn([&] { quick = true; }));
  group.Close();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_TRUE(quick.load());

  bool ran = false;
  EXPECT_FALSE(group.Spawn([&] { ran = true; }));
  EXPECT_FALSE(group.Spawn([&](std::stop_token) { ran = true; }).has_value());
  group.Close();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tb::threads
