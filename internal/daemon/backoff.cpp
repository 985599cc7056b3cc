/*
 * Retries a task until its context ends or it reports a permanent error, waiting between runs for
 * randomized, growing delays. FollowForever hands the task a reset callback, so a run can return
 * the delays to their initial size. Follower runs a body on its own thread under a cancellable
 * child context.
 */
#include "internal/daemon/backoff.h"

namespace tb::daemon {

Backoff::Backoff(BackoffOptions options)
    : options_(std::move(options)), current_(options_.initial), engine_(std::random_device{}()) {
  if (!options_.random) {
    options_.random = [this] { return std::uniform_real_distribution<double>(0, 1)(engine_); };
  }
  if (!options_.sleep)
    options_.sleep = [](const ContextPtr& ctx, Duration d) { return SleepFor(ctx, d); };
}

Duration Backoff::Next() {
  double interval = std::chrono::duration<double>(current_).count();
  double spread = options_.randomization * interval;
  double low = interval - spread;
  // With an interval of 10 s and a randomization of 0.5, draws from 0 to 1 give 5 s to 15 s.
  double delay = low + options_.random() * (2 * spread);
  // Comparing before multiplying keeps the product from overflowing; the cap binds the interval,
  // not the randomized delay.
  if (std::chrono::duration<double>(current_) >=
      std::chrono::duration<double>(options_.largest) / options_.multiplier) {
    current_ = options_.largest;
  } else {
    current_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(current_) *
                                                    options_.multiplier);
  }
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay));
}

void Backoff::Reset() { current_ = options_.initial; }

bool Backoff::Sleep(const ContextPtr& ctx, Duration d) const { return options_.sleep(ctx, d); }

std::optional<Error> FollowForever(const ContextPtr& ctx, Backoff& backoff,
                                   const FollowFn& follow) {
  auto reset = [&backoff] { backoff.Reset(); };
  while (!ctx->Done()) {
    FollowEnd end = follow(ctx, reset);
    // Once the context is done, even a permanent error counts as a plain stop.
    if (end.permanent) return ctx->Done() ? std::nullopt : std::optional<Error>(end.error);
    if (ctx->Done()) break;
    if (!backoff.Sleep(ctx, backoff.Next())) return std::nullopt;
  }
  return std::nullopt;
}

void Follower::Start(const ContextPtr& parent, std::function<void(const ContextPtr&)> body) {
  std::lock_guard lock(mu_);
  // A set cancel_ marks the follower as started, even after the body has returned, until Stop
  // clears it.
  if (cancel_) return;
  auto [ctx, cancel] = Context::WithCancel(parent);
  cancel_ = cancel;
  thread_ = std::jthread([ctx, body = std::move(body)] { body(ctx); });
}

void Follower::Stop() {
  CancelFn cancel;
  // Moved out under the lock but joined after its release, so a body calling Stop meanwhile cannot
  // deadlock.
  std::jthread thread;
  {
    std::lock_guard lock(mu_);
    cancel = std::move(cancel_);
    cancel_ = nullptr;
    // The task cannot wait for itself: from its own thread it is only
    // cancelled, and a later Stop (the destructor's) joins it.
    if (thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
  }
  if (cancel) cancel();
  if (thread.joinable()) thread.join();
}

}  // namespace tb::daemon
