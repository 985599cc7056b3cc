/*
 * Emit turns the events the tray item shows into closures on work_ and forwards every event to
 * next_. Run, on task_, takes the closures out in order and calls them without holding mu_. Stop
 * closes the queue first, then waits while Run empties it.
 */
#include "app/relay.h"

#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "base/threads/threads.h"
#include "internal/daemon/feed.h"
#include "internal/daemon/status.h"
#include "internal/daemon/updates.h"

namespace tb::app {

// The thread starts in this initializer list; task_ is declared last, so the lock and queue that
// Run uses already exist.
Relay::Relay(std::shared_ptr<events::Emitter> next)
    : next_(std::move(next)), task_([this](std::stop_token stop) { Run(stop); }) {}

Relay::~Relay() { Stop(); }

void Relay::Stop() {
  {
    // Set before the stop request, so that no Emit can queue work after Run has found the queue
    // empty and left.
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

void Relay::SetBar(std::shared_ptr<menubar::Bar> bar) {
  std::lock_guard lock(mu_);
  bar_ = std::move(bar);
}

void Relay::SetStatusHook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  status_hook_ = std::move(hook);
}

std::shared_ptr<menubar::Bar> Relay::Bar() {
  std::lock_guard lock(mu_);
  return bar_;
}

bool Relay::Emit(std::string_view name, std::optional<nlohmann::json> payload) {
  std::function<void()> work;
  {
    std::lock_guard lock(mu_);
    auto bar = stopped_ ? nullptr : bar_;
    if (bar && name == "tarnbrook:profiles") {
      work = [bar] { bar->ReloadProfiles(); };
    } else if (bar && payload && name == daemon::kStatusEvent) {
      try {
        // The payload is parsed on the caller's thread: a malformed one throws here, work stays
        // empty and the event still goes to next_.
        work = [bar, hook = status_hook_, status = payload->get<daemon::Status>()] {
          bar->SetStatus(status);
          if (hook) hook();
        };
      } catch (const nlohmann::json::exception& e) {
        log::Debug("the relay could not read a status: {}", e.what());
      }
    } else if (bar && payload && name == daemon::kUpdateEvent) {
      try {
        work = [bar, update = payload->get<daemon::Update>()] { bar->SetUpdate(update); };
      } catch (const nlohmann::json::exception& e) {
        log::Debug("the relay could not read an update: {}", e.what());
      }
    }
    if (work) {
      work_.push_back(std::move(work));
      cv_.notify_one();
    }
  }
  return next_->Emit(name, std::move(payload));
}

void Relay::Run(std::stop_token stop) {
  threads::Name("tb-relay");
  std::unique_lock lock(mu_);
  while (true) {
    // Work queued before the stop still runs: the last status shows.
    cv_.wait(lock, stop, [&] { return !work_.empty(); });
    // The wait also ends on a stop request, so an empty queue here means stop.
    if (work_.empty()) return;
    auto work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    work();
    // Lets go of the captured bar and hook before locking, so that nothing they own is destroyed
    // under mu_.
    work = nullptr;
    lock.lock();
  }
}

void DemoNotices::Started() { notifier_->Ask(); }

void DemoNotices::Ended() {
  auto bar = relay_->Bar();
  if (!bar) return;
  notifier_->Show(notify::kDemoEnded, bar->Text(notify::kDemoEndedTitle),
                  bar->Text(notify::kDemoEndedBody));
}

}  // namespace tb::app
