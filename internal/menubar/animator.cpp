#include "internal/menubar/animator.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "internal/menubar/glass.h"

namespace tb::menubar {

struct Animator::Shared {
  explicit Shared(AnimatorOptions o) : options(std::move(o)) {}
  const AnimatorOptions options;
  std::mutex mu;  // guards what follows
  std::uint64_t gen = 0;
  bool playing = false;
  bool closed = false;
  bool drawn = false;  // whether the glass stands at `level`, as an animation left it
  double level = 0;
};

// An animation as the UI thread plays it: frame n is due `interval * n`
// after its start, and the frames come in order, none skipped.
struct Animator::Playback {
  std::uint64_t gen = 0;
  Clock::time_point start;
  bool chasing = false;
  double to = 0;
  std::vector<std::string> glide;  // drawn before the animation starts
  std::vector<double> levels;      // the surface of each glide frame
  std::function<void()> end;
  long long next = 0;  // the frame to show; UI thread only
};

Animator::Animator(AnimatorOptions options) {
  if (options.interval <= std::chrono::milliseconds::zero()) {
    options.interval = std::chrono::milliseconds(75);
  }
  if (!options.now) options.now = [] { return Clock::now(); };
  shared_ = std::make_shared<Shared>(std::move(options));
}

Animator::~Animator() { Close(); }

void Animator::Close() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
  }
  Stop();
  // Joined outside the lock, which the thread takes as it ends.
  players_.Close();
}

void Animator::Run(std::function<void()> end, double from, double to) {
  std::lock_guard lock(shared_->mu);
  if (shared_->closed) return;
  if (quit_) quit_->request_stop();
  quit_.reset();
  if (shared_->drawn) from = shared_->level;
  // Until its first frame goes up the glass stands where it starts, which
  // is the first frame's surface.
  shared_->drawn = true;
  shared_->level = from;
  auto play = std::make_shared<Playback>();
  play->gen = ++shared_->gen;
  // The animation's time starts now, not when its frames are ready.
  play->start = shared_->options.now();
  play->chasing = to == kSurfaceRising;
  play->to = to;
  play->end = std::move(end);
  shared_->playing = true;
  quit_ = players_.Spawn(
      [shared = shared_, play, from](std::stop_token stop) { Prepare(shared, stop, play, from); });
  if (!quit_) shared_->playing = false;
}

void Animator::Stop() {
  std::lock_guard lock(shared_->mu);
  if (quit_) quit_->request_stop();
  quit_.reset();
  shared_->playing = false;
  shared_->drawn = false;
  ++shared_->gen;
}

bool Animator::Playing() {
  std::lock_guard lock(shared_->mu);
  return shared_->playing;
}

void Animator::Prepare(const std::shared_ptr<Shared>& shared, std::stop_token stop,
                       std::shared_ptr<Playback> play, double from) {
  const AnimatorOptions& o = shared->options;
  const double to = play->to;
  if (from != to) {
    for (auto t = std::chrono::milliseconds::zero(); t < kGlide; t += o.interval) {
      if (stop.stop_requested()) return;
      double level = from + (to - from) * Ease(static_cast<double>(t.count()) / kGlide.count());
      play->glide.push_back(DrawGlass(level, play->chasing ? Chase(t) : Bolts{}));
      play->levels.push_back(level);
    }
  }
  if (o.prepare) {
    for (const std::string& frame : play->glide) o.prepare(frame);
    if (play->chasing) {
      for (const std::string& frame : SpinnerFrames()) o.prepare(frame);
    }
  }
  if (stop.stop_requested()) return;
  o.post([shared, play = std::move(play)] { Tick(shared, play); });
}

void Animator::Tick(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Playback>& play) {
  const AnimatorOptions& o = shared->options;
  const auto n = static_cast<std::size_t>(play->next);
  const std::string* frame = nullptr;
  double level = play->to;
  if (n < play->glide.size()) {
    frame = &play->glide[n];
    level = play->levels[n];
  } else if (play->chasing) {
    frame = &SpinnerFrames()[n % SpinnerFrames().size()];
  }
  {
    std::lock_guard lock(shared->mu);
    if (shared->gen != play->gen) return;
    if (frame == nullptr) {
      shared->playing = false;
      shared->drawn = false;
    } else {
      shared->drawn = true;
      shared->level = level;
    }
  }
  if (frame == nullptr) {
    if (play->end) play->end();
    return;
  }
  if (o.set) o.set(*frame);
  ++play->next;
  auto delay =
      std::chrono::ceil<std::chrono::milliseconds>(play->start + o.interval * play->next - o.now());
  o.post_after(std::max(delay, std::chrono::milliseconds::zero()),
               [shared, play] { Tick(shared, play); });
}

}  // namespace tb::menubar
