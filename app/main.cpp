// The desktop program: reads its command line, builds every long-lived
// object once and in order, opens the main window with the embedded page
// and the tray item, runs the window shell's loop, and tears down in order.
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"
#include "app/flags.h"
#include "frontend/page.h"
#include "internal/daemon/actions.h"
#include "internal/links/inbox.h"
#include "internal/locales/locales.h"
#include "internal/log/log.h"
#include "internal/menubar/bar.h"
#include "internal/msal/msal.h"
#include "internal/spaces/address.h"
#include "internal/workers/workers.h"
#include "platform/desktop/desktop.h"
#include "platform/gtk/gtk.h"
#include "platform/shell/page.h"
#include "settings/settings.h"
#include "version/version.h"

namespace {

using nlohmann::json;
using namespace tb;

// Set once, never cleared: the program is on its way out and the main
// window may close.
std::atomic<uint32_t> quitting{0};
std::atomic<uint32_t> keepConnection{0};

std::string ProgramVersion() {
  return settings::kProgramVersion.empty() ? std::string(settings::kProductVersion)
                                           : std::string(settings::kProgramVersion);
}

// Events that go straight to the main window once it exists; dropped before.
class WindowEvents final : public events::Emitter {
 public:
  void Set(shell::Events* window) {
    std::lock_guard lock(mu_);
    window_ = window;
  }
  bool Emit(std::string_view name, std::optional<json> payload) override {
    shell::Events* window;
    {
      std::lock_guard lock(mu_);
      window = window_;
    }
    return window != nullptr && window->Emit(name, std::move(payload));
  }

 private:
  std::mutex mu_;  // guards window_
  shell::Events* window_ = nullptr;
};

// The connection's events: shown by the tray item, then passed to the window.
class Relay final : public events::Emitter {
 public:
  explicit Relay(std::shared_ptr<events::Emitter> next) : next_(std::move(next)) {}
  void SetBar(std::shared_ptr<menubar::Bar> bar) {
    std::lock_guard lock(mu_);
    bar_ = std::move(bar);
  }
  void SetStatusHook(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    status_hook_ = std::move(hook);
  }
  bool Emit(std::string_view name, std::optional<json> payload) override {
    std::shared_ptr<menubar::Bar> bar;
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      bar = bar_;
      hook = status_hook_;
    }
    if (payload && name == daemon::kStatusEvent) {
      if (bar) bar->SetStatus(StatusOf(*payload));
      if (hook) hook();
    } else if (payload && name == daemon::kUpdateEvent && bar) {
      const auto& p = *payload;
      bar->SetUpdate(
          {p.value("version", ""), p.value("enforced", false), p.value("installing", false)});
    } else if (name == "tarnbrook:profiles" && bar) {
      bar->ReloadProfiles();
    }
    return next_->Emit(name, std::move(payload));
  }

 private:
  static daemon::Status StatusOf(const json& p) {
    daemon::Status s;
    s.State = p.value("state", "");
    s.ServiceVersion = p.value("serviceVersion", "");
    s.Server = p.value("server", "");
    s.ServerReachable = p.value("serverReachable", false);
    s.Address = p.value("address", "");
    return s;
  }

  const std::shared_ptr<events::Emitter> next_;
  std::mutex mu_;  // guards bar_ and status_hook_
  std::shared_ptr<menubar::Bar> bar_;
  std::function<void()> status_hook_;
};

std::string Problem(const daemon::Problem& p) { return std::string(p); }

bool WidgetProgramInstalled() {
  const char* name = "tarnbrook-widgets";
  if (auto self = desktop::SystemHost().ExecutablePath()) {
    auto beside = std::filesystem::path(*self).parent_path() / name;
    if (access(beside.c_str(), X_OK) == 0) return true;
  }
  g_autofree gchar* found = g_find_program_in_path(name);
  return found != nullptr;
}

// The menu-bar texts in the language resolved from the stored choice alone.
menubar::Texts BarTexts(const std::string& code) {
  auto texts = locales::Texts(code);
  return menubar::TextsOf(texts ? texts->table() : menubar::Catalogue{});
}

