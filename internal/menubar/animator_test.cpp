#include "internal/menubar/animator.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/menubar/glass.h"
#include "internal/menubar/testfakes.h"

namespace tb::menubar {
namespace {

using std::chrono::milliseconds;

class AnimatorTest : public ::testing::Test {
 protected:
  AnimatorTest() {
    AnimatorOptions options;
    options.post = [this](std::function<void()> fn) { ui_.Post(std::move(fn)); };
    options.post_after = [this](milliseconds delay, std::function<void()> fn) {
      ui_.PostAfter(delay, std::move(fn));
    };
    options.set = [this](const std::string& png) {
      std::lock_guard lock(mu_);
      if (shown_.empty()) prepared_first_ = prepared_;
      shown_.push_back(png);
    };
    options.prepare = [this](const std::string& png) {
      std::lock_guard lock(mu_);
      prepared_.insert(png);
    };
    time_.Into(options);
    anim_ = std::make_unique<Animator>(std::move(options));
  }

  std::string Glide(double from, double to, int n) {
    return DrawGlass(from + (to - from) * Ease(75.0 * n / 1400), Bolts{});
  }

  // Moves the clock on and runs what the UI thread has come to.
  void Step(milliseconds d) {
    time_.Advance(d);
    ui_.Drain();
  }

