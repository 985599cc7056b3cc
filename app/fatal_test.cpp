// The program that cannot go on tells the user why, in a notification, and
// ends with 1: at the single-instance guard, which the session bus refuses or
// which no bus can be reached for, and where no display opens. Each run is on
// a bus of the test's own, or on none.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/programrun.h"
#include "base/quote/quote.h"
#include "base/testing/testing.h"
#include "platform/gtk/notificationserver.h"
#include "platform/gtk/xdesktop.h"
#include "settings/settings.h"

namespace tb::app {
namespace {

const std::string kInstanceName = std::string(settings::kAppId) + ".ui";

// A session bus that starts no service (it has no service folder) and lets
// no one own the program's single-instance name.
class RefusingBus {
 public:
  explicit RefusingBus(const testing::TempDir& dir) {
    const std::string config = dir / "bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir.path()
                          << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <deny own=")" << kInstanceName
                          << R"("/>
  </policy>
</busconfig>
)";
    daemon_ = std::make_unique<gtk::Started>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address",
                                 "--config-file=" + config},
        std::vector<std::string>{}, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    if (daemon_->get() == nullptr) return;
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_->get()));
    gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
    if (line != nullptr) address = line;
    g_free(line);
    g_object_unref(in);
  }

  std::string address;  // empty when the bus did not start

 private:
  std::unique_ptr<gtk::Started> daemon_;
};

// The catalogue's English words, with the detail at the body's end.
constexpr std::string_view kTitle = "Tarnbrook has to close";
constexpr std::string_view kBodyBeforeDetail =
    "Tarnbrook ran into a problem and has to close. Open it again from the applications menu. "
    "If this keeps happening, restart the computer.\n\nDetails: ";

enum class Server { kNone, kAnswers, kHangs };

// The session bus the program is given: the test's, none named (GIO finds
// or launches one itself), or an address where none listens.
enum class Bus { kOwn, kUnset, kGone };

struct Case {
  std::string name;
  bool display;
  Bus bus;
  Server server;
  bool polish;         // a stored choice of Polish, and the computer's language
  std::string detail;  // how the detail begins
  std::string untold;  // why the user is not told, as the log says; "" when told
};

const std::string kGuard = "failed to initialize single instance manager: ";
const std::string kNoDisplay = "open the display: none can be opened";

// How long the program may take from the notice reaching the server to its
// end: the notice is waited for 3 s at most, where an unbounded wait is the
// bus's 25 s.
constexpr auto kEndsWithin = std::chrono::seconds(6);

// Every file and folder under `root`.
std::set<std::string> Tree(const std::filesystem::path& root) {
  std::set<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    found.insert(it->path().lexically_relative(root).string());
  }
  return found;
}

// The environment of a run of the program with its folders under `dir`.
std::map<std::string, std::optional<std::string>> Folders(const testing::TempDir& dir) {
  std::filesystem::create_directories(dir / "run");
  return {{"XDG_CONFIG_HOME", dir / "config"},
          {"XDG_RUNTIME_DIR", dir / "run"},
          {"NO_AT_BRIDGE", "1"},
          {"GSETTINGS_BACKEND", "memory"}};
}

