/*
 * Runs the token source against a local identity provider and the test keyring, with threads
 * playing the browser. The fixture starts a provider for each test and builds a Config whose
 * opener follows the authorize address. The tests then compare what Token returns with what the
 * provider counted: authorize requests, code redemptions and refreshes. Those on cancelling and
 * closing replace the opener, so that a promise tells them when the sign-in has reached the
 * browser.
 */
#include "internal/msal/msal.h"

#include <gtest/gtest.h>

#include <future>
#include <list>
#include <thread>

#include "base/testing/testing.h"
#include "platform/keychain/keychain.h"
#include "tools/devidp/devidp.h"

namespace tb::msal {
namespace {

// State shared by the test, the sign-in task that calls the opener and the browser threads, hence
// mu_ and the atomic window_.
class MsalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves idp_ null, which TearDown checks because it runs all the same.
    if (std::getenv("TB_TEST_KEYRING") == nullptr) {
      GTEST_SKIP() << "needs the test keyring (scripts/with-keyring)";
    }
    auto started = devidp::Provider::Start();
    ASSERT_TRUE(started) << started.error().Text();
    idp_ = std::move(*started);
    // OpenSSL reads its trusted certificates from this variable, so the provider's own authority
    // is accepted while trust_ lives.
    trust_.emplace("SSL_CERT_FILE", idp_->ca_file());
    // The test's name serves as client id, and RefreshItem puts it in the keychain name, so tests
    // do not find each other's refresh tokens.
    settings_ = {"tenant-1", ::testing::UnitTest::GetInstance()->current_test_info()->name(), "ms"};
  }
  void TearDown() override {
    if (!idp_) return;
    // Joined before the provider stops, as a browser may still be talking to it, and because
    // destroying a joinable thread ends the process.
    for (auto& t : browsers_) t.join();
    idp_->Stop();
  }

  Config Base() {
    Config c;
    c.login_host = idp_->LoginHost();
    c.window = [this] { return window_.load(); };
    // Follows the authorize address as a browser would, on its own task.
    c.open = [this](const std::string& url) -> Result<void> {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      browsers_.emplace_back([this, url] {
        long status = devidp::FollowAsBrowser(url);
        std::lock_guard lock(mu_);
        landed_.push_back(status);
      });
      return {};
    };
    return c;
  }

  std::unique_ptr<devidp::Provider> idp_;
  std::optional<testing::ScopedEnv> trust_;
  signin::Settings settings_;
  std::atomic<bool> window_ = true;
  std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<long> landed_;  // the loopback's answer to each browser
  std::list<std::thread> browsers_;
};

// Lets a comparison with the expected error fail with a readable text when a token came instead.
std::string ErrorText(const Result<signin::Token>& got) {
  return got ? "a token" : got.error().Text();
}

// Follows one account through a browser sign-in and two silent ones, checking the address sent out
// as well as the token returned.
TEST_F(MsalTest, SignsInInTheBrowserThenSilentlyWithRotatedRefreshTokens) {
  Source source(Base());
  auto first = source.Token(Context::Background(), {settings_, std::nullopt});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->account.identifier, "0b1d.tenant-1");
  EXPECT_EQ(first->account.username, "ann@example.test");
  EXPECT_EQ(first->account.tenant_id, settings_.tenant_id);
  EXPECT_EQ(first->account.client_id, settings_.client_id);
  EXPECT_EQ(first->name, "Ann Example");
  EXPECT_EQ(first->email, "ann@example.test");
  ASSERT_EQ(idp_->Asks().size(), 1u);
  const auto ask = idp_->Asks()[0];
  EXPECT_EQ(ask.client_id, settings_.client_id);
  EXPECT_EQ(ask.method, "S256");
  // No account was passed, so the user is asked to choose and no hint is given.
  EXPECT_EQ(ask.prompt, "select_account");
  EXPECT_EQ(ask.login_hint, "");
  EXPECT_NE(ask.scope.find("email"), std::string::npos);
  EXPECT_TRUE(ask.redirect_uri.starts_with("http://localhost:"));
  EXPECT_FALSE(ask.state.empty());
  EXPECT_NE(ask.state, ask.nonce);
  // Token can return before the browser thread has noted its status, so join before reading
  // landed_. The list is cleared because TearDown would otherwise join the same threads again.
  for (auto& t : browsers_) t.join();
  browsers_.clear();
  EXPECT_EQ(landed_, std::vector<long>{200});

  // Twice silently: the second needs the token the first was rotated to.
  for (int i = 0; i < 2; ++i) {
    window_ = false;  // a silent sign-in needs no window
    auto again = source.Token(Context::Background(), {settings_, first->account});
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(again->account.identifier, first->account.identifier);
    EXPECT_EQ(again->email, "ann@example.test");
  }
  // Still the one from the first sign-in: neither silent round went to the browser.
  EXPECT_EQ(idp_->Asks().size(), 1u);
  EXPECT_EQ(idp_->Refreshes(), 2);
  auto [service, item] = RefreshItem(signin::Authority(settings_, idp_->LoginHost()),
                                     settings_.client_id, first->account.identifier);
  auto kept = keychain::Get(service, item);
  ASSERT_TRUE(kept);
  // The keychain holds the only token still valid, which shows that each rotated one was saved
  // over its predecessor.
  EXPECT_EQ(idp_->LiveRefreshTokens(), std::set<std::string>{*kept});
}

