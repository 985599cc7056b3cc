// The page's calls on the worker pool: a call the pool cannot take is
// answered busy at once, and a flood of them is logged by the burst, not by
// the call.
#include "platform/shell/calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"

namespace tb::shell {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;

class PoolCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink(
        [this](log::Level, std::string_view message, std::string_view) {
          std::lock_guard lock(mu_);
          if (message.find("refused") != std::string_view::npos) lines_.emplace_back(message);
        },
        false);
    services_->Bind("Test", "Wait", [this]() -> Result<json> {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      --waiting_;
      return json("done");
    });
    services_->Bind("Test", "Echo", [](int n) -> Result<json> { return n; });
  }
  void TearDown() override { log::ResetSink(); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  // Makes a call; its answer lands in answers_.
  void Call(PoolCalls& calls, std::string method, json args = json::array()) {
    calls.Call(Context::Background(),
               {.token = {}, .service = "Test", .method = std::move(method), .args = args},
               [this](std::string reply) {
                 std::lock_guard lock(mu_);
                 answers_.push_back(std::move(reply));
                 cv_.notify_all();
               });
  }
  std::vector<std::string> Answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }
  void WaitFor(std::size_t answers) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return answers_.size() >= answers; });
  }
  // Fills the pool: a call that runs and waits, and one queued behind it.
  void Fill(PoolCalls& calls) {
    {
      std::lock_guard lock(mu_);
      open_ = false;
    }
    Call(calls, "Wait");
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return waiting_ == 1; });
    }
    Call(calls, "Wait");
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

  std::shared_ptr<Services> services_ = std::make_shared<Services>();
  std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  bool open_ = false;  // whether the calls to Wait may return
  int waiting_ = 0;    // calls to Wait that have not returned
  std::vector<std::string> lines_;
  std::vector<std::string> answers_;
  steady_clock::time_point now_ = steady_clock::now();
};

// A hundred thousand calls the pool cannot take: each is answered busy at
// once, and the log says so twice, as the burst starts and, once it is over,
// with its count. Calls the pool takes in between do not end it; a pause
// does, and the next burst is told apart.
TEST_F(PoolCallsTest, LogsABurstOfRefusedCallsOnceWithItsCount) {
  workers::Pool pool({.threads = 1, .queue_limit = 1});
  auto calls = std::make_unique<PoolCalls>(services_, pool, [this] { return now_; });
  Fill(*calls);
  constexpr int kFlood = 100000;
  for (int i = 0; i < kFlood; ++i) Call(*calls, "Echo", {i});
  std::vector<std::string> answers = Answers();
  ASSERT_EQ(answers.size(), std::size_t{kFlood});
  EXPECT_EQ(answers.front(), R"({"error":"call Test.Echo: the program is busy"})");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("too many calls are waiting"), std::string::npos) << lines[0];

  // The pool takes calls again while the burst goes on.
  Open();
  WaitFor(kFlood + 2);
  Call(*calls, "Echo", {1});
  WaitFor(kFlood + 3);
  EXPECT_EQ(Answers().back(), R"({"ok":1})");
  EXPECT_TRUE(Lines().empty());

  // Over once a while has passed with none refused: the next call says how
  // many there were.
  now_ += PoolCalls::kBurstEnds;
  Call(*calls, "Echo", {2});
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("refused 100000 calls"), std::string::npos) << lines[0];

  // A burst going on as the calls go says its count then.
  WaitFor(kFlood + 4);
  Fill(*calls);
  Call(*calls, "Echo", {3});
  Call(*calls, "Echo", {4});
  Open();
  calls.reset();
  lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("too many calls are waiting"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("refused 2 calls"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tb::shell
