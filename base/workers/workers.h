// A bounded pool of worker threads: the page's calls run here, never on
// threads of their own and never on the UI thread. The application owns the
// one pool and destroys it after the event loop has ended.
#pragma once

#include <chrono>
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
  // How long after the last ask what was kept for later work is given back
  // (see ReleaseWhenIdle). Longer than the refresh of a document a user
  // watches, so that each refresh finds the room of the last.
  std::chrono::milliseconds release_after = std::chrono::seconds(30);
};

// Room kept from one piece of work for the next (a reader's store for large
// documents) saves its fresh pages while such work keeps coming, and is a
// waste once it stops. Called from a piece of work, asks the pool running it
// to call `release` once `release_after` has passed without another ask for
// it (other work does not put it off), or as the pool goes. False, and
// nothing asked, on a thread that is not a pool's worker: such a thread keeps
// nothing large.
bool ReleaseWhenIdle(void (*release)());

class Pool {
 public:
  explicit Pool(PoolOptions options = {});
  // Refuses new work, drops what still waits and joins the workers, so the
  // work already running finishes first; then calls the releases still
  // waiting. Never on a worker of this pool.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues work for a worker; false when the queue is full or the pool is
  // going, and then `work` is dropped unrun, here.
  bool Submit(std::function<void()> work);
  // Whether the calling thread is one of this pool's workers.
  bool OnWorker() const;

 private:
  friend bool ReleaseWhenIdle(void (*release)());
  void Run();
  // Waits for work or for going; meanwhile calls the releases that fall due.
  void Wait(std::unique_lock<std::mutex>& lock);

  PoolOptions options_;
  std::mutex mu_;  // guards queue_, stopping_, releases_ and watching_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  struct Release {
    void (*release)();
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Release> releases_;
  bool watching_ = false;  // a worker waits for the first release's time
  std::vector<std::jthread> threads_;
};

}  // namespace tb::workers
