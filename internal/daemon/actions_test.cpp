#include "internal/daemon/actions.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log/capture.h"
#include "base/quote/quote.h"
#include "base/testing/testing.h"
#include "internal/daemon/eventlines_test.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;

class Demo : public DemoBook {
 public:
  ProfileDemo DemoOf(std::string_view) override { return kept; }
  std::vector<ProfileDemo> StartedDemos() override {
    return kept.start ? std::vector{kept} : std::vector<ProfileDemo>{};
  }
  Result<void> ForgetDemo(std::string_view) override { return {}; }
  Result<void> SetDemoRole(std::string_view, const DemoRole&) override { return {}; }
  Result<void> SetDemoStart(std::string_view id,
                            std::optional<std::chrono::system_clock::time_point> start,
                            int minutes) override {
    cleared.push_back(std::string(id));
    if (fail) return Fail("write preferences: disk full");
    kept.start = start;
    kept.minutes = minutes;
    return {};
  }
  ProfileDemo kept;
  std::vector<std::string> cleared;
  bool fail = false;
};

std::vector<std::string> Methods(const std::vector<devservice::Call>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.method);
  return out;
}

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.SetStatusPush(false);
  }

  std::unique_ptr<Actions> Make(ActionsConfig config = {}) {
    config.username = "ann";
    if (!config.open_url) {
      config.open_url = [this](const std::string& url) -> Result<void> {
        std::lock_guard lock(mu_);
        opened_.push_back(url);
        return {};
      };
    }
    if (!config.emails) config.emails = emails_;
    return NewActions(conn_, events_, std::move(config));
  }

  // Completes the n-th browser sign-in once the service waits for it.
  std::jthread SignInLater(int n, std::string email) {
    return std::jthread([this, n, email] {
      ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", n));
      service_.CompleteSignIn(email);
    });
  }

  testing::TempHome home_;
  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>(service_.Address(), "test");
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<StateFileEmails> emails_ =
      std::make_shared<StateFileEmails>(home_.ProgramFolder());
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(ActionsTest, BrowserSignInThenConnect) {
  // A short limit, as the wire carries long timeouts rounded to whole seconds.
  auto actions = Make({.attempt_limit = std::chrono::seconds(5)});
  // The sign-in takes a while, so that a fresh deadline per call would show.
  daemonpb::WaitSSOLoginResponse signed_in;
  signed_in.set_email("ann@example.test");
  service_.Once("WaitSSOLogin", Reply::With(signed_in).After(std::chrono::milliseconds(250)));
  service_.Once("Up", Reply::With(daemonpb::UpResponse()));
  const auto before = std::chrono::system_clock::now();
  EXPECT_EQ(actions->Connect(), "");
  const auto after = std::chrono::system_clock::now();

  auto calls = service_.Calls();
  ASSERT_EQ(Methods(calls),
            (std::vector<std::string>{"GetActiveProfile", "Login", "WaitSSOLogin", "Up"}));
  // One deadline, the limit from the start, covers every call of the attempt.
  // The service sees a deadline as the call's arrival plus the time left, so
  // Up's lies past the first call's by no more than Up's own time on the way;
  // a fresh deadline per call would lie past it by the whole time between the
  // calls, which the sign-in's 250 ms bound from below however slow the
  // machine is. The wire rounds the time left up, by 10 ms at most here.
  using std::chrono::milliseconds;
  for (const auto& c : calls) ASSERT_TRUE(c.deadline) << c.method;
  const auto between = calls[3].started - calls[0].started;
  EXPECT_GE(between, milliseconds(250));
  EXPECT_LT(*calls[3].deadline - *calls[0].deadline, between - milliseconds(200));
  // The limit is the 5 s asked for: never later, and earlier only by what the
  // service's cached reading of its clock lags (a second is plenty).
  EXPECT_LE(*calls[0].deadline, after + std::chrono::seconds(5) + milliseconds(10));
  EXPECT_GE(*calls[0].deadline, before + std::chrono::seconds(4));

  auto login = calls[1].Request<daemonpb::LoginRequest>();
  EXPECT_TRUE(login.isunixdesktopclient());
  EXPECT_EQ(login.username(), "ann");
  EXPECT_EQ(login.profilename(), "default");
  EXPECT_FALSE(login.has_hint());
  EXPECT_EQ(calls[2].Request<daemonpb::WaitSSOLoginRequest>().usercode(), "WXYZ-2468");
  auto up = calls[3].Request<daemonpb::UpRequest>();
  EXPECT_TRUE(up.async());
  EXPECT_EQ(up.profilename(), "default");
  EXPECT_EQ(opened_,
            std::vector<std::string>{"https://login.example.test/device?user_code=WXYZ-2468"});
  EXPECT_EQ(events_->Lines(),
            (std::vector<std::string>{"tarnbrook:activity starting", "tarnbrook:activity signingIn",
                                      "tarnbrook:profiles", "tarnbrook:activity starting",
                                      "tarnbrook:activity "}));
  EXPECT_EQ(actions->Activity(), "");

  // The kept e-mail goes as the next attempt's hint; signed in, no page opens.
  EXPECT_EQ(emails_->Email("default"), "ann@example.test");
  service_.SetProfiles({{.name = "default", .id = "default", .signed_in = true}}, "default");
  EXPECT_EQ(actions->Connect(), "");
  auto second = service_.Calls();
  EXPECT_EQ(Methods({second.begin() + 4, second.end()}),
            (std::vector<std::string>{"GetActiveProfile", "Login", "Up"}));
  EXPECT_EQ(second[5].Request<daemonpb::LoginRequest>().hint(), "ann@example.test");
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(ActionsTest, PagesAndRefusedOpeners) {
  // Only verificationURI given: it is the page.
  daemonpb::LoginResponse answer;
  answer.set_needsssologin(true);
  answer.set_verificationuri("https://login.example.test/plain");
  service_.Once("Login", Reply::With(answer));
  service_.Once("WaitSSOLogin", Reply::With(daemonpb::WaitSSOLoginResponse()));
  service_.Once("Up", Reply::With(daemonpb::UpResponse()));
  auto actions = Make();
  EXPECT_EQ(actions->Connect(), "");
  EXPECT_EQ(opened_.back(), "https://login.example.test/plain");
  // An empty e-mail keeps nothing and tells nobody.
  EXPECT_EQ(emails_->Email("default"), "");
  for (const auto& line : events_->Lines()) EXPECT_NE(line, "tarnbrook:profiles");

  log::Capture capture;
  auto refusing = Make({.open_url = [](const std::string&) -> Result<void> {
    return Fail("open a \"ftp\" page: only web pages are opened");
  }});
  EXPECT_EQ(refusing->Connect(), "browser");
  EXPECT_TRUE(capture.Logged(
      log::Level::kWarn, "open the sign-in page: open a \"ftp\" page: only web pages are opened"));
  EXPECT_EQ(refusing->Activity(), "");

  // An opener that names the page in its error: the code stays out of the log.
  auto naming = Make({.open_url = [](const std::string& url) -> Result<void> {
    return Fail(fmt::format("open {}: no browser", Quote(url)));
  }});
  EXPECT_EQ(naming->Connect(), "browser");
  EXPECT_TRUE(capture.Logged(
      log::Level::kWarn, "open the sign-in page: open \"https://login.example.test\": no browser"));
  // Also where quoting escapes a character of the address.
  service_.SetVerificationURI("https://login.example.test/device\x7f");
  EXPECT_EQ(naming->Connect(), "browser");
  EXPECT_FALSE(capture.Has("WXYZ"));
  EXPECT_EQ(service_.Calls("Up").size(), 1u);
}

TEST_F(ActionsTest, OneAttemptAtATimeAndCancel) {
  auto actions = Make();
  auto first = std::async(std::launch::async, [&] { return actions->Connect(); });
  ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));
  auto lines = events_->Lines().size();
  EXPECT_EQ(actions->Connect(), "");
  EXPECT_EQ(events_->Lines().size(), lines);
  EXPECT_EQ(service_.Calls("Login").size(), 1u);
  EXPECT_EQ(actions->Activity(), "signingIn");
  auto login = service_.WaitCall("Login", 1);
  EXPECT_GT(*login->deadline - login->started, std::chrono::seconds(595));

  log::Capture capture;
  EXPECT_EQ(actions->Cancel(), "");
  EXPECT_EQ(first.get(), "cancelled");
  EXPECT_TRUE(capture.Logged(log::Level::kDebug, "wait for the browser sign-in: cancelled"));
  for (const auto& e : capture.Entries()) EXPECT_NE(e.level, log::Level::kWarn) << e.message;
  auto wait = service_.WaitFinished("WaitSSOLogin", 1);
  ASSERT_TRUE(wait);
  EXPECT_TRUE(wait->cancelled);
  EXPECT_TRUE(service_.Calls("Up").empty());
  EXPECT_EQ(service_.Calls("Down").size(), 1u);
  EXPECT_EQ(actions->Activity(), "");

  // Cancel without an attempt still brings the connection down.
  EXPECT_EQ(actions->Cancel(), "");
  EXPECT_EQ(service_.Calls("Down").size(), 2u);
}

