// The program's reactions with a real GTK window and the development service:
// every way out, closing and reopening the window, program links, the menu's
// connect, the relay and the demo-ended notification.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "app/core.h"
#include "app/relay.h"
#include "base/locales/locales.h"
#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "internal/daemon/feed.h"
#include "internal/menubar/testfakes.h"
#include "internal/notify/fake.h"
#include "internal/spacewidgets/store.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"
#include "settings/settings.h"
#include "tools/devservice/devservice.h"

namespace tb::app {
namespace {

using nlohmann::json;

constexpr std::string_view kPage = "<!doctype html><html><body>main</body></html>";

// The events that go straight to the window, by name.
class Heard final : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<json> payload) override {
    std::lock_guard lock(mu_);
    names_.emplace_back(name);
    if (payload) payloads_.push_back(*payload);
    return true;
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }
  std::vector<json> Payloads() {
    std::lock_guard lock(mu_);
    return payloads_;
  }
  int Count(std::string_view name) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(names_.begin(), names_.end(), name));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
  std::vector<json> payloads_;
};

// One run of the program's shell with its main window, the reactions wired
// as the program wires them, over the development service.
class Program {
 public:
  explicit Program(devservice::Service& service,
                   std::chrono::milliseconds quit_wait = std::chrono::seconds(5)) {
    static int n = 0;
    gtk::AppHooks hooks;
    hooks.started = [this] {
      reactions->Started();
      if (on_started) on_started();
    };
    hooks.should_quit = [this] { return reactions->ShouldQuit(); };
    hooks.shutdown = [this] {
      ++shutdowns;
      reactions->Shutdown();
    };
    hooks.second_launch = [this](shell::SecondLaunch l) { reactions->SecondLaunch(l); };
    shell = std::move(
        gtk::Shell::Create(fmt::format("app.tarnbrook.rtest.p{}.n{}", getpid(), ++n), hooks)
            .value());
    EXPECT_FALSE(shell->Claim(0, nullptr).value().has_value());
    reactions =
        Reactions::New({.app = shell.get(), .window = heard, .quit_disconnect_wait = quit_wait});
    conn = daemon::NewConn(service.Address(), "test");
    actions = daemon::NewActions(conn, heard, {.username = "ann", .demo = preferences});
    inbox = std::make_shared<links::Inbox>([this] { reactions->LinkNotice(); });
    reactions->SetActions(actions);
    reactions->SetInbox(inbox);
    reactions->SetPreferences(preferences);

    auto assets = std::make_shared<shell::Assets>(
        std::map<std::string, std::string_view, std::less<>>{{"index.html", kPage}});
    gtk::WindowOptions o;
    o.title = "Tarnbrook";
    o.width = 400;
    o.height = 300;
    window = std::move(
        gtk::WebWindow::Create(*shell, o, assets, std::make_shared<shell::Services>(), pool)
            .value());
    reactions->SetWindow(window);
    window->SetCloseHook([r = reactions] { return r->MayClose(); });
  }

  // Runs the loop until the program quits; false when it had to be ended.
  bool Run() {
    bool timed_out = false;
    auto watchdog = std::make_pair(shell.get(), &timed_out);
    guint id = g_timeout_add_seconds(
        60,
        [](gpointer p) -> gboolean {
          auto* w = static_cast<std::pair<gtk::Shell*, bool*>*>(p);
          *w->second = true;
          w->first->Quit();
          return G_SOURCE_REMOVE;
        },
        &watchdog);
    shell->Run();
    if (!timed_out) g_source_remove(id);
    if (before_finish) before_finish();
    reactions->FinishQuit([this] { (void)conn->Close(); });
    return !timed_out;
  }

  GtkWidget* Native() { return static_cast<GtkWidget*>(window->NativeHandle()); }
  bool Visible() { return Native() != nullptr && gtk_widget_get_visible(Native()); }
  // Runs `fn` on the UI thread after everything posted so far.
  void Then(std::function<void()> fn) { shell->Post(std::move(fn)); }
  // Runs `fn` on a task of its own, as the tray item runs its commands;
  // joined before the program goes. UI thread only.
  void Task(std::function<void()> fn) { tasks.emplace_back(std::move(fn)); }

