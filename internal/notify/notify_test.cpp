/*
 * Drives the notifier against the recording fake and checks what reached the service and what was
 * logged. Requests run on the notifier's own tasks, so the tests let the notifier go out of scope,
 * or call Close, before they count requests or read the log; the fake and the log capture are
 * declared outside that scope to outlive it.
 */
#include "internal/notify/notify.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/log/capture.h"
#include "internal/notify/fake.h"

namespace tb::notify {
namespace {

// Keeps the captured order, and the tests compare the whole list, so an unexpected extra line of
// that level fails them too.
std::vector<std::string> Messages(const log::Capture& logs, log::Level level) {
  std::vector<std::string> out;
  for (const auto& e : logs.Entries()) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

TEST(Notifier, WithoutAServiceNeverAsksNorShows) {
  log::Capture logs(log::Level::kDebug);
  auto inner = std::make_shared<RecordingNotifications>();
  inner->start_fails = Error("no notification server answers");
  {
    Notifier n(inner);
    EXPECT_TRUE(n.ServiceStartup()) << "the program starts without notifications";
    EXPECT_FALSE(n.available());
    n.Ask();
    EXPECT_FALSE(n.asked());
    n.Show(kDemoEnded, "t", "b");
  }
  EXPECT_EQ(inner->asks, 0);
  EXPECT_TRUE(inner->Shown().empty());
  EXPECT_EQ(Messages(logs, log::Level::kWarn),
            std::vector<std::string>{"notifications are off: no notification server answers"});
  EXPECT_EQ(Messages(logs, log::Level::kDebug),
            std::vector<std::string>{"notifications are off: \"demo-ended\" not shown"});
}

TEST(Notifier, AsksOnceARunAndShowsWhatItIsGiven) {
  log::Capture logs(log::Level::kDebug);
  auto inner = std::make_shared<RecordingNotifications>();
  inner->allowed = false;
  {
    Notifier n(inner);
    ASSERT_TRUE(n.ServiceStartup());
    ASSERT_TRUE(n.available());
    // Two demo sessions, or one asked from several tasks at once.
    std::vector<std::jthread> askers;
    // Eight threads race to ask, and the exchange on asked_ lets one through. Clearing the vector
    // joins them, so all the calls have returned before asked() is read.
    for (int i = 0; i < 8; ++i) askers.emplace_back([&n] { n.Ask(); });
    askers.clear();
    EXPECT_TRUE(n.asked());
    n.Show(kDemoEnded, "Your Tarnbrook demo has ended", "Open Tarnbrook to start again.");
    // The fake records a notification before it fails, so "again" appears in Shown() as well as
    // causing the warning.
    inner->show_fails = Error("the server went away");
    n.Show(kDemoEnded, "again", "b");
  }  // waits for the request
  EXPECT_EQ(inner->asks, 1);
  EXPECT_EQ(inner->Shown(), (std::vector<std::string>{
                                "demo-ended|Your Tarnbrook demo has ended|Open Tarnbrook to start "
                                "again.",
                                "demo-ended|again|b"}));
  EXPECT_EQ(Messages(logs, log::Level::kInfo),
            std::vector<std::string>{"notifications are not allowed for Tarnbrook"});
  EXPECT_EQ(Messages(logs, log::Level::kWarn),
            std::vector<std::string>{"show a notification: the server went away"});
}

TEST(Notifier, AFailedRequestIsADebugLine) {
  log::Capture logs(log::Level::kDebug);
  auto inner = std::make_shared<RecordingNotifications>();
  inner->ask_fails = Error("no answer");
  {
    Notifier n(inner);
    ASSERT_TRUE(n.ServiceStartup());
    n.Ask();
  }
  EXPECT_EQ(Messages(logs, log::Level::kDebug),
            std::vector<std::string>{"ask to notify: no answer"});
}

// A server that never answers holds up no quit: Close ends the start that
// waits for it, and nothing the notifier would start runs after Close.
TEST(Notifier, CloseEndsAWaitingStartAndRunsNothingLater) {
  log::Capture logs(log::Level::kDebug);
  auto inner = std::make_shared<RecordingNotifications>();
  inner->start_hangs = true;
  Notifier n(inner);
  n.StartInBackground();
  while (inner->starts.load() == 0) std::this_thread::yield();
  // The fake counts a start before it waits on its context, so Start has been entered by now and
  // Close has to end it.
  n.Close();
  EXPECT_FALSE(n.available());
  // With hanging turned off, a start let through by mistake would return and raise the count to 2.
  inner->start_hangs = false;
  n.StartInBackground();
  EXPECT_EQ(inner->starts, 1);
  EXPECT_EQ(Messages(logs, log::Level::kWarn),
            std::vector<std::string>{"notifications are off: context canceled"});
}

// A permission request asked for after Close is not sent.
TEST(Notifier, NoRequestAfterClose) {
  auto inner = std::make_shared<RecordingNotifications>();
  Notifier n(inner);
  ASSERT_TRUE(n.ServiceStartup());
  n.Close();
  // available_ is still true after Close, so this call passes the check in Ask and it is the
  // closed task group that drops the request.
  n.Ask();
  EXPECT_EQ(inner->asks, 0);
}

}  // namespace
}  // namespace tb::notify
