// The program as a user starts it: its command line, and one start-up and
// shutdown against the development service, read through its log.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/flags.h"
#include "base/testing/testing.h"
#include "tools/devservice/devservice.h"

extern char** environ;

namespace tb::app {
namespace {

// A run of the program: its standard output and error, and its exit code.
struct Run {
  int code = -1;
  std::string out;
  std::vector<std::string> err;
};

// Starts the program with `args`; `on_line` sees each line of its standard
// error as it comes and may signal the program through the pid given.
Run Start(const std::vector<std::string>& args,
          const std::function<void(const std::string&, pid_t)>& on_line = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> all{TB_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, TB_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);

  Run run;
  FILE* errs = fdopen(err[0], "r");
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, errs)) > 0) {
    std::string text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    run.err.push_back(text);
    if (on_line) on_line(text, pid);
  }
  free(line);
  fclose(errs);
  char buf[4096];
  while ((n = read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// The program's start-up and shutdown lines came in order, with the
// shutdown hook once; `started` says whether the application had started.
void ExpectBuiltAndTornDownInOrder(const Run& run, bool started) {
  std::vector<std::string> order = {
      "start: the service connection",
      "start: the status feed and the update state",
      "start: the preferences",
      "start: the connection actions",
      "desktop widgets: kept in ",
      "start: the widget keeper",
      "start: the spaces",
      "start: the services are registered",
      "start: the main window",
      "start: the application has started",
      "shutdown: the hook runs",
      "stop: the loop has returned",
      "stop: the status feed and the update state",
      "stop: the service connection is closed",
      "stop: the tasks that post to the window shell",
  };
  if (!started) std::erase(order, "start: the application has started");
  size_t at = 0;
  int hooks = 0;
  for (const auto& line : run.err) {
    if (line.find("shutdown: the hook runs") != std::string::npos) ++hooks;
    if (at < order.size() && line.find(order[at]) != std::string::npos) ++at;
  }
  EXPECT_EQ(at, order.size()) << "missing or out of order: "
                              << order[std::min(at, order.size() - 1)] << "\n"
                              << Joined(run.err);
  EXPECT_EQ(hooks, 1);
}

TEST(FlagsTest, ReadsEachFormOfAnOption) {
  struct Case {
    std::vector<std::string> args;
    Flags want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--daemon-addr", "unix:///tmp/s"}, {.daemonAddr = "unix:///tmp/s"}},
      {{"-daemon-addr=unix:///tmp/s"}, {.daemonAddr = "unix:///tmp/s"}},
      {{"--link=tarnbrook://a=b", "x"}, {.link = "tarnbrook://a=b", .args = {"x"}}},
      {{"-log-level", "DEBUG"}, {.logLevel = "DEBUG"}},
      {{"--spaces-insecure-host", "127.0.0.1:8080"}, {.spacesInsecureHost = "127.0.0.1:8080"}},
      // The options end at the first argument that is none, or at "--".
      {{"tarnbrook://a", "--link", "x"}, {.args = {"tarnbrook://a", "--link", "x"}}},
      {{"--", "--link"}, {.args = {"--link"}}},
      {{"--daemon-addr="}, {}},
      // What the desktop entry gives for a launch from the menu.
      {{"--link="}, {}},
      {{"-link", "-x"}, {.link = "-x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto p = ParseFlags(c.args);
    ASSERT_FALSE(p.end) << p.text;
    EXPECT_EQ(p.flags.daemonAddr, c.want.daemonAddr);
    EXPECT_EQ(p.flags.link, c.want.link);
    EXPECT_EQ(p.flags.logLevel, c.want.logLevel);
    EXPECT_EQ(p.flags.spacesInsecureHost, c.want.spacesInsecureHost);
    EXPECT_EQ(p.flags.args, c.want.args);
  }
}

TEST(ProgramTest, CommandLineEndsWithItsCodeAndText) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;  // on standard error, or on standard output for code 0
  };
  const Case cases[] = {
      {{"--help"}, 0, "-spaces-insecure-host string"},
      {{"-h"}, 0, "log level: trace, debug, info, warn or error"},
      {{"--nope"}, 2, "flag provided but not defined: -nope"},
      {{"--link"}, 2, "flag needs an argument: -link"},
      {{"---link=x"}, 2, "bad flag syntax: ---link=x"},
      {{"--log-level", "loud"}, 1, "log level \\\"loud\\\""},
      {{"--spaces-insecure-host", "example.com:80"}, 1, "--spaces-insecure-host: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto run = Start(c.args);
    EXPECT_EQ(run.code, c.code);
    std::string text = c.code == 0 ? run.out : Joined(run.err);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.code == 2) {
      // The usage lists every option with its help text.
      EXPECT_NE(text.find("-daemon-addr string"), std::string::npos) << text;
      EXPECT_NE(text.find("address of the Tarnbrook service"), std::string::npos) << text;
    }
    if (c.code == 1) {
      EXPECT_NE(text.find("level=fatal"), std::string::npos) << text;
    }
  }
}

// The program under a display and a session bus (scripts/test), against the
// development service, with its folders in a temporary one.
class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(service_.Start().has_value());
  }
  std::vector<std::string> Args() const {
    return {"--daemon-addr", service_.Address(), "--log-level", "debug"};
  }

  testing::TempDir dir_;
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
  devservice::Service service_{{.socket_path = dir_ / "service.sock"}};
};

