// The window shell on GTK 3 and WebKitGTK 4.1: the application and its event
// loop, the main window with its page, and the desktop services that need the
// toolkit. Each implements one interface of platform/shell.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/workers/workers.h"
#include "platform/gtk/compositing.h"
#include "platform/gtk/iconfolder.h"
#include "platform/gtk/look.h"
#include "platform/gtk/place.h"
#include "platform/shell/assets.h"
#include "platform/shell/calls.h"
#include "platform/shell/services.h"
#include "platform/shell/shell.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _NotifyNotification NotifyNotification;

namespace tb::gtk {

struct AppHooks {
  // Once, on the UI thread, after the event loop has started.
  std::function<void()> started;
  // An interrupt, a termination signal or the end of the session asks
  // whether the program may end; none means yes. Signals are caught from
  // the shell's creation on; one that comes before the loop runs is asked
  // about once it does.
  std::function<bool()> should_quit;
  // Once, on the UI thread, before the windows close and the loop ends.
  std::function<void()> shutdown;
  // Errors the shell meets while running; a fatal one ends the loop and
  // makes Run give 1.
  std::function<void(const Error& err, bool fatal)> error;
  // On the UI thread: a later launch handed its arguments over.
  std::function<void(shell::SecondLaunch launch)> second_launch;
};

// "failed to notify first instance": a later launch could not hand its
// arguments to the running instance. Reported through the error hook, not
// fatal: the later launch still ends with 0.
const Error& ForwardingFailed();

// The application: one instance per user, found on the session bus under `id`.
class Shell final : public shell::App {
 public:
  // Initialises GTK; fails without a display. `program_name`, when given, is
  // the name the desktop knows the program's windows by (their class).
  // `unique` false: the application takes no single-instance name and is
  // no part of the session (the window process).
  static Result<std::unique_ptr<Shell>> Create(std::string id, AppHooks hooks,
                                               std::string program_name = {}, bool unique = true);
  ~Shell() override;

  // Takes the single-instance name. When another process holds it, hands
  // `argv` (after the program's path) to that one and gives the exit code
  // this process should end with (0, also when handing over failed, which
  // goes to the error hook); otherwise gives nothing and this process is the
  // instance. Fails when the name cannot be taken, a unique application's
  // also when no session bus can be reached (GIO launches one where
  // DBUS_SESSION_BUS_ADDRESS is unset): it never runs as a second copy.
  Result<std::optional<int>> Claim(int argc, char** argv);

  // Runs the event loop until Quit, a signal or a fatal error; gives the
  // exit code (0, or 1 after a fatal error).
  int Run();

  // Reports an error through the error hook (from any thread). A fatal one
  // quits.
  void Report(const Error& err, bool fatal);

  void Post(std::function<void()> fn) override;
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool OnUiThread() const override;
  void Quit() override;

  GtkApplication* Native() const { return app_; }

 private:
  Shell(std::string id, AppHooks hooks, bool unique);
  void Drain();
  void QuitOnUi();
  static int OnCommandLine(GtkApplication*, void* cmdline, Shell* self);
  static int OnSignal(void* self);
  static void OnQueryEnd(GtkApplication*, Shell* self);

