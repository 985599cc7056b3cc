#include "internal/notify/notify.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/log/capture.h"

namespace tb::notify {
namespace {

// The desktop's notification service, as far as the notifier reaches it.
class Recording : public shell::Notifications {
 public:
  std::optional<Error> start_fails, show_fails, ask_fails;
  bool allowed = true;
  std::atomic<int> asks = 0;
  std::mutex mu;
  std::vector<std::string> shown;

  Result<void> Start() override {
    if (start_fails) return Fail(*start_fails);
    return {};
  }
  void Stop() override {}
  Result<bool> Authorize() override {
    ++asks;
    if (ask_fails) return Fail(*ask_fails);
    return allowed;
  }
  Result<void> Show(std::string_view id, std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu);
    shown.push_back(fmt::format("{}|{}|{}", id, title, body));
    if (show_fails) return Fail(*show_fails);
    return {};
  }
};

std::vector<std::string> Messages(const log::Capture& logs, log::Level level) {
  std::vector<std::string> out;
  for (const auto& e : logs.Entries()) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

TEST(Notifier, WithoutAServiceNeverAsksNorShows) {
  log::Capture logs(log::Level::kDebug);
  auto inner = std::make_shared<Recording>();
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
  EXPECT_TRUE(inner->shown.empty());
  EXPECT_EQ(Messages(logs, log::Level::kWarn),
            std::vector<std::string>{"notifications are off: no notification server answers"});
  EXPECT_EQ(Messages(logs, log::Level::kDebug),
            std::vector<std::string>{"notifications are off: \"demo-ended\" not shown"});
}

TEST(Notifier, AsksOnceARunAndShowsWhatItIsGiven) {
  log::Capture logs(log::Level::kDebug);
  auto inner = std::make_shared<Recording>();
  inner->allowed = false;
  {
    Notifier n(inner);
    ASSERT_TRUE(n.ServiceStartup());
    ASSERT_TRUE(n.available());
    // Two demo sessions, or one asked from several tasks at once.
    std::vector<std::jthread> askers;
    for (int i = 0; i < 8; ++i) askers.emplace_back([&n] { n.Ask(); });
    askers.clear();
    EXPECT_TRUE(n.asked());
    n.Show(kDemoEnded, "Your Tarnbrook demo has ended", "Open Tarnbrook to start again.");
    inner->show_fails = Error("the server went away");
    n.Show(kDemoEnded, "again", "b");
  }  // waits for the request
  EXPECT_EQ(inner->asks, 1);
  EXPECT_EQ(inner->shown, (std::vector<std::string>{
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
  auto inner = std::make_shared<Recording>();
  inner->ask_fails = Error("no answer");
  {
    Notifier n(inner);
    ASSERT_TRUE(n.ServiceStartup());
    n.Ask();
  }
  EXPECT_EQ(Messages(logs, log::Level::kDebug),
            std::vector<std::string>{"ask to notify: no answer"});
}

}  // namespace
}  // namespace tb::notify
