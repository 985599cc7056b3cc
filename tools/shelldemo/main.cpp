// A small window on the platform layer: the main window's page, served from
// the program, against a few stand-in services; the menu-bar item shows a
// pretend connection (connecting takes three seconds) and can show the window
// again or quit. It stands in for the program until the program exists.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/window.h"
#include "base/locales/locales.h"
#include "base/log/log.h"
#include "base/threads/threads.h"
#include "frontend/page.h"
#include "internal/menubar/bar.h"
#include "platform/desktop/desktop.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/paneltone.h"
#include "platform/shell/page.h"
#include "settings/settings.h"

namespace {

using nlohmann::json;
using namespace tb;

// Enough of the program's services for the page to start and show its frame;
// every other call fails, which the page reports on its console and survives.
void BindStandIns(shell::Services& services, const std::function<void()>& first_call) {
  services.Bind("Preferences", "Language", [first_call](const json&) -> Result<json> {
    first_call();
    return json("en");
  });
  services.Bind("Connection", "Status", [](const json&) -> Result<json> {
    return json{{"state", "disconnected"},
                {"serviceVersion", ""},
                {"server", ""},
                {"serverReachable", false},
                {"address", ""}};
  });
  services.Bind("Connection", "Activity", [](const json&) -> Result<json> { return json(""); });
  services.Bind("Profiles", "List", [](const json&) -> Result<json> {
    return json{{"profiles", json::array()}, {"problem", ""}};
  });
  services.Bind("Profiles", "TakeLink", [](const json&) -> Result<json> {
    return json{{"link", nullptr}, {"space", nullptr}, {"widget", nullptr}, {"refusal", ""}};
  });
}

// A connection that takes three seconds to come up.
class PretendConnection {
 public:
  void Attach(std::shared_ptr<menubar::Bar> bar) { bar_ = std::move(bar); }
  void Set(std::string state) {
    ++attempt_;
    daemon::Status s;
    s.state = std::move(state);
    s.server = "demo.tarnbrook.app";
    bar_->SetStatus(s);
  }
  void Connect() {
    Set("connecting");
    struct Pending {
      PretendConnection* self;
      unsigned attempt;
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 3,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          // The item's calls may wait on the UI thread, so they run elsewhere.
          if (p->self->attempt_ == p->attempt) {
            p->self->tasks_.Spawn([self = p->self] { self->Set("connected"); });
          }
          return G_SOURCE_REMOVE;
        },
        new Pending{this, attempt_.load()}, [](gpointer p) { delete static_cast<Pending*>(p); });
  }
  menubar::ProfileListing Profiles() {
    std::string active = active_.load() == 0 ? "work" : "home";
    return {{{"work", "Work", active == "work", "demo.tarnbrook.app", "ann@example.com"},
             {"home", "Home", active == "home", "demo.tarnbrook.app", ""}},
            {},
            true};
  }
  void Switch(const std::string& id, bool reconnect) {
    active_ = id == "work" ? 0 : 1;
    Set("disconnected");
    bar_->ReloadProfiles();
    if (reconnect) Connect();
  }
  // After the loop, before the tray item closes.
  void Close() { tasks_.Close(); }

 private:
  std::shared_ptr<menubar::Bar> bar_;
  std::atomic<unsigned> attempt_{0};
  std::atomic<int> active_{0};
  threads::Group tasks_{"tb-pretend"};
};

}  // namespace

int main(int argc, char** argv) {
  const auto begun = std::chrono::steady_clock::now();
  gtk::WebWindow* window = nullptr;
  gtk::Shell* app = nullptr;
  gtk::AppHooks hooks;
  hooks.shutdown = [] { log::Info("shutting down"); };
  hooks.error = [](const Error& err, bool fatal) {
    log::Error("{}{}", fatal ? "Tarnbrook has to close: " : "", err.Text());
  };
  hooks.second_launch = [&](shell::SecondLaunch launch) {
    if (window == nullptr) return;
    window->Show();
    window->Focus(launch.activation_token);
    window->Emit("tarnbrook:second-launch", json{{"args", launch.args}});
  };
  auto shell =
      gtk::Shell::Create(fmt::format("{}.shelldemo", settings::kAppId), hooks, "tarnbrook");
  if (!shell) {
    log::Error("{}", shell.error().Text());
    return 1;
  }
  app = shell->get();
  auto claimed = app->Claim(argc, argv);
  if (!claimed) {
    log::Error("Tarnbrook has to close: {}", claimed.error().Text());
    return 1;
  }
  if (*claimed) return **claimed;  // the running demo took our arguments

  auto browser = std::make_shared<desktop::Opener>();
  gtk::AnimationSetting motion;
  auto services = std::make_shared<shell::Services>();
  std::atomic<bool> ready{false};
  BindStandIns(*services, [&] {
    if (ready.exchange(true)) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - begun)
                  .count();
    log::Info("page ready after {} ms", ms);
  });
  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::PlatformPage());

  // The page's calls run here; declared after everything they use, so it
  // goes (finishing the calls still running) before any of it.
  workers::Pool pool;

  gtk::DesktopLook look;
  gtk::PanelTheme panel;
  gtk::WindowOptions options = app::MainWindowOptions(app::OpenWith(browser), look.Current());
  auto made = gtk::WebWindow::Create(*app, options, assets, services, pool);
  if (!made) {
    log::Error("Tarnbrook has to close: {}", made.error().Text());
    return 1;
  }
  window = made->get();
  look.OnChange([&](gtk::Look now) { window->SetLook(now); });
  window->SetCloseHook([&] {
    app->Post([&] { app->Quit(); });
    return true;
  });

  PretendConnection connection;
  std::shared_ptr<menubar::Bar> bar;
  auto tray = gtk::IndicatorTray::Create(*app, fmt::format("{}.shelldemo", settings::kAppId));
  if (tray) {
    menubar::BarOptions bar_options;
    bar_options.tray = std::shared_ptr<shell::Tray>(std::move(*tray));
    bar_options.ui = app;
    bar_options.motion = &motion;
    bar_options.panel = &panel;
    auto texts = locales::Texts("en");
    bar_options.texts = menubar::TextsOf(texts ? texts->table() : menubar::Catalogue{});
    auto& cmds = bar_options.commands;
    cmds.connect = [&] { connection.Connect(); };
    cmds.cancel = cmds.disconnect = [&] { connection.Set("disconnected"); };
    cmds.open = [&] {
      app->Post([&] {
        window->Show();
        window->Focus();
      });
    };
    cmds.quit = [&] { app->Quit(); };
    cmds.profiles = [&] { return connection.Profiles(); };
    cmds.switch_profile = [&](const std::string& id, bool reconnect) {
      connection.Switch(id, reconnect);
    };
    bar = menubar::Bar::New(std::move(bar_options));
    bar->PrepareIcons();
    connection.Attach(bar);
    connection.Set("disconnected");
  } else {
    log::Warn("no tray item: {}", tray.error().Text());
  }

  int code = app->Run();
  connection.Close();
  if (bar) bar->Close();
  bar.reset();
  made->reset();
  return code;
}
