#include "base/threads/threads.h"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace tb::threads {

void Name(std::string_view name) {
  // The kernel refuses a longer name outright instead of cutting it.
  std::array<char, 16> buf{};
  auto n = std::min(name.size(), buf.size() - 1);
  std::copy_n(name.data(), n, buf.data());
  pthread_setname_np(pthread_self(), buf.data());
}

Group::~Group() { Close(); }

std::optional<std::stop_source> Group::Spawn(std::function<void(std::stop_token)> task) {
  std::vector<Task> ended;
  std::optional<std::stop_source> source;
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    std::erase_if(tasks_, [&](Task& t) {
      if (!t.done->load()) return false;
      ended.push_back(std::move(t));
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([name = name_, done, task = std::move(task)](std::stop_token stop) mutable {
      Name(name);
      task(stop);
      // What the task holds goes before it counts as ended.
      task = nullptr;
      done->store(true);
    });
    source = thread.get_stop_source();
    tasks_.push_back({std::move(thread), std::move(done)});
  }
  // Joined outside the lock; each of them has returned from its task.
  ended.clear();
  return source;
}

bool Group::Spawn(std::function<void()> task) {
  return Spawn([task = std::move(task)](std::stop_token) { task(); }).has_value();
}

void Group::Close() {
  std::vector<Task> running;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    running = std::move(tasks_);
    tasks_.clear();
  }
  for (auto& t : running) t.thread.request_stop();
  // Joined outside the lock: a task may start another, which is refused.
  running.clear();
}

}  // namespace tb::threads