  std::unique_ptr<gtk::Shell> shell;
  std::shared_ptr<Heard> heard = std::make_shared<Heard>();
  std::shared_ptr<prefs::Store> preferences = prefs::Open({});
  std::shared_ptr<Reactions> reactions;
  std::shared_ptr<daemon::Conn> conn;
  std::shared_ptr<daemon::Actions> actions;
  std::shared_ptr<links::Inbox> inbox;
  workers::Pool pool;
  std::shared_ptr<gtk::WebWindow> window;
  std::function<void()> on_started;
  std::function<void()> before_finish;
  int shutdowns = 0;
  std::vector<std::jthread> tasks;  // last: they end before what they use goes
};

class ReactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.SetProfiles({{.name = "work", .id = "work", .signed_in = true}}, "work");
    service_.SetStatus("Connected");
  }
  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
};

TEST_F(ReactionsTest, EveryWayOut) {
  struct Case {
    std::string name;
    bool quit_on_close = false;
    // On the UI thread once started; ends with the program quitting.
    std::function<void(Program&)> act;
    bool disconnects = true;
  };
  // What the window manager's close button sends, delivered at once.
  auto close = [](Program& p) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(p.Native())));
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  const Case cases[] = {
      {.name = "the menu's quit",
       .act = [](Program& p) { p.Task(p.reactions->MenuCommands().quit); }},
      {.name = "a termination signal", .act = [](Program&) { raise(SIGTERM); }},
      {.name = "the window closed while quitting: it closes",
       .act =
           [close](Program& p) {
             EXPECT_TRUE(p.reactions->ShouldQuit());
             close(p);
             EXPECT_EQ(p.Native(), nullptr) << "the close was refused while quitting";
             p.reactions->QuitApp();
           }},
      {.name = "the window closed: it hides, and showing brings it back",
       .act =
           [close](Program& p) {
             ASSERT_TRUE(p.Visible());
             close(p);
             EXPECT_FALSE(p.Visible());
             EXPECT_FALSE(p.reactions->Quitting());
             p.Task([&p] {
               p.reactions->MenuCommands().open();
               p.Then([&p] {
                 EXPECT_TRUE(p.Visible()) << "the window did not come back";
                 p.reactions->QuitApp();
               });
             });
           }},
      {.name = "the window closed with quit on close: the program quits",
       .quit_on_close = true,
       .act =
           [close](Program& p) {
             close(p);
             EXPECT_NE(p.Native(), nullptr) << "the close itself was not cancelled";
           }},
      {.name = "quit keeping the connection",
       .act = [](Program& p) { p.Task([&p] { p.reactions->QuitKeepingConnection(); }); },
       .disconnects = false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto downs = service_.Calls("Down").size();
    Program p(service_);
    ASSERT_TRUE(p.preferences->SetQuitOnClose(c.quit_on_close));
    const std::string widgets = dir_ / fmt::format("widgets{}", ++n);
    auto keeper = spacewidgets::NewKeeper(spacewidgets::NewStore(widgets), [](bool) {});
    keeper->SetConnected("work");
    p.reactions->SetKeeper(keeper);
    p.on_started = [&] { c.act(p); };
    ASSERT_TRUE(p.Run()) << "the program did not quit";
    EXPECT_TRUE(p.reactions->Quitting());
    EXPECT_EQ(p.shutdowns, 1);
    EXPECT_EQ(service_.Calls("Down").size() - downs, c.disconnects ? 1u : 0u);
    // Whatever the way out, the widgets no longer show a connection.
    std::ifstream file(widgets + "/" + std::string(spacewidgets::kStateFile));
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto state = spacewidgets::DecodeState(bytes);
    ASSERT_TRUE(state) << bytes;
    EXPECT_EQ(state->connected_profile, "");
  }
}

TEST_F(ReactionsTest, AQuitTimeDisconnectThatHangsIsCutShort) {
  log::Capture logs(log::Level::kWarn);
  auto gate = std::make_shared<devservice::Gate>();
  service_.Always("Down", devservice::Reply::With(daemonpb::DownResponse()).HeldBy(gate));
  {
    Program p(service_, std::chrono::milliseconds(0));
    p.on_started = [&] { p.reactions->QuitApp(); };
    p.before_finish = [&] { ASSERT_TRUE(service_.WaitCall("Down", 1)); };
    ASSERT_TRUE(p.Run());
  }
  auto down = service_.WaitFinished("Down", 1);
  ASSERT_TRUE(down) << down.error().Text();
  EXPECT_TRUE(down->cancelled) << "the disconnect was not ended by closing the connection";
  bool told = false;
  for (const auto& e : logs.Entries()) {
    told = told || e.message.starts_with("disconnect on quit: no answer in 0 ms");
  }
  EXPECT_TRUE(told);
  gate->Release();
}