// Revoking makes the silent try fail while the account is still known, so the browser is asked
// with its user name.
TEST_F(MsalTest, ARefusedRefreshTokenIsDroppedAndTheBrowserAskedWithAHint) {
  Source source(Base());
  auto first = source.Token(Context::Background(), {settings_, std::nullopt});
  ASSERT_TRUE(first) << first.error().Text();
  idp_->RevokeRefreshTokens();
  auto again = source.Token(Context::Background(), {settings_, first->account});
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(idp_->Asks().size(), 2u);
  EXPECT_EQ(idp_->Asks()[1].login_hint, "ann@example.test");
  // The hint takes the place of the account chooser; the two are not sent together.
  EXPECT_EQ(idp_->Asks()[1].prompt, "");
  EXPECT_EQ(idp_->CodeRedemptions(), 2);

  // Forgetting removes the refresh token, so the browser is asked again.
  ASSERT_TRUE(source.Forget(settings_, first->account));
  ASSERT_TRUE(source.Forget(settings_, first->account));  // nothing left: still fine
  ASSERT_TRUE(source.Token(Context::Background(), {settings_, first->account}));
  EXPECT_EQ(idp_->Asks().size(), 3u);
}

// Each case spoils the answer at a different point and expects the matching text, or a plain
// cancel where the user declined.
TEST_F(MsalTest, RefusesAnswersThatAreNotThisRequests) {
  struct Case {
    devidp::Authorize mode;
    bool wrong_audience;
    std::string error;  // "" for kErrCancelled
  };
  for (const Case& c : std::vector<Case>{
           {devidp::Authorize::kWrongState, false,
            "MSALErrorDomain -50000: the sign-in answer is not this request's"},
           {devidp::Authorize::kError, false,
            "MSALErrorDomain -50000: Microsoft refused the sign-in: server_error"},
           {devidp::Authorize::kDenied, false, ""},
           {devidp::Authorize::kCode, true,
            "MSALErrorDomain -50000: the ID token is meant for another application"},
       }) {
    idp_->SetAuthorize(c.mode);
    idp_->SetWrongAudience(c.wrong_audience);
    Source source(Base());
    auto got = source.Token(Context::Background(), {settings_, std::nullopt});
    ASSERT_FALSE(got);
    if (c.error.empty()) {
      EXPECT_TRUE(got.error().Is(signin::kSignInCancelled)) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  // The provider counts over all four cases. A wrong state, an error and a denial stop before the
  // code is redeemed.
  EXPECT_EQ(idp_->CodeRedemptions(), 1);  // only the token of the wrong audience
}

// An email claim that is a number counts as absent, so the address comes from preferred_username.
TEST_F(MsalTest, ReadsTheEmailFromTheUserNameWhenItIsNoText) {
  idp_->SetUser({.email_as_number = true});
  Source source(Base());
  auto got = source.Token(Context::Background(), {settings_, std::nullopt});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->email, "ann@example.test");
}

// Both refusals come before the browser: the first for the window, the second for the tenant.
TEST_F(MsalTest, WithoutAWindowTheBrowserSignInIsRefused) {
  window_ = false;
  Source source(Base());
  auto got = source.Token(Context::Background(), {settings_, std::nullopt});
  EXPECT_EQ(ErrorText(got), "MSALErrorDomain -50000: no window to show Microsoft's sign-in on");
  EXPECT_TRUE(opened_.empty());

  signin::Settings bad = settings_;
  bad.tenant_id = "a/b";
  // Restored, so that the second refusal cannot be due to the window.
  window_ = true;
  EXPECT_EQ(ErrorText(source.Token(Context::Background(), {bad, std::nullopt})),
            "MSALErrorDomain -50000: the organisation's Microsoft tenant is not valid");
}

TEST_F(MsalTest, CancellingWhileTheBrowserIsOutRefusesTheLateAnswer) {
  Config config = Base();
  std::promise<std::string> handed;
  // Reports success without visiting the address, which leaves the sign-in waiting on the loopback
  // listener.
  config.open = [&](const std::string& url) -> Result<void> {
    handed.set_value(url);
    return {};
  };
  Source source(config);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto running = std::async(std::launch::async, [&, ctx = ctx] {
    return source.Token(ctx, {settings_, std::nullopt});
  });
  // Blocks until the opener has run, so the cancel hits a request that is already out in the
  // browser.
  const std::string url = handed.get_future().get();
  cancel();
  auto got = running.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(signin::kSignInCancelled));
  // The user finishes in the browser afterwards: nobody listens any more.
  auto [status, location] = devidp::BrowserGet(url);
  EXPECT_EQ(status, 302);
  // The provider still redirects, but Wait has closed the port, so the connection fails and the
  // status is 0.
  EXPECT_EQ(devidp::BrowserGet(location).first, 0);
  EXPECT_EQ(idp_->CodeRedemptions(), 0);
}

