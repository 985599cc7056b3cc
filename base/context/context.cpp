#include "base/context/context.h"

#include <unistd.h>

#include <atomic>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/threads/threads.h"

namespace tb {

const Error kCanceled = Error::Fixed("context canceled");
const Error kDeadlineExceeded = Error::Fixed("context deadline exceeded");

namespace {
// Set once the process-wide timer has gone at exit: a context that a later
// exit step makes gets no deadline timer, as the process ends anyway.
std::atomic<bool> timer_gone{false};
// Set on the threads that run the deadlines' done callbacks.
thread_local bool on_callback_thread = false;
}  // namespace

// One thread for the whole process finishes contexts whose deadline passed,
// and a group of short-lived threads runs the done callbacks of those. Both
// stop at exit and are joined there: a callback running then ends before the
// statics it may use go. A deadline still to come does not hold up the exit.
class DeadlineTimer {
 public:
  static DeadlineTimer* Get() {
    if (timer_gone.load()) return nullptr;
    static DeadlineTimer timer;
    return &timer;
  }

  ~DeadlineTimer() {
    if (getpid() != pid_) {
      timer_gone.store(true);
      // A forked child that exits: the threads are its parent's, and there
      // is nothing here to stop or join.
      (void)thread_.release();
      (void)callbacks_.release();
      return;
    }
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_->join();
    timer_gone.store(true);
    if (on_callback_thread) {
      // The exit came from one of our callbacks: nothing is left to join it
      // from, and the process ends around it.
      (void)callbacks_.release();
      return;
    }
    callbacks_->Close();
  }

  void Add(const ContextPtr& ctx, Context::Clock::time_point when) {
    bool sooner;
    {
      std::lock_guard lock(mu_);
      due_.insert({when, next_++, ctx});
      sooner = when < waking_;
      // Until it runs, the thread still waits for its old time; a second
      // sooner deadline then wakes it again, which costs nothing.
      if (sooner) waking_ = when;
    }
    // Most calls end well before their deadline: a later one is met when
    // the thread wakes for the earlier, without waking it now.
    if (sooner) cv_.notify_one();
  }

  // Runs a finished context's done callbacks on a thread of their own, so a
  // slow one delays no other deadline.
  void RunCallbacks(std::vector<std::function<void()>> run) {
    callbacks_->Spawn([run = std::move(run)] {
      on_callback_thread = true;
      for (const auto& fn : run) fn();
    });
  }

 private:
  struct Entry {
    Context::Clock::time_point when;
    std::uint64_t seq;
    std::weak_ptr<Context> ctx;
    bool operator<(const Entry& o) const { return when != o.when ? when < o.when : seq < o.seq; }
  };

  DeadlineTimer() : thread_(std::make_unique<std::jthread>([this] { Run(); })) {}

  void Run() {
    threads::Name("tb-deadlines");
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (due_.empty()) {
        waking_ = Context::Clock::time_point::max();
        cv_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (Context::Clock::now() < first->when) {
        waking_ = first->when;
        cv_.wait_until(lock, first->when);
        continue;
      }
      std::weak_ptr<Context> weak = first->ctx;
      due_.erase(first);
      lock.unlock();
      if (ContextPtr ctx = weak.lock()) ctx->Finish(kDeadlineExceeded, true);
      lock.lock();
    }
  }

  std::mutex mu_;  // guards due_, next_, waking_ and stopping_
  std::condition_variable cv_;
  std::set<Entry> due_;
  std::uint64_t next_ = 0;
  // When the thread wakes by itself next: max while it waits for an Add,
  // min before it first waits.
  Context::Clock::time_point waking_ = Context::Clock::time_point::min();
  bool stopping_ = false;
  const pid_t pid_ = getpid();
  std::unique_ptr<threads::Group> callbacks_ = std::make_unique<threads::Group>("tb-ctx-done");
  std::unique_ptr<std::jthread> thread_;  // last: it starts once the members above exist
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
  // A deadline no earlier than the parent's is the parent's to keep: the
  // child then ends with it, never before it, even when the time has passed
  // and the parent has not been finished yet.
  bool own = deadline && (!parent->deadline_ || *deadline < *parent->deadline_);
  ctx->deadline_ = own ? deadline : parent->deadline_;
  ctx->parent_ = parent;
  std::optional<Error> parent_err;
  {
    std::lock_guard lock(parent->mu_);
    if (parent->err_) {
      parent_err = parent->err_;
    } else {
      ctx->parent_registration_ = parent->next_id_++;
      parent->children_.emplace(ctx->parent_registration_, ctx);
    }
  }
  if (parent_err) {
    ctx->Finish(*parent_err);
  } else if (own) {
    if (*deadline <= Clock::now()) {
      ctx->Finish(kDeadlineExceeded);
    } else {
      if (auto* timer = DeadlineTimer::Get()) timer->Add(ctx, *deadline);
    }
  }
  std::weak_ptr<Context> weak = ctx;
  CancelFn cancel = [weak] {
    if (ContextPtr c = weak.lock()) c->Finish(kCanceled);
  };
  return {ctx, cancel};
}

Context::~Context() {
  if (ContextPtr parent = parent_.lock()) parent->Remove(parent_registration_);
}

std::vector<std::function<void()>> Context::Mark(const Error& err) {
  // Declared before the lock: a child dropped here removes itself from us.
  std::vector<std::function<void()>> run;
  std::vector<ContextPtr> children;
  {
    // Held while the children are marked (locks go parent to child only), so
    // whoever sees this context done sees its children done too.
    std::lock_guard lock(mu_);
    if (err_) return run;
    err_ = err;
    for (auto& [id, fn] : callbacks_) run.push_back(std::move(fn));
    callbacks_.clear();
    for (auto& [id, weak] : children_) {
      if (ContextPtr child = weak.lock()) children.push_back(std::move(child));
    }
    children_.clear();
    for (const auto& child : children) {
      for (auto& fn : child->Mark(err)) run.push_back(std::move(fn));
    }
  }
  cv_.notify_all();
  return run;
}

void Context::Finish(const Error& err, bool elsewhere) {
  std::vector<std::function<void()>> run = Mark(err);
  if (ContextPtr parent = parent_.lock()) parent->Remove(parent_registration_);
  if (run.empty()) return;
  if (!elsewhere) {
    for (auto& fn : run) fn();
    return;
  }
  if (auto* timer = DeadlineTimer::Get()) timer->RunCallbacks(std::move(run));
}

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return err_.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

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
  fn();
  return 0;
}

void Context::Remove(Registration id) {
  std::lock_guard lock(mu_);
  callbacks_.erase(id);
  children_.erase(id);
}

}  // namespace tb
