// A bounded pool of worker threads: the page's calls run here, never on
// threads of their own and never on the UI thread. The application owns the
// one pool and destroys it after the event loop has ended.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tb::workers {

struct PoolOptions {
  int threads = 4;
  // Work waiting for a free worker; more is refused.
  std::size_t queue_limit = 64;
};

class Pool {
 public:
  explicit Pool(PoolOptions options = {});
  // Refuses new work, drops what still waits and joins the workers, so the
  // work already running finishes first. Never on a worker of this pool.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues work for a worker; false when the queue is full or the pool is
  // going, and then `work` is dropped unrun, here.
  bool Submit(std::function<void()> work);
  // Whether the calling thread is one of this pool's workers.
  bool OnWorker() const;

 private:
  void Run();

  PoolOptions options_;
  std::mutex mu_;  // guards queue_ and stopping_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace tb::workers
