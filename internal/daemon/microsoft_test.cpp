// The Microsoft sign-in of the connection actions, against the development
// service, the development portal's sign-in settings and the preferences
// store; end to end with the real token source and identity provider.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "internal/daemon/actions.h"
#include "internal/daemon/eventlines_test.h"
#include "internal/msal/msal.h"
#include "internal/prefs/prefs.h"
#include "platform/keychain/keychain.h"
#include "tools/devidp/devidp.h"
#include "tools/devportal/devportal.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;

// The path under the management address at which the actions ask for the sign-in settings;
// DocumentReads counts requests for exactly this path.
constexpr std::string_view kDocument = "/.well-known/tarnbrook-signin.json";
const std::string kOffer =
    R"({"version":1,"entra":{"tenantId":"tenant-1","clientId":"client-1","connectorId":"ms"}})";
// The same values as in kOffer, so a test can compare what was offered or stored with what the
// document said. Keep the two in step.
const signin::Settings kSettings{"tenant-1", "client-1", "ms"};

// Keeps the addresses in memory. Asking for an unknown id yields an empty string, and also leaves
// an empty entry in the map.
class Emails : public EmailBook {
 public:
  std::string Email(std::string_view id) override {
    std::lock_guard lock(mu);
    return kept[std::string(id)];
  }
  Result<void> Forget(std::string_view id) override {
    std::lock_guard lock(mu);
    kept.erase(std::string(id));
    return {};
  }
  Result<void> SetEmail(std::string_view id, std::string_view email) override {
    std::lock_guard lock(mu);
    kept[std::string(id)] = std::string(email);
    return {};
  }
  std::mutex mu;
  std::map<std::string, std::string> kept;
};

// The token source's own neighbour, for the decisions around it.
class FakeSource : public signin::TokenSource {
 public:
  bool Available() override { return true; }
  Result<void> Forget(const signin::Settings& s, const signin::Account& a) override {
    forgotten.emplace_back(s, a);
    return {};
  }
  Result<signin::Token> Token(const ContextPtr&, const signin::TokenRequest& r) override {
    // Recorded before the failure is looked at, so a failed sign-in counts as a request too.
    requests.push_back(r);
    if (failure) return Fail(*failure);
    return token;
  }
  std::vector<signin::TokenRequest> requests;
  std::vector<std::pair<signin::Settings, signin::Account>> forgotten;
  // Stays in force for each later call until a test changes it.
  std::optional<Error> failure;
  signin::Token token;
};

// The e-mail in the ID token, when the token is for our client and comes
// with the organisation's connector.
std::optional<std::string> CheckUpstream(const daemonpb::UpstreamToken& t) {
  if (t.connectorid() != "ms") return std::nullopt;
  const std::string& id = t.subjecttoken();
  auto first = id.find('.');
  // An ID token is three parts joined by dots, and the claims are in the middle one. In
  // "aaa.bbbb.cc" the dots are at 3 and 8, so four characters are taken from position 4. Without a
  // first dot the search wraps round to position 0 and finds nothing either, and the check below
  // catches both cases.
  auto second = id.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  auto payload = msal::FromBase64URL(std::string_view(id).substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  // Parsing without exceptions gives a discarded value on bad JSON; that is not an object, so the
  // next line turns it down.
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object() || claims.value("aud", "") != "client-1") return std::nullopt;
  return claims.value("email", "");
}

class MicrosoftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devportal::Portal::Start({.samples = false});
    ASSERT_TRUE(started) << started.error().Text();
    portal_ = std::move(*started);
    // The settings are fetched over HTTPS, so the portal's test CA has to be trusted. The variable
    // can only be set here, once the portal has started and its file is known.
    trust_.emplace("SSL_CERT_FILE", portal_->ca_file());
    portal_->Script("GET", std::string(kDocument), {.body = kOffer});
    ASSERT_TRUE(service_.Start());
    service_.SetStatusPush(false);
    // The active profile's management address is the portal, which is how the actions come to read
    // the document scripted above.
    service_.SetProfiles({{.name = "Work", .id = "work", .management_url = Management()}}, "work");
    service_.SetUpstreamCheck(CheckUpstream);
    // The claims match what CheckUpstream looks for, the client in aud and the e-mail, so the
    // service accepts a Login with this token. The plain fields after it are what the actions
    // store for the account and the address.
    fake_->token = {
        devidp::TestIDToken(
            R"({"aud":"client-1","email":"ann@example.test","oid":"o","tid":"tenant-1"})"),
        {"o.tenant-1", "ann@example.test", "", ""},
        "Ann",
        "ann@example.test"};
  }

  std::string Management() const { return "https://127.0.0.1:" + std::to_string(portal_->port()); }

  std::unique_ptr<Actions> Make(std::shared_ptr<signin::TokenSource> source) {
    return NewActions(conn_, events_,
                      {.username = "ann",
                       .open_url = [this](const std::string& url) -> Result<void> {
                         opened_.push_back(url);
                         service_.CompleteSignIn("browser@example.test");
                         return {};
                       },
                       .emails = emails_,
                       .microsoft = std::move(source),
                       .sign_ins = store_});
  }

  int DocumentReads() {
    int n = 0;
    for (const auto& r : portal_->Requests()) n += r.path == kDocument;
    return n;
  }
  // Reduces each Login to whether it carried an upstream token. A successful Microsoft sign-in
  // reads plain, then token: the first call learns that a sign-in is needed, the second brings the
  // ID token.
  std::vector<std::string> Logins() {
    std::vector<std::string> out;
    for (const auto& c : service_.Calls("Login")) {
      auto r = c.Request<daemonpb::LoginRequest>();
      out.push_back(r.has_upstreamtoken() ? "token" : "plain");
    }
    return out;
  }

  std::unique_ptr<devportal::Portal> portal_;
  std::optional<testing::ScopedEnv> trust_;
  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>(service_.Address(), "test");
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<Emails> emails_ = std::make_shared<Emails>();
  std::shared_ptr<prefs::Store> store_ = prefs::Open({});
  std::shared_ptr<FakeSource> fake_ = std::make_shared<FakeSource>();
  std::vector<std::string> opened_;
};

TEST_F(MicrosoftTest, SignsInThroughTheIdentityProviderEndToEnd) {
  // The real token source keeps its refresh token in the platform's credential store, which a
  // plain test run may not have.
  if (std::getenv("TB_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the test keyring";
  auto idp = devidp::Provider::Start();
  ASSERT_TRUE(idp) << idp.error().Text();
  (*idp)->SetUser({.tid = "tenant-1"});
  // One authority for the portal and the identity provider: the test CA of
  // each is trusted through its own file, so both go in one bundle.
  std::string bundle = dir_ / "ca.pem";
  {
    std::ofstream out(bundle);
    for (const auto& f : {portal_->ca_file(), (*idp)->ca_file()}) {
      std::ifstream in(f);
      out << in.rdbuf();
    }
  }
  testing::ScopedEnv both("SSL_CERT_FILE", bundle);
  // Each address is followed on its own thread, so that open returns at once and the source can go
  // on to receive the redirect. Declared before the source, the vector also outlives it.
  std::vector<std::jthread> browsers;
  auto source = std::make_shared<msal::Source>(
      msal::Config{.open = [&](const std::string& url) -> Result<void> {
                     // A browser: the authorize address sends it back to the program.
                     browsers.emplace_back([url] { devidp::FollowAsBrowser(url); });
                     return {};
                   },
                   .window = [] { return true; },
                   .login_host = (*idp)->LoginHost()});
  auto actions = Make(source);

  EXPECT_EQ(actions->Connect(), "");
  EXPECT_EQ(Logins(), (std::vector<std::string>{"plain", "token"}));
  EXPECT_EQ(service_.Calls("Up").size(), 1u);
  // This is the service's own browser sign-in; the identity provider's page went through the
  // source's open function instead.
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(emails_->Email("work"), "ann@example.test");
  // A copy, and it has to be: the account's identifier is needed after the sign-out has removed it
  // from the store.
  auto memory = store_->SignInOf("work");
  EXPECT_EQ(memory.entra, kSettings);
  ASSERT_TRUE(memory.account);
  EXPECT_EQ(memory.account->tenant_id, "tenant-1");
  auto lines = events_->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tarnbrook:activity signingInMicrosoft"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tarnbrook:profiles"), lines.end());

  // Next time the remembered account signs in without the browser.
  for (auto& b : browsers) b.join();
  browsers.clear();
  service_.SetProfiles({{.name = "Work", .id = "work", .management_url = Management()}}, "work");
  EXPECT_EQ(actions->Connect(), "");
  // Still the one authorization from the first Connect; the single refresh shows that the second
  // one used the remembered account.
  EXPECT_EQ((*idp)->Asks().size(), 1u);
  EXPECT_EQ((*idp)->Refreshes(), 1);

  // Signing out forgets the account here and in the credential store.
  EXPECT_EQ(actions->SignOut(), "");
  EXPECT_FALSE(store_->SignInOf("work").account);
  // Signing out drops the user's account but not the organisation's settings, which hold for
  // whoever signs in next.
  EXPECT_EQ(store_->SignInOf("work").entra, kSettings);
  auto [svc, item] = msal::RefreshItem(signin::Authority(kSettings, (*idp)->LoginHost()),
                                       "client-1", memory.account->identifier);
  EXPECT_FALSE(keychain::Get(svc, item));
}

