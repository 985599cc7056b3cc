// The bar on the real status item, under a display and a session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/log/capture.h"
#include "internal/menubar/bar.h"
#include "internal/menubar/testfakes.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/paneltone.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"
#include "platform/gtk/trayhost.h"

namespace tb::menubar {
namespace {

constexpr std::string_view kNoHost =
    "no tray host: the menu-bar item is not shown; launching the program again shows its window";

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shell_ = gtk::TheShell(); }

  std::shared_ptr<Bar> Make(std::shared_ptr<shell::Tray> tray, Commands cmds = {}) {
    BarOptions options;
    options.tray = std::move(tray);
    options.ui = shell_;
    options.motion = motion_.get();
    options.panel = panel_.get();
    options.texts = TextsOf(kEnglish);
    options.commands = std::move(cmds);
    time_.Into(options.animation);
    return Bar::New(std::move(options));
  }

  static inline gtk::Shell* shell_ = nullptr;
  std::unique_ptr<gtk::AnimationSetting> motion_ = std::make_unique<gtk::AnimationSetting>();
  std::unique_ptr<gtk::PanelTheme> panel_ = std::make_unique<gtk::PanelTheme>();
  FakeTime time_;
};

daemon::Status Connected() {
  daemon::Status s;
  s.state = "connected";
  s.server = "work.example";
  return s;
}

TEST_F(TrayTest, WithoutATrayHostTheItemWorksAndSaysSoOnce) {
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  log::Capture capture(log::Level::kInfo);
  auto tray = gtk::IndicatorTray::Create(*shell_, "tarnbrook-test-nohost");
  ASSERT_TRUE(tray) << tray.error().Text();
  auto bar = Make(std::shared_ptr<shell::Tray>(std::move(*tray)));
  ASSERT_TRUE(gtk::PumpUntil([&] { return capture.Has("no tray host"); }));
  bar->SetStatus(Connected());
  daemon::Status other = Connected();
  other.state = "disconnected";
  bar->SetStatus(other);
  int told = 0;
  for (const auto& e : capture.Entries())
    told += e.message.find("no tray host") != std::string::npos;
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(capture.Logged(log::Level::kInfo, kNoHost));
  EXPECT_FALSE(capture.Has("menu-bar icon")) << "setting the icon failed";
}

TEST_F(TrayTest, TheHostSeesTheMenuAndTheGlideEndsOnTheFixedIcon) {
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  gtk::TrayHost host;
  ASSERT_TRUE(host.owned);
  auto tray = gtk::IndicatorTray::Create(*shell_, "tarnbrook-test-item");
  ASSERT_TRUE(tray) << tray.error().Text();
  std::atomic<int> disconnects{0};
  Commands cmds;
  cmds.disconnect = [&] { ++disconnects; };
  auto bar = Make(std::shared_ptr<shell::Tray>(std::move(*tray)), cmds);
  ASSERT_TRUE(host.WaitForItem("tarnbrook-test-item"))
      << "the item never registered with the watcher";
  std::string dest, path;
  host.Item(dest, path);

  // Unknown to connected glides from empty to full: 19 frames, then the
  // connected icon, after the first render's icon.
  bar->SetStatus(Connected());
  time_.Advance(std::chrono::milliseconds(1500));

  // A new shape of menu follows the last one a moment later.
  gtk::TrayReader reader(dest, path);
  const std::string connected =
      "(Connected) | Disconnect | - | Open Tarnbrook | - | Quit Tarnbrook";
  ASSERT_EQ(reader.LayoutUntil(connected), connected);
  std::atomic<bool> done{false};
  std::string title;
  std::thread panel([&] {
    title = reader.Prop("Title");
    gtk::MenuNode layout = reader.Layout();
    if (layout.children.size() > 1) reader.Click(layout.children[1].id);
    done = true;
  });
  ASSERT_TRUE(gtk::PumpUntil([&] { return done.load(); }));
  panel.join();
  EXPECT_EQ(title, "Tarnbrook");
  ASSERT_TRUE(gtk::PumpUntil([&] { return disconnects.load() == 1; }));

  // The host ends up reading the connected glass, from the file its item
  // names.
  std::string icon_path;
  auto read_file = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  ASSERT_TRUE(gtk::PumpUntil([&] {
    std::atomic<bool> read{false};
    std::string name, folder;
    std::thread t([&] {
      gtk::TrayReader reader(dest, path);
      name = reader.Prop("IconName");
      folder = reader.Prop("IconThemePath");
      read = true;
    });
    gtk::PumpUntil([&] { return read.load(); });
    t.join();
    icon_path = folder + "/" + name + ".png";
    return read_file(icon_path) == FixedImage(Icon::kConnected);
  })) << icon_path;
}