// The program closes the source at quit: a request waiting for the browser
// ends at once, and a later one opens no browser.
TEST_F(MsalTest, CloseEndsTheRequestWaitingForTheBrowserAndStartsNoOther) {
  Config config = Base();
  std::promise<std::string> handed;
  std::atomic<int> opens = 0;
  config.open = [&](const std::string& url) -> Result<void> {
    // Only the first call sets the promise; a second set_value would throw and hide the count
    // checked below.
    if (++opens == 1) handed.set_value(url);
    return {};
  };
  Source source(config);
  auto running = std::async(std::launch::async, [&] {
    return source.Token(Context::Background(), {settings_, std::nullopt});
  });
  const std::string url = handed.get_future().get();
  source.Close();
  auto got = running.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(signin::kSignInCancelled));
  // The task group is closed, so this request is never started and opens stays at 1.
  auto later = source.Token(Context::Background(), {settings_, std::nullopt});
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Is(signin::kSignInCancelled));
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(devidp::BrowserGet(devidp::BrowserGet(url).second).first, 0);
  EXPECT_EQ(idp_->CodeRedemptions(), 0);
}

TEST_F(MsalTest, ACancelledRequestAnswersAfterItsGraceEvenWhenAStepHangs) {
  Config config = Base();
  // Short, so the test need not sit through the default three seconds.
  config.cancel_grace = std::chrono::milliseconds(20);
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Ignores the cancel on purpose: it blocks until the test lets go, so Token can only return by
  // running out its grace.
  config.open = [&, released](const std::string&) -> Result<void> {
    entered.set_value();
    released.wait();
    return Fail("the browser went away");
  };
  Source source(config);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto running = std::async(std::launch::async, [&, ctx = ctx] {
    return source.Token(ctx, {settings_, std::nullopt});
  });
  entered.get_future().wait();
  cancel();
  auto got = running.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(signin::kSignInCancelled));
  // Has to come before source goes out of scope, since its destructor joins the task still blocked
  // in the opener.
  release.set_value();
}

TEST(Base64URLTest, RoundTrips) {
  // Lengths 1 to 4 go through each remainder of three, and so through two, one and no padding
  // characters.
  for (std::string s : {"", "f", "fo", "foo", "foob", "\xff\xfe\x00?>"}) {
    EXPECT_EQ(FromBase64URL(Base64URL(s)), s);
  }
  // The standard alphabet would give "+/8=": both replaced characters and the dropped padding in
  // one value.
  EXPECT_EQ(Base64URL("\xfb\xff"), "-_8");
  // A character of the standard alphabet is refused, and so below is a length that leaves one
  // character over.
  EXPECT_EQ(FromBase64URL("a+b"), std::nullopt);
  EXPECT_EQ(FromBase64URL("a"), std::nullopt);
}

}  // namespace
}  // namespace tb::msal
