// For tests: collects the logger's lines while alive, then restores the logger.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/log.h"

namespace tb::log {

class Capture {
 public:
  explicit Capture(Level level = Level::kTrace) : old_level_(GetLevel()) {
    SetLevel(level);
    SetSink(
        [this](Level level, std::string_view message, std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
          entries_.push_back({level, std::string(message)});
        },
        false);
  }
  ~Capture() {
    ResetSink();
    SetLevel(old_level_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  struct Entry {
    Level level;
    std::string message;
  };

  // The formatted lines, as standard error would get them.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The bare messages with their levels.
  std::vector<Entry> Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // Whether some message holds `part`.
  bool Has(std::string_view part) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      if (e.message.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Whether some message at `level` is exactly `message`.
  bool Logged(Level level, std::string_view message) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      if (e.level == level && e.message == message) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
    entries_.clear();
  }

 private:
  Level old_level_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<Entry> entries_;
};

}  // namespace tb::log
