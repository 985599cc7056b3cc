// Names for the threads the program starts, so that a look at the running
// process (top -H, /proc/PID/task/TID/comm) tells them apart, and the group
// that owns short tasks on threads of their own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tb::threads {

// Names the calling thread. The kernel keeps at most 15 bytes of a name;
// longer names are cut there.
void Name(std::string_view name);

// Tasks on threads of their own, each joined by the group: those that have
// ended when a later one starts, the rest by Close. Nothing is detached, so
// an owner that closes its group before what its tasks use goes knows that
// none of them still runs.
class Group {
 public:
  // `name` names each task's thread.
  explicit Group(std::string name) : name_(std::move(name)) {}
  // Closes the group.
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Starts `task` with the stop token that Close requests; gives that
  // token's source. Once the group is closed, `task` is dropped unrun and
  // nothing is given.
  std::optional<std::stop_source> Spawn(std::function<void(std::stop_token)> task);
  // The same for a task that ignores the stop request; false once closed.
  bool Spawn(std::function<void()> task);
  // Refuses new tasks, asks the running ones to stop and waits for them.
  // Never from one of the group's own tasks.
  void Close();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  const std::string name_;
  std::mutex mu_;  // guards tasks_ and closed_
  std::vector<Task> tasks_;
  bool closed_ = false;
};

}  // namespace tb::threads
