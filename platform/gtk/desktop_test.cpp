#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/gtk/gtk.h"
#include "platform/gtk/notificationserver.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"
#include "platform/gtk/trayhost.h"

namespace tb::gtk {
namespace {

class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shell_ = TheShell(); }
  static inline Shell* shell_ = nullptr;
};

TEST_F(DesktopTest, TheTrayItemsMenuIsReadableAndClickableOverTheBus) {
  TrayHost host;
  ASSERT_TRUE(host.owned);

  auto tray = IndicatorTray::Create(*shell_, "tarnbrook-test-tray");
  ASSERT_TRUE(tray) << tray.error().Text();
  std::vector<std::string> clicks;
  auto click = [&](std::string what) { return [&clicks, what] { clicks.push_back(what); }; };
  (*tray)->SetTitle("Tarnbrook");
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n rest of the image";
  ASSERT_TRUE((*tray)->SetIcon(kPng));
  EXPECT_FALSE((*tray)->SetIcon("GIF89a")) << "bytes that are no PNG image were taken";
  (*tray)->SetMenu({
      shell::MenuItem::Disabled("Connected"),
      shell::MenuItem::Text("Disconnect", click("disconnect")),
      shell::MenuItem::Separator(),
      shell::MenuItem::Submenu(
          "Work",
          {shell::MenuItem::Radio("Home", false, click("home")),
           shell::MenuItem::Radio("Work", true, click("work")), shell::MenuItem::Separator(),
           shell::MenuItem::Text("Manage profiles…", click("manage"))}),
      shell::MenuItem::Separator(),
      shell::MenuItem::Text("Quit <b>Tarnbrook</b>", click("quit")),
  });
  ASSERT_TRUE(host.WaitForItem("tarnbrook-test-tray"))
      << "the item never registered with the watcher";
  std::string dest, path;
  host.Item(dest, path);
  // The checks make blocking calls; the UI thread keeps serving the item.
  std::atomic<bool> done{false};
  std::string menu_before, menu_after, title, icon_name, icon_path;
  std::thread client([&] {
    TrayReader reader(dest, path);
    title = reader.Prop("Title");
    icon_name = reader.Prop("IconName");
    icon_path = reader.Prop("IconThemePath");
    MenuNode menu = reader.Layout();
    menu_before = Describe(menu);
    // Click "Disconnect", then the radio item "Home" in the submenu.
    if (menu.children.size() == 6 && menu.children[3].children.size() == 4) {
      reader.Click(menu.children[1].id);
      reader.Click(menu.children[3].children[0].id);
    }
    menu_after = Describe(reader.Layout());
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  client.join();
  ASSERT_TRUE(PumpUntil([&] { return clicks.size() >= 2; }));

  EXPECT_EQ(menu_before,
            "(Connected) | Disconnect | - | Work > [o Home | * Work | - | Manage profiles…] | - | "
            "Quit <b>Tarnbrook</b>");
  EXPECT_EQ(clicks, (std::vector<std::string>{"disconnect", "home"}));
  // A radio click leaves the choice to the owner, who rebuilds the menu.
  EXPECT_EQ(menu_after, menu_before);
  EXPECT_EQ(title, "Tarnbrook");
  ASSERT_TRUE(icon_name.starts_with("icon-")) << icon_name;
  EXPECT_TRUE(std::filesystem::exists(icon_path + "/" + icon_name + ".png")) << icon_path;

  // The same picture again is shown by the same name, from the same file.
  const std::string first = icon_path + "/" + icon_name + ".png";
  // Set back, so that a write shows however soon it comes.
  auto when = std::filesystem::last_write_time(first) - std::chrono::hours(1);
  std::filesystem::last_write_time(first, when);
  ASSERT_TRUE((*tray)->SetIcon(kPng));
  static constexpr std::string_view kOther = "\x89PNG\r\n\x1a\n another image";
  ASSERT_TRUE((*tray)->PrepareIcon(kOther));
  ASSERT_TRUE((*tray)->SetIcon(kOther));
  ASSERT_TRUE((*tray)->SetIcon(kPng));
  auto files = [&] {
    return std::distance(std::filesystem::directory_iterator(icon_path),
                         std::filesystem::directory_iterator());
  };
  EXPECT_EQ(files(), 2);
  ASSERT_TRUE(std::filesystem::exists(first)) << "a picture shown again got a new name";
  EXPECT_EQ(std::filesystem::last_write_time(first), when) << "a picture on disk was written again";
  tray->reset();
  EXPECT_FALSE(std::filesystem::exists(icon_path)) << "the icon folder outlived the item";
}

// Runs `read` on a thread of its own while the UI thread keeps serving the
// item.
template <class F>
void ReadPumping(F read) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read();
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  reader.join();
}

// The library can miss the host for good (it learns of the host before it
// has its own connection); a host refusing the item leaves it just as
// unregistered, with no timing to win.
TEST_F(DesktopTest, AnItemTheHostDidNotTakeIsMadeAgainAndWorks) {
  TrayHost host;
  ASSERT_TRUE(host.owned);
  host.RefuseOnce("tarnbrook-test-again");
  auto tray = IndicatorTray::Create(*shell_, "tarnbrook-test-again");
  ASSERT_TRUE(tray) << tray.error().Text();
  std::vector<std::string> clicks;
  (*tray)->SetTitle("Tarnbrook");
  ASSERT_TRUE((*tray)->SetIcon("\x89PNG\r\n\x1a\n again"));
  (*tray)->SetMenu({shell::MenuItem::Text("Disconnect", [&] { clicks.push_back("disconnect"); })});
  ASSERT_TRUE(host.WaitForItem("tarnbrook-test-again")) << "the item was not made again";
  std::string dest, path;
  host.Item(dest, path);
  EXPECT_NE(path, "/org/ayatana/NotificationItem/tarnbrook_test_again") << "the refused item";
  TrayReader reader(dest, path);
  std::string title, icon, menu;
  ReadPumping([&] {
    title = reader.Prop("Title");
    icon = reader.Prop("IconName");
    MenuNode root = reader.Layout();
    menu = Describe(root);
    if (root.children.size() == 1) reader.Click(root.children[0].id);
  });
  EXPECT_EQ(title, "Tarnbrook");
  EXPECT_TRUE(icon.starts_with("icon-")) << icon;
  EXPECT_EQ(menu, "Disconnect");
  ASSERT_TRUE(PumpUntil([&] { return !clicks.empty(); }));
}

// A host reads the whole menu again at each new layout, and one that had to
// read two within milliseconds has crashed. A menu whose items stay changes
// in place, with no new layout; menus of new shapes in quick turns reach the
// host as one layout at once at most and the last one a while later.
TEST_F(DesktopTest, TheMenuChangesInPlaceWhereItsItemsStayAndNewShapesWaitTheirTurn) {
  using shell::MenuItem;
  TrayHost host;
  ASSERT_TRUE(host.owned);
  auto tray = IndicatorTray::Create(*shell_, "tarnbrook-test-layouts");
  ASSERT_TRUE(tray) << tray.error().Text();
  std::vector<std::string> clicks;
  auto click = [&](std::string what) { return [&clicks, what] { clicks.push_back(what); }; };
  auto menu = [&](const std::string& state, const std::string& action, const std::string& active) {
    return std::vector<MenuItem>{
        MenuItem::Disabled(state),
        MenuItem::Text(action, click(action)),
        MenuItem::Separator(),
        MenuItem::Submenu(active, {MenuItem::Radio("Home", active == "Home", click("home")),
                                   MenuItem::Radio("Work", active == "Work", click("work"))}),
        MenuItem::Separator(),
        MenuItem::Text("Quit", click("quit")),
    };
  };
  (*tray)->SetMenu(menu("Connecting…", "Cancel", "Work"));
  ASSERT_TRUE(host.WaitForItem("tarnbrook-test-layouts"))
      << "the item never registered with the watcher";
  std::string dest, path;
  host.Item(dest, path);
  TrayReader reader(dest, path);
  const std::string connecting = "(Connecting…) | Cancel | - | Work > [o Home | * Work] | - | Quit";
  ASSERT_EQ(reader.LayoutUntil(connecting), connecting);
  MenuNode before;
  ReadPumping([&] { before = reader.Layout(); });
  LayoutCounter layouts(dest, reader.MenuPath());
  const int first = layouts.Heard();

  // The same items with other words, another choice and other commands.
  (*tray)->SetMenu(menu("Connected", "Disconnect", "Home"));
  const std::string connected =
      "(Connected) | Disconnect | - | Home > [* Home | o Work] | - | Quit";
  ASSERT_EQ(reader.LayoutUntil(connected), connected);
  EXPECT_EQ(layouts.Heard(), first) << "a menu of the same shape was handed over whole";
  MenuNode after;
  ReadPumping([&] {
    after = reader.Layout();
    if (after.children.size() == before.children.size()) reader.Click(after.children[1].id);
  });
  ASSERT_EQ(after.children.size(), before.children.size());
  EXPECT_EQ(after.children[1].id, before.children[1].id) << "the item was made anew";
  ASSERT_TRUE(PumpUntil([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, std::vector<std::string>{"Disconnect"}) << "the item kept its old command";

  // Three new shapes in quick turns: the last one shows.
  const auto begun = std::chrono::steady_clock::now();
  (*tray)->SetMenu({MenuItem::Disabled("Service not running"), MenuItem::Separator(),
                    MenuItem::Text("Quit", click("quit"))});
  PumpFor(std::chrono::milliseconds(30));
  (*tray)->SetMenu({MenuItem::Disabled("Sign-in needed"), MenuItem::Text("Sign in…", nullptr),
                    MenuItem::Separator(), MenuItem::Text("Quit", click("quit"))});
  PumpFor(std::chrono::milliseconds(30));
  (*tray)->SetMenu({MenuItem::Disabled("Not connected"), MenuItem::Text("Connect", nullptr),
                    MenuItem::Separator(), MenuItem::Text("Open", nullptr), MenuItem::Separator(),
                    MenuItem::Text("Quit", click("quit"))});
  const auto took = std::chrono::steady_clock::now() - begun;
  const std::string last = "(Not connected) | Connect | - | Open | - | Quit";
  ASSERT_EQ(reader.LayoutUntil(last), last);
  // One at once and the last after the gap; more only if handing the three
  // over took longer than the gap.
  const int most = 2 + static_cast<int>(took / IndicatorTray::kLayoutGap);
  const int heard = layouts.Heard() - first;
  EXPECT_GE(heard, 1);
  EXPECT_LE(heard, most) << "new layouts followed each other within the gap";
}

TEST_F(DesktopTest, AHostReadsTheItemsPropertiesAsTheyAreWithoutTheUiThread) {
  TrayHost host;
  ASSERT_TRUE(host.owned);
  auto tray = IndicatorTray::Create(*shell_, "tarnbrook-test-props");
  ASSERT_TRUE(tray) << tray.error().Text();
  (*tray)->SetTitle("Tarnbrook");
  (*tray)->SetDescription("Connecting…");
  static constexpr std::string_view kFirst = "\x89PNG\r\n\x1a\n first frame";
  static constexpr std::string_view kSecond = "\x89PNG\r\n\x1a\n second frame";
  ASSERT_TRUE((*tray)->SetIcon(kFirst));
  ASSERT_TRUE(host.WaitForItem("tarnbrook-test-props"))
      << "the item never registered with the watcher";
  std::string dest, path;
  host.Item(dest, path);
  TrayReader reader(dest, path);

  // Every property read at once says what each says read alone.
  auto each_alone = [&](const std::map<std::string, std::string>& all) {
    for (const auto& [name, value] : all) EXPECT_EQ(value, reader.Prop(name.c_str())) << name;
  };
  std::map<std::string, std::string> first;
  ReadPumping([&] {
    first = reader.All();
    each_alone(first);
  });
  ASSERT_TRUE(first["IconName"].starts_with("icon-")) << first["IconName"];
  EXPECT_EQ(first["Title"], "Tarnbrook");
  EXPECT_EQ(first["IconAccessibleDesc"], "Connecting…");

  // A new icon, read with the UI thread busy elsewhere (here: waiting for
  // the read): hosts read it at every frame of an animation.
  ASSERT_TRUE((*tray)->SetIcon(kSecond));
  std::map<std::string, std::string> second;
  std::atomic<bool> read{false};
  std::thread busy_reader([&] {
    second = reader.All(5000);
    read = true;
  });
  busy_reader.join();
  ASSERT_TRUE(read);
  std::map<std::string, std::string> expected = first;
  ASSERT_NE(second["IconName"], first["IconName"]);
  expected["IconName"] = second["IconName"];
  EXPECT_EQ(second, expected) << "only the icon changed";
  ReadPumping([&] { each_alone(second); });

  // Any other change is read as it is now, and the icon stays.
  (*tray)->SetTitle("Tarnbrook, renamed");
  std::map<std::string, std::string> third;
  ReadPumping([&] {
    third = reader.All();
    each_alone(third);
  });
  EXPECT_EQ(third["Title"], "Tarnbrook, renamed");
  EXPECT_EQ(third["IconName"], second["IconName"]);

  // The state told in words goes with the icon, read from what is held
  // too.
  (*tray)->SetDescription("Connected");
  ASSERT_TRUE((*tray)->SetIcon(kFirst));
  std::map<std::string, std::string> fourth;
  ReadPumping([&] {
    reader.All();
    fourth = reader.All();
    each_alone(fourth);
  });
  EXPECT_EQ(fourth["IconAccessibleDesc"], "Connected");
  EXPECT_EQ(fourth["IconName"], first["IconName"]);
  (*tray)->SetDescription("Not connected");
  ReadPumping([&] { fourth = reader.All(); });
  EXPECT_EQ(fourth["IconAccessibleDesc"], "Not connected");
}

TEST_F(DesktopTest, NotificationsAreOffWithoutAServer) {
  DesktopNotifications notes("Tarnbrook", "app.tarnbrook.desktop");
  auto started = notes.Start(Context::Background());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "no notification server answers");
  auto shown = notes.Show("demo-ended", "Title", "Body");
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().Is(NotificationsOff()));
  EXPECT_EQ(shown.error().Text(), "notifications are off");
}

TEST_F(DesktopTest, NotificationsReachTheServerAndReplaceBySameIdentifier) {
  NotificationServer server;
  ASSERT_TRUE(server.Owned()) << "another notification server holds the name";
  DesktopNotifications notes("Tarnbrook", "app.tarnbrook.desktop");
  ASSERT_TRUE(notes.Start(Context::Background()));
  EXPECT_TRUE(notes.Authorize().value());
  ASSERT_TRUE(notes.Show("demo-ended", "Your demo has ended", "Open <Tarnbrook> & start again."));
  ASSERT_TRUE(notes.Show("demo-ended", "Your demo has ended", "Again."));
  ASSERT_TRUE(notes.Show("other", "Other", "Text"));
  auto got = server.Notes();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].replaces, 0u);
  EXPECT_EQ(got[0].summary, "Your demo has ended");
  // The server reads markup in bodies: ours arrives as text.
  EXPECT_EQ(got[0].body, "Open &lt;Tarnbrook&gt; &amp; start again.");
  EXPECT_EQ(got[1].replaces, 1u) << "the same identifier did not replace the first";
  EXPECT_EQ(got[1].body, "Again.");
  EXPECT_EQ(got[2].replaces, 0u);
  // A server finds the program by its installed entry, not by the running
  // application's identifier (this suite's is another), and shows its icon.
  for (const auto& note : got) {
    EXPECT_EQ(note.app, "Tarnbrook");
    EXPECT_EQ(note.desktop_entry, "app.tarnbrook.desktop") << note.summary;
    EXPECT_EQ(note.icon, "app.tarnbrook.desktop") << note.summary;
  }
  notes.Stop();
}

