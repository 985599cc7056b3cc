#include "platform/shell/services.h"

#include <mutex>

#include "base/log/log.h"

namespace tb::shell {

using nlohmann::json;

void Services::Bind(std::string service, std::string method, Method fn) {
  std::unique_lock lock(mu_);
  methods_[service + "." + method] = Entry{std::move(fn), nullptr};
}

void Services::BindWriting(std::string service, std::string method, WritingMethod fn) {
  std::unique_lock lock(mu_);
  methods_[service + "." + method] = Entry{nullptr, std::move(fn)};
}

Result<Services::Entry> Services::Find(std::string_view service, std::string_view method) const {
  std::string name = fmt::format("{}.{}", service, method);
  std::shared_lock lock(mu_);
  auto it = methods_.find(name);
  if (it == methods_.end()) return Fail(fmt::format("no method {}", name));
  return it->second;
}

namespace {

// A method's library may throw; the page gets a plain failure (a library's
// text may quote what it read) and the program goes on, where anything
// thrown would otherwise end it from a worker.
template <class F>
auto Guarded(std::string_view service, std::string_view method, F run) -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    log::Warn("call {}.{}: the method threw", service, method);
    return Fail(fmt::format("call {}.{}: the method failed", service, method));
  }
}

constexpr std::string_view kOkStart = R"({"ok":)";

}  // namespace

Result<json> Services::Call(std::string_view service, std::string_view method,
                            const json& args) const {
  auto entry = Find(service, method);
  if (!entry) return std::unexpected(entry.error());
  if (entry->answer) {
    return Guarded(service, method, [&] { return entry->answer(args); });
  }
  return Guarded(service, method, [&]() -> Result<json> {
    std::string out;
    if (auto r = entry->writing(args, out); !r) return std::unexpected(r.error());
    json value = json::parse(out, nullptr, false);
    if (value.is_discarded())
      return Fail(fmt::format("call {}.{}: the answer is not JSON", service, method));
    return value;
  });
}

std::string Services::Reply(std::string_view service, std::string_view method,
                            const json& args) const {
  auto entry = Find(service, method);
  if (!entry) return ReplyText(std::unexpected(entry.error()));
  if (entry->answer) {
    return ReplyText(Guarded(service, method, [&] { return entry->answer(args); }));
  }
  std::string out(kOkStart);
  auto written = Guarded(service, method, [&] { return entry->writing(args, out); });
  if (!written) return ReplyText(std::unexpected(written.error()));
  out += '}';
  return out;
}

Result<CallMessage> ParseCall(std::string_view text) {
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return Fail("a call is not a JSON object");
  auto text_of = [&](const char* key) -> const std::string* {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  const std::string* token = text_of("token");
  const std::string* service = text_of("service");
  const std::string* method = text_of("method");
  if (token == nullptr || service == nullptr || method == nullptr) {
    return Fail("a call lacks its token, service or method");
  }
  CallMessage call{*token, *service, *method, json::array()};
  if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("a call's arguments are not a list");
    call.args = std::move(*it);
  }
  return call;
}

std::string ReplyText(const Result<json>& result) {
  json reply = result ? json{{"ok", *result}} : json{{"error", result.error().Text()}};
  // Text from outside may hold broken UTF-8; it is replaced, not thrown on.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tb::shell
