/*
 * Checks the back-off's arithmetic and the retry loop without real waiting: fixed draws replace
 * the random numbers and a recording function replaces the sleep, so the expected delays can be
 * written down. One test reads the delays straight from Next, the other lets FollowForever ask for
 * them and looks at how the loop ends.
 */
#include "internal/daemon/backoff.h"

#include <gtest/gtest.h>

namespace tb::daemon {
namespace {

using std::chrono::milliseconds;

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

TEST(Backoff, GrowsWithinItsSpreadAndResets) {
  // A draw of 0.5 lands in the middle of the spread, which is the interval itself; the lambda
  // reads the variable by reference, so later assignments steer the same Backoff.
  double draw = 0.5;
  Backoff backoff({.largest = std::chrono::seconds(30), .random = [&] { return draw; }});
  std::vector<double> middle;
  for (int i = 0; i < 11; ++i) middle.push_back(Seconds(backoff.Next()));
  // Two thirds of 30 is 20: 17.09 is still below it and grows to 25.63, which is past it, so 30
  // follows instead of 38.44.
  std::vector<double> want = {1,         1.5,        2.25,        3.375, 5.0625, 7.59375,
                              11.390625, 17.0859375, 25.62890625, 30,    30};
  ASSERT_EQ(middle.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(middle[i], want[i], 1e-6) << i;

  backoff.Reset();
  draw = 0;
  // The lowest draw takes the full 50 % off the 1 s interval; the call also grows the interval to
  // 1.5 s for the next check.
  EXPECT_NEAR(Seconds(backoff.Next()), 0.5, 1e-9);
  draw = 0.999999;
  EXPECT_NEAR(Seconds(backoff.Next()), 2.25, 1e-5);  // 1.5 s interval, 50 % above

  // With 10 s as the largest, 7.59 s is past two thirds of it: then 10 s for good.
  Backoff status({.random = [] { return 0.5; }});
  std::vector<double> got;
  for (int i = 0; i < 8; ++i) got.push_back(Seconds(status.Next()));
  EXPECT_NEAR(got[5], 7.59375, 1e-6);
  EXPECT_NEAR(got[6], 10, 1e-9);
  EXPECT_NEAR(got[7], 10, 1e-9);
}

TEST(FollowForever, RetriesUntilTheContextEndsAndResetsOnMessages) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::vector<double> waits;
  Backoff backoff({.random = [] { return 0.5; },
                   .sleep =
                       [&](const ContextPtr&, Duration d) {
                         waits.push_back(Seconds(d));
                         return true;
                       }});
  int tries = 0;
  auto end =
      FollowForever(ctx, backoff, [&](const ContextPtr&, const std::function<void()>& reset) {
        ++tries;
        if (tries == 3) reset();  // a message arrived on the third subscription
        if (tries == 5) cancel();
        return FollowEnd{Error("broken")};
      });
  // The cancelled context wins over the fifth try's "broken" error, and that try adds no wait:
  // five tries, four waits.
  EXPECT_FALSE(end);
  EXPECT_EQ(tries, 5);
  EXPECT_EQ(waits, (std::vector<double>{1, 1.5, 1, 1.5}));

  auto [ctx2, cancel2] = Context::WithCancel(Context::Background());
  auto permanent = FollowForever(ctx2, backoff, [](const ContextPtr&, const auto&) {
    return FollowEnd{Error("for good"), true};
  });
  ASSERT_TRUE(permanent);
  EXPECT_EQ(permanent->Text(), "for good");
  cancel2();
}

}  // namespace
}  // namespace tb::daemon