TEST_F(ReactionsTest, LinksReachTheInboxAndShowTheWindow) {
  const log::Level level = log::GetLevel();
  Program p(service_);
  // Two links before the start: two notices once started.
  p.inbox->Receive("tarnbrook://add-profile?url=https://one.example.com");
  p.inbox->Receive("tarnbrook://add-profile?url=https://two.example.com");
  EXPECT_EQ(p.heard->Count("tarnbrook:link"), 0);
  p.on_started = [&] {
    EXPECT_EQ(p.heard->Count("tarnbrook:link"), 2);
    EXPECT_EQ(p.inbox->Take().link->host, "two.example.com");
    gtk_widget_hide(p.Native());
    // A later launch from the desktop entry, with options of its own.
    p.reactions->SecondLaunch(
        {.args = {"--log-level", "trace", "--daemon-addr", "unix:///elsewhere",
                  "--link=tarnbrook://add-profile?url=https://three.example.com"}});
    EXPECT_EQ(p.heard->Count("tarnbrook:link"), 3);
    EXPECT_EQ(p.inbox->Take().link->host, "three.example.com");
    p.Then([&] {
      EXPECT_TRUE(p.Visible()) << "the link did not show the window";
      // A later launch without a link only shows the window.
      gtk_widget_hide(p.Native());
      p.reactions->SecondLaunch({.args = {"--nope", "x"}});
      p.Then([&] {
        EXPECT_TRUE(p.Visible());
        EXPECT_EQ(p.heard->Count("tarnbrook:link"), 3);
        p.reactions->QuitApp();
      });
    });
  };
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(log::GetLevel(), level) << "a later launch's log level was taken";
  EXPECT_TRUE(service_.Calls("Down").size() == 1) << "the later launch's service address was taken";
}

TEST_F(ReactionsTest, ConnectingFromTheMenuAsksADemoWithoutRoleForOne) {
  service_.SetProfiles({{.name = "Demo",
                         .id = "demo",
                         .management_url = "https://" + std::string(settings::kDemoHost)}},
                       "demo");
  service_.SetStatus("Idle");
  Program p(service_);
  p.on_started = [&] {
    gtk_widget_hide(p.Native());
    // As the tray item runs it: on a task of its own, the UI thread free.
    p.Task(p.reactions->MenuCommands().connect);
  };
  // Quits once the window heard it. The check is posted once: on a busy
  // machine a second tick can come before the first check ran, and would find
  // the window already gone with the quit.
  struct Poll {
    Program* prog;
    bool posted = false;
  } state{&p};
  guint poll = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Poll*>(data);
        if (s->posted || s->prog->heard->Count("tarnbrook:demo-role") == 0) {
          return G_SOURCE_CONTINUE;
        }
        s->posted = true;
        s->prog->Then([prog = s->prog] {
          EXPECT_TRUE(prog->Visible()) << "the window was not shown to choose a role";
          prog->reactions->QuitApp();
        });
        return G_SOURCE_CONTINUE;
      },
      &state);
  ASSERT_TRUE(p.Run());
  g_source_remove(poll);
  EXPECT_EQ(p.heard->Count("tarnbrook:demo-role"), 1);
  EXPECT_TRUE(service_.Calls("Login").empty());
}