TEST_F(MicrosoftTest, TheDocumentDecidesAndAnUnknownAnswerKeepsWhatWasRemembered) {
  auto actions = Make(fake_);
  // Differs from kSettings in the tenant alone, which is enough to tell the remembered settings
  // from the fetched ones.
  const signin::Settings old{"old-tenant", "client-1", "ms"};
  struct Case {
    int status;
    std::string body;
    std::optional<signin::Settings> offered;  // what the token source is asked for
    std::optional<signin::Settings> kept;
  };
  // A valid document replaces the old settings. With 404 or 410 the organisation offers nothing,
  // and a document of version 2 is treated the same way, so the old ones are cleared. A 503 or a
  // redirect says nothing either way, so the old ones are both offered and kept.
  for (const Case& c : std::vector<Case>{
           {200, kOffer, kSettings, kSettings},
           {503, "", old, old},
           {404, "", std::nullopt, std::nullopt},
           {410, "", std::nullopt, std::nullopt},
           {200, R"({"version":2,"entra":{"tenantId":"t","clientId":"c"}})", std::nullopt,
            std::nullopt},
           {302, "", old, old},  // a redirect is not followed: the answer is unknown
       }) {
    // Put back in each round, because the round before may have replaced or cleared it.
    ASSERT_TRUE(store_->SetEntra("work", old));
    fake_->requests.clear();
    opened_.clear();
    // The Location header goes out with each status in the table but has a meaning only for the
    // 302.
    portal_->Script("GET", std::string(kDocument),
                    {.status = c.status, .headers = {{"Location", "/other"}}, .body = c.body});
    // Set anew so that each round's Connect has to sign in again.
    service_.SetProfiles({{.name = "Work", .id = "work", .management_url = Management()}}, "work");
    EXPECT_EQ(actions->Connect(), "") << c.status;
    if (c.offered) {
      ASSERT_EQ(fake_->requests.size(), 1u) << c.status;
      EXPECT_EQ(fake_->requests[0].settings, *c.offered) << c.status;
    } else {
      // Without an offer the attempt must still succeed, through the browser and with a single
      // page opened.
      EXPECT_TRUE(fake_->requests.empty()) << c.status;
      EXPECT_EQ(opened_.size(), 1u) << c.status;
    }
    EXPECT_EQ(store_->SignInOf("work").entra, c.kept) << c.status;
  }
}

