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
    ASSERT_TRUE(service.Start());
    service.SetStatusPush(false);
    service.SetProfiles(
        {{.name = "default", .id = "default"}, {.name = "Work", .id = "work", .signed_in = true}},
        "default");
    actions = daemon::NewActions(conn, nullptr,
                                 {.username = "ann",
                                  .openURL = [](const std::string&) -> Result<void> { return {}; },
                                  .emails = emails,
                                  .signIns = store,
                                  .demo = store});
  }

  // The store as start-up opens it, again from the file.
  std::shared_ptr<Store> Reopen() { return Open({.path = PathIn(home.ProgramFolder())}); }

  testing::TempHome home;
  testing::TempDir dir;
  devservice::Service service{{.socket_path = dir / "s.sock"}};
  std::shared_ptr<daemon::Conn> conn = std::make_shared<daemon::Conn>(service.Address(), "test");
  std::shared_ptr<daemon::StateFileEmails> emails =
      std::make_shared<daemon::StateFileEmails>(home.ProgramFolder());
  std::shared_ptr<Counting> events = std::make_shared<Counting>();
  std::shared_ptr<Store> store = Open({.path = PathIn(home.ProgramFolder()), .emitter = events});
  std::unique_ptr<daemon::Actions> actions;
};

TEST_F(BooksTest, BrowserSignInKeepsTheEmailHint) {
  ASSERT_TRUE(store->SetSignInMethod("default", "browser"));
  std::jthread browser([this] {
    ASSERT_TRUE(service.WaitCall("WaitSSOLogin", 1));
    service.CompleteSignIn("ann@example.test");
  });
  EXPECT_EQ(actions->ConnectWithBrowser(), "");
  browser.join();
  EXPECT_EQ(emails->Email("default"), "ann@example.test");

  // The next attempt offers the kept e-mail as the hint, and the sign-in
  // memory is untouched by either attempt.
  service.SetProfiles({{.name = "default", .id = "default"}}, "default");
  std::jthread again([this] {
    ASSERT_TRUE(service.WaitCall("WaitSSOLogin", 2));
    service.CompleteSignIn("ann@example.test");
  });
  EXPECT_EQ(actions->Connect(), "");
  again.join();
  auto logins = service.Calls("Login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].Request<daemonpb::LoginRequest>().hint(), "ann@example.test");
  EXPECT_EQ(Reopen()->SignInOf("default"), ProfileSignIn{.Method = "browser"});
}

TEST_F(BooksTest, DemoRoleIsRememberedAcrossSignOut) {
  daemon::DemoRole role{.ID = "operator", .Title = "Operator", .Symbol = "gauge"};
  ASSERT_TRUE(store->SetDemoRole("default", role));
  ASSERT_TRUE(store->SetDemoStart("default", std::chrono::system_clock::now(), 60));
  int before = events->count;

  // Signing out ends the demo session but keeps the chosen role, in the file.
  EXPECT_EQ(actions->SignOut(), "");
  EXPECT_EQ(store->DemoOf("default"), ProfileDemo{.Role = role});
  EXPECT_EQ(Reopen()->DemoOf("default"), ProfileDemo{.Role = role});
  EXPECT_EQ(events->count, before + 1);

  // Signing out again, with no session kept, changes nothing.
  EXPECT_EQ(actions->SignOut(), "");
  EXPECT_EQ(events->count, before + 1);
}

TEST_F(BooksTest, RemovedProfileIsForgotten) {
  ASSERT_TRUE(emails->SetEmail("work", "ann@example.test"));
  ASSERT_TRUE(store->SetSignInMethod("work", "browser"));
  ASSERT_TRUE(store->SetDemoRole("work", {.ID = "viewer", .Title = "Viewer"}));
  ASSERT_TRUE(store->SetSignInMethod("default", "browser"));

  EXPECT_EQ(actions->RemoveProfile("work"), "");
  auto kept = Reopen()->Get();
  EXPECT_EQ(kept.SignIn.count("work"), 0u);
  EXPECT_EQ(kept.Demo.count("work"), 0u);
  EXPECT_EQ(kept.SignIn.at("default").Method, "browser");
  EXPECT_EQ(emails->Email("work"), "");

  // A removal the service refuses forgets nothing.
  EXPECT_EQ(actions->RemoveProfile("default"), "defaultProfile");
  EXPECT_EQ(Reopen()->SignInOf("default").Method, "browser");
}

}  // namespace
}  // namespace tb::prefs