TEST_F(ReactionsTest, TheRelayNeverHoldsUpItsCaller) {
  Program p(service_);
  auto tray = std::make_shared<menubar::FakeTray>();
  auto bar = menubar::Bar::New({.tray = tray, .ui = p.shell.get()});
  auto relay = std::make_shared<Relay>(p.heard);
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int pokes = 0, stalled = 0;
  // A slow widget refresher: it waits for the UI thread to let it go.
  relay->SetStatusHook([&] {
    std::unique_lock lock(mu);
    if (p.shell->OnUiThread()) {
      ++stalled;  // waiting here would never end
      return;
    }
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    ++pokes;
    cv.notify_all();
  });
  const int kStatuses = 20;
  auto state = [](int i) { return std::string(i % 2 == 0 ? "disconnected" : "connected"); };
  p.on_started = [&] {
    // Without a tray item the window hears it and the refresher is left alone.
    relay->Emit(daemon::kStatusEvent, json(daemon::Status{.state = "connecting"}));
    relay->SetBar(bar);
    relay->Emit(daemon::kUpdateEvent, json(daemon::Update{.version = "9.9.9"}));
    for (int i = 0; i < kStatuses; ++i) {
      relay->Emit(daemon::kStatusEvent, json(daemon::Status{.state = state(i)}));
    }
    {
      std::lock_guard lock(mu);
      released = true;
      cv.notify_all();
    }
    p.Task([&] {
      {
        std::unique_lock lock(mu);
        EXPECT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return pokes == kStatuses; }));
      }
      p.reactions->QuitApp();
    });
  };
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(stalled, 0) << "the relay ran the refresher on the UI thread";
  EXPECT_EQ(pokes, kStatuses);
  auto payloads = p.heard->Payloads();
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kStatuses + 2));
  EXPECT_EQ(payloads[0]["state"], "connecting");
  EXPECT_EQ(payloads[1]["version"], "9.9.9");
  for (int i = 0; i < kStatuses; ++i) EXPECT_EQ(payloads[i + 2]["state"], state(i)) << i;
  // The tray item shows the last status, with the update.
  std::lock_guard lock(tray->mu);
  ASSERT_FALSE(tray->menu.empty());
  EXPECT_EQ(tray->menu[0].label, "menuBar.connected");
  EXPECT_EQ(tray->menu[1].label, "menuBar.update");
}

TEST(DemoNotices, TellTheEndInTheTrayItemsLanguage) {
  struct Case {
    std::string language;
    std::string shown;
  };
  const Case cases[] = {
      {"en", "demo-ended|Your Tarnbrook demo has ended|Open Tarnbrook to start again."},
      {"es", "demo-ended|Tu demo de Tarnbrook ha terminado|Abre Tarnbrook para empezar de nuevo."},
      {"pl",
       "demo-ended|Twoje demo Tarnbrook dobiegło końca|Otwórz Tarnbrook, aby zacząć od nowa."},
      // No catalogue: English, with a warning.
      {"xx", "demo-ended|Your Tarnbrook demo has ended|Open Tarnbrook to start again."},
  };
  menubar::UiQueue ui;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    log::Capture logs(log::Level::kWarn);
    auto inner = std::make_shared<notify::RecordingNotifications>();
    {
      auto notifier = std::make_shared<notify::Notifier>(inner);
      ASSERT_TRUE(notifier->ServiceStartup());
      auto relay = std::make_shared<Relay>(std::make_shared<Heard>());
      DemoNotices notices(notifier, relay);
      notices.Ended();
      EXPECT_TRUE(inner->Shown().empty()) << "shown without a tray item";
      relay->SetBar(menubar::Bar::New({.tray = std::make_shared<menubar::FakeTray>(),
                                       .ui = &ui,
                                       .texts = MenuBarTexts(c.language)}));
      // Two demo sessions ask once.
      notices.Started();
      notices.Ended();
      notices.Started();
      notices.Ended();
    }  // the notifier goes, waiting for the request
    EXPECT_EQ(inner->asks, 1);
    EXPECT_EQ(inner->Shown(), (std::vector<std::string>{c.shown, c.shown}));
    EXPECT_EQ(logs.Entries().size(), c.language == "xx" ? 1u : 0u);
  }
  // A catalogue without the texts shows their keys.
  auto inner = std::make_shared<notify::RecordingNotifications>();
  auto notifier = std::make_shared<notify::Notifier>(inner);
  ASSERT_TRUE(notifier->ServiceStartup());
  auto relay = std::make_shared<Relay>(std::make_shared<Heard>());
  relay->SetBar(menubar::Bar::New({.tray = std::make_shared<menubar::FakeTray>(),
                                   .ui = &ui,
                                   .texts = menubar::TextsOf({{"menuBar.quit", "Quit"}})}));
  DemoNotices(notifier, relay).Ended();
  EXPECT_EQ(inner->Shown(),
            std::vector<std::string>{"demo-ended|menuBar.demoEndedTitle|menuBar.demoEnded"});
}