// A host reads the whole menu again at each new layout, and one that had to
// read two within milliseconds of each other has crashed. A state change
// lists the profiles again, which can change the menu once more: the host
// still gets one layout for the change, and none where the menu keeps its
// items and only their words change.
TEST_F(TrayTest, EachStateChangeHandsTheHostOneLayoutAtMost) {
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  gtk::TrayHost host;
  ASSERT_TRUE(host.owned);
  auto tray = gtk::IndicatorTray::Create(*shell_, "tarnbrook-test-layouts");
  ASSERT_TRUE(tray) << tray.error().Text();
  // The service as the profile listing finds it.
  std::mutex mu;
  bool up = true, signed_in = true;
  std::atomic<int> listed{0};
  Commands cmds;
  cmds.profiles = [&] {
    ProfileListing out;
    {
      std::lock_guard lock(mu);
      out.ok = up;
      if (up)
        out.profiles = {{"w", "Work", true, "work.example", signed_in ? "ann@example.com" : ""}};
    }
    ++listed;
    return out;
  };
  auto bar = Make(std::shared_ptr<shell::Tray>(std::move(*tray)), cmds);
  ASSERT_TRUE(host.WaitForItem("tarnbrook-test-layouts"))
      << "the item never registered with the watcher";
  std::string dest, path;
  host.Item(dest, path);
  gtk::TrayReader reader(dest, path);
  const std::string starting = "(Starting…) | - | Open Tarnbrook | - | Quit Tarnbrook";
  ASSERT_EQ(reader.LayoutUntil(starting), starting);
  gtk::LayoutCounter layouts(dest, reader.MenuPath());
  int heard = layouts.Heard();

  const std::string profiles = " | - | Work > [* Work | - | Manage profiles…]";
  const std::string account = " | (Signed in as ann@example.com)";
  const std::string tail = " | - | Open Tarnbrook | - | Quit Tarnbrook";
  struct Step {
    std::string state;
    bool up, signed_in;
    std::string menu;
    int layouts;  // 1: a new shape; 0: the same items, other words
  };
  const Step steps[] = {
      {"disconnected", true, true, "(Not connected) | Connect" + profiles + account + tail, 1},
      {"signInNeeded", true, false, "(Sign-in needed) | Sign in…" + profiles + tail, 1},
      {"serviceUnavailable", false, false, "(Service not running)" + tail, 1},
      {"signInNeeded", true, false, "(Sign-in needed) | Sign in…" + profiles + tail, 1},
      {"connecting", true, true, "(Connecting…) | Cancel" + profiles + account + tail, 1},
      {"connected", true, true, "(Connected) | Disconnect" + profiles + account + tail, 0},
      {"disconnected", true, true, "(Not connected) | Connect" + profiles + account + tail, 0},
      {"connected", true, true, "(Connected) | Disconnect" + profiles + account + tail, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.state);
    {
      std::lock_guard lock(mu);
      up = step.up;
      signed_in = step.signed_in;
    }
    // As a user's changes come: the last layout is well behind.
    gtk::PumpFor(gtk::IndicatorTray::kLayoutGap);
    const int listings = listed.load();
    daemon::Status status;
    status.state = step.state;
    if (step.up) status.server = "work.example";
    bar->SetStatus(status);
    ASSERT_TRUE(gtk::PumpUntil([&] { return listed.load() > listings; }));
    ASSERT_EQ(reader.LayoutUntil(step.menu), step.menu);
    const int now = layouts.Heard();
    EXPECT_EQ(now - heard, step.layouts);
    heard = now;
  }
}

}  // namespace
}  // namespace tb::menubar