  FakeTime time_;
  UiQueue ui_{time_};
  std::mutex mu_;
  std::vector<std::string> shown_;        // on the UI thread
  std::set<std::string> prepared_;        // on the animation's thread
  std::set<std::string> prepared_first_;  // what was ready as the first frame went up
  std::unique_ptr<Animator> anim_;
};

TEST_F(AnimatorTest, LevelChangeShowsNineteenFramesInOrderThenItsEndAction) {
  int ended = 0;
  anim_->Run([&] { ++ended; }, kSurfaceEmpty, kSurfaceFull);
  EXPECT_TRUE(anim_->Playing());
  ASSERT_TRUE(ui_.WaitPosted(1));  // the frames are ready
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 1u);
  // One frame an interval, each from a timer on the UI thread.
  Step(milliseconds(74));
  EXPECT_EQ(shown_.size(), 1u);
  Step(milliseconds(1));
  EXPECT_EQ(shown_.size(), 2u);
  Step(milliseconds(75));
  EXPECT_EQ(shown_.size(), 3u);
  // A UI thread that comes late shows every frame still, in order.
  Step(milliseconds(1500));
  ASSERT_EQ(shown_.size(), 19u);
  for (int n = 0; n < 19; ++n) EXPECT_EQ(shown_[n], Glide(kSurfaceEmpty, kSurfaceFull, n)) << n;
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(anim_->Playing());
  EXPECT_EQ(ui_.Pending(), 0u) << "a timer outlived the animation";
  // Every frame was readied before the first went up.
  for (const std::string& frame : shown_) EXPECT_TRUE(prepared_first_.contains(frame));
  EXPECT_EQ(ui_.Posted(), 1u) << "the animation's thread handed over more than once";
}

TEST_F(AnimatorTest, EqualSurfacesWithoutChaseEndAtOnce) {
  int ended = 0;
  anim_->Run([&] { ++ended; }, kSurfaceFull, kSurfaceFull);
  ASSERT_TRUE(ui_.WaitPosted(1));
  ui_.Drain();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(ui_.Pending(), 0u);
}

TEST_F(AnimatorTest, ChaseGoesOnWithTheCachedFrames) {
  anim_->Run(nullptr, kSurfaceRising, kSurfaceRising);
  ASSERT_TRUE(ui_.WaitPosted(1));
  Step(milliseconds(75 * 17));
  ASSERT_EQ(shown_.size(), 18u);
  EXPECT_EQ(shown_[3], SpinnerFrames()[3]);
  EXPECT_EQ(shown_[16], SpinnerFrames()[0]);
  EXPECT_TRUE(anim_->Playing());
  EXPECT_EQ(ui_.Pending(), 1u);
  for (const std::string& frame : SpinnerFrames()) EXPECT_TRUE(prepared_first_.contains(frame));
}

TEST_F(AnimatorTest, RisingGlideChasesTheBolts) {
  anim_->Run(nullptr, kSurfaceEmpty, kSurfaceRising);
  ASSERT_TRUE(ui_.WaitPosted(1));
  Step(milliseconds(1500));
  ASSERT_EQ(shown_.size(), 21u);
  EXPECT_EQ(shown_[4],
            DrawGlass(kSurfaceEmpty + (kSurfaceRising - kSurfaceEmpty) * Ease(300.0 / 1400),
                      Chase(milliseconds(300))));
  // The glide's last frame, then the chase goes on where it has got to.
  EXPECT_EQ(shown_[19], SpinnerFrames()[3]);
}

TEST_F(AnimatorTest, ReplacedAnimationsFramesAreDroppedAndTheNewOneStartsOnScreen) {
  anim_->Run(nullptr, kSurfaceEmpty, kSurfaceRising);
  ASSERT_TRUE(ui_.WaitPosted(1));
  Step(milliseconds(150));
  ASSERT_EQ(shown_.size(), 3u);
  // The caller's start surface is not where the glass stands: the glide
  // continues from the level of the last frame shown.
  int ended = 0;
  anim_->Run([&] { ++ended; }, 20, kSurfaceFull);
  ASSERT_TRUE(ui_.WaitPosted(2));
  Step(milliseconds(1500));
  ASSERT_EQ(shown_.size(), 3u + 19u) << "frames of the replaced chase reached the screen";
  double on_screen = kSurfaceEmpty + (kSurfaceRising - kSurfaceEmpty) * Ease(150.0 / 1400);
  EXPECT_EQ(shown_[3], DrawGlass(on_screen, Bolts{}));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(ui_.Pending(), 0u);
}

TEST_F(AnimatorTest, StopDropsFramesStillToComeAndEndActions) {
  int ended = 0;
  anim_->Run([&] { ++ended; }, kSurfaceEmpty, kSurfaceFull);
  ASSERT_TRUE(ui_.WaitPosted(1));
  anim_->Stop();
  ui_.Drain();
  EXPECT_TRUE(shown_.empty()) << "the start of a stopped animation was played";

  anim_->Run([&] { ++ended; }, kSurfaceEmpty, kSurfaceFull);
  ASSERT_TRUE(ui_.WaitPosted(2));
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 1u);
  anim_->Stop();
  Step(milliseconds(1500));
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(anim_->Playing());
  EXPECT_EQ(ui_.Pending(), 0u) << "the stopped animation's timer set another";

  // After a stop nothing is on screen to start from.
  anim_->Run(nullptr, kSurfaceFull, kSurfaceEmpty);
  ASSERT_TRUE(ui_.WaitPosted(3));
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1], DrawGlass(kSurfaceFull, Bolts{}));
}

// Its owner closes the animator before the UI thread's dispatcher goes: a
// timer still pending shows nothing and sets no other, and a later run plays
// nothing.
TEST_F(AnimatorTest, ClosedAnimatorPlaysNoMore) {
  anim_->Run(nullptr, kSurfaceRising, kSurfaceRising);
  ASSERT_TRUE(ui_.WaitPosted(1));
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 1u);
  ASSERT_EQ(ui_.Pending(), 1u);
  anim_->Close();
  EXPECT_FALSE(anim_->Playing());
  Step(milliseconds(1500));
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_EQ(ui_.Pending(), 0u);

  anim_->Run(nullptr, kSurfaceEmpty, kSurfaceFull);
  EXPECT_FALSE(anim_->Playing());
  anim_.reset();
  Step(milliseconds(1500));
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_EQ(ui_.Posted(), 1u) << "a closed animator started an animation";
}

}  // namespace
}  // namespace tb::menubar
