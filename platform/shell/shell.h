// The desktop services the program asks of its window shell, one small
// interface each, so that a caller's tests can hand in a fake. The GTK-based
// implementations live in platform/gtk and platform/desktop.
//
// Unless an interface says otherwise, its operations may be called from any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace tb::shell {

// Runs work on the UI thread. There is no way to wait for it: a thread that
// waited on the UI thread could hold up whatever the UI thread waits on
// (docs/threads.md).
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Queues `fn` for the UI thread and returns at once. Queued work runs in
  // the order it was posted; once the event loop has ended it is dropped
  // unrun.
  virtual void Post(std::function<void()> fn) = 0;
  // Queues `fn` for the UI thread once `delay` has passed and returns at
  // once; dropped unrun as posted work is.
  virtual void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual bool OnUiThread() const = 0;
};

// The application object: its event loop and the way out of it.
class App : public Dispatcher {
 public:
  // Asks the application to end: the shutdown hook runs on the UI thread,
  // the windows close and the event loop returns. Returns at once.
  virtual void Quit() = 0;
};

// What a later launch of the program handed to the running one.
struct SecondLaunch {
  std::vector<std::string> args;  // without the program's path
  std::string folder;             // its working folder
  std::string activation_token;   // "" when the launcher gave none
};

// The main window.
class Window {
 public:
  virtual ~Window() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Brings the window to the front with the keyboard focus; `activation_token`
  // (from a SecondLaunch) lets the desktop accept the request.
  virtual void Focus(std::string_view activation_token = {}) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void SetMinSize(int width, int height) = 0;
  // Runs on the UI thread when the user or the desktop asks the window to
  // close; false keeps it open. Without a hook the window closes.
  virtual void SetCloseHook(std::function<bool()> may_close) = 0;
  // The toolkit's window (a GtkWindow*), for dialogs that need a parent.
  // Use it on the UI thread only.
  virtual void* NativeHandle() = 0;
};

// Named events to the page, delivered in the order emitted. Gives whether
// the event was accepted (false once the window is gone).
class Events {
 public:
  virtual ~Events() = default;
  virtual bool Emit(std::string_view name, std::optional<nlohmann::json> payload) = 0;
};

// A menu of the status item. Click callbacks run on the UI thread.
struct MenuItem {
  enum class Kind { kText, kRadio, kSeparator, kSubmenu };
  Kind kind = Kind::kText;
  std::string label;
  bool enabled = true;
  bool selected = false;  // radio items
  std::function<void()> on_click;
  std::vector<MenuItem> children;  // submenus

  static MenuItem Text(std::string label, std::function<void()> on_click) {
    return {Kind::kText, std::move(label), true, false, std::move(on_click), {}};
  }
  static MenuItem Disabled(std::string label) {
    return {Kind::kText, std::move(label), false, false, nullptr, {}};
  }
  static MenuItem Radio(std::string label, bool selected, std::function<void()> on_click) {
    return {Kind::kRadio, std::move(label), true, selected, std::move(on_click), {}};
  }
  static MenuItem Separator() { return {Kind::kSeparator, "", true, false, nullptr, {}}; }
  static MenuItem Submenu(std::string label, std::vector<MenuItem> children) {
    return {Kind::kSubmenu, std::move(label), true, false, nullptr, std::move(children)};
  }
};

// The status item in the desktop's tray.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<void> SetIcon(std::string_view png) = 0;
  // Readies an icon for showing without showing it, from any thread: what
  // SetIcon does to it ahead of time (the desktop's tray writes its file)
  // is then done.
  virtual Result<void> PrepareIcon(std::string_view png) = 0;
  // The item's title, which tray hosts show as its tooltip.
  virtual void SetTitle(std::string_view title) = 0;
  // What the icon shows, in words: what a screen reader speaks for it.
  virtual void SetDescription(std::string_view text) = 0;
  // Replaces the whole menu.
  virtual void SetMenu(std::vector<MenuItem> items) = 0;
};

// System notifications.
class Notifications {
 public:
  virtual ~Notifications() = default;
  // Connects to the desktop's notification server; fails when none answers
  // or the context ends first.
  virtual Result<void> Start(const ContextPtr& ctx) = 0;
  virtual void Stop() = 0;
  // Whether the user lets the program notify. The Linux desktop asks no
  // permission, so this is true once started.
  virtual Result<bool> Authorize() = 0;
  // Shows a notification; one with the same identifier as an earlier one
  // replaces it.
  virtual Result<void> Show(std::string_view id, std::string_view title, std::string_view body) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts the text on the clipboard (posted to the UI thread, which owns
  // it); it stays there after the program ends where a clipboard manager
  // runs.
  virtual Result<void> SetText(std::string_view text) = 0;
};

// Opens pages in the user's default browser.
class Browser {
 public:
  virtual ~Browser() = default;
  // Only http and https addresses are opened.
  virtual Result<void> Open(std::string_view url) = 0;
};

// What a login item answers on a system that cannot start programs at login.
inline const Error kLoginItemUnsupported = Error::Fixed("open at login is not supported");

// Whether the program starts when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool> Enabled() = 0;
  virtual Result<void> SetEnabled(bool on) = 0;
};

// The desktop's wish for less motion.
class Motion {
 public:
  virtual ~Motion() = default;
  virtual bool Reduced() = 0;
  // Called on the UI thread with the new answer each time it changes.
  virtual void OnChange(std::function<void(bool reduced)> fn) = 0;
};

// How the panel that shows the status item looks, as far as the desktop
// tells: unknown when it tells nothing that can be trusted.
enum class PanelTone { kUnknown, kLight, kDark };

class Panel {
 public:
  virtual ~Panel() = default;
  virtual PanelTone Tone() = 0;
  // Called on the UI thread with the new tone each time it changes.
  virtual void OnChange(std::function<void(PanelTone tone)> fn) = 0;
};

// Facts about the running program and its user.
class Host {
 public:
  virtual ~Host() = default;
  virtual Result<std::string> ExecutablePath() = 0;
  virtual Result<std::string> UserName() = 0;
  virtual Result<std::string> Home() = 0;
};

}  // namespace tb::shell
