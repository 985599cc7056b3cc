/*
 * Implements cancellation as a tree: a derived context registers a callback with its parent, and
 * Finish records the error, wakes the waiters and runs the callbacks, so an ending travels down to
 * the children. Deadlines come from one timer thread that calls the same Finish. Links between
 * contexts are weak both ways, so a child lives as long as its holders keep it, and its destructor
 * takes its callback off the parent.
 */
#include "internal/context/context.h"

#include <set>
#include <stop_token>
#include <thread>
#include <vector>

namespace tb {

const Error kCanceled = Error::Fixed("context canceled");
const Error kDeadlineExceeded = Error::Fixed("context deadline exceeded");

// One thread for the whole process finishes contexts whose deadline passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until exit, never joined
    return *timer;
  }

  void Add(const ContextPtr& ctx, Context::Clock::time_point when) {
    {
      std::lock_guard lock(mu_);
      due_.insert({when, next_++, ctx});
    }
    cv_.notify_one();
  }

 private:
  struct Entry {
    Context::Clock::time_point when;
    std::uint64_t seq;
    std::weak_ptr<Context> ctx;
    // The number breaks ties: without it the set would take two contexts due at the same instant
    // for one and drop the second.
    bool operator<(const Entry& o) const {
      return when != o.when ? when < o.when : seq < o.seq;
    }
  };

  DeadlineTimer() : thread_([this] { Run(); }) { thread_.detach(); }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      // Each wake-up starts over from the first entry, because Add may have put an earlier
      // deadline in front.
      if (Context::Clock::now() < first->when) {
        cv_.wait_until(lock, first->when);
        continue;
      }
      std::weak_ptr<Context> weak = first->ctx;
      due_.erase(first);
      // Finish runs callbacks that may derive a context and come back to Add, which takes this
      // same lock.
      lock.unlock();
      if (ContextPtr ctx = weak.lock()) ctx->Finish(kDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Entry> due_;
  std::uint64_t next_ = 0;
  // Declared last, so that the mutex, condition and set exist before the thread starts to use
  // them.
  std::thread thread_;
};

ContextPtr Context::Background() {
  static ContextPtr root(new Context());
  return root;
}

std::pair<ContextPtr, CancelFn> Context::WithCancel(const ContextPtr& parent) {
  return Derive(parent, std::nullopt);
}

std::pair<ContextPtr, CancelFn> Context::WithDeadline(const ContextPtr& parent,
                                                      Clock::time_point deadline) {
  return Derive(parent, deadline);
}

std::pair<ContextPtr, CancelFn> Context::WithTimeout(const ContextPtr& parent,
                                                     Clock::duration timeout) {
  return Derive(parent, Clock::now() + timeout);
}

std::pair<ContextPtr, CancelFn> Context::Derive(const ContextPtr& parent,
                                                std::optional<Clock::time_point> deadline) {
  ContextPtr ctx(new Context());
  ctx->deadline_ = parent->deadline_;
  // The nearer deadline wins: under a parent with 5 s left, a child asked for 10 s ends after 5.
  if (deadline && (!ctx->deadline_ || *deadline < *ctx->deadline_)) ctx->deadline_ = deadline;

  std::weak_ptr<Context> weak = ctx;
  ctx->parent_ = parent;
  // On a parent that has already ended, OnDone calls this at once, so the child comes back
  // finished.
  ctx->parent_registration_ = parent->OnDone([weak, parent_raw = parent.get()] {
    if (ContextPtr c = weak.lock()) c->Finish(parent_raw->Err().value_or(kCanceled));
  });
  if (ctx->deadline_ && !ctx->Done()) {
    if (*ctx->deadline_ <= Clock::now()) {
      ctx->Finish(kDeadlineExceeded);
    } else if (deadline && *ctx->deadline_ == *deadline) {
      DeadlineTimer::Get().Add(ctx, *deadline);
    }
  }
  CancelFn cancel = [weak] {
    if (ContextPtr c = weak.lock()) c->Finish(kCanceled);
  };
  return {ctx, cancel};
}

Context::~Context() {
  if (ContextPtr parent = parent_.lock()) parent->Remove(parent_registration_);
}

void Context::Finish(const Error& err) {
  std::map<Registration, std::function<void()>> run;
  {
    std::lock_guard lock(mu_);
    // The first error stays; later calls stop here, so no callback runs twice.
    if (err_) return;
    err_ = err;
    run.swap(callbacks_);
  }
  cv_.notify_all();
  if (ContextPtr parent = parent_.lock()) parent->Remove(parent_registration_);
  // Run without the lock: a child's callback asks this context for Err(), which locks mu_ again.
  for (auto& [id, fn] : run) fn();
}

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return err_.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

// The answer tells whether the context has ended, not whether the time ran out.
bool Context::WaitUntil(Clock::time_point until) const {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [this] { return err_.has_value(); });
  return err_.has_value();
}

void Context::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return err_.has_value(); });
}

Context::Registration Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!err_) {
      Registration id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  // Runs on the caller's thread before OnDone returns, and outside the lock for the same reason as
  // in Finish.
  fn();
  return 0;
}

// A callback that Finish has already taken out of the map is not stopped by this and still runs.
void Context::Remove(Registration id) {
  std::lock_guard lock(mu_);
  callbacks_.erase(id);
}

}  // namespace tb