class NoBrowser final : public shell::Browser {
 public:
  Result<void> Open(std::string_view) override { return Fail("no browser here"); }
};

// The notice goes out as a Linux notification: it sends the user to the
// desktop's applications menu, never to a Start menu.
TEST(FatalNotice, InTheStoredLanguageWithTheDetail) {
  struct Case {
    std::string stored, title, body_start, open_again;
  };
  const Case cases[] = {
      {"", "Tarnbrook has to close", "Tarnbrook ran into a problem",
       "Open it again from the applications menu."},
      {"es", "Tarnbrook tiene que cerrarse", "Tarnbrook ha tenido un problema",
       "Ábrelo de nuevo desde el menú de aplicaciones."},
      {"pl", "Tarnbrook musi zostać zamknięty", "Tarnbrook napotkał problem",
       "Otwórz go ponownie z menu aplikacji."},
      // A language without a catalogue is English.
      {"xx", "Tarnbrook has to close", "Tarnbrook ran into a problem",
       "Open it again from the applications menu."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto notice = FatalNoticeOf(c.stored, "out of {{memory}}");
    EXPECT_EQ(notice.title, c.title);
    EXPECT_TRUE(notice.body.starts_with(c.body_start)) << notice.body;
    EXPECT_NE(notice.body.find(c.open_again), std::string::npos) << notice.body;
    for (const char* other : {"Start", "Inicio"}) {
      EXPECT_EQ(notice.body.find(other), std::string::npos) << notice.body;
    }
    // The detail goes in as it stands, never read for placeholders itself.
    EXPECT_TRUE(notice.body.ends_with(": out of {{memory}}")) << notice.body;
  }
}

// Page calls resolve the language side by side: the tray item ends in the
// newest, whichever call finishes last.
TEST(LanguageHook, TheNewestLanguageStays) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  auto emitter = std::make_shared<Heard>();
  auto core = Core::Build({.daemon_addr = "unix://" + (dir / "none.sock"),
                           .version = "1.0.0",
                           .window = emitter,
                           .relay = emitter,
                           .browser = std::make_shared<NoBrowser>()});
  std::mutex mu;
  std::condition_variable cv;
  bool in_spanish = false, go_on = false;
  std::vector<std::string> applied;
  core->RegisterSettings(nullptr, [&](const std::string& code) {
    std::unique_lock lock(mu);
    if (code == "es") {
      in_spanish = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go_on; });
    }
    applied.push_back(code);
  });
  auto resolve = [&](const char* computer) {
    auto r = core->services->Call(Context::Background(), "Preferences", "Language",
                                  json::array({json::array({computer})}));
    ASSERT_TRUE(r) << r.error().Text();
  };
  std::jthread spanish([&] { resolve("es"); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return in_spanish; });
  }
  std::jthread polish([&] { resolve("pl"); });
  {
    std::lock_guard lock(mu);
    go_on = true;
    cv.notify_all();
  }
  spanish.join();
  polish.join();
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.back(), "pl");
  EXPECT_EQ(core->language->Get(), "pl");
}

// The status feed and the updates follow their streams until the program's
// token ends, as every other task of the core does: its quit cancels them
// before anything waits for them.
TEST(CoreFeeds, EndWithTheProgramsToken) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  devservice::Service service{{.socket_path = dir / "service.sock"}};
  ASSERT_TRUE(service.Start());
  auto emitter = std::make_shared<Heard>();
  auto core = Core::Build({.daemon_addr = service.Address(),
                           .version = "1.0.0",
                           .window = emitter,
                           .relay = emitter,
                           .browser = std::make_shared<NoBrowser>()});
  core->Start();
  for (const char* stream : {"SubscribeStatus", "SubscribeEvents"}) {
    auto followed = service.WaitSubscribers(stream, 1);
    EXPECT_TRUE(followed) << followed.error().Text();
  }
  core->cancel();
  for (const char* stream : {"SubscribeStatus", "SubscribeEvents"}) {
    auto ended = service.WaitSubscribers(stream, 0);
    EXPECT_TRUE(ended) << stream << " is still followed: " << ended.error().Text();
  }
  core->Stop();
}

}  // namespace
}  // namespace tb::app