// The notice of a program that is ending waits for a server that never
// answers no longer than its bound, and cuts nothing else in flight on the
// process's bus: a call made beside it still gets its answer.
TEST_F(DesktopTest, ANoticeAtTheEndIsBoundedAndCutsNothingElseOnTheBus) {
  auto server = std::make_unique<NotificationServer>(NotificationServer::Options{.answers = false});
  ASSERT_TRUE(server->Owned()) << "another notification server holds the name";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // Answered only as the server goes, after the notice has given up.
  std::string beside;
  std::thread call([&] {
    GError* err = nullptr;
    GVariant* id = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Other", 0u, "", "Beside", "", nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
    if (id != nullptr) g_variant_unref(id);
    beside = err != nullptr ? err->message : "answered";
    if (err != nullptr) g_error_free(err);
  });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       server->Notes().empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server->Notes().size(), 1u) << "the call beside never reached the server";

  const auto began = std::chrono::steady_clock::now();
  auto told = NotifyAtEnd("Tarnbrook", "app.tarnbrook.desktop", "Closing", "Why",
                          std::chrono::milliseconds(500));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().Text(), "the notification server did not answer within 500 ms");
  // Well short of the bus's own 25 s.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(server->Notes().size(), 2u) << "the notice never reached the server";

  server.reset();
  call.join();
  EXPECT_FALSE(g_dbus_connection_is_closed(bus));
  EXPECT_NE(beside.find("the server goes"), std::string::npos) << beside;
  g_object_unref(bus);
}

TEST_F(DesktopTest, TheClipboardHoldsTheText) {
  SystemClipboard clipboard(*shell_);
  const std::string text = "https://example.test/sign-in?code=a b ✓";
  ASSERT_TRUE(clipboard.SetText(text));
  // xclip asks this process for the text: the loop keeps running meanwhile.
  GError* err = nullptr;
  GSubprocess* xclip = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, "xclip", "-o",
                                        "-selection", "clipboard", nullptr);
  ASSERT_NE(xclip, nullptr) << err->message;
  auto out = Communicate(xclip);
  ASSERT_TRUE(out);
  g_object_unref(xclip);
  EXPECT_EQ(out->out, text);
}

TEST_F(DesktopTest, ReducedMotionFollowsTheAnimationSetting) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  AnimationSetting motion;
  EXPECT_FALSE(motion.Reduced());
  std::vector<bool> changes;
  motion.OnChange([&](bool reduced) { changes.push_back(reduced); });
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(motion.Reduced());
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);  // no change, no call
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  EXPECT_FALSE(motion.Reduced());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tb::gtk
