// Cancellation contexts: every operation that can be cancelled or that runs
// under a deadline takes one. A context is done when it is cancelled, when its
// deadline passes or when its parent is done. A child finishes in the same
// step as its parent. Callbacks registered on it run once: on the thread that
// made it done, except when a deadline did, where they run on a short-lived
// thread of their own so that a slow one delays no other deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace tb {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFn = std::function<void()>;

// The error of a cancelled context, and of one whose deadline passed.
extern const Error kCanceled;
extern const Error kDeadlineExceeded;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;
  using Registration = std::uint64_t;

  // The root: never done.
  static ContextPtr Background();
  static std::pair<ContextPtr, CancelFn> WithCancel(const ContextPtr& parent);
  static std::pair<ContextPtr, CancelFn> WithDeadline(const ContextPtr& parent,
                                                      Clock::time_point deadline);
  static std::pair<ContextPtr, CancelFn> WithTimeout(const ContextPtr& parent,
                                                     Clock::duration timeout);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Done() const;
  // kCanceled or kDeadlineExceeded once done; nothing before.
  std::optional<Error> Err() const;
  // The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Blocks until the context is done or the time comes; returns Done().
  bool WaitUntil(Clock::time_point until) const;
  bool WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }
  void Wait() const;

  // Runs fn once when the context is done: at once, on this thread, if it is
  // done already. Remove stops a callback that has not run yet.
  Registration OnDone(std::function<void()> fn);
  void Remove(Registration id);

 private:
  Context() = default;
  static std::pair<ContextPtr, CancelFn> Derive(const ContextPtr& parent,
                                                std::optional<Clock::time_point> deadline);
  // Marks this context and its descendants done and gives back the
  // callbacks to run; nothing when it was done already.
  std::vector<std::function<void()>> Mark(const Error& err);
  // Off the caller's thread when `elsewhere`: the deadline thread's way.
  void Finish(const Error& err, bool elsewhere = false);
  friend class DeadlineTimer;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Error> err_;
  std::optional<Clock::time_point> deadline_;
  std::map<Registration, std::function<void()>> callbacks_;
  // Children still alive, finished with this context in one step.
  std::map<Registration, std::weak_ptr<Context>> children_;
  Registration next_id_ = 1;
  // Our entry among the parent's children, removed when this context goes.
  std::weak_ptr<Context> parent_;
  Registration parent_registration_ = 0;
};

// Sleeps for d unless the context is done first; returns false when it was.
inline bool SleepFor(const ContextPtr& ctx, Context::Clock::duration d) { return !ctx->WaitFor(d); }

}  // namespace tb