// The program closes the actions after its loop: the attempt ends then,
// whatever it waits for, and no later one starts.
TEST_F(ActionsTest, CloseEndsTheAttemptAndRefusesLaterOnes) {
  auto actions = Make();
  auto attempt = std::async(std::launch::async, [&] { return actions->Connect(); });
  auto waiting = service_.WaitCall("WaitSSOLogin", 1);
  actions->Close();
  ASSERT_TRUE(waiting);
  // Thirty seconds tell a hang, not a timing.
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(attempt.get(), "cancelled");
  EXPECT_EQ(actions->Connect(), "");
  EXPECT_EQ(service_.Calls("Login").size(), 1u);
  EXPECT_TRUE(service_.Calls("Down").empty());
}

// A link's attempt runs on a task of the actions' own: Close ends it and
// waits for it, and a link asked for after Close starts no task.
TEST_F(ActionsTest, CloseEndsALinksAttemptAndStartsNoLaterTask) {
  auto actions = Make();
  auto [link, word] = actions->SignInLink();
  ASSERT_FALSE(link.empty());
  ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));
  actions->Close();
  EXPECT_EQ(actions->Activity(), "");
  EXPECT_EQ(actions->SignInLink(), (std::pair<std::string, Problem>{"", ""}));
  EXPECT_EQ(service_.Calls("Login").size(), 1u);
  EXPECT_TRUE(service_.Calls("Up").empty());
}

