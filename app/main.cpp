// The desktop program's resident process, loaded by its launcher
// (app/launcher.cpp): reads its command line, builds every long-lived
// object once and in order, opens the main window with the embedded page
// and the tray item, runs the window shell's loop, and tears down in order.
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/core.h"
#include "app/flags.h"
#include "app/relay.h"
#include "app/window.h"
#include "app/windowprocess.h"
#include "base/heap/heap.h"
#include "base/locales/locales.h"
#include "base/log/log.h"
#include "base/ownenv/ownenv.h"
#include "base/workers/workers.h"
#include "internal/daemon/actions.h"
#include "internal/links/inbox.h"
#include "internal/menubar/bar.h"
#include "internal/msal/msal.h"
#include "internal/notify/notify.h"
#include "internal/spaces/address.h"
#include "platform/desktop/desktop.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/paneltone.h"
#include "platform/shell/calls.h"
#include "settings/settings.h"
#include "version/version.h"

namespace {

using nlohmann::json;
using namespace tb;

std::string ProgramVersion() {
  return settings::kProgramVersion.empty() ? std::string(settings::kProductVersion)
                                           : std::string(settings::kProgramVersion);
}

// Events that go straight to the main window once it exists; dropped before.
class WindowEvents final : public events::Emitter {
 public:
  void Set(std::shared_ptr<shell::Events> window) {
    std::lock_guard lock(mu_);
    window_ = std::move(window);
  }
  bool Emit(std::string_view name, std::optional<json> payload) override {
    std::shared_ptr<shell::Events> window;
    {
      std::lock_guard lock(mu_);
      window = window_;
    }
    return window != nullptr && window->Emit(name, std::move(payload));
  }

 private:
  std::mutex mu_;  // guards window_
  std::shared_ptr<shell::Events> window_;
};

// The resident process's theme, an empty one: GTK finds it among the
// program's resources (app/resident.gresource.xml), where its own lie.
constexpr const char* kResidentTheme = "TarnbrookResident";

// How long the program waits at quit for its window process to end (WebKit's
// processes end with it) before it kills it.
constexpr std::chrono::seconds kWindowProcessEnds{3};

bool WidgetProgramInstalled() {
  const char* name = "tarnbrook-widgets";
  if (auto self = desktop::SystemHost().ExecutablePath()) {
    auto beside = std::filesystem::path(*self).parent_path() / name;
    if (access(beside.c_str(), X_OK) == 0) return true;
  }
  g_autofree gchar* found = g_find_program_in_path(name);
  return found != nullptr;
}

// How long a program that is ending waits for the notification server to
// take its notice.
constexpr std::chrono::seconds kFatalNoticeWait{3};

// The one way the program ends for an error it cannot go on from: the log
// says why, and so does a notification, the one face of the program a Linux
// desktop still shows then. Its words are in the language of the stored
// choice once the preferences are open, English before.
int EndForError(const Error& err, const std::shared_ptr<prefs::Store>& preferences) {
  log::Error("Tarnbrook has to close: {}", err.Text());
  auto notice = app::FatalNoticeOf(preferences ? preferences->Get().language : "", err.Text());
  if (auto told = gtk::NotifyAtEnd("Tarnbrook", std::string(settings::kAppId), notice.title,
                                   notice.body, kFatalNoticeWait);
      !told) {
    log::Warn("the user could not be told why: {}", told.error().Text());
  }
  return 1;
}

}  // namespace

