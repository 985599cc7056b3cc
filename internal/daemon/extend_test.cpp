/*
 * Runs session extensions against the development service, with a browser opener that only records
 * the page it is given. An extension blocks until the sign-in ends, so tests that finish or cancel
 * one run it on a second thread, wait until the service has received the wait call, and then act.
 * Tests of failures call it directly, since a scripted reply or state ends it at once. The checks
 * cover the outcome, the log lines, the requests sent and their deadlines.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "internal/daemon/actions.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;
using Clock = std::chrono::system_clock;

class ExtendTest : public ::testing::Test {
 protected:
  // Leaves a connected session that ends in two minutes, which is what an extension needs in order
  // to start. Tests that want a failure take one of these conditions away.
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.SetStatusPush(false);
    service_.SetProfiles({{.name = "default", .id = "default", .signed_in = true}}, "default");
    service_.SetStatus("Connected");
    service_.SetSessionExpiry(end_);
    actions_ = Make(Opener());
  }

  // Runs on the thread of the extension, so the list is guarded while it is written.
  OpenURL Opener() {
    return [this](const std::string& url) -> Result<void> {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      return {};
    };
  }
  // Takes the opener as a parameter, so that a test can replace the actions with ones that have no
  // opener or a failing one.
  std::unique_ptr<Actions> Make(OpenURL open) {
    return NewActions(conn_, nullptr,
                      {.username = "ann", .open_url = std::move(open), .emails = emails_});
  }
  std::future<ExtendResult> Start() {
    return std::async(std::launch::async, [this] { return actions_->ExtendSession(); });
  }

  testing::TempHome home_;
  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>(service_.Address(), "test");
  std::shared_ptr<StateFileEmails> emails_ =
      std::make_shared<StateFileEmails>(home_.ProgramFolder());
  // Whole seconds, so that times derived from it can be compared exactly. Two minutes is far below
  // the overall limit, which lets the deadlines below show which of the two bounds applied.
  Clock::time_point end_ =
      std::chrono::floor<std::chrono::seconds>(Clock::now()) + std::chrono::minutes(2);
  std::mutex mu_;
  std::vector<std::string> opened_;
  std::unique_ptr<Actions> actions_;
};

TEST_F(ExtendTest, ExtendedWithTheNewEnd) {
  ASSERT_TRUE(emails_->SetEmail("default", "ann@example.test"));
  log::Capture capture;
  auto result = Start();
  // The extension can be completed only once the service is waiting for it.
  ASSERT_TRUE(service_.WaitCall("WaitExtendAuthSession", 1));
  const auto later = end_ + std::chrono::hours(8);
  service_.CompleteExtension(later);
  ExtendResult got = result.get();
  EXPECT_EQ(got.outcome, "extended");
  ASSERT_TRUE(got.session_expires_at);
  EXPECT_EQ(TimeOf(*got.session_expires_at), later);
  const std::string stamp = FormatRFC3339(*got.session_expires_at);
  EXPECT_EQ(nlohmann::json(got).dump(),
            R"({"outcome":"extended","sessionExpiresAt":")" + stamp + R"("})");
  EXPECT_TRUE(capture.Logged(log::Level::kInfo, "session extend: started (browser)"));
  EXPECT_TRUE(capture.Logged(log::Level::kInfo, "session extend: succeeded, expires " + stamp));

  // The list is read without the lock, which is fine after get(): the extension's thread has
  // finished with it.
  EXPECT_EQ(opened_,
            std::vector<std::string>{"https://login.example.test/device?user_code=EXTN-1357"});
  auto request = service_.Calls("RequestExtendAuthSession")[0]
                     .Request<daemonpb::RequestExtendAuthSessionRequest>();
  EXPECT_TRUE(request.hasgraphicalsession());
  EXPECT_EQ(request.hint(), "ann@example.test");
  auto wait =
      service_.Calls("WaitExtendAuthSession")[0].Request<daemonpb::WaitExtendAuthSessionRequest>();
  EXPECT_EQ(wait.devicecode(), "device-1");
  EXPECT_EQ(wait.usercode(), "EXTN-1357");
  EXPECT_FALSE(service_.Calls("Status")[0].Request<daemonpb::StatusRequest>().getfullpeerstatus());
  // The sign-in is bounded by the session's end, the status call by the 600 s.
  EXPECT_LE(*service_.Calls("WaitExtendAuthSession")[0].deadline, end_ + std::chrono::seconds(1));
  // The limit of 600 s is ten minutes from the start and the session ends after two, so this
  // deadline lies about eight minutes after end_. The bounds of five and nine leave room for a
  // slow machine.
  EXPECT_GT(*service_.Calls("Status")[0].deadline, end_ + std::chrono::minutes(5));
  EXPECT_LE(*service_.Calls("Status")[0].deadline, end_ + std::chrono::minutes(9));

  // Without a remembered e-mail, no hint; a page given only as
  // verificationURI is opened as it is; expiresIn narrows the wait further.
  ASSERT_TRUE(emails_->Forget("default"));
  daemonpb::RequestExtendAuthSessionResponse plain;
  plain.set_verificationuri("https://login.example.test/plain");
  plain.set_devicecode("device-2");
  // The first extension moved the session's end hours ahead, so these 30 seconds are now the
  // nearest bound. The check below allows one second more.
  plain.set_expiresin(30);
  service_.Once("RequestExtendAuthSession", Reply::With(plain));
  auto second = Start();
  ASSERT_TRUE(service_.WaitCall("WaitExtendAuthSession", 2));
  service_.CompleteExtension(later + std::chrono::hours(1));
  EXPECT_EQ(second.get().outcome, "extended");
  EXPECT_EQ(opened_.back(), "https://login.example.test/plain");
  auto calls = service_.Calls("RequestExtendAuthSession");
  EXPECT_FALSE(calls[1].Request<daemonpb::RequestExtendAuthSessionRequest>().has_hint());
  auto narrowed = service_.Calls("WaitExtendAuthSession")[1];
  EXPECT_LE(*narrowed.deadline, narrowed.started + std::chrono::seconds(31));
}

// Each way has to end a waiting extension with the same outcome and leave the session's end as it
// was.
TEST_F(ExtendTest, BusyAndTheThreeWaysToCancel) {
  struct Case {
    std::string name;
    std::function<void()> cancel;
  };
  const std::vector<Case> cases = {
      {"CancelExtend", [&] { actions_->CancelExtend(); }},
      {"Disconnect", [&] { EXPECT_EQ(actions_->Disconnect(), ""); }},
      {"SignOut", [&] { EXPECT_EQ(actions_->SignOut(), ""); }},
  };
  // The service's record of calls spans all cases, so each one waits for the next number and not
  // for the first call again.
  int n = 0;
  for (const auto& c : cases) {
    // Disconnecting and signing out end the connection, and an extension starts only from a
    // connected state.
    service_.SetStatus("Connected");
    log::Capture capture;
    auto first = Start();
    ASSERT_TRUE(service_.WaitCall("WaitExtendAuthSession", ++n)) << c.name;
    if (n == 1) {
      // Called while the first still waits: it returns at once and sends no second request to the
      // service.
      EXPECT_EQ(actions_->ExtendSession(), ExtendResult{"busy"});
      EXPECT_EQ(service_.Calls("RequestExtendAuthSession").size(), 1u);
    }
    c.cancel();
    ExtendResult got = first.get();
    EXPECT_EQ(got, ExtendResult{"cancelled"}) << c.name;
    EXPECT_EQ(nlohmann::json(got).dump(), R"({"outcome":"cancelled"})");
    EXPECT_TRUE(capture.Logged(log::Level::kInfo, "session extend: cancelled")) << c.name;
    EXPECT_EQ(service_.CurrentStatus().sessionexpiresat().seconds(),
              std::chrono::duration_cast<std::chrono::seconds>(end_.time_since_epoch()).count());
  }
  // Nothing runs now: cancelling is a no-op, and a new extension starts.
  actions_->CancelExtend();
  // The last case signed out, so the status has to be set again before a new extension can start.
  service_.SetStatus("Connected");
  auto again = Start();
  ASSERT_TRUE(service_.WaitCall("WaitExtendAuthSession", ++n));
  service_.CompleteExtension(end_ + std::chrono::hours(2));
  EXPECT_EQ(again.get().outcome, "extended");
}

// The cases follow the order of the steps in an extension. Each names the log line it expects and
// a later call that must not be made, with an empty name where the last call itself fails.
TEST_F(ExtendTest, FailuresAndTheirTexts) {
  daemonpb::WaitExtendAuthSessionResponse no_end;
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string logged;
    std::string first_procedure_not_called;
  };
  const std::vector<Case> cases = {
      {"idle", [&] { service_.SetStatus("Idle"); }, "session extend: failed: not connected (Idle)",
       "RequestExtendAuthSession"},
      {"no end", [&] { service_.SetSessionExpiry(std::nullopt); },
       "session extend: failed: no session end to extend", "RequestExtendAuthSession"},
      {"past end", [&] { service_.SetSessionExpiry(Clock::now() - std::chrono::minutes(1)); },
       "session extend: failed: no session end to extend", "RequestExtendAuthSession"},
      {"status fails",
       [&] { service_.Once("Status", Reply::Error(grpc::StatusCode::INTERNAL, "broken")); },
       "session extend: failed: ask for the status: rpc error: code = Internal desc = broken",
       "RequestExtendAuthSession"},
      {"start fails",
       [&] {
         service_.Once("RequestExtendAuthSession",
                       Reply::Error(grpc::StatusCode::FAILED_PRECONDITION, "no session"));
       },
       "session extend: failed: start the sign-in: rpc error: code = FailedPrecondition desc = "
       "no session",
       "WaitExtendAuthSession"},
      {"service cancels the wait",
       [&] {
         // The extension's own context is still alive here, so this CANCELLED counts as a failure
         // and is logged as a warning.
         service_.Once("WaitExtendAuthSession",
                       Reply::Error(grpc::StatusCode::CANCELLED, "shutting down"));
       },
       "session extend: failed: wait for the sign-in: rpc error: code = Canceled desc = "
       "shutting down",
       ""},
      {"no new end", [&] { service_.Once("WaitExtendAuthSession", Reply::With(no_end)); },
       "session extend: failed: the server did not give the session a new end", ""},
  };
  for (const auto& c : cases) {
    // Undoes the state the previous case left, such as the idle status or the missing end.
    service_.SetStatus("Connected");
    service_.SetSessionExpiry(end_);
    // Counted before the attempt, because calls from earlier cases stay on record.
    const auto before = c.first_procedure_not_called.empty()
                            ? 0
                            : service_.Calls(c.first_procedure_not_called).size();
    c.script();
    log::Capture capture;
    EXPECT_EQ(actions_->ExtendSession(), ExtendResult{"failed"}) << c.name;
    EXPECT_TRUE(capture.Logged(log::Level::kWarn, c.logged)) << c.name;
    if (!c.first_procedure_not_called.empty()) {
      EXPECT_EQ(service_.Calls(c.first_procedure_not_called).size(), before) << c.name;
    }
  }

  // The opener: none, or one that fails and names the page with its code.
  service_.SetStatus("Connected");
  service_.SetSessionExpiry(end_);
  log::Capture capture;
  // With no opener the sign-in is still requested from the service, but the attempt ends before
  // the wait.
  actions_ = Make(nullptr);
  EXPECT_EQ(actions_->ExtendSession(), ExtendResult{"failed"});
  EXPECT_TRUE(
      capture.Logged(log::Level::kWarn, "session extend: failed: no way to open the browser"));
  // The error repeats the whole address, including the code in its query. The log line expected
  // below keeps only the scheme and host.
  actions_ = Make(
      [](const std::string& url) -> Result<void> { return Fail("open " + url + ": no browser"); });
  EXPECT_EQ(actions_->ExtendSession(), ExtendResult{"failed"});
  EXPECT_TRUE(capture.Logged(
      log::Level::kWarn,
      "session extend: failed: open the browser: open https://login.example.test: no browser"));
  EXPECT_FALSE(capture.Has("EXTN"));
  // The two are the cases in which the service cancelled the wait and in which it gave no new end.
  // The others, with or without an opener, stopped earlier.
  EXPECT_EQ(service_.Calls("WaitExtendAuthSession").size(), 2u);
}

}  // namespace
}  // namespace tb::daemon
