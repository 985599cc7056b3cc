// The services the page calls: "service.method(args...)" with JSON arguments
// and a JSON answer, and the envelope the page's messages travel in.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"

namespace tb::shell {

// A method gets the call's arguments as a JSON array.
using Method = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

class Services {
 public:
  // Registers (or replaces) service.method.
  void Bind(std::string service, std::string method, Method fn);
  // Runs one call on the caller's thread. Unknown names and exceptions
  // thrown by a method become failures.
  Result<nlohmann::json> Call(std::string_view service, std::string_view method,
                              const nlohmann::json& args) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Method, std::less<>> methods_;  // "service.method"
};

// One call as the page sends it: {"token", "service", "method", "args"}.
struct CallMessage {
  std::string token;
  std::string service;
  std::string method;
  nlohmann::json args = nlohmann::json::array();
};
Result<CallMessage> ParseCall(std::string_view text);

// The answer the page gets: {"ok": value} or {"error": text}.
std::string ReplyText(const Result<nlohmann::json>& result);

}  // namespace tb::shell
