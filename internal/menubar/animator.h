// Plays the glass's animations on a thread of their own and hands each frame
// to the UI thread. Every animation has a generation number; frames and end
// actions of an animation that has since been replaced or stopped are
// dropped on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/threads/threads.h"

namespace tb::menubar {

using Clock = std::chrono::steady_clock;

// How long a level change glides.
inline constexpr std::chrono::milliseconds kGlide{1400};

struct AnimatorOptions {
  // Puts a frame (PNG bytes) on screen; runs on the UI thread.
  std::function<void(const std::string& png)> set;
  // Readies a frame for `set` on the animation's thread, before it is
  // posted, so the UI thread only switches to it. Optional.
  std::function<void(const std::string& png)> prepare;
  // Runs a function on the UI thread. Required.
  std::function<void(std::function<void()>)> post;
  // The frame interval; 75 ms when zero.
  std::chrono::milliseconds interval{0};
  // The clock, and a wait until `due` that gives false when `stop` is
  // requested first. Default: the steady clock and a real wait.
  std::function<Clock::time_point()> now;
  std::function<bool(std::stop_token stop, Clock::time_point due)> wait_until;
};

class Animator {
 public:
  explicit Animator(AnimatorOptions options);
  // Closes the animator.
  ~Animator();
  Animator(const Animator&) = delete;
  Animator& operator=(const Animator&) = delete;

  // Starts an animation from surface `from` to `to`, replacing the one that
  // plays; a target of the rising surface chases until stopped or replaced.
  // When a frame of the replaced animation was shown, the new one starts
  // from the level on screen. `end`, if any, runs on the UI thread when a
  // level change has played out.
  void Run(std::function<void()> end, double from, double to);
  // Stops the animation; frames and end actions already posted are dropped.
  void Stop();
  bool Playing();
  // Stops the animation and waits for its threads, which never wait on the
  // UI thread; later runs start nothing. Afterwards nothing more is posted.
  void Close();

 private:
  struct Shared;
  void Play(std::uint64_t gen, Clock::time_point start, std::stop_token stop,
            std::function<void()> end, double from, double to);
  void Show(std::uint64_t gen, std::string frame, double level);
  void PostIf(std::uint64_t gen, std::function<void()> fn);

  AnimatorOptions options_;
  std::shared_ptr<Shared> shared_;  // shared with posted functions

  std::mutex mu_;
  std::optional<std::stop_source> quit_;
  bool drawn_ = false;
  double level_ = 0;
  threads::Group players_{"tb-animation"};  // one thread an animation
};

}  // namespace tb::menubar
