// The program as a user starts it: its command line, and one start-up and
// shutdown against the development service, read through its log; and with
// stand-ins for its window program that misbehave, as a peer on the socket may.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/flags.h"
#include "app/programrun.h"
#include "app/windowprocess.h"
#include "base/testing/processes.h"
#include "base/testing/testing.h"
#include "tools/devservice/devservice.h"

namespace tb::app {
namespace {

using nlohmann::json;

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
      {{"--daemon-addr", "unix:///tmp/s"}, {.daemon_addr = "unix:///tmp/s"}},
      {{"-daemon-addr=unix:///tmp/s"}, {.daemon_addr = "unix:///tmp/s"}},
      {{"--link=tarnbrook://a=b", "x"}, {.link = "tarnbrook://a=b", .args = {"x"}}},
      {{"-log-level", "DEBUG"}, {.log_level = "DEBUG"}},
      {{"--spaces-insecure-host", "127.0.0.1:8080"}, {.spaces_insecure_host = "127.0.0.1:8080"}},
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
    EXPECT_EQ(p.flags.daemon_addr, c.want.daemon_addr);
    EXPECT_EQ(p.flags.link, c.want.link);
    EXPECT_EQ(p.flags.log_level, c.want.log_level);
    EXPECT_EQ(p.flags.spaces_insecure_host, c.want.spaces_insecure_host);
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

// The pid of a window process the program says it started.
std::optional<pid_t> WindowPid(const std::string& line) {
  constexpr std::string_view kSays = "window: the window process started (pid ";
  auto at = line.find(kSays);
  if (at == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::atol(line.c_str() + at + kSays.size()));
}

// Its parent's pid; 0 once it has ended.
pid_t ParentOf(pid_t pid) {
  auto stat = testing::StatOf(pid);
  return stat ? stat->parent : 0;
}

// The window lives in a process of its own: killed, it takes nothing else
// down. The program says so once, keeps running with its connection, and
// the next show (a launch from the menu) starts a new window process.
TEST_F(ProgramRunTest, AKilledWindowProcessTakesNothingElseDown) {
  std::vector<pid_t> windows;
  app::Run relaunch;
  bool ended_before_relaunch = false;
  auto run = Start(Args(), [&](const std::string& line, pid_t pid) {
    if (auto window = WindowPid(line)) {
      windows.push_back(*window);
      if (windows.size() == 1) {
        // Only a process the program started is signalled.
        ASSERT_GT(*window, 1);
        ASSERT_EQ(ParentOf(*window), pid) << "pid " << *window << " is not the program's";
        kill(*window, SIGKILL);
      } else {
        kill(pid, SIGTERM);
      }
    }
    if (line.find("window: the window process ended unexpectedly") != std::string::npos) {
      ended_before_relaunch = line.find("killed by signal 9") != std::string::npos;
      relaunch = Start({"--log-level", "debug"});
    }
  });
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  EXPECT_EQ(relaunch.code, 0) << Joined(relaunch.err);
  EXPECT_TRUE(ended_before_relaunch) << Joined(run.err);
  ASSERT_EQ(windows.size(), 2u) << "the next show started no window process\n" << Joined(run.err);
  EXPECT_NE(windows[0], windows[1]);
  auto all = Joined(run.err);
  size_t said = 0;
  for (auto at = all.find("window process ended unexpectedly"); at != std::string::npos;
       at = all.find("window process ended unexpectedly", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << all;
  // Nothing was torn down before the termination asked for it.
  auto lost = all.find("ended unexpectedly");
  auto stop = all.find("stop: ");
  EXPECT_LT(lost, stop) << all;
  ExpectBuiltAndTornDownInOrder(run, /*started=*/true);
  EXPECT_FALSE(service_.Calls("Down").empty()) << "the connection was not there to end";
}

// A window process that crashed takes its page's screen with it, not the
// screen itself: the next show opens the page on the screen the last one
// reported.
TEST_F(ProgramRunTest, TheNextWindowProcessOpensOnTheScreenLastReported) {
  service_.SetProfiles(
      {{.name = "Work", .id = "work", .management_url = "https://work.example", .signed_in = true}},
      "work");
  std::vector<pid_t> windows;
  // The screens each window process's page reported, in order.
  std::vector<std::vector<std::string>> shown;
  std::vector<app::Run> launches;
  bool killed = false;
  auto run = Start(Args(), [&](const std::string& line, pid_t pid) {
    if (auto window = WindowPid(line)) {
      windows.push_back(*window);
      shown.emplace_back();
    }
    if (line.find("window: the page shows ") != std::string::npos && !shown.empty()) {
      shown.back().push_back(line.find("spaces") != std::string::npos ? "spaces" : "other");
      if (windows.size() == 1 && shown.back().size() == 1) {
        // The page goes to the list of spaces, as a widget's link takes it.
        launches.push_back(Start({"--log-level", "debug", "tarnbrook://widget-space"}));
      } else if (windows.size() == 1 && shown.back().back() == "spaces" && !killed) {
        killed = true;
        ASSERT_GT(windows[0], 1);
        ASSERT_EQ(ParentOf(windows[0]), pid) << "pid " << windows[0] << " is not the program's";
        kill(windows[0], SIGKILL);
      } else if (windows.size() == 2) {
        kill(pid, SIGTERM);
      }
    }
    if (line.find("window: the window process ended unexpectedly") != std::string::npos) {
      launches.push_back(Start({"--log-level", "debug"}));
    }
  });
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  for (const auto& launch : launches) EXPECT_EQ(launch.code, 0) << Joined(launch.err);
  ASSERT_EQ(windows.size(), 2u) << Joined(run.err);
  EXPECT_EQ(shown[0], (std::vector<std::string>{"other", "spaces"})) << Joined(run.err);
  ASSERT_FALSE(shown[1].empty()) << Joined(run.err);
  EXPECT_EQ(shown[1][0], "spaces") << Joined(run.err);
}

// Reaps what a launch left behind, which became this process's children (a
// subreaper's): each once it ends or, if it goes on past a few seconds,
// killed.
void Reap(const std::vector<pid_t>& left) {
  for (pid_t pid : left) {
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) usleep(10000);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

// Runs `program` until it logs `quit_at`, then asks it to end. This process
// is a subreaper meanwhile, so that what the program leaves behind becomes
// its child: the window process must not be among it, and the program must
// end cleanly.
Run RunAndQuit(const std::vector<std::string>& args, const std::string& quit_at,
               const char* program = TB_PROGRAM) {
  EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::optional<pid_t> window;
  auto run = Start(
      args,
      [&](const std::string& line, pid_t pid) {
        if (!window) window = WindowPid(line);
        if (line.find(quit_at) != std::string::npos) kill(pid, SIGTERM);
      },
      program);
  const std::vector<pid_t> orphans = testing::ChildrenOf(getpid());
  Reap(orphans);
  EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  EXPECT_TRUE(window) << Joined(run.err);
  if (window) {
    EXPECT_FALSE(std::ranges::count(orphans, *window)) << "the window process outlived the program";
  }
  ExpectBuiltAndTornDownInOrder(run, /*started=*/true);
  return run;
}

// At quit the program ends its window process and waits for it (and so for
// WebKit's processes, which end with it) before it ends itself: it leaves no
// window process running on its own.
TEST_F(ProgramRunTest, QuitEndsTheWindowProcessBeforeTheProgram) {
  auto run = RunAndQuit(Args(), "window: the page painted its first frame");
  const std::string all = Joined(run.err);
  EXPECT_NE(all.find("stop: the window process has ended"), std::string::npos) << all;
  EXPECT_EQ(all.find("had not ended"), std::string::npos) << all;
}

// The program with a stand-in for its window program: a script that speaks
// on the socket (descriptor 3) as a window process gone wrong might.
class StandInWindowTest : public ProgramRunTest {
 protected:
  // A copy of the launcher beside the resident's library and, as its window
  // program, `script` (bash, whose output goes nowhere: the test reads the
  // program's to its end).
  std::string Program(const std::string& script) {
    std::filesystem::create_directories(dir_ / "bin");
    const std::string launcher = dir_ / "bin/tarnbrook";
    std::filesystem::copy_file(TB_PROGRAM, launcher);
    std::filesystem::create_symlink(TB_RESIDENT_LIBRARY, dir_ / "bin/tarnbrook-resident.so");
    // The widget program beside it, as it lies beside the program.
    std::filesystem::create_symlink(
        std::filesystem::path(TB_PROGRAM).parent_path() / "tarnbrook-widgets",
        dir_ / "bin/tarnbrook-widgets");
    std::ofstream(dir_ / "bin/tarnbrook-window") << "#!/bin/bash\nexec >/dev/null 2>&1\n"
                                                 << script << "\n";
    std::filesystem::permissions(dir_ / "bin/tarnbrook-window", std::filesystem::perms::owner_all);
    return launcher;
  }
};

// A window process that does not end when its socket does (stuck, or gone
// wrong) holds the quit up for a few seconds, no more: the program kills it
// by its pid and reaps it before it ends.
TEST_F(StandInWindowTest, AWindowProcessThatDoesNotEndIsKilledAtQuit) {
  const std::string program = Program("trap '' TERM\nexec sleep 600");
  auto run = RunAndQuit(Args(), "start: the application has started", program.c_str());
  const std::string all = Joined(run.err);
  EXPECT_NE(all.find("the window process had not ended 3000 ms after the program asked; killed"),
            std::string::npos)
      << all;
}

// Starts the program as Start does, with every thread's stack 256 KiB: the
// main thread's limit, and what glibc gives the threads it starts.
Run StartOnASmallStack(const std::vector<std::string>& args,
                       const std::function<void(const std::string&, pid_t)>& on_line,
                       const std::string& program) {
  std::vector<std::string> all = {"-c", "ulimit -s 256 && exec \"$0\" \"$@\"", program};
  all.insert(all.end(), args.begin(), args.end());
  return Start(all, on_line, "/bin/bash");
}

// The stack limit of a process, in bytes, or -1.
long StackLimit(pid_t pid) {
  std::istringstream limits(testing::ProcFile(pid, "limits").value_or(""));
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max stack size")) {
      std::istringstream in(line.substr(std::string_view("Max stack size").size()));
      long soft = -1;
      in >> soft;
      return soft;
    }
  }
  return -1;
}

// Arrays nested `depth` deep.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A call line, `size` bytes long, whose one argument is a list of zeros: the
// most values a line of that size can hold.
std::string LongCall(int id, std::size_t size) {
  std::string line = "{\"call\":" + std::to_string(id) +
                     ",\"service\":\"Preferences\",\"method\":\"Language\",\"args\":";
  // The list's text, "0,0,...,0", is of an odd length; a space makes up the rest.
  std::size_t zeros = size - line.size() - 5;  // "[[", "]]" and "}"
  if (zeros % 2 == 0) {
    line += ' ';
    --zeros;
  }
  line += "[[0";
  for (std::size_t i = 1; i < zeros; i += 2) line += ",0";
  return line + "]]}";
}

// A call line nesting `depth` deep, its own object counted.
std::string DeepCall(int id, std::size_t depth) {
  return "{\"call\":" + std::to_string(id) +
         ",\"service\":\"Preferences\",\"method\":\"Language\",\"args\":" + Nested(depth - 1) + "}";
}

// What a window process may send is handled on a small stack, at a small
// cost: its deepest and longest lines (a screen report, calls) are taken and
// answered. A level or a byte more ends that process, with one line, like
// any other garbage; the program runs on and ends cleanly.
TEST_F(StandInWindowTest, ItsDeepestAndLongestLinesAreHandledOnASmallStack) {
  const std::size_t line = kFromWindow.line, depth = kFromWindow.depth;
  ASSERT_EQ(LongCall(1, line).size(), line);
  ASSERT_EQ(LongCall(1, line + 1).size(), line + 1);
  // Sends the lines in `file`, and keeps what it is sent in `received`.
  auto stand_in = [&](const std::string& file, const std::string& lines) {
    std::ofstream(dir_ / file) << lines;
    std::filesystem::remove_all(dir_ / "bin");
    return Program("cat '" + dir_ / file + "' >&3\nexec cat <&3 >'" + dir_ / "received" + "'");
  };

  // As large as a page's call gets: a space's record (the longest host name,
  // a profile's id and a slug as long as the spaces take) and a path of 2 KiB,
  // the longest they take; a space that is not known, so nothing opens.
  const std::string largest = json({{"call", 3},
                                    {"service", "Spaces"},
                                    {"method", "OpenInBrowser"},
                                    {"args",
                                     {{{"profileId", std::string(128, 'p')},
                                       {"host", std::string(253, 'h')},
                                       {"slug", std::string(2048, 's')}},
                                      "/" + std::string(2047, 'x')}}})
                                  .dump();
  ASSERT_GT(largest.size(), 4500u);

  {
    SCOPED_TRACE("the deepest and the longest");
    const std::string program =
        stand_in("lines", "{\"screen\":" + Nested(depth - 1) + "}\n" + DeepCall(1, depth) + "\n" +
                              LongCall(2, line) + "\n" + largest + "\n{\"screen\":\"done\"}\n");
    long stack = -1;
    std::string received;
    auto run = StartOnASmallStack(
        Args(),
        [&](const std::string& text, pid_t pid) {
          if (stack < 0) stack = StackLimit(pid);
          if (text.find(R"(window: the page shows \"done\")") == std::string::npos) return;
          for (int i = 0; i < 1000; ++i) {
            std::ifstream in(dir_ / "received");
            received.assign(std::istreambuf_iterator<char>(in), {});
            if (received.find("{\"answer\":1,") != std::string::npos &&
                received.find("{\"answer\":2,") != std::string::npos &&
                received.find("{\"answer\":3,") != std::string::npos) {
              break;
            }
            usleep(10000);
          }
          kill(pid, SIGTERM);
        },
        program);
    EXPECT_EQ(stack, 256 * 1024);
    EXPECT_EQ(run.code, 0) << Joined(run.err);
    const std::string all = Joined(run.err);
    EXPECT_EQ(all.find("ended unexpectedly"), std::string::npos) << all;
    EXPECT_NE(all.find("window: the page shows " + Nested(depth - 1)), std::string::npos) << all;
    // Answered: the deepest and the longest as arguments of the wrong kind,
    // the largest by its method.
    for (const char* answer : {"{\"answer\":1,", "{\"answer\":2,", "{\"answer\":3,"}) {
      EXPECT_NE(received.find(answer), std::string::npos) << answer << " in\n" << received;
    }
    EXPECT_NE(received.find("call Preferences.Language: argument 1 is not"), std::string::npos)
        << received;
    EXPECT_NE(received.find("{\"ok\":\"failed\"}"), std::string::npos) << received;
    ExpectBuiltAndTornDownInOrder(run, /*started=*/true);
  }

  struct Case {
    std::string name, line, why;
  };
  const Case cases[] = {
      {"a screen report a level too deep", "{\"screen\":" + Nested(depth) + "}", "nested too deep"},
      {"a call a level too deep", DeepCall(1, depth + 1), "nested too deep"},
      {"a call a byte too long", LongCall(1, line + 1), "too long"},
      // The first 64 KiB of it are enough to refuse.
      {"a call nested a million deep",
       "{\"call\":1,\"service\":\"Preferences\",\"method\":\"Language\",\"args\":" +
           Nested(1000000) + "}",
       "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = stand_in("line", c.line + "\n");
    std::string ended;
    auto run = StartOnASmallStack(
        Args(),
        [&](const std::string& text, pid_t pid) {
          if (text.find("window: the window process ended unexpectedly") != std::string::npos) {
            ended = text;
            kill(pid, SIGTERM);
          }
        },
        program);
    EXPECT_EQ(run.code, 0) << Joined(run.err);
    EXPECT_NE(ended.find(c.why), std::string::npos) << Joined(run.err);
    ExpectBuiltAndTornDownInOrder(run, /*started=*/true);
  }
}

// The program's anonymous memory, in KiB.
long RssAnon(pid_t pid) {
  std::istringstream status(testing::ProcFile(pid, "status").value_or(""));
  for (std::string key; status >> key;) {
    long kib = 0;
    if (key == "RssAnon:" && status >> kib) return kib;
  }
  return -1;
}

// A window process that sends a hundred thousand calls, faster than they run,
// and reads none of the answers: the program answers each refused one busy
// but logs the burst, not each call, and once that process has gone the
// memory its flood took is given back. (Figures: bench/window_flood.sh.)
TEST_F(StandInWindowTest, AFloodOfCallsCostsALogLineAndItsMemoryGoesWithThePeer) {
  const std::string go = dir_ / "go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  // It floods when told, says so with a screen report, and ends when told.
  const std::string program =
      Program("read -r _ <'" + go +
              "'\n"
              "seq 1 100000 | awk '{printf \"{\\\"call\\\":%d,\\\"service\\\":\\\"Connection\\\","
              "\\\"method\\\":\\\"Status\\\",\\\"args\\\":[]}\\n\", $1}' >&3\n"
              "printf '{\"screen\":\"flooded\"}\\n' >&3\n"
              "read -r _ <'" +
              go + "'");
  // Without blocking on a stand-in that has gone.
  auto tell = [&] {
    for (int i = 0; i < 1000; ++i) {
      if (int fd = open(go.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
        EXPECT_EQ(write(fd, "go\n", 3), 3);
        close(fd);
        return;
      }
      usleep(10000);
    }
    ADD_FAILURE() << "the stand-in no longer waits";
  };
  long before = -1, flooded = -1, after = -1;
  auto run = Start(
      Args(),
      [&](const std::string& line, pid_t pid) {
        if (line.find("start: the application has started") != std::string::npos) {
          before = RssAnon(pid);
          tell();
        } else if (line.find(R"(window: the page shows \"flooded\")") != std::string::npos) {
          flooded = RssAnon(pid);
          tell();
        } else if (line.find("window: the window process ended unexpectedly") !=
                   std::string::npos) {
          // Given back once the answers still posted for it are dropped: not
          // all of it, as pages of the freed memory hold what the program
          // still keeps, but a good part, where none came back before.
          const long given_back = flooded - (flooded - before) / 4;
          for (int i = 0; i < 500 && (after = RssAnon(pid)) > given_back; ++i) usleep(10000);
          kill(pid, SIGTERM);
        }
      },
      program.c_str());
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  ASSERT_GT(before, 0) << Joined(run.err);
  ASSERT_GT(flooded, 0) << Joined(run.err);
  EXPECT_GT(flooded - before, 8 * 1024) << "the flood took too little to tell";
  EXPECT_LE(after, flooded - (flooded - before) / 4)
      << "before " << before << " KiB, flooded " << flooded << " KiB, after " << after << " KiB";
  std::vector<std::string> refused;
  for (const auto& line : run.err) {
    if (line.find("refused") != std::string::npos) refused.push_back(line);
  }
  ASSERT_FALSE(refused.empty()) << "no call was refused: the flood proves nothing";
  EXPECT_LE(refused.size(), 2u) << Joined(refused);
}

// The lines of a file, none when there is none.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where a window process says its window was left is the peer's word: a
// place that is none ends that process, with one line, and the next window
// process opens at the last place that was one.
TEST_F(StandInWindowTest, APlaceThatIsNoneEndsTheWindowProcessAndTheLastGoodOneStays) {
  const std::string starts = dir_ / "starts", told = dir_ / "told";
  const json good = {{"x", 420},          {"y", 160},           {"width", 1100},
                     {"height", 700},     {"frameWidth", 1102}, {"frameHeight", 725},
                     {"maximized", false}};
  // Beyond int64's range: read as one, it would wrap to -1, a corner X11 takes.
  json none = good;
  none["x"] = std::numeric_limits<std::uint64_t>::max();
  // Each keeps its start; the first then reports a place, and one that is
  // none, and ends by itself a while later unless the program ends it.
  const std::string program = Program(
      "read -r start <&3\nprintf '%s\\n' \"$start\" >>'" + starts + "'\nif [ ! -e '" + told +
      "' ]; then\n  : >'" + told + "'\n  printf '%s\\n' '" + json{{"place", good}}.dump() + "' '" +
      json{{"place", none}}.dump() + "' >&3\n  exec sleep 10\nfi\nexec cat <&3 >/dev/null");
  std::vector<app::Run> launches;
  int started = 0;
  auto run = Start(
      Args(),
      [&](const std::string& line, pid_t pid) {
        if (WindowPid(line) && ++started == 2) {
          for (int i = 0; i < 1000 && Lines(starts).size() < 2; ++i) usleep(10000);
          kill(pid, SIGTERM);
        }
        if (line.find("window: the window process ended unexpectedly") != std::string::npos) {
          launches.push_back(Start({"--log-level", "debug"}));
        }
      },
      program.c_str());
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  for (const auto& launch : launches) EXPECT_EQ(launch.code, 0) << Joined(launch.err);
  const std::string all = Joined(run.err);
  EXPECT_NE(all.find("it sent a place that is none"), std::string::npos) << all;
  const auto seen = Lines(starts);
  ASSERT_EQ(seen.size(), 2u) << all;
  EXPECT_FALSE(json::parse(seen[0])["start"].contains("place")) << seen[0];
  EXPECT_EQ(json::parse(seen[1])["start"]["place"], good) << seen[1];
}

// A page the window process will not show opens in the user's browser, with
// the user's environment: not the resident's own GDK_GL.
TEST_F(StandInWindowTest, APageOpensInTheBrowserWithTheUsersEnvironment) {
  const std::string env = dir_ / "browser.env";
  const std::string browser = dir_ / "browser";
  std::ofstream(browser) << "#!/bin/sh\nenv > '" << env << ".tmp' && mv '" << env << ".tmp' '"
                         << env << "'\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_ / "data/applications");
  std::ofstream(dir_ / "data/applications/tb-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::filesystem::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=tb-test-browser.desktop\n";
  testing::ScopedEnv data("XDG_DATA_HOME", dir_ / "data");
  testing::ScopedEnv gl("GDK_GL", std::nullopt);
  const std::string program =
      Program("printf '{\"open\":\"https://example.test/page\"}\\n' >&3\nexec cat <&3");
  auto run = Start(
      Args(),
      [&](const std::string& line, pid_t pid) {
        if (line.find("start: the application has started") != std::string::npos) {
          for (int i = 0; i < 1000 && !std::filesystem::exists(env); ++i) usleep(10000);
          kill(pid, SIGTERM);
        }
      },
      program.c_str());
  EXPECT_EQ(run.code, 0) << Joined(run.err);
  std::ifstream in(env);
  ASSERT_TRUE(in) << "the browser never ran\n" << Joined(run.err);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all.find("GDK_GL="), std::string::npos) << all;
  EXPECT_NE(all.find("XDG_DATA_HOME="), std::string::npos) << all;
}

// The launcher starts the window process only for a launch that will run,
// and a launch that ends early ends it: nothing is left behind, not even a
// window program that would never end by itself. A private file missing or
// cut short (as a full disk leaves an upgrade) is named, and the launcher
// fails before it starts anything: a library cut short would otherwise end
// it with SIGBUS as it loads.
TEST(LauncherTest, EndingEarlyLeavesNoWindowProcessBehind) {
  // How a private file lies beside the launcher.
  enum class Lies { kWhole, kMissing, kCut };
  struct Case {
    std::vector<std::string> args;
    Lies library;
    Lies window;  // kWhole: a script; else the real window program's
    int code;
    std::string says;  // on standard error, or on standard output for code 0
  };
  using enum Lies;
  // A launch the resident would end at once, were it loaded.
  const std::vector<std::string> ends = {"--log-level", "loud"};
  const std::string missing = "tarnbrook: a file of the program is missing: ";
  const std::string damaged = "tarnbrook: a file of the program is damaged: ";
  const Case cases[] = {
      {{"--help"}, kWhole, kWhole, 0, "Usage of tarnbrook"},
      {{"--nope"}, kWhole, kWhole, 2, "flag provided but not defined: -nope"},
      {{"--log-level", "loud"}, kWhole, kWhole, 1, "log level \\\"loud\\\""},
      {{"--spaces-insecure-host", "example.com:80"}, kWhole, kWhole, 1, "--spaces-insecure-host: "},
      {ends, kMissing, kWhole, 1, missing},
      {ends, kCut, kWhole, 1, damaged},
      {ends, kWhole, kMissing, 1, missing},
      {ends, kWhole, kCut, 1, damaged},
  };
  // A copy of `from` in `to` cut at half its length.
  auto cut = [](const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(to, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
  };
  // What a launch leaves behind becomes this process's child.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " library " +
                 std::to_string(static_cast<int>(c.library)) + " window program " +
                 std::to_string(static_cast<int>(c.window)));
    // A copy of the launcher, which finds what lies beside it.
    testing::TempDir dir;
    const std::string launcher = dir / "tarnbrook";
    std::filesystem::copy_file(TB_PROGRAM, launcher);
    const std::string window = dir / "tarnbrook-window";
    if (c.window == kWhole) {
      // It lets go of the output, which the test reads to its end.
      std::ofstream(window) << "#!/bin/sh\nexec sleep 60 >/dev/null 2>&1\n";
      std::filesystem::permissions(window, std::filesystem::perms::owner_all);
    } else if (c.window == kCut) {
      cut(TB_WINDOW_PROGRAM, window);
    }
    const std::string library = dir / "tarnbrook-resident.so";
    if (c.library == kWhole) std::filesystem::create_symlink(TB_RESIDENT_LIBRARY, library);
    if (c.library == kCut) cut(TB_RESIDENT_LIBRARY, library);

    auto run = Start(c.args, {}, launcher.c_str());
    EXPECT_EQ(run.code, c.code);
    std::string text = c.code == 0 ? run.out : Joined(run.err);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.library != kWhole || c.window != kWhole) {
      // The file, by its path (where the install puts it, for one found
      // nowhere), and nothing more: no window process spoke.
      const std::string& named = c.library != kWhole ? library : window;
      const std::string name = std::filesystem::path(named).filename();
      EXPECT_NE(text.find(c.says + (c.library == kCut || c.window == kCut ? named : "")),
                std::string::npos)
          << text;
      EXPECT_NE(text.find(name + (c.library == kCut || c.window == kCut ? " (" : ";")),
                std::string::npos)
          << text;
      EXPECT_EQ(run.err.size(), 1u) << text;
    }
    for (pid_t left : testing::ChildrenOf(getpid())) {
      ADD_FAILURE() << "left behind: pid " << left;
      kill(left, SIGKILL);
      waitpid(left, nullptr, 0);
    }
  }
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

// The window program runs only as the program starts it, with the socket
// handed over; any other start is refused with a word and no window.
TEST(WindowProgramTest, RefusesToRunWithoutTheHandedSocket) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string not_socket = std::to_string(pipe_fds[0]);
  for (const char* value :
       {static_cast<const char*>(nullptr), "", "x3", "3x", "1", "999", not_socket.c_str()}) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    auto env = testing::EnvironmentWith(
        {{"TB_WINDOW_SOCKET",
          value != nullptr ? std::optional<std::string>(value) : std::nullopt}});
    auto envp = testing::Pointers(env);
    auto run = Start({}, {}, TB_WINDOW_PROGRAM, envp.data());
    EXPECT_EQ(run.code, 2) << Joined(run.err);
    EXPECT_NE(Joined(run.err).find("which starts it itself"), std::string::npos) << Joined(run.err);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace tb::app