extern "C" int TarnbrookResidentMain(int argc, char** argv, const app::SpawnedWindow* launched) {
  // The window process the launcher started, taken by the first show; a
  // launch that ends before that ends it unused.
  std::optional<app::SpawnedWindow> spawned;
  if (launched != nullptr) spawned = *launched;
  auto unused = [&spawned] {
    if (spawned) app::Discard(*spawned);
  };
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = app::ParseFlags(args);
  if (parsed.end) {
    unused();
    std::fputs(parsed.text.c_str(), parsed.code == 0 ? stdout : stderr);
    return parsed.code;
  }
  const app::Flags flags = std::move(parsed.flags);

  auto level = log::ParseLevel(flags.log_level);
  if (!level) {
    unused();
    log::SetFatalHook([] {});
    log::Fatal("log level \"{}\": {}", flags.log_level, level.error().Text());
    return 1;
  }
  log::SetLevel(*level);

  auto rules = spaces::NewRules(flags.spaces_insecure_host);
  if (!rules) {
    unused();
    log::SetFatalHook([] {});
    log::Fatal("--spaces-insecure-host: {}", rules.error().Text());
    return 1;
  }
  if (!rules->InsecureHost().empty()) {
    log::Warn("development: spaces at {} are read over plain http", rules->InsecureHost());
  }

  // Filled once construction has made them; the hooks read them later. The
  // error hook may run before the preferences exist.
  std::shared_ptr<app::Reactions> reactions;
  std::atomic<std::shared_ptr<prefs::Store>> preferences;
  std::function<void()> started;

  gtk::AppHooks hooks;
  hooks.started = [&] {
    if (started) started();
  };
  hooks.should_quit = [&] { return !reactions || reactions->ShouldQuit(); };
  hooks.shutdown = [&] {
    log::Debug("shutdown: the hook runs");
    if (reactions) reactions->Shutdown();
  };
  hooks.error = [&preferences](const Error& err, bool fatal) {
    if (fatal) {
      // The shell ends the loop, and the program with 1.
      EndForError(err, preferences.load());
    } else if (err.Is(gtk::ForwardingFailed())) {
      // The running instance did not hear this launch; this one ends anyway.
      log::Warn("{}", err.Text());
    } else {
      log::Error("{}", err.Text());
    }
  };
  hooks.second_launch = [&](shell::SecondLaunch launch) {
    if (reactions) reactions->SecondLaunch(launch);
  };
  // This process runs for days, and a window process may flood it: what
  // that frees goes back, where the allocator by itself would keep at the
  // top of each heap twice the largest block it ever freed.
  heap::ReturnAtOnce();
  // This process shows no web page and draws nothing with GL: without GTK's
  // GL set-up it never maps the graphics driver. What it starts (the window
  // process, a browser) gets the user's own setting back.
  ownenv::Set("GDK_GL", "disable");
  auto shell = gtk::Shell::Create(fmt::format("{}.ui", settings::kAppId), hooks, "tarnbrook");
  if (!shell) {
    unused();
    return EndForError(shell.error(), preferences.load());
  }
  gtk::Shell* app = shell->get();
  // This process shows no window of its own either: the panel draws the
  // tray item's menu, the notification server the notifications. The
  // desktop's theme, whose style sheets GTK parses with the first widget
  // (the menu's) into some 2 MiB of heap kept for good, would style nothing.
  gtk::MakeSettingsWithTheme(kResidentTheme);
  auto claimed = app->Claim(argc, argv);
  if (!claimed || *claimed) unused();
  if (!claimed) return EndForError(claimed.error(), preferences.load());
  if (*claimed) return **claimed;  // the running instance took our arguments
  // For the tests: a termination signal that comes while the program builds
  // itself, at a moment no outside sender could hit for sure.
  if (std::getenv("TB_TEST_TERM_WHILE_STARTING") != nullptr) raise(SIGTERM);

  // The main window lives in the process started above, told now to show
  // it; the page's first calls wait on its socket for the loop, by when the
  // services are there.
  auto browser = std::make_shared<desktop::Opener>();
  std::shared_ptr<app::WindowProcess> window = app::WindowProcess::Create({
      .shell = app,
      .program = app::WindowProgram(),
      .external = app::OpenWith(browser),
      .log_level = flags.log_level,
      .spawned = spawned,
  });
  window->Show();

  const std::string version = ProgramVersion();

  auto window_events = std::make_shared<WindowEvents>();
  auto relay = std::make_shared<app::Relay>(window_events);
  auto clipboard = std::make_shared<gtk::SystemClipboard>(*app);
  reactions = app::Reactions::New({.app = app, .window = window_events});
  // Whether the main window exists, for the Microsoft sign-in, which needs
  // one to show its page over.
  std::atomic<bool> window_made{false};

  // Started with the loop: reaching the notification server is no work for
  // before the window shows.
  auto notifier = std::make_shared<notify::Notifier>(
      std::make_shared<gtk::DesktopNotifications>("Tarnbrook", std::string(settings::kAppId)));

  app::CoreOptions core_options;
  core_options.daemon_addr = flags.daemon_addr;
  core_options.version = version;
  core_options.rules = *rules;
  core_options.window = window_events;
  core_options.relay = relay;
  core_options.browser = browser;
  core_options.copy_text = [clipboard](const std::string& text) {
    return clipboard->SetText(text).has_value();
  };
  core_options.link_notice = [weak = std::weak_ptr(reactions)] {
    if (auto r = weak.lock()) r->LinkNotice();
  };
  auto microsoft = std::make_shared<msal::Source>(msal::Config{
      .open = [browser](const std::string& url) { return browser->Open(url); },
      .window = [&window_made] { return window_made.load(); },
  });
  core_options.microsoft = microsoft;
  core_options.demo_notices = std::make_shared<app::DemoNotices>(notifier, relay);
  core_options.widgets = WidgetProgramInstalled();
  auto core = app::Core::Build(std::move(core_options));
  reactions->SetActions(core->actions);
  reactions->SetInbox(core->inbox);
  reactions->SetPreferences(core->preferences);
  preferences.store(core->preferences);
  reactions->SetKeeper(core->keeper);
  relay->SetStatusHook([refresh = core->refresh] { refresh->Poke(); });

  gtk::AnimationSetting motion;
  gtk::PanelTheme panel;
  std::shared_ptr<menubar::Bar> bar;
  auto tray = gtk::IndicatorTray::Create(*app, std::string(settings::kAppId));
  if (tray) {
    menubar::BarOptions bar_options;
    bar_options.tray = std::shared_ptr<shell::Tray>(std::move(*tray));
    bar_options.ui = app;
    bar_options.motion = &motion;
    bar_options.panel = &panel;
    bar_options.texts = app::MenuBarTexts(core->language->Get());
    bar_options.commands = reactions->MenuCommands();
    bar = menubar::Bar::New(std::move(bar_options));
    bar->PrepareIcons();
    relay->SetBar(bar);
  } else {
    log::Warn("no tray item: {}", tray.error().Text());
  }
  core->RegisterSettings(
      std::make_shared<desktop::Autostart>(core->program_folder, std::string(settings::kAppId),
                                           "Tarnbrook", desktop::ThisProgramCommand("tarnbrook")),
      [bar](const std::string& code) {
        if (bar) bar->SetTexts(app::MenuBarTexts(code));
      });

  // The page's calls run here; declared after everything they use, so it
  // goes (finishing the calls still running) before any of it.
  workers::Pool pool;

  // The quit cancels the page's calls still running with everything else.
  window->SetCalls(std::make_shared<shell::PoolCalls>(core->services, pool), core->token);
  window_made.store(true);
  window_events->Set(window);
  reactions->SetWindow(window);
  log::Debug("start: the main window");
  window->SetCloseHook([weak = std::weak_ptr(reactions)] {
    auto r = weak.lock();
    return !r || r->MayClose();
  });

  started = [&] {
    log::Debug("start: the application has started");
    reactions->Started();
    notifier->StartInBackground();
    core->Start();
    if (auto link = app::LaunchLink(flags)) core->inbox->Receive(*link);
  };

  int code = app->Run();
  log::Debug("stop: the loop has returned");
  // The window closes with the loop; its process ends beside the rest of
  // the shutdown, and is waited for at its end.
  window->EndAtQuit();
  reactions->FinishQuit([&core] { (void)core->conn->Close(); });

  core->Stop();
  // The attempts that asked for a Microsoft token have ended with the
  // actions: what is left are requests still winding down.
  microsoft->Close();
  // Every task that posts to the UI thread ends before the shell goes, the
  // feeds' above: the relay's, then the tray item's (its commands, its
  // profile reloads and the glass animation that the last statuses
  // started), then the reactions'. The page calls end with the pool, which
  // goes before the shell too.
  relay->Stop();
  if (bar) bar->Close();
  reactions->Close();
  log::Debug("stop: the tasks that post to the window shell");
  window_events->Set(nullptr);
  reactions->SetWindow(nullptr);
  relay->SetBar(nullptr);
  bar.reset();
  window->AwaitEnd(kWindowProcessEnds);
  window.reset();
  notifier->Close();
  (void)notifier->ServiceShutdown();
  // Declared before the shell, but goes before it too.
  reactions.reset();
  if (code != 0) {
    log::Error("run: the event loop ended with an error");
    return 1;
  }
  return 0;
}
