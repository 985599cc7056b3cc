#include "platform/shell/calls.h"

#include <fmt/format.h>

#include "base/log/log.h"

namespace tb::shell {

std::string BusyReply(const CallMessage& call) {
  return ReplyText(Fail(fmt::format("call {}.{}: the program is busy", call.service, call.method)));
}

void PoolCalls::Call(const ContextPtr& ctx, CallMessage call, Answer answer) {
  std::string busy = BusyReply(call);
  auto shared = std::make_shared<Answer>(std::move(answer));
  // The call holds the services, not this: its owner never waits for it.
  bool queued = pool_->Submit([services = services_, ctx, call = std::move(call), shared] {
    (*shared)(services->Reply(ctx, call.service, call.method, call.args));
  });
  if (!queued) {
    log::Warn("refused a call from the page: too many calls are waiting");
    (*shared)(std::move(busy));
  }
}

}  // namespace tb::shell
