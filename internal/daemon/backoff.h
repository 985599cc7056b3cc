// The randomised exponential back-off of the service's stream followers, and
// the loop that re-subscribes with it until its context ends.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace tb::daemon {

using Duration = std::chrono::steady_clock::duration;

struct BackoffOptions {
  Duration initial = std::chrono::seconds(1);
  Duration largest = std::chrono::seconds(10);
  double multiplier = 1.5;
  double randomization = 0.5;
  // Uniform in [0, 1); the default draws from a seeded engine.
  std::function<double()> random;
  // Waits d unless ctx ends first; false when it ended. Default: SleepFor.
  std::function<bool(const ContextPtr& ctx, Duration d)> sleep;
};

class Backoff {
 public:
  explicit Backoff(BackoffOptions options);
  Backoff(const Backoff&) = delete;
  Backoff& operator=(const Backoff&) = delete;

  // The next delay: uniform within the randomisation around the current
  // interval, which then grows; from two thirds of the largest on it is the
  // largest.
  Duration Next();
  // Back to the first interval.
  void Reset();
  bool Sleep(const ContextPtr& ctx, Duration d) const;

 private:
  BackoffOptions options_;
  Duration current_;
  std::mt19937_64 engine_;
};

// What one subscription ended with: an error after which the loop tries
// again, or a permanent one that ends the loop.
struct FollowEnd {
  Error error;
  bool permanent = false;
};

using FollowFn =
    std::function<FollowEnd(const ContextPtr& ctx, const std::function<void()>& reset)>;

// Runs follow again and again, waiting the back-off's delay between tries,
// until ctx ends or follow ends permanently. The error that ended it, or
// nothing when ctx ended.
std::optional<Error> FollowForever(const ContextPtr& ctx, Backoff& backoff, const FollowFn& follow);

// One background task at a time, started and stopped from any task.
class Follower {
 public:
  ~Follower() { Stop(); }
  // Runs body on a new task, under a context derived from parent, unless a
  // task runs already.
  void Start(const ContextPtr& parent, std::function<void(const ContextPtr&)> body);
  // Cancels the task and waits until it has ended; nothing when none runs.
  // From the task itself it only cancels (the task ends once it returns).
  // The owner is never destroyed from its own task.
  void Stop();

 private:
  std::mutex mu_;  // guards cancel_ and thread_
  CancelFn cancel_;
  std::jthread thread_;
};

}  // namespace tb::daemon
