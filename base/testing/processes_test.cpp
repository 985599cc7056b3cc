#include "base/testing/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace tb::testing {
namespace {

// A child that sleeps until it is killed, reaped by the test.
class SleeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char program[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  void TearDown() override {
    if (pid_ > 0) End();
  }
  void End() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
};

TEST_F(SleeperTest, AChildIsSeenWhileItRunsAndIsNothingOnceReaped) {
  const pid_t child = pid_;
  ASSERT_TRUE(std::ranges::count(ChildrenOf(getpid()), child));
  auto stat = StatOf(child);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->name, "sleep");
  EXPECT_EQ(stat->parent, getpid());
  EXPECT_NE(stat->state, 'Z');

  End();
  EXPECT_FALSE(std::ranges::count(ChildrenOf(getpid()), child));
  EXPECT_FALSE(StatOf(child));
  EXPECT_FALSE(ProcFile(child, "status"));
}

// The kernel refuses the read (ESRCH) of a file opened while its process ran.
TEST_F(SleeperTest, AFileOfAProcessThatEndedAfterItsOpenReadsAsNothing) {
  const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  End();
  EXPECT_EQ(ReadAll(fd), std::nullopt);
}

TEST(ProcessesTest, AStatReadsANameWithSpacesAndBrackets) {
  // This process's own, named so for the test.
  char name[16] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, name), 0);
  ASSERT_EQ(prctl(PR_SET_NAME, "a (b) c"), 0);
  auto stat = StatOf(getpid());
  prctl(PR_SET_NAME, name);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->name, "a (b) c");
  EXPECT_EQ(stat->parent, getppid());
  EXPECT_EQ(stat->state, 'R');
}

}  // namespace
}  // namespace tb::testing