TEST_F(ActionsTest, DisconnectLeavesTheAttemptRunning) {
  auto actions = Make();
  auto attempt = std::async(std::launch::async, [&] { return actions->Connect(); });
  ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));
  EXPECT_EQ(actions->Disconnect(), "");
  auto down = service_.WaitFinished("Down", 1);
  ASSERT_TRUE(down);
  // Its own fresh 30 s.
  EXPECT_GT(*down->deadline - down->started, std::chrono::seconds(25));
  EXPECT_LE(*down->deadline - down->started, std::chrono::seconds(31));
  service_.CompleteSignIn("ann@example.test");
  EXPECT_EQ(attempt.get(), "");
  EXPECT_EQ(service_.Calls("Up").size(), 1u);
}

// The record may go while a caller's attempt still waits for the browser:
// the attempt is cancelled and has ended, activity back to idle, first.
TEST_F(ActionsTest, DestroyingEndsTheRunningAttemptFirst) {
  auto actions = Make();
  auto attempt = std::async(std::launch::async, [a = actions.get()] { return a->Connect(); });
  ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));
  actions.reset();
  EXPECT_EQ(events_->Lines().back(), "tarnbrook:activity ");
  EXPECT_EQ(attempt.get(), "cancelled");
  EXPECT_TRUE(service_.Calls("Up").empty());
}

