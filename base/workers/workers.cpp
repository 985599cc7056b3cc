#include "base/workers/workers.h"

#include <algorithm>

#include "base/threads/threads.h"

namespace tb::workers {
namespace {

// The pool whose worker this thread is.
thread_local Pool* worker_of = nullptr;

template <class Releases>
void Call(const Releases& releases) {
  for (const auto& r : releases) r.release();
}

}  // namespace

bool ReleaseWhenIdle(void (*release)()) {
  Pool* pool = worker_of;
  if (!pool) return false;
  auto due = std::chrono::steady_clock::now() + pool->options_.release_after;
  std::lock_guard lock(pool->mu_);
  auto& releases = pool->releases_;
  auto it = std::find_if(releases.begin(), releases.end(),
                         [release](const Pool::Release& r) { return r.release == release; });
  if (it == releases.end()) {
    releases.push_back({release, due});
  } else {
    it->due = due;
  }
  return true;
}

Pool::Pool(PoolOptions options) : options_(options) {
  int n = std::max(1, options_.threads);
  threads_.reserve(n);
  for (int i = 0; i < n; ++i)
    threads_.emplace_back([this] {
      threads::Name("tb-workers");
      worker_of = this;
      Run();
    });
}

Pool::~Pool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  // Dropped outside the lock: what the work holds may be released here.
  dropped.clear();
  for (auto& t : threads_) t.join();
  Call(releases_);
}

bool Pool::Submit(std::function<void()> work) {
  bool queued = false;
  {
    std::lock_guard lock(mu_);
    if (!stopping_ && queue_.size() < options_.queue_limit) {
      queue_.push_back(std::move(work));
      queued = true;
    }
  }
  // A refused `work` is dropped on return, outside the lock.
  if (queued) cv_.notify_one();
  return queued;
}

bool Pool::OnWorker() const {
  auto me = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [me](const std::jthread& t) { return t.get_id() == me; });
}

void Pool::Run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      Wait(lock);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void Pool::Wait(std::unique_lock<std::mutex>& lock) {
  auto ready = [this] { return stopping_ || !queue_.empty(); };
  while (!ready()) {
    // One worker watches the clock, and only while a release waits for it:
    // a pool with nothing to give back never wakes.
    if (releases_.empty() || watching_) {
      cv_.wait(lock);
      continue;
    }
    // A copy: the list may grow, and move, while this worker waits.
    const auto first =
        std::min_element(releases_.begin(), releases_.end(),
                         [](const Release& a, const Release& b) { return a.due < b.due; })
            ->due;
    watching_ = true;
    bool woken = cv_.wait_until(lock, first, ready);
    watching_ = false;
    if (woken) return;
    auto now = std::chrono::steady_clock::now();
    std::vector<Release> due;
    std::erase_if(releases_, [&](const Release& r) {
      if (r.due > now) return false;
      due.push_back(r);
      return true;
    });
    lock.unlock();
    Call(due);
    lock.lock();
  }
}

}  // namespace tb::workers