TEST_F(MicrosoftTest, TheBrowserMethodSkipsTheDocumentButTheOptionsStillReadIt) {
  auto actions = Make(fake_);
  EXPECT_EQ(actions->SetSignInMethod("work", "browser"), "");
  EXPECT_EQ(actions->Connect(), "");
  EXPECT_EQ(DocumentReads(), 0);
  EXPECT_TRUE(fake_->requests.empty());
  EXPECT_EQ(opened_.size(), 1u);
  // The method decides how to connect, not what the organisation offers, so microsoft is true here
  // and the document is read for the first time.
  EXPECT_EQ(actions->SignInOptions("work"), (SignInOptions{"browser", true}));
  EXPECT_EQ(DocumentReads(), 1);

  // Methods are matched exactly, so a capital letter is enough to be refused. The stored choice
  // must survive these calls, as checked below.
  for (const std::string bad : {"Browser", "microsoft"}) {
    EXPECT_EQ(actions->SetSignInMethod("work", bad), "failed");
  }
  EXPECT_EQ(actions->SetSignInMethod("", "browser"), "failed");
  EXPECT_EQ(store_->SignInOf("work").method, "browser");
  // The empty method is valid and takes the choice back.
  EXPECT_EQ(actions->SetSignInMethod("work", ""), "");
  EXPECT_EQ(actions->SignInOptions("work"), (SignInOptions{"", true}));
  // Without a token source nothing can be offered, whatever the document says.
  EXPECT_EQ(Make(nullptr)->SignInOptions("work"), (SignInOptions{"", false}));
  EXPECT_EQ(nlohmann::json(SignInOptions{"browser", true}).dump(),
            R"({"method":"browser","microsoft":true})");
}

TEST_F(MicrosoftTest, PassesOnlyAnAccountOfTheSameTenant) {
  auto actions = Make(fake_);
  struct Case {
    std::string tenant;
    bool passed;
  };
  // Tenants are compared without regard to case, so "TENANT-1" belongs to "tenant-1". The sign-in
  // is requested in both rounds; only the account is left out for the other tenant.
  for (const Case& c : std::vector<Case>{{"other", false}, {"TENANT-1", true}}) {
    ASSERT_TRUE(store_->SetAccount("work", signin::Account{"id", "ann", c.tenant, "client-1"}));
    fake_->requests.clear();
    service_.SetProfiles({{.name = "Work", .id = "work", .management_url = Management()}}, "work");
    EXPECT_EQ(actions->Connect(), "");
    ASSERT_EQ(fake_->requests.size(), 1u);
    EXPECT_EQ(fake_->requests[0].account.has_value(), c.passed) << c.tenant;
  }
}

TEST_F(MicrosoftTest, AFailedSignInEndsTheAttemptWithoutTheBrowser) {
  auto actions = Make(fake_);
  struct Case {
    Error failure;
    std::string word;
  };
  // Captured from debug level up, since a cancelled sign-in is logged there and not as a warning.
  log::Capture capture(log::Level::kDebug);
  // The second error wraps the cancellation, which must be recognised through the wrapping. The
  // first is any other failure and gives the general word.
  for (const Case& c : std::vector<Case>{
           {Error("MSALErrorDomain -50000: no window to show Microsoft's sign-in on"), "microsoft"},
           {Error::Wrap("sign in", signin::kSignInCancelled), "cancelled"},
       }) {
    fake_->failure = c.failure;
    EXPECT_EQ(actions->Connect(), c.word);
  }
  EXPECT_TRUE(opened_.empty());
  // One plain Login for each attempt and none with a token: a failed sign-in stops before the
  // service is asked again.
  EXPECT_EQ(Logins(), (std::vector<std::string>{"plain", "plain"}));
  auto lines = capture.Lines();
  auto has = [&](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("microsoft sign-in: MSALErrorDomain -50000"));
  EXPECT_TRUE(has("microsoft sign-in: cancelled"));
}

TEST_F(MicrosoftTest, WhenTheServiceStillAsksForTheBrowserTheAttemptGoesOnThere) {
  // With no check installed the service does not take the token and answers the second Login by
  // asking for the browser.
  service_.SetUpstreamCheck(nullptr);
  auto actions = Make(fake_);
  EXPECT_EQ(actions->Connect(), "");
  EXPECT_EQ(Logins(), (std::vector<std::string>{"plain", "token"}));
  EXPECT_EQ(opened_.size(), 1u);
  // The browser's address is the one kept: the token's e-mail is not stored when the service asks
  // for the browser.
  EXPECT_EQ(emails_->Email("work"), "browser@example.test");
  // The account stays all the same, because it is stored before the token Login is sent.
  EXPECT_TRUE(store_->SignInOf("work").account);

  // A failed token Login ends the attempt: as the Microsoft sign-in's failure,
  // or with the service's own word where it says more.
  daemonpb::LoginResponse needs;
  needs.set_needsssologin(true);
  needs.set_verificationuri("https://login.example.test/device");
  struct Case {
    grpc::StatusCode code;
    std::string word;
  };
  for (const Case& c : std::vector<Case>{{grpc::StatusCode::INTERNAL, "microsoft"},
                                         {grpc::StatusCode::UNAVAILABLE, "serviceUnavailable"}}) {
    opened_.clear();
    // The two scripted replies are used in order: the plain Login is told that a sign-in is
    // needed, and the token Login then fails with the code under test.
    service_.Once("Login", Reply::With(needs));
    service_.Once("Login", Reply::Error(c.code, "token refused"));
    EXPECT_EQ(actions->Connect(), c.word);
    EXPECT_TRUE(opened_.empty());
  }
}

