// The program's system notifications: the one notification it shows (the
// demo has ended) and the one permission it asks for (when a demo starts).
// Nothing here reports an error to its caller: a desktop without a
// notification server leaves the program running without notifications.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/threads/threads.h"
#include "platform/shell/shell.h"

namespace tb::notify {

// The demo-ended notification's identifier and catalogue keys.
inline constexpr std::string_view kDemoEnded = "demo-ended";
inline constexpr std::string_view kDemoEndedTitle = "menuBar.demoEndedTitle";
inline constexpr std::string_view kDemoEndedBody = "menuBar.demoEnded";

class Notifier {
 public:
  explicit Notifier(std::shared_ptr<shell::Notifications> inner);
  // Closes.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts the desktop's notification service; on failure warns and leaves
  // notifications off for this run. Never fails.
  Result<void> ServiceStartup();
  // The same on a task of the notifier's own: reaching the notification
  // server is a bus round trip, which may wait for the server to be started.
  void StartInBackground();
  // Ends a start still waiting for the server, refuses later tasks and waits
  // for the running ones (the start and the permission request). Before the
  // service stops, never from one of the notifier's tasks.
  void Close();
  // Stops the service when it started.
  Result<void> ServiceShutdown();
  // Asks once a run, on a task of its own, whether the program may notify.
  // Linux desktops ask no permission: the answer is only recorded.
  void Ask();
  // Shows a notification on the caller's task, whether or not permission
  // was asked.
  void Show(std::string_view id, std::string_view title, std::string_view body);

  bool available() const { return available_.load(); }
  bool asked() const { return asked_.load(); }

 private:
  const std::shared_ptr<shell::Notifications> inner_;
  std::atomic<bool> available_{false};
  std::atomic<bool> asked_{false};
  // Cancelled by Close: a server that does not answer holds up no quit.
  const std::pair<ContextPtr, CancelFn> closing_ = Context::WithCancel(Context::Background());
  threads::Group tasks_{"tb-notify"};  // last: closed before the members above go
};

}  // namespace tb::notify
