// For tests: a desktop notification service that records what it is asked.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace tb::notify {

class RecordingNotifications final : public shell::Notifications {
 public:
  std::optional<Error> start_fails, show_fails, ask_fails;
  bool allowed = true;
  // Start waits for its context, as for a server that does not answer.
  bool start_hangs = false;
  std::atomic<int> starts = 0, asks = 0;

  Result<void> Start(const ContextPtr& ctx) override {
    ++starts;
    if (start_hangs) {
      ctx->Wait();
      return Fail(*ctx->Err());
    }
    if (start_fails) return Fail(*start_fails);
    return {};
  }
  void Stop() override {}
  Result<bool> Authorize() override {
    ++asks;
    if (ask_fails) return Fail(*ask_fails);
    return allowed;
  }
  // Recorded as "id|title|body".
  Result<void> Show(std::string_view id, std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    shown_.push_back(fmt::format("{}|{}|{}", id, title, body));
    if (show_fails) return Fail(*show_fails);
    return {};
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> shown_;
};

}  // namespace tb::notify