TEST_F(MicrosoftTest, ForgetsTheAccountOnSignOutAndEverythingOnRemoval) {
  auto actions = Make(fake_);
  EXPECT_EQ(actions->SignOut(), "");
  EXPECT_TRUE(fake_->forgotten.empty());  // nothing remembered: nothing asked

  const signin::Account account{"id", "ann", "tenant-1", "client-1"};
  ASSERT_TRUE(store_->SetSignInMethod("work", "browser"));
  ASSERT_TRUE(store_->SetEntra("work", kSettings));
  ASSERT_TRUE(store_->SetAccount("work", account));
  EXPECT_EQ(actions->SignOut(), "");
  // Signing out clears the account and nothing else; the method and the organisation's settings
  // remain.
  EXPECT_EQ(store_->SignInOf("work"), (ProfileSignIn{"browser", kSettings, std::nullopt}));
  ASSERT_EQ(fake_->forgotten.size(), 1u);
  // The connector is empty because these settings are rebuilt from the account, which does not
  // hold one.
  EXPECT_EQ(fake_->forgotten[0].first, (signin::Settings{"tenant-1", "client-1", ""}));
  EXPECT_EQ(fake_->forgotten[0].second, account);

  ASSERT_TRUE(store_->SetAccount("work", account));
  service_.SetProfiles({{.name = "Work", .id = "work"}, {.name = "Home", .id = "home"}}, "home");
  EXPECT_EQ(actions->RemoveProfile("work"), "");
  // Removing the profile clears the whole record, so the method and the settings are gone as well.
  EXPECT_EQ(store_->SignInOf("work"), ProfileSignIn{});
  // One from the sign-out above and one from the removal: the token source is told in both cases.
  EXPECT_EQ(fake_->forgotten.size(), 2u);
}

TEST_F(MicrosoftTest, AnotherServerForgetsTheOldOrganisationsSignIn) {
  auto actions = Make(fake_);
  ASSERT_TRUE(store_->SetSignInMethod("work", "browser"));
  ASSERT_TRUE(store_->SetEntra("work", kSettings));
  ASSERT_TRUE(store_->SetAccount("work", signin::Account{"id", "ann", "tenant-1", "client-1"}));
  EXPECT_EQ(actions->SetServer("other.example.test"), "");
  // The method outlasts the change of server, while the settings and the account belong to the old
  // organisation and go.
  EXPECT_EQ(store_->SignInOf("work"), (ProfileSignIn{"browser", std::nullopt, std::nullopt}));
  EXPECT_EQ(fake_->forgotten.size(), 1u);

  // The new server cannot be asked: nothing of the old one is offered to it.
  ASSERT_TRUE(store_->SetSignInMethod("work", ""));
  // The method is empty again at this point; with "browser" the document would be skipped and the
  // check below would prove nothing.
  fake_->requests.clear();
  service_.SetProfiles({{.name = "Work", .id = "work", .management_url = "https://127.0.0.1:1"}},
                       "work");
  // An unanswered request falls back on the remembered settings. Those were cleared with the
  // server change, so there is no offer and the attempt goes through the browser.
  EXPECT_EQ(actions->Connect(), "");
  EXPECT_TRUE(fake_->requests.empty());
  EXPECT_EQ(opened_.size(), 1u);
}

}  // namespace
}  // namespace tb::daemon