  std::string id_;
  AppHooks hooks_;
  bool unique_;
  GtkApplication* app_ = nullptr;
  std::thread::id ui_thread_;
  bool started_ = false;
  bool quitting_ = false;
  bool fatal_ = false;
  unsigned sigint_ = 0, sigterm_ = 0;

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  unsigned idle_ = 0;
  std::set<unsigned> timers_;  // PostAfter's sources still to fire
  bool stopped_ = false;
};

struct WindowOptions {
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  // The page's look, which it gets before its first paint (SetLook changes
  // it), and the window's background under a light look and a dark one (red,
  // green, blue, alpha; the dark one, when none, as the light).
  Look look;
  unsigned char background[4] = {255, 255, 255, 255};
  std::optional<std::array<unsigned char, 4>> dark_background;
  std::string path = "/";  // the first page, within the program's own origin
  // The computer's preferred languages, most wanted first ("pl_PL", "es"),
  // for every view the window builds. The page's navigator.languages holds
  // the first alone; none stands for the plain locale ("en-US" there).
  std::vector<std::string> languages;
  bool shown = true;
  // Where the window first shows (where an earlier window was left), fitted
  // within the screen as it is then; none: where the window manager puts it.
  // Each later show brings it back where it was last left, before it is
  // mapped. Under Wayland, whose compositor places windows, the size alone.
  std::optional<Place> place;
  // Where it was left: each place it settles at, moved or resized, and the
  // one it has as it hides (UI thread).
  std::function<void(const Place& place)> on_place;
  // How long the window stays hidden before its web view goes, ending
  // WebKit's processes; showing the window builds it anew, loading the page
  // from the start. None: the view stays (the window process, which ends as
  // a whole instead).
  std::optional<std::chrono::milliseconds> release_after = std::chrono::seconds(60);
  // The screen the page last reported (JSON; "null" for none), which its
  // first view restores, and where each new report goes (UI thread).
  std::string screen = "null";
  std::function<void(const std::string& screen)> on_screen;
  // Whether the first view's events too wait for its page to start, as a
  // rebuilt view's do (a window process's only view, which the page's
  // events may reach before its page has started).
  bool hold_first = false;
  // How the page composites, as the process chose it before GTK started
  // (PrepareCompositing), whose settings every view must follow; none:
  // chosen as each view is built.
  std::optional<Compositing> compositing;
  // A web page that the view refused to open (a clicked link or a new
  // window), offered to the browser opener; runs on the UI thread.
  std::function<void(const std::string& url)> external;
  // The page calls run under a child of this (the program's token, which
  // its quit cancels; none: never cancelled), one for each view: releasing
  // the view or closing the window cancels its calls still running.
  ContextPtr call_context;
};

// The scheme and origin of the program's own pages. Not "tarnbrook", the
// program's link scheme.
inline constexpr std::string_view kScheme = "tbapp";
inline constexpr std::string_view kOrigin = "tbapp://app";

// The main window: a web view showing the embedded page, with the bridge
// through which the page calls services and hears events.
class WebWindow final : public shell::Window, public shell::Events {
 public:
  // On the UI thread, after Claim. The page's calls go to `calls`, whose
  // answers may come from any thread.
  static Result<std::unique_ptr<WebWindow>> Create(Shell& shell, WindowOptions options,
                                                   std::shared_ptr<const shell::Assets> assets,
                                                   std::shared_ptr<shell::Calls> calls);
  // The page's calls run on `pool`, which outlives the window; a call it
  // cannot queue is answered with a failure.
  static Result<std::unique_ptr<WebWindow>> Create(Shell& shell, WindowOptions options,
                                                   std::shared_ptr<const shell::Assets> assets,
                                                   std::shared_ptr<const shell::Services> services,
                                                   workers::Pool& pool);
  // Closes the window (on the UI thread: at once; elsewhere: posted) and
  // waits for nothing: calls still running hold what they use, and their
  // answers are dropped.
  ~WebWindow() override;

  void Show() override;
  void Hide() override;
  void Focus(std::string_view activation_token = {}) override;
  void SetTitle(std::string_view title) override;
  void SetSize(int width, int height) override;
  void SetMinSize(int width, int height) override;
  void SetCloseHook(std::function<bool()> may_close) override;
  void* NativeHandle() override;

  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override;

  // Hands the page a new look, and paints the window's background for it;
  // every view built later starts in it.
  void SetLook(Look look);

  // The web view (a WebKitWebView*), for tests; UI thread only. Null while
  // the window is hidden past its release delay.
  GtkWidget* View() const;

  struct State;

