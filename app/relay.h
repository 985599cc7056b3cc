// The event relay of the connection control's emitters (the status feed, the
// update state and the connection actions): the tray item shows what they
// say, and the window hears it. Also the demo notices, which show through
// the tray item's texts.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/events/events.h"
#include "internal/daemon/books.h"
#include "internal/menubar/bar.h"
#include "internal/notify/notify.h"

namespace tb::app {

class Relay final : public events::Emitter {
 public:
  // `next` is the window's emitter.
  explicit Relay(std::shared_ptr<events::Emitter> next);
  // Stops the relay.
  ~Relay() override;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Both are set during start-up, before the loop runs.
  void SetBar(std::shared_ptr<menubar::Bar> bar);
  void SetStatusHook(std::function<void()> hook);
  std::shared_ptr<menubar::Bar> Bar();
  // Lets the tray item's work still queued finish, then ends the relay's
  // task; later events still reach the window, but no longer the tray item
  // or the status hook. Never from the relay's own task.
  void Stop();

  // Forwards to the window at once and gives its answer. What the tray item
  // and the status hook make of the event runs on the relay's own task, in
  // the order the events came: the caller may be the UI thread, which must
  // not wait for the tray item's lock, nor for a slow hook.
  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override;

 private:
  void Run(std::stop_token stop);

  const std::shared_ptr<events::Emitter> next_;
  std::mutex mu_;  // guards bar_, status_hook_, work_ and stopped_
  std::condition_variable_any cv_;
  std::shared_ptr<menubar::Bar> bar_;
  std::function<void()> status_hook_;
  std::deque<std::function<void()>> work_;
  bool stopped_ = false;
  std::jthread task_;  // last: stops before the members it uses go
};

// The connection actions' demo notices: a demo that starts asks for leave to
// notify; one that ends is told in the tray item's language, when there is a
// tray item.
class DemoNotices final : public daemon::DemoNotices {
 public:
  DemoNotices(std::shared_ptr<notify::Notifier> notifier, std::shared_ptr<Relay> relay)
      : notifier_(std::move(notifier)), relay_(std::move(relay)) {}
  void Started() override;
  void Ended() override;

 private:
  const std::shared_ptr<notify::Notifier> notifier_;
  const std::shared_ptr<Relay> relay_;
};

}  // namespace tb::app
