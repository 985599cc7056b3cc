#include "app/commands.h"

#include "base/locales/locales.h"
#include "base/log/log.h"
#include "base/quote/quote.h"
#include "base/threads/threads.h"

namespace tb::app {

std::optional<std::string> LaunchLink(const Flags& flags) {
  if (!flags.link.empty()) return flags.link;
  return links::Find(flags.args);
}

menubar::Texts MenuBarTexts(const std::string& code) {
  auto texts = locales::Texts(code);
  if (!texts) {
    log::Warn("menu bar texts in {}: {}", Quote(code), texts.error().Text());
    texts = locales::Texts("en");
  }
  return menubar::TextsOf(texts ? texts->table() : menubar::Catalogue{});
}

FatalNotice FatalNoticeOf(const std::string& stored_language, const std::string& detail) {
  auto texts = MenuBarTexts(locales::Resolve(stored_language, {}));
  // The catalogue's plain body sends the user to a Start menu; a Linux
  // desktop opens programs from its applications menu.
  return {texts("fatalError.title", {}), texts("fatalError.linuxBody", {"detail", detail})};
}

std::shared_ptr<Reactions> Reactions::New(ReactionsOptions options) {
  return std::shared_ptr<Reactions>(new Reactions(std::move(options)));
}

Reactions::Reactions(ReactionsOptions options) : options_(std::move(options)) {
  if (!options_.spawn) {
    options_.spawn = [this](std::function<void()> fn) { tasks_.Spawn(std::move(fn)); };
  }
}

Reactions::~Reactions() { Close(); }

void Reactions::Close() { tasks_.Close(); }

void Reactions::SetWindow(std::shared_ptr<shell::Window> window) {
  std::lock_guard lock(mu_);
  window_ = window;
  dock_.reset();
  if (window) dock_.emplace(*options_.app, std::move(window));
}

void Reactions::SetActions(std::shared_ptr<daemon::Actions> actions) {
  std::lock_guard lock(mu_);
  actions_ = std::move(actions);
}

void Reactions::SetInbox(std::shared_ptr<links::Inbox> inbox) {
  std::lock_guard lock(mu_);
  inbox_ = std::move(inbox);
}

void Reactions::SetPreferences(std::shared_ptr<prefs::Store> preferences) {
  std::lock_guard lock(mu_);
  preferences_ = std::move(preferences);
}

void Reactions::SetKeeper(std::shared_ptr<spacewidgets::Keeper> keeper) {
  std::lock_guard lock(mu_);
  keeper_ = std::move(keeper);
}

void Reactions::Spawn(std::function<void()> fn) { options_.spawn(std::move(fn)); }

void Reactions::ToWindow(std::string_view name) {
  if (options_.window) options_.window->Emit(name, std::nullopt);
}

void Reactions::ShowMain(std::string_view activation_token) {
  std::optional<dock::Dock> dock;
  {
    std::lock_guard lock(mu_);
    dock = dock_;
  }
  // On Linux showing the window is what puts it back on the taskbar, and
  // presenting it brings it to the front with the focus.
  if (dock) dock->Show(activation_token);
}

bool Reactions::ShouldQuit() {
  quitting_.store(1);
  return true;
}

void Reactions::QuitApp() {
  quitting_.store(1);
  // Carried out on the UI thread; waiting for it here could hold up a UI
  // thread that waits for this task.
  options_.app->Quit();
}

void Reactions::QuitKeepingConnection() {
  keep_connection_.store(1);
  QuitApp();
}

bool Reactions::MayClose() {
  if (Quitting()) return true;
  std::shared_ptr<shell::Window> window;
  std::optional<dock::Dock> dock;
  std::shared_ptr<prefs::Store> preferences;
  {
    std::lock_guard lock(mu_);
    window = window_;
    dock = dock_;
    preferences = preferences_;
  }
  if (preferences && preferences->Get().quit_on_close) {
    // Quitting destroys the window, which must not happen inside its own
    // close request. The task does not hold the reactions: they are never
    // destroyed on their own task.
    Spawn([self = weak_from_this()] {
      if (auto r = self.lock()) r->QuitApp();
    });
    return false;
  }
  // The hook runs on the UI thread, where hiding happens at once.
  if (window) window->Hide();
  if (dock) dock->Hide();
  return false;
}

void Reactions::LinkNotice() {
  {
    std::lock_guard lock(mu_);
    if (!started_) {
      ++waiting_notices_;
      return;
    }
  }
  ShowMain();
  ToWindow("tarnbrook:link");
}

void Reactions::Started() {
  int waiting;
  {
    std::lock_guard lock(mu_);
    started_ = true;
    waiting = std::exchange(waiting_notices_, 0);
  }
  for (int i = 0; i < waiting; ++i) {
    ShowMain();
    ToWindow("tarnbrook:link");
  }
}

void Reactions::SecondLaunch(const shell::SecondLaunch& launch) {
  // Only the link counts: the later launch's other options (its service
  // address, its log level) are not this program's to take.
  auto parsed = ParseFlags(launch.args);
  // Arguments that are no options of ours may still carry a link.
  auto link = parsed.end ? links::Find(launch.args) : LaunchLink(parsed.flags);
  if (!link || !links::Is(*link)) {
    ShowMain(launch.activation_token);
    return;
  }
  std::shared_ptr<links::Inbox> inbox;
  {
    std::lock_guard lock(mu_);
    inbox = inbox_;
  }
  if (inbox) inbox->Receive(*link);
}

daemon::Problem Reactions::ConnectFromMenu() {
  std::shared_ptr<daemon::Actions> actions;
  {
    std::lock_guard lock(mu_);
    actions = actions_;
  }
  if (!actions) return daemon::Problem(daemon::problem::kFailed);
  auto word = actions->Connect();
  if (word == daemon::problem::kDemoRole) {
    ShowMain();
    ToWindow("tarnbrook:demo-role");
  }
  return word;
}

menubar::Commands Reactions::MenuCommands() {
  // The tray item runs each command on a task of its own.
  std::weak_ptr<Reactions> weak = weak_from_this();
  auto with = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
    };
  };
  auto actions = [](Reactions& r) {
    std::lock_guard lock(r.mu_);
    return r.actions_;
  };
  menubar::Commands c;
  c.connect = with([](Reactions& r) { r.ConnectFromMenu(); });
  c.disconnect = with([actions](Reactions& r) {
    if (auto a = actions(r)) a->Disconnect();
  });
  c.cancel = with([actions](Reactions& r) {
    if (auto a = actions(r)) a->Cancel();
  });
  c.open = with([](Reactions& r) { r.ShowMain(); });
  c.open_update = with([](Reactions& r) {
    r.ShowMain();
    r.ToWindow("tarnbrook:open-update");
  });
  c.quit = with([](Reactions& r) { r.QuitApp(); });
  c.profiles = [weak, actions] {
    menubar::ProfileListing out;
    auto self = weak.lock();
    auto a = self ? actions(*self) : nullptr;
    if (!a) return out;
    auto [list, problem] = a->Profiles();
    if (!problem.empty() || !list) return out;
    out.profiles = std::move(*list);
    out.locks = a->Locks();
    out.ok = true;
    return out;
  };
  c.switch_profile = with([actions](Reactions& r, const std::string& id, bool connect) {
    auto a = actions(r);
    if (!a) return;
    if (auto word = a->SwitchProfile(id); !word.empty()) {
      log::Warn("switch profile from the menu bar: {}", word);
      return;
    }
    if (!connect) return;
    if (auto word = r.ConnectFromMenu(); !word.empty()) {
      log::Warn("connect after switching profile from the menu bar: {}", word);
    }
  });
  c.manage_profiles = with([](Reactions& r) {
    r.ShowMain();
    r.ToWindow("tarnbrook:manage-profiles");
  });
  return c;
}