 private:
  explicit WebWindow(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The status item, through libayatana-appindicator. Its operations may be
// called from any thread; the toolkit's part runs on the UI thread, posted
// when called elsewhere, and none waits for it.
class IndicatorTray final : public shell::Tray {
 public:
  // On the UI thread. `id` names the item on the bus; icons go to a private
  // folder (IconFolder), removed with the item.
  static Result<std::unique_ptr<IndicatorTray>> Create(Shell& shell, std::string id);
  ~IndicatorTray() override;

  // An icon already on disk is shown by its name, with no write.
  Result<void> SetIcon(std::string_view png) override;
  Result<void> PrepareIcon(std::string_view png) override;
  void SetTitle(std::string_view title) override;
  void SetDescription(std::string_view text) override;
  void SetMenu(std::vector<shell::MenuItem> items) override;

  // The least time between two menus handed to the item whole.
  static constexpr std::chrono::milliseconds kLayoutGap{500};

  class HeldProperties;

  // The toolkit's objects: UI thread only, held by posted work too.
  struct Ui {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    // What the item is made with, again if the host never took it.
    std::string id, icon_path, title, icon, description;
    std::vector<shell::MenuItem> items;
    // What `menu` shows; when it was last handed to the item whole; the
    // source that puts `items` on it later, when due.
    std::vector<shell::MenuItem> shown;
    std::chrono::steady_clock::time_point replaced;
    unsigned menu_due = 0;
    unsigned watch = 0;  // of the tray host's name
    bool told_no_host = false;
    unsigned host_check = 0;  // source of the check that some tray shows the item
    // The library's icon in the older embedding protocol's tray, while it
    // falls back to one.
    GtkStatusIcon* status_icon = nullptr;
    unsigned long embedded_handler = 0;
    bool told_embedded = false;
    bool desktop_theme = false;  // loaded for the menu the process draws
    bool taken = false;          // the host has registered the item
    unsigned check = 0;          // source of the check that it has
    int remade = 0;              // since the host last appeared
    int made = 0;                // in all, each with a path of its own
    // The item's properties as hosts read them, answered on the bus's own
    // thread (null without a session bus).
    GDBusConnection* bus = nullptr;
    unsigned filter = 0;
    std::shared_ptr<HeldProperties> held;
  };

  // The library fell back to the older tray's icon, or gave it up; UI
  // thread.
  static void FellBack(Ui& ui, GtkStatusIcon* icon);
  static void Unfell(Ui& ui);

 private:
  IndicatorTray(Shell& shell, std::unique_ptr<IconFolder> icons);
  // How long the host has to take a new item, and how often it is made again
  // for one arrival of the host.
  static constexpr unsigned kTakeWaitSeconds = 3;
  static constexpr int kRemakeMax = 3;
  static void MakeIndicator(Ui& ui);
  static void DropIndicator(Ui& ui);
  static void CheckTaken(Ui& ui);
  static void StopCheck(Ui& ui);
  // Shows `ui.items` on the menu: in place when they have its shape, or as a
  // new menu, now or once kLayoutGap has passed since the last.
  static void PutMenu(Ui& ui);
  // Builds the menu from `ui.items` and hands it to the item.
  static void NewMenu(Ui& ui);
  // Shows `ui.icon` with `ui.description`.
  static void PutIcon(Ui& ui);
  static void PutTooltip(Ui& ui);
  // Shows `ui.icon` on the older tray's icon, while there is one.
  static void PutStatusIcon(Ui& ui);
  static bool Embedded(const Ui& ui);
  static void TellEmbedded(Ui& ui);
  void OnUi(std::function<void(Ui&)> fn);
  // The name of the icon's file, written if not on disk yet.
  Result<std::string> PutIcon(std::string_view png);
  Shell& shell_;
  std::unique_ptr<IconFolder> icons_;
  std::shared_ptr<Ui> ui_ = std::make_shared<Ui>();
};

// Notifications through libnotify. A server finds the program by its
// installed desktop entry, "<app_id>.desktop", and shows the icon named
// app_id.
class DesktopNotifications final : public shell::Notifications {
 public:
  DesktopNotifications(std::string app_name, std::string app_id);
  ~DesktopNotifications() override;

  Result<void> Start(const ContextPtr& ctx) override;
  void Stop() override;
  Result<bool> Authorize() override;
  Result<void> Show(std::string_view id, std::string_view title, std::string_view body) override;

 private:
  std::string app_name_;
  std::string app_id_;
  // Makes one show run at a time (libnotify's notifications are not made to
  // be used from two threads at once); held across the server's answer, so
  // taken by nothing else.
  std::mutex show_mu_;
  std::mutex mu_;  // guards what follows; never held across a bus call
  bool started_ = false;
  bool markup_ = false;
  std::map<std::string, NotifyNotification*, std::less<>> shown_;
};

// "notifications are off": Show before Start succeeded.
const Error& NotificationsOff();

// Shows one notification for a program that is ending, and returns once the
// server has taken it or `within` has passed, so that a server that hangs
// never holds the end up. It asks the server itself, not through libnotify,
// whose calls wait for the bus's own time-out (25 s); the process's
// connection to the session bus stays open, and whatever else is in flight
// on it goes on.
Result<void> NotifyAtEnd(const std::string& app_name, const std::string& app_id,
                         std::string_view title, std::string_view body,
                         std::chrono::milliseconds within);

class SystemClipboard final : public shell::Clipboard {
 public:
  explicit SystemClipboard(Shell& shell) : shell_(shell) {}
  Result<void> SetText(std::string_view text) override;

 private:
  Shell& shell_;
};

// Makes GTK's settings for the display (which GTK otherwise makes with the
// first widget) styled by `theme`, found where GTK finds themes (its built-in
// ones among the process's resources), in place of the desktop's: for a
// process that shows no window, where the desktop theme's style sheets would
// style nothing. The environment stays as it was, so nothing started later
// takes the theme; GTK's settings still name the desktop's, and should that
// change, GTK styles with it from then on. On the UI thread, before any other
// thread reads the environment.
void MakeSettingsWithTheme(const std::string& theme);

// Styles from now on with the theme GTK chooses for the desktop (the user's
// GTK_THEME, else its settings' theme and dark preference), in place of the
// one MakeSettingsWithTheme gave: for a process that shows a widget of its
// own after all. On the UI thread.
void UseDesktopTheme();

// Reduced motion follows GTK's "gtk-enable-animations", live.
class AnimationSetting final : public shell::Motion {
 public:
  // On the UI thread.
  AnimationSetting();
  ~AnimationSetting() override;
  bool Reduced() override;
  void OnChange(std::function<void(bool reduced)> fn) override;

 private:
  static void Changed(void* settings, void* pspec, AnimationSetting* self);
  std::atomic<bool> reduced_{false};
  std::mutex mu_;
  std::vector<std::function<void(bool)>> listeners_;
  unsigned long handler_ = 0;
};

}  // namespace tb::gtk
