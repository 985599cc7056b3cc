#include "internal/menubar/animator.h"

#include <gtest/gtest.h>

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
    options.set = [this](const std::string& png) { shown_.push_back(png); };
    time_.Into(options);
    anim_ = std::make_unique<Animator>(std::move(options));
  }

  std::string Glide(double from, double to, int n) {
    return DrawGlass(from + (to - from) * Ease(75.0 * n / 1400), Bolts{});
  }

  FakeTime time_;
  UiQueue ui_;
  std::vector<std::string> shown_;  // on the UI thread
  std::unique_ptr<Animator> anim_;
};

TEST_F(AnimatorTest, LevelChangeShowsNineteenFramesThenItsEndAction) {
  int ended = 0;
  anim_->Run([&] { ++ended; }, kSurfaceEmpty, kSurfaceFull);
  EXPECT_TRUE(anim_->Playing());
  time_.Advance(milliseconds(1500));
  ASSERT_TRUE(ui_.WaitPosted(20));  // 19 frames and the end action
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 19u);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(anim_->Playing());
  EXPECT_EQ(shown_[0], DrawGlass(kSurfaceEmpty, Bolts{}));
  EXPECT_EQ(shown_[18], Glide(kSurfaceEmpty, kSurfaceFull, 18));
  EXPECT_EQ(ui_.Posted(), 20u);
}

TEST_F(AnimatorTest, EqualSurfacesWithoutChaseEndAtOnce) {
  int ended = 0;
  anim_->Run([&] { ++ended; }, kSurfaceFull, kSurfaceFull);
  ASSERT_TRUE(ui_.WaitPosted(1));
  ui_.Drain();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(ended, 1);
}

TEST_F(AnimatorTest, ChaseGoesOnWithTheCachedFrames) {
  anim_->Run(nullptr, kSurfaceRising, kSurfaceRising);
  time_.Advance(milliseconds(75 * 17));
  ASSERT_TRUE(ui_.WaitPosted(18));
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 18u);
  EXPECT_EQ(shown_[3], SpinnerFrames()[3]);
  EXPECT_EQ(shown_[16], SpinnerFrames()[0]);
  EXPECT_TRUE(anim_->Playing());
}

TEST_F(AnimatorTest, RisingGlideChasesTheBolts) {
  anim_->Run(nullptr, kSurfaceEmpty, kSurfaceRising);
  time_.Advance(milliseconds(300));
  ASSERT_TRUE(ui_.WaitPosted(5));
  ui_.Drain();
  EXPECT_EQ(shown_[4],
            DrawGlass(kSurfaceEmpty + (kSurfaceRising - kSurfaceEmpty) * Ease(300.0 / 1400),
                      Chase(milliseconds(300))));
}

TEST_F(AnimatorTest, ReplacedAnimationsFramesAreDroppedAndTheNewOneStartsOnScreen) {
  anim_->Run(nullptr, kSurfaceEmpty, kSurfaceRising);
  time_.Advance(milliseconds(150));
  ASSERT_TRUE(ui_.WaitPosted(3));
  // The caller's start surface is not where the glass stands: the glide
  // continues from the level of the last frame drawn.
  int ended = 0;
  anim_->Run([&] { ++ended; }, 20, kSurfaceFull);
  time_.Advance(milliseconds(1500));
  ASSERT_TRUE(ui_.WaitPosted(3 + 20));
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 19u) << "frames of the replaced chase reached the screen";
  double on_screen = kSurfaceEmpty + (kSurfaceRising - kSurfaceEmpty) * Ease(150.0 / 1400);
  EXPECT_EQ(shown_[0], DrawGlass(on_screen, Bolts{}));
  EXPECT_EQ(ended, 1);
}

TEST_F(AnimatorTest, StopDropsPostedFramesAndEndActions) {
  int ended = 0;
  anim_->Run([&] { ++ended; }, kSurfaceEmpty, kSurfaceFull);
  time_.Advance(milliseconds(1500));
  ASSERT_TRUE(ui_.WaitPosted(20));
  anim_->Stop();
  ui_.Drain();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(anim_->Playing());

  // After a stop nothing is on screen to start from.
  anim_->Run(nullptr, kSurfaceFull, kSurfaceEmpty);
  ASSERT_TRUE(ui_.WaitPosted(21));
  ui_.Drain();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], DrawGlass(kSurfaceFull, Bolts{}));
}

TEST_F(AnimatorTest, EndingWhilePlayingDropsEverythingStillQueued) {
  anim_->Run(nullptr, kSurfaceRising, kSurfaceRising);
  ASSERT_TRUE(ui_.WaitPosted(1));
  anim_.reset();
  ui_.Drain();
  EXPECT_TRUE(shown_.empty());
}

// Its owner closes the animator before the UI thread's dispatcher goes:
// what was posted is dropped, and a later run plays nothing.
TEST_F(AnimatorTest, ClosedAnimatorPlaysNoMore) {
  anim_->Run(nullptr, kSurfaceFull, kSurfaceEmpty);
  ASSERT_TRUE(ui_.WaitPosted(1));
  anim_->Close();
  EXPECT_FALSE(anim_->Playing());
  anim_->Run(nullptr, kSurfaceEmpty, kSurfaceFull);
  EXPECT_FALSE(anim_->Playing());
  ui_.Drain();
  EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace tb::menubar
