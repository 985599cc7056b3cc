/*
 * Checks thread naming by reading the name back from the kernel, on a short-lived thread so the
 * test runner's own name stays untouched.
 */
#include "internal/threads/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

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
  // Exactly 15 bytes, the longest that passes uncut.
  EXPECT_EQ(NameOf("fifteen-chars-x"), "fifteen-chars-x");
  // Too long for the kernel: cut, not left unnamed.
  EXPECT_EQ(NameOf("tb-a-name-that-is-too-long"), "tb-a-name-that-");
}

}  // namespace
}  // namespace tb::threads