// A service that signs everyone in at once and, as the attempt that brought
// the connection up winds down (its context ends), runs the test's hook.
class EndingClient : public proto::FailingClient {
 public:
  explicit EndingClient(std::function<void()> at_end)
      : FailingClient(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not here")),
        at_end_(std::move(at_end)) {}
  Result<daemonpb::LoginResponse> Login(const ContextPtr&, const daemonpb::LoginRequest&) override {
    return daemonpb::LoginResponse();
  }
  Result<daemonpb::UpResponse> Up(const ContextPtr& ctx, const daemonpb::UpRequest&) override {
    ctx->OnDone(at_end_);
    return daemonpb::UpResponse();
  }

 private:
  std::function<void()> at_end_;
};

class OneClient : public ClientSource {
 public:
  explicit OneClient(ClientPtr client) : client_(std::move(client)) {}
  Result<ClientPtr> Client() override { return client_; }

 private:
  ClientPtr client_;
};

// An attempt that ends on its own while the record is being destroyed on
// another thread: the destructor must not return (and free the record)
// before the attempt has stopped touching it. Run it under ThreadSanitizer
// as well.
TEST_F(ActionsTest, DestroyingAsAnAttemptEndsWaitsForIt) {
  std::unique_ptr<Actions> actions;
  std::vector<std::string> seen_when_gone;
  auto at_end = [&] {
    // The attempt is past its service calls and is letting go of its context.
    std::thread([&] {
      actions.reset();
      seen_when_gone = events_->Lines();
    }).join();
  };
  actions = NewActions(std::make_shared<OneClient>(std::make_shared<EndingClient>(at_end)), events_,
                       {.open_url = [](const std::string&) -> Result<void> { return {}; }});
  Actions* raw = actions.get();
  EXPECT_EQ(raw->Connect(), "");
  EXPECT_EQ(actions, nullptr);
  // Idle had been reported before the record could go.
  EXPECT_EQ(seen_when_gone,
            (std::vector<std::string>{"tarnbrook:activity starting", "tarnbrook:activity "}));
}

TEST_F(ActionsTest, AttemptDeadlineGivesTimedOut) {
  log::Capture capture;
  auto actions = Make({.attempt_limit = std::chrono::milliseconds(200)});
  EXPECT_EQ(actions->Connect(), "timedOut");
  // Under load the limit may pass in any of the attempt's calls, not only the
  // wait for the browser; whichever it was says so.
  EXPECT_TRUE(capture.Has("rpc error: code = DeadlineExceeded"));
  EXPECT_TRUE(service_.Calls("Up").empty());
}

TEST_F(ActionsTest, NoServiceAtAll) {
  log::Capture capture;
  auto actions =
      NewActions(std::make_shared<Conn>("unix://" + (dir_ / "none.sock"), "test"), events_,
                 {.open_url = [](const std::string&) -> Result<void> { return {}; }});
  EXPECT_EQ(actions->Connect(), "serviceUnavailable");
  EXPECT_TRUE(capture.Has("ask for the active profile: rpc error: code = Unavailable"));
  auto entries = capture.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, log::Level::kWarn);
  EXPECT_TRUE(entries.back().message.starts_with("sign in: rpc error: code = Unavailable"))
      << entries.back().message;
  EXPECT_EQ(events_->Lines(),
            (std::vector<std::string>{"tarnbrook:activity starting", "tarnbrook:activity "}));
  EXPECT_EQ(actions->Disconnect(), "serviceUnavailable");
}

