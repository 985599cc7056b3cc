// Named events with JSON payloads: how the connection control, the stores and
// the menu-bar commands tell the window (and the relay in between) that
// something changed. Every record sent as a payload has its JSON form already,
// so the relay forwards payloads unchanged and needs no conversions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tb::events {

// Sends a named event with its payload, or none for an event that only asks
// the window to read again. The result (delivered or not) is not relied on.
// Implementations may be called from any thread and must not block on the UI
// thread.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual bool Emit(std::string_view name, std::optional<nlohmann::json> payload) = 0;
};

}  // namespace tb::events
