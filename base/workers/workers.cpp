#include "base/workers/workers.h"

#include <algorithm>

#include "base/threads/threads.h"
namespace tb::workers {

Pool::Pool(PoolOptions options) : options_(options) {
  int n = std::max(1, options_.threads);
  threads_.reserve(n);
  for (int i = 0; i < n; ++i)
    threads_.emplace_back([this] {
      threads::Name("tb-workers");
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
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace tb::workers
