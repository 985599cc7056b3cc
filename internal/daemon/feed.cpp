/*
 * Follows the status stream on the follower's task, one subscription per round: a refused or
 * broken stream ends the round, and the next one subscribes again after a back-off. Messages and
 * lost connections both go through publish, which stores the status under the lock and emits it if
 * it differs from the last. Other threads read the stored status under that same lock.
 */
#include "internal/daemon/feed.h"

#include "base/log/log.h"
#include "base/threads/threads.h"

namespace tb::daemon {
namespace {

Status Unavailable() { return Status{.state = std::string(state::kServiceUnavailable)}; }

daemonpb::StatusRequest FullRequest() {
  daemonpb::StatusRequest request;
  request.set_getfullpeerstatus(true);
  return request;
}

}  // namespace

Feed::Feed(std::shared_ptr<ClientSource> source, std::shared_ptr<events::Emitter> emitter,
           FeedConfig config)
    : source_(std::move(source)), emitter_(std::move(emitter)), config_(std::move(config)) {}

Feed::~Feed() { Stop(); }

void Feed::Start(const ContextPtr& ctx) {
  follower_.Start(ctx, [this](const ContextPtr& c) {
    threads::Name("tb-feed");
    run(c);
  });
}

void Feed::Stop() { follower_.Stop(); }

void Feed::PassEventsTo(std::function<void(const daemonpb::SystemEvent&)> receiver) {
  events_ = std::move(receiver);
}

Result<Status> Feed::Current(const ContextPtr& ctx) {
  {
    std::lock_guard lock(mu_);
    if (has_one_) return current_;
  }
  // The lock is released by now, so a slow service cannot hold up publish. The answer is not
  // stored either, which leaves the stream's first status to count as a change.
  auto client = source_->Client();
  if (!client) return Unavailable();
  auto answer = (*client)->Status(ctx, FullRequest());
  if (answer) return StatusFromProto(&*answer);
  if (IsUnreachable(answer.error())) return Unavailable();
  return Fail("ask service for status", answer.error());
}

void Feed::publish(const Status& status) {
  {
    std::lock_guard lock(mu_);
    bool change = !has_one_ || status != current_;
    current_ = status;
    has_one_ = true;
    if (!change) return;
  }
  // Emitted outside the lock, so a listener may call Current from the event without a deadlock.
  log::Debug("status: {}", status.state);
  if (emitter_) emitter_->Emit(kStatusEvent, nlohmann::json(status));
}

void Feed::run(const ContextPtr& ctx) {
  Backoff backoff(config_.backoff);
  auto end = FollowForever(
      ctx, backoff, [this](const ContextPtr& c, const auto& reset) { return follow(c, reset); });
  if (end) log::Error("status stream ended: {}", *end);
}

FollowEnd Feed::follow(const ContextPtr& ctx, const std::function<void()>& reset) {
  auto client = source_->Client();
  if (!client) {
    publish(Unavailable());
    return {Error::Wrap("get client", client.error())};
  }
  auto stream = (*client)->SubscribeStatus(ctx, FullRequest());
  if (!stream) {
    if (IsUnreachable(stream.error())) publish(Unavailable());
    return {Error::Wrap("subscribe to status", stream.error())};
  }
  while (true) {
    auto message = (*stream)->Recv();
    if (!message) {
      // Checked first: stopping also makes Recv fail, and that must not be published as
      // serviceUnavailable.
      if (auto done = ctx->Err()) return {*done, true};
      if (IsUnreachable(message.error())) publish(Unavailable());
      return {Error::Wrap("receive status", message.error())};
    }
    // A received message proves the stream works, so the next wait starts short again.
    reset();
    publish(StatusFromProto(&*message));
    if (events_) {
      for (const auto& event : message->fullstatus().events()) events_(event);
    }
  }
}

}  // namespace tb::daemon
