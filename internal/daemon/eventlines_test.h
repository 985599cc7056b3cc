// For the connection actions' tests: an emitter that records every event.
#pragma once

#include <any>
#include <mutex>
#include <string>
#include <vector>

#include "internal/daemon/books.h"

namespace tb::daemon {

// Records every event as its name followed by its text payload values.
class Events : public Emitter {
 public:
  bool Emit(std::string_view name, std::vector<std::any> args) override {
    std::lock_guard lock(mu_);
    std::string line(name);
    for (const auto& a : args) {
      if (const auto* s = std::any_cast<std::string>(&a)) line += " " + *s;
    }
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