// Runs the program as the case says, and checks how it ended.
void RunAndCheck(const Case& c) {
  testing::TempDir dir;
  RefusingBus bus(dir);
  ASSERT_FALSE(bus.address.empty()) << "the test's bus did not start";
  std::unique_ptr<gtk::NotificationServer> server;
  if (c.server != Server::kNone) {
    server = std::make_unique<gtk::NotificationServer>(gtk::NotificationServer::Options{
        .address = bus.address, .markup = false, .answers = c.server == Server::kAnswers});
    ASSERT_TRUE(server->Owned());
  }
  if (c.polish) {
    std::filesystem::create_directories(dir / "config/tarnbrook");
    std::ofstream(dir / "config/tarnbrook/desktop-preferences.json") << R"({"language": "pl"})";
  }
  const auto kept = Tree(dir / "config");
  auto set = Folders(dir);
  switch (c.bus) {
    case Bus::kOwn:
      set["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
      break;
    case Bus::kUnset:
      set["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
      break;
    case Bus::kGone:
      set["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir / "gone";
      break;
  }
  if (!c.display) set["DISPLAY"] = set["WAYLAND_DISPLAY"] = std::nullopt;
  if (c.polish) set["LANGUAGE"] = "pl";
  auto env = testing::EnvironmentWith(set);
  auto envp = testing::Pointers(env);

  // A program that went on past its guard is asked to end, not waited for.
  bool went_on = false;
  auto run = Start(
      {"--log-level", "debug"},
      [&](const std::string& line, pid_t pid) {
        if (!went_on && line.find("start: the service connection") != std::string::npos) {
          went_on = true;
          kill(pid, SIGTERM);
        }
      },
      TB_PROGRAM, envp.data());
  const auto ended = std::chrono::steady_clock::now();
  const std::string log = Joined(run.err);
  EXPECT_FALSE(went_on) << log;
  EXPECT_EQ(run.code, 1) << log;
  EXPECT_NE(log.find("level=error msg=\"Tarnbrook has to close: " + c.detail), std::string::npos)
      << log;
  const std::string untold = "the user could not be told why: ";
  if (c.untold.empty()) {
    EXPECT_EQ(log.find(untold), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find(untold + c.untold), std::string::npos) << log;
  }
  // It ended before any store was written, or any folder of its made.
  EXPECT_EQ(Tree(dir / "config"), kept) << log;
  if (!server) return;
  // The notice reached the server before the program ended, once.
  auto notes = server->Notes();
  ASSERT_EQ(notes.size(), 1u) << log;
  EXPECT_LT(ended - notes[0].came, kEndsWithin) << log;
  EXPECT_EQ(notes[0].summary, kTitle);
  ASSERT_TRUE(notes[0].body.starts_with(kBodyBeforeDetail)) << notes[0].body;
  const std::string detail = notes[0].body.substr(kBodyBeforeDetail.size());
  EXPECT_TRUE(detail.starts_with(c.detail)) << detail;
  // The bus's refusal is the cause.
  if (c.detail == kGuard) {
    EXPECT_NE(detail.find("\"" + kInstanceName + "\""), std::string::npos) << detail;
  }
  // What the log says, word for word.
  EXPECT_NE(log.find("msg=" + Quote("Tarnbrook has to close: " + detail)), std::string::npos)
      << detail << "\n"
      << log;
  EXPECT_EQ(notes[0].app, "Tarnbrook");
  EXPECT_EQ(notes[0].desktop_entry, settings::kAppId);
  EXPECT_EQ(notes[0].icon, settings::kAppId);
}

TEST(FatalTest, TheUserIsToldWhyAndTheProgramEndsWithOne) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const Case cases[] = {
      {"the guard", true, Bus::kOwn, Server::kAnswers, false, kGuard, ""},
      // The guard comes before the preferences open: their choice is not
      // known yet, and the computer's language is not asked.
      {"the guard, with Polish chosen", true, Bus::kOwn, Server::kAnswers, true, kGuard, ""},
      {"no display", false, Bus::kOwn, Server::kAnswers, false, kNoDisplay, ""},
      {"the guard, no notification server", true, Bus::kOwn, Server::kNone, false, kGuard,
       "no notification server answers"},
      // It is not waited for longer than a few seconds.
      {"the guard, a notification server that never answers", true, Bus::kOwn, Server::kHangs,
       false, kGuard, "the notification server did not answer within 3000 ms"},
      {"no display and no bus", false, Bus::kUnset, Server::kNone, false, kNoDisplay,
       "no session bus: "},
      // GApplication would run without its guard, beside a copy that has
      // the same configuration folder.
      {"a bus that is not there", true, Bus::kGone, Server::kNone, false,
       kGuard + "no session bus: ", "no session bus: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunAndCheck(c);
  }
}

// The pid of the bus that GIO had dbus-launch start for a display, as it
// keeps it under `home`; 0 when none was.
pid_t LaunchedBus(const std::filesystem::path& home) {
  std::error_code ec;
  for (const auto& kept : std::filesystem::directory_iterator(home / ".dbus/session-bus", ec)) {
    std::ifstream in(kept.path());
    constexpr std::string_view kPid = "DBUS_SESSION_BUS_PID=";
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(kPid)) return static_cast<pid_t>(std::atol(line.c_str() + kPid.size()));
    }
  }
  return 0;
}

// Whether `pid` is a process named `name` that has not ended (a zombie has).
bool Running(pid_t pid, std::string_view name) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) {
    return false;
  }
  return text.substr(open + 1, close - open - 1) == name && text[close + 2] != 'Z';
}

// With no bus named, GIO launches one for the display, as it always has, and
// the program runs as the one instance on it. On an X server of the test's
// own, which takes the launched bus with it as it ends.
TEST(FatalTest, WithNoBusNamedTheProgramRunsOnTheBusGioLaunches) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  auto display = std::make_unique<gtk::OwnDisplay>();
  ASSERT_FALSE(display->name.empty()) << "Xvfb did not start";
  testing::TempDir dir;
  auto set = Folders(dir);
  set["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  set["DISPLAY"] = display->name;
  set["WAYLAND_DISPLAY"] = std::nullopt;
  // Where the launched bus's address is kept for the display.
  set["HOME"] = dir.path();
  auto env = testing::EnvironmentWith(set);
  auto envp = testing::Pointers(env);
  bool started = false;
  auto run = Start(
      {"--log-level", "debug", "--daemon-addr", "unix://" + dir / "no-service.sock"},
      [&](const std::string& line, pid_t pid) {
        if (!started && line.find("start: the application has started") != std::string::npos) {
          started = true;
          kill(pid, SIGTERM);
        }
      },
      TB_PROGRAM, envp.data());
  const std::string log = Joined(run.err);
  EXPECT_TRUE(started) << log;
  EXPECT_EQ(run.code, 0) << log;
  EXPECT_EQ(log.find("Tarnbrook has to close"), std::string::npos) << log;

  const pid_t bus = LaunchedBus(dir.path());
  EXPECT_GT(bus, 1) << "GIO launched no bus for the display";
  display.reset();
  // The launched bus ends with its display, and with it this test's desktop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bus > 1 && Running(bus, "dbus-daemon") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(bus > 1 && Running(bus, "dbus-daemon")) << "the launched bus outlived its display";
}

}  // namespace
}  // namespace tb::app