TEST_F(ActionsTest, SignInLinkReplacesTheRunningAttempt) {
  auto actions = Make();
  auto first = std::async(std::launch::async, [&] { return actions->Connect(); });
  ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));

  auto [link, word] = actions->SignInLink();
  EXPECT_EQ(link, "https://login.example.test/device?user_code=WXYZ-2468");
  EXPECT_EQ(word, "");
  EXPECT_EQ(first.get(), "cancelled");
  // The link's attempt goes on: it waits for the browser, then connects.
  ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 2));
  EXPECT_EQ(actions->Activity(), "signingIn");
  EXPECT_EQ(opened_.size(), 1u);  // the first attempt's page only
  // The service answers the first, cancelled wait before the sign-in completes.
  ASSERT_TRUE(service_.WaitFinished("WaitSSOLogin", 1));
  service_.CompleteSignIn("ann@example.test");
  ASSERT_TRUE(service_.WaitFinished("Up", 1));
}

TEST_F(ActionsTest, SignInLinkWithoutAPage) {
  auto actions = Make();
  // A page that is no web page never reaches the caller.
  log::Capture capture;
  service_.SetVerificationURI("javascript:alert(1)");
  EXPECT_EQ(actions->SignInLink(), (std::pair<std::string, Problem>{"", "failed"}));
  // Nor one the browser opener would not read as a URL, whatever its scheme;
  // the log names neither address nor code.
  service_.SetVerificationURI("https://login.example.test/device\x7f");
  EXPECT_EQ(actions->SignInLink(), (std::pair<std::string, Problem>{"", "failed"}));
  EXPECT_TRUE(service_.Calls("WaitSSOLogin").empty());
  EXPECT_TRUE(capture.Logged(log::Level::kWarn,
                             "open the sign-in page: open the page: its address is not a URL"));
  EXPECT_FALSE(capture.Has("WXYZ"));

  // Signed in already: the connection comes up and there is no link.
  service_.SetProfiles({{.name = "default", .id = "default", .signed_in = true}}, "default");
  EXPECT_EQ(actions->SignInLink(), (std::pair<std::string, Problem>{"", ""}));
  EXPECT_EQ(service_.Calls("Up").size(), 1u);
}

TEST_F(ActionsTest, SignOutForgetsTheDemoHour) {
  auto demo = std::make_shared<Demo>();
  demo->kept.role = DemoRole{.id = "operator"};
  demo->kept.start = std::chrono::system_clock::now();
  demo->kept.minutes = 60;
  demo->fail = true;
  auto actions = Make({.demo = demo});
  log::Capture capture;
  EXPECT_EQ(actions->SignOut(), "");
  auto logout = service_.WaitFinished("Logout", 1);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->Request<daemonpb::LogoutRequest>().profilename(), "default");
  EXPECT_EQ(logout->Request<daemonpb::LogoutRequest>().username(), "ann");
  EXPECT_EQ(demo->cleared, std::vector<std::string>{"default"});
  EXPECT_TRUE(
      capture.Logged(log::Level::kWarn, "forget the demo's hour: write preferences: disk full"));
  EXPECT_EQ(events_->Lines(), std::vector<std::string>{"tarnbrook:demo"});

  // Without the active profile the logout goes bare and nothing is forgotten.
  service_.Always("GetActiveProfile", Reply::Error(grpc::StatusCode::INTERNAL, "busy"));
  EXPECT_EQ(actions->SignOut(), "");
  auto bare = service_.WaitFinished("Logout", 2);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->Request<daemonpb::LogoutRequest>().has_profilename());
  EXPECT_EQ(demo->cleared.size(), 1u);
  EXPECT_EQ(events_->Lines().size(), 1u);

  service_.Once("Logout", Reply::Error(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(actions->SignOut(), "serviceUnavailable");
}

}  // namespace
}  // namespace tb::daemon
