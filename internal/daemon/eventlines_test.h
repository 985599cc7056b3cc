// For the connection actions' tests: an emitter that records every event.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/events/events.h"

namespace tb::daemon {

// Records every event as a line: an activity word reads
// "tarnbrook:activity starting", an event without a payload is its name alone.
class Events : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override {
    std::lock_guard lock(mu_);
    std::string line(name);
    if (payload) line += " " + (payload->is_string() ? payload->get<std::string>() : payload->dump());
    lines_.push_back(line);
    return true;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tb::daemon
