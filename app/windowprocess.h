// The main window as the resident process sees it: a window process of its
// own (tarnbrook-window), started when the window is shown and ended once it
// has stayed hidden a while, which hosts the GTK window and the web view.
// The two talk over a socket pair that only this process hands over; the
// page's calls come over it and run on the resident's services, its events
// and the window commands go the other way.
//
// Messages, one JSON object a line:
//   to the window:  {"start": {"logLevel", "screen", "shown", "place"?}} first, then
//                   {"show"} {"hide"} {"present": token} {"title": text}
//                   {"size": [w, h]} {"minSize": [w, h]}
//                   {"event": name, "payload": value}  {"answer": id, "reply": text}
//   from it:        {"call": id, "service", "method", "args"}  {"screen": value}
//                   {"place": place} (gtk::ToJson)  {"close": true}  {"open": url}
// Anything else from the window process ends it, and so does a line over
// kFromWindow: what it says is the page's, and untrusted.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/spawn.h"
#include "platform/gtk/channel.h"
#include "platform/gtk/gtk.h"
#include "platform/shell/calls.h"
#include "platform/shell/services.h"
#include "platform/shell/shell.h"

namespace tb::app {

// What the window process may send. Its largest message is a page call
// carrying a few texts of a user's or a document's: an address or a path of
// 2 KiB at most (the longest the spaces take), a release note's link, a
// profile's name; a call is a few KiB at most, nesting three deep (the line,
// its arguments, a record). Some ten times that is taken, and nothing more:
// the longest line costs the resident about 1.5 MiB at its peak, and the
// deepest needs little stack (bench/window_line.sh; app_test runs both on
// stacks of 256 KiB).
inline constexpr gtk::Channel::Limits kFromWindow{.line = 64u << 10, .depth = 16};
// What the resident process sends, which keeps the bounds it had: answers of
// megabytes (a dashboard of a portal's document goes as its text), events.
inline constexpr gtk::Channel::Limits kToWindow{.line = shell::kMaxReply, .depth = 10000};

struct WindowProcessOptions {
  gtk::Shell* shell = nullptr;  // outlives the window
  std::string program;          // the window process's executable
  // Where the page's calls go (none until SetCalls: they are refused).
  std::shared_ptr<shell::Calls> calls;
  // The page's calls run under a child of this (the program's token, which
  // its quit cancels; none: never cancelled), one for each window process:
  // its end cancels its calls still running.
  ContextPtr call_context;
  // Pages the window will not show itself (UI thread).
  std::function<void(const std::string& url)> external;
  std::string log_level = "info";
  std::chrono::milliseconds end_after = std::chrono::seconds(60);
  // A window process already started, which the first start takes instead
  // of starting one.
  std::optional<SpawnedWindow> spawned;
};

class WindowProcess final : public shell::Window, public shell::Events {
 public:
  // On the UI thread. Starts no process yet.
  static std::shared_ptr<WindowProcess> Create(WindowProcessOptions options);
  // Ends the window process (posted when off the UI thread).
  ~WindowProcess() override;

  // On the UI thread: where the page's calls go from now on. The program
  // starts the window process before it has built its services, which the
  // page's first calls reach only once the loop runs.
  void SetCalls(std::shared_ptr<shell::Calls> calls, ContextPtr call_context);

  // At quit, on the UI thread once the loop has ended: ends the window
  // process, which reads the end of its socket and closes the window, and
  // returns at once. No process starts after it.
  void EndAtQuit();
  // Then, once the rest of the program has stopped: waits for the window
  // process to end, `wait` at most, kills it (by its pid) if it has not, and
  // reaps it. The program does not end before it, which would leave it and
  // WebKit's processes running on their own a while.
  void AwaitEnd(std::chrono::milliseconds wait);

  void Show() override;
  void Hide() override;
  void Focus(std::string_view activation_token = {}) override;
  void SetTitle(std::string_view title) override;
  void SetSize(int width, int height) override;
  void SetMinSize(int width, int height) override;
  void SetCloseHook(std::function<bool()> may_close) override;
  // No toolkit window lives in this process.
  void* NativeHandle() override { return nullptr; }

  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override;

  struct State;

 private:
  explicit WindowProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tb::app
