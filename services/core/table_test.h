// What the service tests share: calls through the registry as JSON, tables
// of method, arguments and expected answer, and a browser that records pages.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/shell/services.h"
#include "platform/shell/shell.h"

namespace tb::services {

struct Case {
  std::string service;
  std::string method;
  nlohmann::json args;
  nlohmann::json want;  // a failed call reads {"failed": its text}
};

inline nlohmann::json CallJson(const shell::Services& services, const std::string& service,
                               const std::string& method,
                               const nlohmann::json& args = nlohmann::json::array()) {
  auto r = services.Call(Context::Background(), service, method, args);
  if (!r) return nlohmann::json{{"failed", r.error().Text()}};
  return *r;
}

inline void CheckCases(const shell::Services& services, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(CallJson(services, c.service, c.method, c.args), c.want)
        << c.service << "." << c.method << " " << c.args.dump();
  }
}

class Pages : public shell::Browser {
 public:
  Result<void> Open(std::string_view url) override {
    std::lock_guard lock(mu);
    opened.emplace_back(url);
    if (refuse) return Fail("no browser");
    return {};
  }
  std::mutex mu;
  std::vector<std::string> opened;
  bool refuse = false;
};

}  // namespace tb::services