// The program starts, takes a second launch's arguments, is asked to end,
// and builds and tears down in order, disconnecting on the way out. Run from
// the build folder it finds the widget program there, as an installed copy
// finds it beside itself, and keeps the desktop widgets.
TEST_F(ProgramRunTest, StartsAndShutsDownInOrder) {
  // A second launch, while the first runs, hands its link over and ends.
  app::Run second;
  auto run = Start(Args(), [&](const std::string& line, pid_t pid) {
    if (line.find("start: the application has started") != std::string::npos) {
      second = Start(
          {"--log-level", "debug", "--link", "tarnbrook://open-space?url=https://x.example/a"});
      kill(pid, SIGTERM);
    }
  });
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  EXPECT_EQ(second.code, 0) << Joined(second.err);
  EXPECT_EQ(Joined(second.err).find("start:"), std::string::npos)
      << "the second launch built the program:\n"
      << Joined(second.err);

  ExpectBuiltAndTornDownInOrder(run, /*started=*/true);
  EXPECT_NE(Joined(run.err).find("desktop widgets: kept in " + dir_ / "config/tarnbrook/widgets"),
            std::string::npos)
      << Joined(run.err);
  EXPECT_FALSE(service_.Calls("Down").empty()) << "the shutdown did not disconnect";
}

// A termination signal that comes while the program builds itself, before
// its loop runs, ends it as cleanly as one during the loop: the shutdown hook
// disconnects, everything is torn down in order, and the exit code is 0.
TEST_F(ProgramRunTest, ATerminationWhileStartingEndsAsCleanlyAsALaterOne) {
  testing::ScopedEnv early("TB_TEST_TERM_WHILE_STARTING", "1");
  auto run = Start(Args());
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  ExpectBuiltAndTornDownInOrder(run, /*started=*/false);
  EXPECT_FALSE(service_.Calls("Down").empty()) << "the shutdown did not disconnect";
}

// Quitting while connected disconnects, and the new status starts the tray
// glass's glide while the program tears down: its frames must not reach a
// window shell that has gone. Many rounds, since a late frame is a matter
// of timing.
TEST_F(ProgramRunTest, QuittingWhileConnectedEndsCleanlyEveryTime) {
  service_.SetProfiles(
      {{.name = "Work", .id = "work", .management_url = "https://work.example", .signed_in = true}},
      "work");
  constexpr int kRounds = 20;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    service_.SetStatus("Connected");
    bool connected = false;
    auto run = Start(Args(), [&](const std::string& line, pid_t pid) {
      // The glass starts to fill as the tray item hears this.
      if (!connected && line.find("status: connected") != std::string::npos) {
        connected = true;
        kill(pid, SIGTERM);
      }
    });
    ASSERT_TRUE(connected) << Joined(run.err);
    ASSERT_EQ(run.code, 0) << Joined(run.err);
  }
}

}  // namespace
}  // namespace tb::app
