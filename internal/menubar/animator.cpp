#include "internal/menubar/animator.h"

#include <condition_variable>

#include "base/threads/threads.h"
#include "internal/menubar/glass.h"

namespace tb::menubar {

struct Animator::Shared {
  std::atomic<std::uint64_t> gen{0};
};

namespace {

bool WaitUntil(std::stop_token stop, Clock::time_point due) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, due, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

Animator::Animator(AnimatorOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  if (options_.interval <= std::chrono::milliseconds::zero()) {
    options_.interval = std::chrono::milliseconds(75);
  }
  if (!options_.now) options_.now = [] { return Clock::now(); };
  if (!options_.wait_until) options_.wait_until = WaitUntil;
}

Animator::~Animator() { Close(); }

void Animator::Close() {
  Stop();
  // Joined outside the lock: a player may be waiting for it to show a frame.
  players_.Close();
}

void Animator::Run(std::function<void()> end, double from, double to) {
  std::lock_guard lock(mu_);
  if (quit_) quit_->request_stop();
  quit_.reset();
  if (drawn_) from = level_;
  std::uint64_t gen = shared_->gen.fetch_add(1) + 1;
  // The animation's time starts now, not when its thread gets going.
  Clock::time_point start = options_.now();
  // Refused once closed; the threads the group joins here have returned.
  quit_ = players_.Spawn([this, gen, start, end = std::move(end), from, to](std::stop_token stop) {
    Play(gen, start, stop, end, from, to);
  });
}

void Animator::Stop() {
  std::lock_guard lock(mu_);
  if (quit_) quit_->request_stop();
  quit_.reset();
  drawn_ = false;
  shared_->gen.fetch_add(1);
}

bool Animator::Playing() {
  std::lock_guard lock(mu_);
  return quit_.has_value();
}

void Animator::Play(std::uint64_t gen, Clock::time_point start, std::stop_token stop,
                    std::function<void()> end, double from, double to) {
  const bool chasing = to == kSurfaceRising;
  for (long long n = 0;; ++n) {
    auto t = options_.interval * n;
    double level = to;
    std::string frame;
    if (from != to && t < kGlide) {
      level = from + (to - from) * Ease(static_cast<double>(t.count()) / kGlide.count());
      frame = DrawGlass(level, chasing ? Chase(t) : Bolts{});
    } else if (chasing) {
      frame = SpinnerFrames()[n % 16];
    } else {
      break;
    }
    Show(gen, std::move(frame), level);
    if (!options_.wait_until(stop, start + options_.interval * (n + 1))) return;
  }
  {
    std::lock_guard lock(mu_);
    if (shared_->gen.load() == gen) {
      quit_.reset();
      drawn_ = false;
    }
  }
  if (end) PostIf(gen, std::move(end));
}

void Animator::Show(std::uint64_t gen, std::string frame, double level) {
  {
    std::lock_guard lock(mu_);
    if (shared_->gen.load() == gen) {
      drawn_ = true;
      level_ = level;
    }
  }
  if (options_.prepare) options_.prepare(frame);
  if (options_.set) {
    PostIf(gen, [set = options_.set, frame = std::move(frame)] { set(frame); });
  }
}

void Animator::PostIf(std::uint64_t gen, std::function<void()> fn) {
  options_.post([shared = shared_, gen, fn = std::move(fn)] {
    if (shared->gen.load() == gen) fn();
  });
}

}  // namespace tb::menubar
