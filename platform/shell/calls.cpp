#include "platform/shell/calls.h"

#include <fmt/format.h>

#include <utility>

#include "base/log/log.h"

namespace tb::shell {

std::string BusyReply(const CallMessage& call) {
  return ReplyText(Fail(fmt::format("call {}.{}: the program is busy", call.service, call.method)));
}

namespace {

void SayBurstEnded(std::uint64_t refused) {
  // A burst of one said all there was to say as it started.
  if (refused > 1) {
    log::Warn("refused {} calls from the page in all while too many were waiting", refused);
  }
}

}  // namespace

PoolCalls::PoolCalls(std::shared_ptr<const Services> services, workers::Pool& pool, Clock now)
    : services_(std::move(services)),
      pool_(&pool),
      now_(now ? std::move(now) : [] { return std::chrono::steady_clock::now(); }) {}

PoolCalls::~PoolCalls() { SayBurstEnded(refused_); }

void PoolCalls::Call(const ContextPtr& ctx, CallMessage call, Answer answer) {
  std::string busy = BusyReply(call);
  auto shared = std::make_shared<Answer>(std::move(answer));
  // The call holds the services, not this: its owner never waits for it.
  bool queued = pool_->Submit([services = services_, ctx, call = std::move(call), shared] {
    (*shared)(services->Reply(ctx, call.service, call.method, call.args));
  });
  // A peer that sends calls faster than they run would otherwise have a
  // line written for each one it sends: a hundred thousand in a second.
  const auto now = now_();
  std::uint64_t ended = 0;
  bool starts = false;
  {
    std::lock_guard lock(mu_);
    if (refused_ > 0 && now - last_refused_ >= kBurstEnds) ended = std::exchange(refused_, 0);
    if (!queued) {
      starts = refused_++ == 0;
      last_refused_ = now;
    }
  }
  SayBurstEnded(ended);
  if (starts) {
    log::Warn(
        "refused a call from the page: too many calls are waiting (the rest of the burst "
        "is counted)");
  }
  if (!queued) (*shared)(std::move(busy));
}

}  // namespace tb::shell