void Reactions::Shutdown() {
  quitting_.store(1);
  std::shared_ptr<spacewidgets::Keeper> keeper;
  std::shared_ptr<daemon::Actions> actions;
  {
    std::lock_guard lock(mu_);
    keeper = keeper_;
    actions = actions_;
  }
  if (keeper) keeper->SetConnected("");
  if (KeepingConnection() || !actions || disconnect_.joinable()) return;
  // The disconnect may wait for the service as long as a call may take: it
  // runs off the UI thread, and the end of the program waits for it, for a
  // while.
  // It holds no ownership of the reactions, whose end joins it.
  disconnect_ = std::jthread([this, actions] {
    threads::Name("tb-disconnect");
    auto word = actions->Disconnect();
    if (!word.empty() && word != daemon::problem::kServiceUnavailable) {
      log::Warn("disconnect on quit: {}", word);
    }
    std::lock_guard lock(mu_);
    disconnected_ = true;
    quit_cv_.notify_all();
  });
}

void Reactions::FinishQuit(const std::function<void()>& close) {
  if (!disconnect_.joinable()) return;
  bool done;
  {
    std::unique_lock lock(mu_);
    done = quit_cv_.wait_for(lock, options_.quit_disconnect_wait, [&] { return disconnected_; });
  }
  if (!done) {
    log::Warn("disconnect on quit: no answer in {} ms; closing the connection to the service",
              options_.quit_disconnect_wait.count());
    close();
  }
  disconnect_.join();
}

}  // namespace tb::app
