// The store as the connection actions see it: their sign-in and demo books,
// beside the e-mail book, against the development service.
#include <gtest/gtest.h>

#include <thread>

#include "base/files/files.h"
#include "base/testing/testing.h"
#include "internal/daemon/actions.h"
#include "internal/prefs/prefs.h"
#include "tools/devservice/devservice.h"

namespace tb::prefs {
namespace {

using daemon::ProfileDemo;
using daemon::ProfileSignIn;

class Counting : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<nlohmann::json>) override {
    if (name == kEvent) ++count;
    return true;
  }
  std::atomic<int> count = 0;
};

class BooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.SetStatusPush(false);
    service_.SetProfiles(
        {{.name = "default", .id = "default"}, {.name = "Work", .id = "work", .signed_in = true}},
        "default");
    actions_ =
        daemon::NewActions(conn_, nullptr,
                           {.username = "ann",
                            .open_url = [](const std::string&) -> Result<void> { return {}; },
                            .emails = emails_,
                            .sign_ins = store_,
                            .demo = store_});
  }

  // The store as start-up opens it, again from the file.
  std::shared_ptr<Store> Reopen() { return Open({.path = PathIn(home_.ProgramFolder())}); }

  testing::TempHome home_;
  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  std::shared_ptr<daemon::Conn> conn_ = std::make_shared<daemon::Conn>(service_.Address(), "test");
  std::shared_ptr<daemon::StateFileEmails> emails_ =
      std::make_shared<daemon::StateFileEmails>(home_.ProgramFolder());
  std::shared_ptr<Counting> events_ = std::make_shared<Counting>();
  std::shared_ptr<Store> store_ = Open({.path = PathIn(home_.ProgramFolder()), .emitter = events_});
  std::unique_ptr<daemon::Actions> actions_;
};

TEST_F(BooksTest, BrowserSignInKeepsTheEmailHint) {
  ASSERT_TRUE(store_->SetSignInMethod("default", "browser"));
  std::jthread browser([this] {
    ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));
    service_.CompleteSignIn("ann@example.test");
  });
  EXPECT_EQ(actions_->ConnectWithBrowser(), "");
  browser.join();
  EXPECT_EQ(emails_->Email("default"), "ann@example.test");

  // The next attempt offers the kept e-mail as the hint, and the sign-in
  // memory is untouched by either attempt.
  service_.SetProfiles({{.name = "default", .id = "default"}}, "default");
  std::jthread again([this] {
    ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 2));
    service_.CompleteSignIn("ann@example.test");
  });
  EXPECT_EQ(actions_->Connect(), "");
  again.join();
  auto logins = service_.Calls("Login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].Request<daemonpb::LoginRequest>().hint(), "ann@example.test");
  EXPECT_EQ(Reopen()->SignInOf("default"), ProfileSignIn{.method = "browser"});
}

TEST_F(BooksTest, DemoRoleIsRememberedAcrossSignOut) {
  daemon::DemoRole role{.id = "operator", .title = "Operator", .symbol = "gauge"};
  ASSERT_TRUE(store_->SetDemoRole("default", role));
  ASSERT_TRUE(store_->SetDemoStart("default", std::chrono::system_clock::now(), 60));
  int before = events_->count;

  // Signing out ends the demo session but keeps the chosen role, in the file.
  EXPECT_EQ(actions_->SignOut(), "");
  EXPECT_EQ(store_->DemoOf("default"), ProfileDemo{.role = role});
  EXPECT_EQ(Reopen()->DemoOf("default"), ProfileDemo{.role = role});
  EXPECT_EQ(events_->count, before + 1);

  // Signing out again, with no session kept, changes nothing.
  EXPECT_EQ(actions_->SignOut(), "");
  EXPECT_EQ(events_->count, before + 1);
}

TEST_F(BooksTest, RemovedProfileIsForgotten) {
  ASSERT_TRUE(emails_->SetEmail("work", "ann@example.test"));
  ASSERT_TRUE(store_->SetSignInMethod("work", "browser"));
  ASSERT_TRUE(store_->SetDemoRole("work", {.id = "viewer", .title = "Viewer"}));
  ASSERT_TRUE(store_->SetSignInMethod("default", "browser"));

  EXPECT_EQ(actions_->RemoveProfile("work"), "");
  auto kept = Reopen()->Get();
  EXPECT_EQ(kept.sign_in.count("work"), 0u);
  EXPECT_EQ(kept.demo.count("work"), 0u);
  EXPECT_EQ(kept.sign_in.at("default").method, "browser");
  EXPECT_EQ(emails_->Email("work"), "");

  // A removal the service refuses forgets nothing.
  EXPECT_EQ(actions_->RemoveProfile("default"), "defaultProfile");
  EXPECT_EQ(Reopen()->SignInOf("default").method, "browser");
}

}  // namespace
}  // namespace tb::prefs
