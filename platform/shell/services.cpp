#include "platform/shell/services.h"

#include <mutex>

#include "base/log/log.h"

namespace tb::shell {

using nlohmann::json;

void Services::add(std::string service, std::string method, detail::Entry fn) {
  std::unique_lock lock(mu_);
  methods_[service + "." + method] = std::move(fn);
}

void Services::Bind(std::string service, std::string method, Method fn) {
  add(std::move(service), std::move(method),
      [fn = std::move(fn)](const ContextPtr&, const json& args) -> Result<detail::Produced> {
        auto r = fn(args);
        if (!r) return std::unexpected(r.error());
        return detail::Produced(std::move(*r));
      });
}

Result<detail::Produced> Services::Run(const ContextPtr& ctx, std::string_view service,
                                       std::string_view method, const json& args) const {
  std::string name = fmt::format("{}.{}", service, method);
  detail::Entry fn;
  {
    std::shared_lock lock(mu_);
    auto it = methods_.find(name);
    if (it == methods_.end()) return Fail(fmt::format("no method {}", name));
    fn = it->second;
  }
  // A method's library may throw; the page gets a plain failure (a library's
  // text may quote what it read) and the program goes on, where anything
  // thrown would otherwise end it from a worker.
  try {
    return fn(ctx, args);
  } catch (...) {
    log::Warn("call {}: the method threw", name);
    return Fail(fmt::format("call {}: the method failed", name));
  }
}

Result<json> Services::Call(const ContextPtr& ctx, std::string_view service,
                            std::string_view method, const json& args) const {
  auto r = Run(ctx, service, method, args);
  if (!r) return std::unexpected(r.error());
  if (auto* value = std::get_if<json>(&*r)) return std::move(*value);
  const Written& written = std::get<Written>(*r);
  json value =
      json::parse(std::string_view(written.text).substr(written.head_room), nullptr, false);
  if (value.is_discarded()) {
    return Fail(fmt::format("call {}.{}: the answer is not JSON", service, method));
  }
  return value;
}

std::string Services::Reply(const ContextPtr& ctx, std::string_view service,
                            std::string_view method, const json& args) const {
  auto r = Run(ctx, service, method, args);
  if (!r) return ReplyText(std::unexpected(r.error()));
  if (auto* value = std::get_if<json>(&*r)) return ReplyText(std::move(*value));
  // The answer's own string becomes the reply, its head written over the room
  // left for it; an answer without that room is moved down in place.
  Written& written = std::get<Written>(*r);
  std::string out = std::move(written.text);
  out.replace(0, written.head_room, kReplyHead);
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
