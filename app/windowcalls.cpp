#include "app/windowcalls.h"

namespace tb::app {

void SocketCalls::Call(const ContextPtr&, shell::CallMessage call, shell::Answer answer) {
  if (!ui_.OnUiThread() || !channel_ || waiting_.size() >= kMaxWaiting) {
    answer(shell::BusyReply(call));
    return;
  }
  auto id = ++last_;
  waiting_.emplace(id, std::move(answer));
  channel_->Send({{"call", id},
                  {"service", std::move(call.service)},
                  {"method", std::move(call.method)},
                  {"args", std::move(call.args)}});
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
