// For tests and benchmarks: a hand-driven clock for the animator, a
// stand-in UI thread that queues what is posted until the test runs it, a
// status item that records what it is shown, and the item's English texts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/menubar/animator.h"
#include "internal/menubar/bar.h"
#include "platform/shell/shell.h"

namespace tb::menubar {

// The item's texts as the English catalogue gives them.
inline const Catalogue kEnglish = {
    {"menuBar.tooltip", "Tarnbrook"},
    {"menuBar.connected", "Connected"},
    {"menuBar.connecting", "Connecting…"},
    {"menuBar.disconnected", "Not connected"},
    {"menuBar.signInNeeded", "Sign-in needed"},
    {"menuBar.serviceUnavailable", "Service not running"},
    {"menuBar.unknown", "Starting…"},
    {"menuBar.connect", "Connect"},
    {"menuBar.signIn", "Sign in…"},
    {"menuBar.disconnect", "Disconnect"},
    {"menuBar.cancel", "Cancel"},
    {"menuBar.update", "Tarnbrook {{version}} is available"},
    {"menuBar.signedInAs", "Signed in as {{account}}"},
    {"menuBar.open", "Open Tarnbrook"},
    {"menuBar.quit", "Quit Tarnbrook"},
    {"profiles.manage", "Manage profiles…"},
};

// Time moves only when the test says so.
class FakeTime {
 public:
  Clock::time_point Now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  void Into(AnimatorOptions& options) {
    options.now = [this] { return Now(); };
  }

 private:
  std::mutex mu_;
  Clock::time_point now_{};
};

// A UI thread that runs posted work only when the test drains it, and work
// posted for later once `time` has reached it (never without a time).
class UiQueue final : public shell::Dispatcher {
 public:
  UiQueue() = default;
  explicit UiQueue(FakeTime& time) : time_(&time) {}
  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    ++posted_;
    cv_.notify_all();
  }
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    Clock::time_point due = time_ != nullptr ? time_->Now() + delay : Clock::time_point::max();
    std::lock_guard lock(mu_);
    timers_.emplace(std::pair(due, timed_++), std::move(fn));
  }
  bool OnUiThread() const override { return true; }

  // Waits until `n` functions have been posted (not for later) in all;
  // false if that takes over 30 s (a hang, not a timing).
  bool WaitPosted(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return posted_ >= n; });
  }
  size_t Posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }
  // Work posted for later that has not run.
  size_t Pending() {
    std::lock_guard lock(mu_);
    return timers_.size();
  }
  // Runs what is queued and what has come due, in order, until nothing
  // more is due.
  void Drain() {
    for (;;) {
      std::deque<std::function<void()>> run;
      {
        std::lock_guard lock(mu_);
        run.swap(queue_);
      }
      for (auto& fn : run) fn();
      std::function<void()> due;
      {
        std::lock_guard lock(mu_);
        if (time_ != nullptr && !timers_.empty() && timers_.begin()->first.first <= time_->Now()) {
          due = std::move(timers_.begin()->second);
          timers_.erase(timers_.begin());
        } else if (queue_.empty()) {
          return;
        }
      }
      if (due) due();
    }
  }

 private:
  FakeTime* time_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t posted_ = 0;
  // By when they come due, then in the order posted.
  std::map<std::pair<Clock::time_point, size_t>, std::function<void()>> timers_;
  size_t timed_ = 0;
};

// The status item as the bar drives it.
class FakeTray final : public shell::Tray {
 public:
  Result<void> SetIcon(std::string_view png) override {
    std::lock_guard lock(mu);
    icons.emplace_back(png);
    return {};
  }
  Result<void> PrepareIcon(std::string_view png) override {
    std::lock_guard lock(mu);
    prepared.emplace(png);
    return {};
  }
  void SetTitle(std::string_view t) override {
    std::lock_guard lock(mu);
    title = t;
  }
  void SetDescription(std::string_view text) override {
    std::lock_guard lock(mu);
    descriptions.emplace_back(text);
  }
  void SetMenu(std::vector<shell::MenuItem> items) override {
    if (while_setting_menu) while_setting_menu(items);
    std::lock_guard lock(mu);
    menu = std::move(items);
    ++menus;
  }
  // Runs as a menu is put up, while the bar renders.
  std::function<void(const std::vector<shell::MenuItem>&)> while_setting_menu;
  std::mutex mu;
  std::vector<std::string> icons;
  std::set<std::string> prepared;
  std::string title;
  std::vector<std::string> descriptions;
  std::vector<shell::MenuItem> menu;
  int menus = 0;
};

// A panel whose tone the test sets, telling the listeners as the desktop's
// would.
class FakePanel final : public shell::Panel {
 public:
  shell::PanelTone Tone() override {
    std::lock_guard lock(mu_);
    return tone_;
  }
  void OnChange(std::function<void(shell::PanelTone)> fn) override {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(fn));
  }
  void Set(shell::PanelTone tone) {
    std::vector<std::function<void(shell::PanelTone)>> listeners;
    {
      std::lock_guard lock(mu_);
      tone_ = tone;
      listeners = listeners_;
    }
    for (auto& fn : listeners) fn(tone);
  }

 private:
  std::mutex mu_;
  shell::PanelTone tone_ = shell::PanelTone::kUnknown;
  std::vector<std::function<void(shell::PanelTone)>> listeners_;
};

}  // namespace tb::menubar