std::optional<std::string> LaunchLink(const app::Flags& flags) {
  if (!flags.link.empty()) return flags.link;
  for (const auto& a : flags.args) {
    if (links::Is(a)) return a;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = app::ParseFlags(args);
  if (parsed.end) {
    std::fputs(parsed.text.c_str(), parsed.code == 0 ? stdout : stderr);
    return parsed.code;
  }
  const app::Flags flags = std::move(parsed.flags);

  auto level = log::ParseLevel(flags.logLevel);
  if (!level) {
    log::SetFatalHook([] {});
    log::Fatal("log level \"{}\": {}", flags.logLevel, level.error().Text());
    return 1;
  }
  log::SetLevel(*level);

  auto rules = spaces::NewRules(flags.spacesInsecureHost);
  if (!rules) {
    log::SetFatalHook([] {});
    log::Fatal("--spaces-insecure-host: {}", rules.error().Text());
    return 1;
  }
  if (!rules->InsecureHost().empty()) {
    log::Warn("development: spaces at {} are read over plain http", rules->InsecureHost());
  }

  // The shared cells: filled once during construction, read by closures
  // made before them.
  gtk::WebWindow* window = nullptr;
  std::shared_ptr<links::Inbox> inbox;
  std::atomic<std::shared_ptr<prefs::Store>> preferences;
  std::shared_ptr<daemon::Actions> actions;
  gtk::Shell* app = nullptr;

  gtk::AppHooks hooks;
  std::function<void()> started;
  hooks.started = [&] {
    if (started) started();
  };
  hooks.should_quit = [] {
    quitting.store(1);
    return true;
  };
  // The quit-time disconnect may wait for the service as long as a call may
  // take, so it runs off the UI thread; the program waits for it once the
  // loop has returned, before it closes the connection.
  std::jthread quit_disconnect;
  hooks.shutdown = [&] {
    log::Debug("shutdown: the hook runs");
    quitting.store(1);
    if (keepConnection.load() != 0 || !actions) return;
    quit_disconnect = std::jthread([actions = actions] {
      auto word = Problem(actions->Disconnect());
      if (!word.empty() && word != "serviceUnavailable") log::Warn("disconnect on quit: {}", word);
    });
  };
  hooks.error = [](const Error& err, bool fatal) {
    if (fatal) {
      log::Error("Tarnbrook has to close: {}", err.Text());
      return;
    }
    log::Error("{}", err.Text());
  };
  hooks.second_launch = [&](shell::SecondLaunch launch) {
    // The later launch's own options say which link it was given.
    if (auto later = app::ParseFlags(launch.args); inbox && !later.end) {
      if (auto link = LaunchLink(later.flags)) inbox->Receive(*link);
    }
    if (window == nullptr) return;
    window->Show();
    window->Focus(launch.activation_token);
  };
  auto shell = gtk::Shell::Create(fmt::format("{}.ui", settings::kAppId), hooks, "tarnbrook");
  if (!shell) {
    log::Error("Tarnbrook has to close: {}", shell.error().Text());
    return 1;
  }
  app = shell->get();
  auto claimed = app->Claim(argc, argv);
  if (!claimed) {
    log::Error("Tarnbrook has to close: {}", claimed.error().Text());
    return 1;
  }
  if (*claimed) return **claimed;  // the running instance took our arguments

  const std::string version = ProgramVersion();

  auto window_events = std::make_shared<WindowEvents>();
  auto relay = std::make_shared<Relay>(window_events);
  auto browser = std::make_shared<desktop::Opener>();
  auto clipboard = std::make_shared<gtk::SystemClipboard>(*app);
  // Whether the main window exists, for the Microsoft sign-in, which needs
  // one to show its page over.
  std::atomic<bool> window_made{false};

  // The started gate: a link that arrives earlier is shown once the
  // application has started.
  std::mutex gate_mu;  // guards gate_open and link_waits
  bool gate_open = false;
  bool link_waits = false;

  // Started with the loop: reaching the notification server is no work for
  // before the window shows.
  auto notifications = std::make_shared<gtk::DesktopNotifications>("Tarnbrook");

  app::CoreOptions core_options;
  core_options.daemonAddr = flags.daemonAddr;
  core_options.version = version;
  core_options.rules = *rules;
  core_options.window = window_events;
  core_options.relay = relay;
  core_options.browser = browser;
  core_options.copyText = [clipboard](const std::string& text) {
    return clipboard->SetText(text).has_value();
  };
  core_options.linkNotice = [&] {
    {
      std::lock_guard lock(gate_mu);
      if (!gate_open) {
        link_waits = true;
        return;
      }
    }
    app->Post([&] {
      if (window == nullptr) return;
      window->Show();
      window->Emit("tarnbrook:link", std::nullopt);
    });
  };
  core_options.microsoft = std::make_shared<msal::Source>(msal::Config{
      .open = [browser](const std::string& url) { return browser->Open(url); },
      .window = [&window_made] { return window_made.load(); },
  });
  core_options.widgets = WidgetProgramInstalled();
  auto core = app::Core::Build(std::move(core_options));
  actions = core->actions;
  inbox = core->inbox;
  auto& store = core->preferences;
  preferences.store(store);
  auto& language = core->language;
  auto& keeper = core->keeper;
  relay->SetStatusHook([refresh = core->refresh] { refresh->Poke(); });

  auto quit = [&] {
    quitting.store(1);
    app->Quit();
  };

  gtk::AnimationSetting motion;
  gtk::ThemeSetting theme;
  std::shared_ptr<menubar::Bar> bar;
  auto tray = gtk::IndicatorTray::Create(*app, std::string(settings::kAppId));
  if (tray) {
    menubar::BarOptions bar_options;
    bar_options.tray = std::shared_ptr<shell::Tray>(std::move(*tray));
    bar_options.ui = app;
    bar_options.motion = &motion;
    bar_options.dark_panel = [&theme] { return theme.Dark(); };
    bar_options.texts = BarTexts(language->Get());
    auto& cmds = bar_options.commands;
    cmds.Connect = [&] { actions->Connect(); };
    cmds.Disconnect = [&] { actions->Disconnect(); };
    cmds.Cancel = [&] { actions->Cancel(); };
    cmds.Open = [&] {
      app->Post([&] {
        if (window == nullptr) return;
        window->Show();
        window->Focus();
      });
    };
    cmds.OpenUpdate = [&] {
      app->Post([&] {
        if (window == nullptr) return;
        window->Show();
        window->Emit("tarnbrook:open-update", std::nullopt);
      });
    };
    cmds.ManageProfiles = [&] {
      app->Post([&] {
        if (window == nullptr) return;
        window->Show();
        window->Emit("tarnbrook:manage-profiles", std::nullopt);
      });
    };
    cmds.Quit = quit;
    cmds.Profiles = [&] {
      auto [list, problem] = actions->Profiles();
      menubar::ProfileListing out;
      if (list) {
        out.profiles = std::move(*list);
        out.locks = actions->Locks();
        out.ok = true;
      }
      return out;
    };
    cmds.SwitchProfile = [&](const std::string& id, bool reconnect) {
      if (Problem(actions->SwitchProfile(id)).empty() && reconnect) actions->Connect();
    };
    bar = menubar::Bar::New(std::move(bar_options));
    relay->SetBar(bar);
  } else {
    log::Warn("no tray item: {}", tray.error().Text());
  }
  std::vector<std::string> command{"tarnbrook"};
  core->RegisterSettings(
      std::make_shared<desktop::Autostart>(std::string(settings::kAppId), "Tarnbrook", command),
      [bar](const std::string& code) {
        if (bar) bar->SetTexts(BarTexts(code));
      });

  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::platformPage());
  // The page's calls run here; declared after everything they use, so it
  // goes (finishing the calls still running) before any of it.
  workers::Pool pool;

  gtk::WindowOptions options;
  options.title = "Tarnbrook";
  options.width = 1280;
  options.height = 800;
  options.min_width = 1000;
  options.min_height = 640;
  options.background[0] = 14;
  options.background[1] = 17;
  options.background[2] = 20;
  options.external = [browser](const std::string& url) {
    if (auto r = browser->Open(url); !r) log::Warn("open a page: {}", r.error().Text());
  };
  auto made = gtk::WebWindow::Create(*app, options, assets, core->services, pool);
  if (!made) {
    log::Error("Tarnbrook has to close: {}", made.error().Text());
    return 1;
  }
  window = made->get();
  window_made.store(true);
  window_events->Set(window);
  log::Debug("start: the main window");
  // Closing the window hides it: the program keeps running in the tray,
  // unless it is quitting or the user asked closing to quit.
  window->SetCloseHook([&] {
    if (quitting.load() != 0) return true;
    if (store->Get().QuitOnClose) {
      app->Post(quit);
      return true;
    }
    window->Hide();
    return false;
  });

  started = [&] {
    log::Debug("start: the application has started");
    bool waiting;
    {
      std::lock_guard lock(gate_mu);
      gate_open = true;
      waiting = link_waits;
    }
    if (waiting) {
      window->Show();
      window->Emit("tarnbrook:link", std::nullopt);
    }
    if (auto r = notifications->Start(); !r) log::Debug("notifications: {}", r.error().Text());
    core->Start();
    if (auto link = LaunchLink(flags)) inbox->Receive(*link);
  };

  int code = app->Run();
  log::Debug("stop: the loop has returned");
  if (quit_disconnect.joinable()) quit_disconnect.join();

  if (keeper) keeper->SetConnected("");
  core->Stop();
  window_events->Set(nullptr);
  relay->SetBar(nullptr);
  bar.reset();
  made->reset();
  notifications->Stop();
  if (code != 0) {
    log::Error("run: the event loop ended with an error");
    return 1;
  }
  return 0;
}
