// The program's reactions to its window shell: showing the main window, every
// way of quitting, the window's closing hook, program links (the link notice
// and a second launch), connecting from the menu and the tray item's
// commands. Built over platform/shell's interfaces, so tests drive them with
// a real GTK window and the development service.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/flags.h"
#include "base/events/events.h"
#include "base/threads/threads.h"
#include "internal/daemon/actions.h"
#include "internal/dock/dock.h"
#include "internal/links/inbox.h"
#include "internal/menubar/bar.h"
#include "internal/prefs/prefs.h"
#include "internal/spacewidgets/keeper.h"
#include "platform/shell/shell.h"

namespace tb::app {

// The program's launch link among its options: the link option when given,
// else the first program link among the other arguments.
std::optional<std::string> LaunchLink(const Flags& flags);

// The tray item's texts in a language; English, with a warning, when its
// catalogue cannot be read.
menubar::Texts MenuBarTexts(const std::string& code);

// What the user is told of an error that ends the program: its title and
// body, in the language resolved from the stored choice alone ("" for none).
struct FatalNotice {
  std::string title, body;
};
FatalNotice FatalNoticeOf(const std::string& stored_language, const std::string& detail);

struct ReactionsOptions {
  shell::App* app = nullptr;  // required; outlives the reactions' Close
  // Straight to the window: the link notice and the menu commands.
  std::shared_ptr<events::Emitter> window;
  // Starts a task; default: a thread of its own, which Close waits for.
  std::function<void(std::function<void()>)> spawn;
  // How long the program waits after its loop for the quit-time disconnect
  // before it closes the connection to the service under it.
  std::chrono::milliseconds quit_disconnect_wait = std::chrono::seconds(5);
};

class Reactions : public std::enable_shared_from_this<Reactions> {
 public:
  static std::shared_ptr<Reactions> New(ReactionsOptions options);
  // Waits for the quit-time disconnect, if it still runs, and closes.
  ~Reactions();
  Reactions(const Reactions&) = delete;
  Reactions& operator=(const Reactions&) = delete;

  // The cells, filled during start-up; each reaction that needs an empty
  // one does nothing.
  void SetWindow(std::shared_ptr<shell::Window> window);
  void SetActions(std::shared_ptr<daemon::Actions> actions);
  void SetInbox(std::shared_ptr<links::Inbox> inbox);
  void SetPreferences(std::shared_ptr<prefs::Store> preferences);
  void SetKeeper(std::shared_ptr<spacewidgets::Keeper> keeper);

  // Set once, never cleared.
  bool Quitting() const { return quitting_.load() != 0; }
  bool KeepingConnection() const { return keep_connection_.load() != 0; }

  // Shows the main window and brings it to the front.
  void ShowMain(std::string_view activation_token = {});
  // The shell asks whether the program may end: yes.
  bool ShouldQuit();
  // Asks the shell to end the program; returns at once.
  void QuitApp();
  // Quits without disconnecting (the update's installer takes over).
  void QuitKeepingConnection();
  // The main window's closing hook (UI thread): whether it may close.
  bool MayClose();
  // The link inbox's notice: once the application has started, shows the
  // window and tells it a link waits; a notice before the start waits for it.
  void LinkNotice();
  // The application has started: the notices that waited go out.
  void Started();
  // A later launch handed its arguments over (UI thread).
  void SecondLaunch(const shell::SecondLaunch& launch);
  // One connection attempt from the menu; a demo profile without a role
  // opens the window to choose one.
  daemon::Problem ConnectFromMenu();
  menubar::Commands MenuCommands();

  // The shell's shutdown hook (UI thread).
  void Shutdown();
  // After the loop: waits for the quit-time disconnect for a while; when it
  // has not ended by then, `close`s the connection to the service, which
  // ends the call, and waits for it to end.
  void FinishQuit(const std::function<void()>& close);
  // Waits for the reactions' own tasks; later ones are not started. Its
  // owner calls it before the shell goes, never from one of those tasks.
  void Close();

 private:
  explicit Reactions(ReactionsOptions options);
  void Spawn(std::function<void()> fn);
  void ToWindow(std::string_view name);

  ReactionsOptions options_;
  std::atomic<std::uint32_t> quitting_{0};
  std::atomic<std::uint32_t> keep_connection_{0};

  // Guards the cells, the gate, the notices waiting for it and disconnected_.
  std::mutex mu_;
  std::shared_ptr<shell::Window> window_;
  std::optional<dock::Dock> dock_;
  std::shared_ptr<daemon::Actions> actions_;
  std::shared_ptr<links::Inbox> inbox_;
  std::shared_ptr<prefs::Store> preferences_;
  std::shared_ptr<spacewidgets::Keeper> keeper_;
  bool started_ = false;
  int waiting_notices_ = 0;
  std::condition_variable quit_cv_;  // disconnected_ was set
  bool disconnected_ = false;
  std::jthread disconnect_;              // UI thread and the end of main() only
  threads::Group tasks_{"tb-commands"};  // the default spawn's
};

}  // namespace tb::app
