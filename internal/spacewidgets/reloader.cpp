#include "internal/spacewidgets/reloader.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include "base/threads/threads.h"
namespace tb::spacewidgets {
namespace {

class Worker final : public Tasks {
 public:
  Worker() : shared_(std::make_shared<Shared>()) {
    thread_ = std::jthread([s = shared_] { Loop(*s); });
  }

  ~Worker() override {
    {
      std::lock_guard lock(shared_->mu);
      shared_->stopping = true;
      shared_->queue.clear();
      shared_->timers.clear();
    }
    shared_->cv.notify_all();
    // The task still running was cancelled by its owner, so this is prompt.
    thread_.join();
  }

  void Go(std::function<void()> fn) override {
    {
      std::lock_guard lock(shared_->mu);
      shared_->queue.push_back(std::move(fn));
    }
    shared_->cv.notify_all();
  }

  std::uint64_t After(Clock::duration delay, std::function<void()> fn) override {
    std::uint64_t id;
    {
      std::lock_guard lock(shared_->mu);
      id = ++shared_->last_timer;
      shared_->timers.emplace(id, Timer{Clock::now() + delay, std::move(fn)});
    }
    shared_->cv.notify_all();
    return id;
  }

  void Stop(std::uint64_t timer) override {
    std::lock_guard lock(shared_->mu);
    shared_->timers.erase(timer);
  }

  bool Idle(Clock::duration limit) override {
    std::unique_lock lock(shared_->mu);
    return shared_->cv.wait_for(lock, limit,
                                [&] { return shared_->queue.empty() && !shared_->busy; });
  }

 private:
  struct Timer {
    Clock::time_point at;
    std::function<void()> fn;
  };
  struct Shared {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::map<std::uint64_t, Timer> timers;
    std::uint64_t last_timer = 0;
    bool busy = false;
    bool stopping = false;
  };

  static void Loop(Shared& s) {
    threads::Name("tb-widgetload");
    std::unique_lock lock(s.mu);
    while (!s.stopping) {
      auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (auto it = s.timers.begin(); it != s.timers.end();) {
        if (it->second.at <= now) {
          s.queue.push_back(std::move(it->second.fn));
          it = s.timers.erase(it);
        } else {
          next = std::min(next, it->second.at);
          ++it;
        }
      }
      if (s.queue.empty()) {
        if (next == Clock::time_point::max()) {
          s.cv.wait(lock);
        } else {
          s.cv.wait_until(lock, next);
        }
        continue;
      }
      auto fn = std::move(s.queue.front());
      s.queue.pop_front();
      s.busy = true;
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      s.busy = false;
      s.cv.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::jthread thread_;
};

// The reload wrapped so that two never run at once, whatever task starts them,
// and none starts once the reloader has cancelled its context. The mutex
// serialises the reloads, held across each: it guards no state.
struct Serial {
  std::mutex mu;
  std::function<void(const ContextPtr&)> run;
  ContextPtr ctx;
  void operator()() {
    std::lock_guard lock(mu);
    if (run && !ctx->Done()) run(ctx);
  }
};

}  // namespace

std::shared_ptr<Tasks> NewWorker() { return std::make_shared<Worker>(); }

struct Reloader::Core {
  std::shared_ptr<Serial> run;
  Clock::duration gap;
  std::function<Clock::time_point()> now;
  // The reloader's, which outlives every use here; a timer that holds the
  // core holds no tasks, so the worker never goes on its own thread.
  Tasks* tasks = nullptr;
  CancelFn cancel;  // ends a reload in flight and every later one

  std::mutex mu;  // guards last, pending, generation and closed
  std::optional<Clock::time_point> last;
  struct Pending {
    std::uint64_t generation;
    std::uint64_t timer;
  };
  std::optional<Pending> pending;
  // A timer that fired just as a newer request replaced it finds another
  // generation and drops itself, instead of clearing the newer timer.
  std::uint64_t generation = 0;
  bool closed = false;

  void Start() {
    tasks->Go([run = run] { (*run)(); });
  }

  void Fire(std::uint64_t gen) {
    {
      std::lock_guard lock(mu);
      if (!pending || pending->generation != gen) return;
      pending.reset();
      last = now();
    }
    (*run)();
  }
};

Reloader::Reloader(ReloaderConfig config) : core_(std::make_shared<Core>()) {
  core_->run = std::make_shared<Serial>();
  core_->run->run = std::move(config.run);
  std::tie(core_->run->ctx, core_->cancel) = Context::WithCancel(Context::Background());
  core_->gap = config.gap;
  core_->now = config.now ? std::move(config.now) : [] { return Clock::now(); };
  tasks_ = config.tasks ? std::move(config.tasks) : NewWorker();
  core_->tasks = tasks_.get();
}

Reloader::~Reloader() {
  {
    std::lock_guard lock(core_->mu);
    core_->closed = true;
    if (core_->pending) core_->tasks->Stop(core_->pending->timer);
    core_->pending.reset();
  }
  core_->cancel();
}

void Reloader::Request(bool urgent) {
  Core& c = *core_;
  std::lock_guard lock(c.mu);
  if (c.closed) return;
  auto now = c.now();
  if (!urgent && c.last && now - *c.last < c.gap) {
    if (c.pending) return;
    auto gen = ++c.generation;
    std::weak_ptr<Core> weak = core_;
    auto timer = c.tasks->After(c.gap - (now - *c.last), [weak, gen] {
      if (auto core = weak.lock()) core->Fire(gen);
    });
    c.pending = Core::Pending{gen, timer};
    return;
  }
  if (c.pending) {
    c.tasks->Stop(c.pending->timer);
    c.pending.reset();
  }
  c.last = now;
  c.Start();
}

bool Reloader::Close(Clock::duration limit) {
  Core& c = *core_;
  {
    std::lock_guard lock(c.mu);
    if (c.closed) return true;
    c.closed = true;
    if (c.pending) {
      c.tasks->Stop(c.pending->timer);
      c.pending.reset();
      c.last = c.now();
      c.Start();
    }
  }
  bool idle = c.tasks->Idle(limit);
  c.cancel();
  return idle;
}

std::unique_ptr<Reloader> NewReloader(ReloaderConfig config) {
  return std::make_unique<Reloader>(std::move(config));
}

}  // namespace tb::spacewidgets
