// For tests and benchmarks: a hand-driven clock for the animator, a
// stand-in UI thread that queues what is posted until the test runs it, and a
// status item that records what it is shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/menubar/animator.h"
#include "platform/shell/shell.h"

namespace tb::menubar {

// Time moves only when the test says so; waits end when it reaches them.
class FakeTime {
 public:
  Clock::time_point Now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool WaitUntil(std::stop_token stop, Clock::time_point due) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return now_ >= due; });
    return !stop.stop_requested();
  }
  void Advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
    cv_.notify_all();
  }
  void Into(AnimatorOptions& options) {
    options.now = [this] { return Now(); };
    options.wait_until = [this](std::stop_token stop, Clock::time_point due) {
      return WaitUntil(stop, due);
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  Clock::time_point now_{};
};

// A UI thread that runs posted work only when the test drains it.
class UiQueue final : public shell::Dispatcher {
 public:
  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    ++posted_;
    cv_.notify_all();
  }
  bool OnUiThread() const override { return true; }

  // Waits until `n` functions have been posted in all; false if that takes
  // over 30 s (a hang, not a timing).
  bool WaitPosted(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return posted_ >= n; });
  }
  size_t Posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }
  // Runs what is queued, in order.
  void Drain() {
    std::deque<std::function<void()>> run;
    {
      std::lock_guard lock(mu_);
      run.swap(queue_);
    }
    for (auto& fn : run) fn();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t posted_ = 0;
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
  std::vector<shell::MenuItem> menu;
  int menus = 0;
};

}  // namespace tb::menubar
