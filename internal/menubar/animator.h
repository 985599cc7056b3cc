// Plays the glass's animations from a timer on the UI thread, which only
// switches between frames drawn beforehand: each frame would otherwise cost
// a hand-off from a thread of its own to the UI thread on top of what the
// status item's protocol costs. A glide's frames are drawn, and every frame
// of an animation readied, on a thread of its own before the animation
// starts. Every animation has a generation number; frames and end actions
// of an animation that has since been replaced or stopped are dropped on the
// UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
  // Readies a frame for `set` on the animation's thread, before the
  // animation starts, so the UI thread only switches to it. Optional.
  std::function<void(const std::string& png)> prepare;
  // Runs a function on the UI thread. Required.
  std::function<void(std::function<void()>)> post;
  // Runs a function on the UI thread once a delay has passed. Required.
  std::function<void(std::chrono::milliseconds delay, std::function<void()>)> post_after;
  // The frame interval; 75 ms when zero.
  std::chrono::milliseconds interval{0};
  // The clock. Default: the steady clock.
  std::function<Clock::time_point()> now;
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
  // Stops the animation; its frames still to come and its end action are
  // dropped.
  void Stop();
  bool Playing();
  // Stops the animation and waits for its thread, which never waits on the
  // UI thread; later runs start nothing. Afterwards no frame is shown, and a
  // timer still pending on the UI thread ends without setting another.
  void Close();

 private:
  struct Shared;
  struct Playback;
  static void Prepare(const std::shared_ptr<Shared>& shared, std::stop_token stop,
                      std::shared_ptr<Playback> play, double from);
  static void Tick(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Playback>& play);

  std::shared_ptr<Shared> shared_;  // shared with the UI thread's timers
  std::optional<std::stop_source>
      quit_;  // of the thread readying an animation; under shared_'s lock
  threads::Group players_{"tb-animation"};  // one thread an animation, until it starts
};

}  // namespace tb::menubar
