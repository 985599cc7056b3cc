#include "internal/spacewidgets/reloader.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <utility>

#include "base/threads/threads.h"
namespace tb::spacewidgets {
namespace {

class Worker final : public Tasks {
 public:
  Worker() : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([s = shared_] { Loop(*s); });
  }

  ~Worker() override {
    bool busy;
    {
      std::lock_guard lock(shared_->mu);
      shared_->stopping = true;
      shared_->queue.clear();
      shared_->timers.clear();
      busy = shared_->busy;
    }
    shared_->cv.notify_all();
    // A reload that hangs must not hold up the program's exit; the thread
    // owns what it uses and ends by itself.
    if (busy) {
      thread_.detach();
    } else {
      thread_.join();
    }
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
  std::thread thread_;
};

// The reload wrapped so that two never run at once, whatever task starts them.
struct Serial {
  std::mutex mu;
  std::function<void()> run;
  void operator()() {
    std::lock_guard lock(mu);
    if (run) run();
  }
};

}  // namespace

std::shared_ptr<Tasks> NewWorker() { return std::make_shared<Worker>(); }

struct Reloader::Core {
  std::shared_ptr<Serial> run;
  Clock::duration gap;
  std::function<Clock::time_point()> now;
  std::shared_ptr<Tasks> tasks;

  std::mutex mu;  // guards last, pending and generation
  std::optional<Clock::time_point> last;
  struct Pending {
    std::uint64_t generation;
    std::uint64_t timer;
  };
  std::optional<Pending> pending;
  // A timer that fired just as a newer request replaced it finds another
  // generation and drops itself, instead of clearing the newer timer.
  std::uint64_t generation = 0;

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
  core_->gap = config.gap;
  core_->now = config.now ? std::move(config.now) : [] { return Clock::now(); };
  core_->tasks = config.tasks ? std::move(config.tasks) : NewWorker();
}

Reloader::~Reloader() {
  std::lock_guard lock(core_->mu);
  if (core_->pending) core_->tasks->Stop(core_->pending->timer);
  core_->pending.reset();
}

void Reloader::Request(bool urgent) {
  Core& c = *core_;
  std::lock_guard lock(c.mu);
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
    if (c.pending) {
      c.tasks->Stop(c.pending->timer);
      c.pending.reset();
      c.last = c.now();
      c.Start();
    }
  }
  return c.tasks->Idle(limit);
}

std::unique_ptr<Reloader> NewReloader(ReloaderConfig config) {
  return std::make_unique<Reloader>(std::move(config));
}

}  // namespace tb::spacewidgets
