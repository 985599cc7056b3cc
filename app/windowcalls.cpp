#include "app/windowcalls.h"

#include <fmt/format.h>

#include "base/log/log.h"

namespace tb::app {

void SocketCalls::Call(const ContextPtr&, shell::CallMessage call, shell::Answer answer) {
  if (!ui_.OnUiThread() || !channel_ || waiting_.size() >= kMaxWaiting) {
    answer(shell::BusyReply(call));
    return;
  }
  const auto id = last_ + 1;
  // The resident ends a window process that sends more than its calls need:
  // a text pasted by the megabyte fails here instead, and the window stays.
  if (!channel_->Send({{"call", id},
                       {"service", call.service},
                       {"method", call.method},
                       {"args", std::move(call.args)}})) {
    log::Warn("window: refused a call from the page: it is too large to send");
    answer(shell::ReplyText(
        Fail(fmt::format("call {}.{}: the call is too large", call.service, call.method))));
    return;
  }
  last_ = id;
  waiting_.emplace(id, std::move(answer));
}

bool SocketCalls::Answer(std::uint64_t id, std::string reply) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return false;
  auto answer = std::move(it->second);
  waiting_.erase(it);
  answer(std::move(reply));
  return true;
}

}  // namespace tb::app
