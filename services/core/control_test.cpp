// The connection, demo, profile and update services driven through the real
// registry, JSON in and JSON out, against the development service.
#include "services/core/control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/testing/testing.h"
#include "internal/prefs/prefs.h"
#include "services/core/table_test.h"
#include "settings/settings.h"
#include "tools/devservice/devservice.h"
#include "version/version.h"

namespace tb::services {
namespace {

using json = nlohmann::json;

class NoEvents : public events::Emitter {
 public:
  bool Emit(std::string_view, std::optional<json>) override { return true; }
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Start());
    service.SetStatusPush(false);
    auto events = std::make_shared<NoEvents>();
    daemon::ActionsConfig config{
        .username = "ann",
        .openURL = [](const std::string&) -> Result<void> { return {}; },
        .emails = std::make_shared<daemon::StateFileEmails>(home.ProgramFolder()),
        .signIns = store,
        .demo = store,
        .demoDocument = [](const ContextPtr&) -> Result<demo::Document> {
          return Fail("no demo organisation here");
        },
        .attemptLimit = std::chrono::seconds(5),
        .callLimit = std::chrono::seconds(5),
    };
    actions = daemon::NewActions(conn, events, std::move(config));
    feed = std::make_shared<daemon::Feed>(conn, events);
    updates = std::make_shared<daemon::Updates>(conn, events);
    inbox = std::make_shared<links::Inbox>(nullptr);
    Register(services,
             std::make_shared<Connection>(
                 Connection::Config{feed, actions,
                                    [this](const std::string& text) {
                                      copied.push_back(text);
                                      return clipboardWorks;
                                    },
                                    [this](const std::string& id) { forgotten.push_back(id); }}),
             std::make_shared<Demo>(actions),
             std::make_shared<Profiles>(Profiles::Config{
                 actions, inbox, [this](const std::string& id) { forgotten.push_back(id); }}),
             std::make_shared<Updates>(updates, browser));
  }

  json Call(const std::string& s, const std::string& m, const json& args = json::array()) {
    return CallJson(services, s, m, args);
  }
  void Check(const std::vector<Case>& cases) { CheckCases(services, cases); }

  testing::TempHome home;
  testing::TempDir dir;
  devservice::Service service{{.socket_path = dir / "s.sock"}};
  std::shared_ptr<daemon::Conn> conn = std::make_shared<daemon::Conn>(service.Address(), "test");
  std::shared_ptr<prefs::Store> store = prefs::Open({});
  std::shared_ptr<daemon::Actions> actions;
  std::shared_ptr<daemon::Feed> feed;
  std::shared_ptr<daemon::Updates> updates;
  std::shared_ptr<links::Inbox> inbox;
  std::shared_ptr<Pages> browser = std::make_shared<Pages>();
  shell::Services services;
  std::vector<std::string> copied;
  std::vector<std::string> forgotten;
  bool clipboardWorks = true;
};

TEST_F(ControlTest, AnswersRecordsAndWords) {
  Check({
      {"Connection", "Activity", json::array(), ""},
      {"Profiles", "Locks", json::array(), {{"profiles", false}, {"server", false}}},
      {"Updates",
       "Current",
       json::array(),
       {{"version", ""}, {"enforced", false}, {"installing", false}}},
      {"Updates", "Channel", json::array(), {{"supported", true}, {"releaseCandidates", false}}},
      {"Updates", "SetReleaseCandidates", {true}, ""},
      {"Updates", "Channel", json::array(), {{"supported", true}, {"releaseCandidates", true}}},
      {"Profiles", "Remove", {"default"}, "defaultProfile"},
      {"Profiles", "SignInOptions", {"default"}, {{"method", ""}, {"microsoft", false}}},
      {"Profiles", "SetSignInMethod", {"default", "browser"}, ""},
      {"Profiles", "SignInOptions", {"default"}, {{"method", "browser"}, {"microsoft", false}}},
      {"Profiles", "SetSignInMethod", {"default", "microsoft"}, "failed"},
      {"Profiles", "SetSignInMethod", {"", "browser"}, "failed"},
      {"Profiles", "SignInOptions", {"default"}, {{"method", "browser"}, {"microsoft", false}}},
      {"Demo",
       "Roles",
       json::array(),
       {{"tenant", ""}, {"roles", json::array()}, {"minutes", 0}, {"problem", "demoRoles"}}},
      {"Updates", "OpenDownloadPage", json::array(), ""},
  });
  EXPECT_EQ(browser->opened, std::vector<std::string>{version::DownloadUrl()});
  EXPECT_TRUE(forgotten.empty());
  auto status = Call("Connection", "Status");
  EXPECT_EQ(status["state"], "disconnected") << status.dump();
  for (const char* key : {"serviceVersion", "server", "serverReachable", "address"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }
}

TEST_F(ControlTest, MalformedArgumentsAreNamedAndReachNoMethod) {
  auto failed = [](std::string text) { return json{{"failed", std::move(text)}}; };
  const std::size_t before = service.Calls().size();
  Check({
      {"Profiles", "Switch", {42}, failed("call Profiles.Switch: argument 1 is not a text")},
      {"Profiles", "Add", {"only a name"}, failed("call Profiles.Add: argument 2 is missing")},
      {"Profiles", "SetSignInMethod", json::array(),
       failed("call Profiles.SetSignInMethod: argument 1 is missing")},
      {"Profiles",
       "AcceptLink",
       {"not a record"},
       failed("call Profiles.AcceptLink: argument 1 is not the expected record")},
      {"Profiles", "AcceptLink",
       json::array({json{{"name", "Work"}, {"server", "https://vpn.example.test"}}}),
       failed("call Profiles.AcceptLink: argument 1 is not the expected record")},
      {"Profiles", "AcceptLink", json::array(),
       failed("call Profiles.AcceptLink: argument 1 is missing")},
      {"Profiles",
       "SignInOptions",
       {nullptr},
       failed("call Profiles.SignInOptions: argument 1 is not a text")},
      {"Demo", "ChooseRole", json::array(), failed("call Demo.ChooseRole: argument 1 is missing")},
      {"Updates",
       "SetReleaseCandidates",
       {"yes"},
       failed("call Updates.SetReleaseCandidates: argument 1 is not true or false")},
      {"Connection", "Connect", {1}, failed("call Connection.Connect: takes 0 arguments, not 1")},
      {"Connection", "Status", {1}, failed("call Connection.Status: takes 0 arguments, not 1")},
  });
  // No method ran: nothing reached the service, nothing was forgotten.
  EXPECT_EQ(service.Calls().size(), before);
  EXPECT_TRUE(forgotten.empty());
}

TEST_F(ControlTest, QuitIsNotThePages) {
  EXPECT_EQ(Call("Updates", "Quit"), (json{{"failed", "no method Updates.Quit"}}));
}

TEST_F(ControlTest, ServiceGoneGivesItsWords) {
  service.Stop();
  Check({
      {"Connection",
       "Status",
       json::array(),
       {{"state", "serviceUnavailable"},
        {"serviceVersion", ""},
        {"server", ""},
        {"serverReachable", false},
        {"address", ""}}},
      {"Updates", "Channel", json::array(), {{"supported", false}, {"releaseCandidates", false}}},
      {"Profiles", "Locks", json::array(), {{"profiles", false}, {"server", false}}},
      {"Profiles",
       "List",
       json::array(),
       {{"profiles", nullptr}, {"problem", "serviceUnavailable"}}},
      {"Connection", "SignOut", json::array(), "serviceUnavailable"},
      {"Demo",
       "State",
       json::array(),
       {{"profileId", ""},
        {"active", false},
        {"role", nullptr},
        {"endsAt", nullptr},
        {"minutes", 0},
        {"ended", false}}},
  });
  EXPECT_TRUE(forgotten.empty());
}

TEST_F(ControlTest, SignOutAndRemoveForgetTheProfilesSpaces) {
  service.SetProfiles({{.name = "default", .id = "default"},
                       {.name = "work", .id = "work", .management_url = "https://w.example.test"}},
                      "default");
  Check({
      {"Profiles", "Remove", {"work"}, ""},
      {"Connection", "SignOut", json::array(), ""},
  });
  EXPECT_EQ(forgotten, (std::vector<std::string>{"work", "default"}));
}

TEST_F(ControlTest, RemovingTheActiveProfileForgetsNothing) {
  service.SetProfiles({{.name = "default", .id = "default"}, {.name = "work", .id = "work"}},
                      "work");
  Check({{"Profiles", "Remove", {"work"}, "activeProfile"}});
  EXPECT_TRUE(forgotten.empty());
}

TEST_F(ControlTest, AcceptLink) {
  service.SetProfiles({{.name = "default", .id = "default"},
                       {.name = "Work", .id = "work", .management_url = "https://w.example.test"}},
                      "default");
  Check({
      {"Profiles",
       "AcceptLink",
       {{{"name", "Work"}, {"server", "http://w.example.test"}, {"host", "w.example.test"}}},
       "invalidServer"},
      {"Profiles",
       "AcceptLink",
       {{{"name", "Demo"},
         {"server", "https://" + std::string(settings::kDemoHost)},
         {"host", ""}}},
       "demoServer"},
      // A profile with that name and server: a switch, no new profile.
      {"Profiles",
       "AcceptLink",
       {{{"name", "Work"}, {"server", "https://w.example.test"}, {"host", "x"}}},
       ""},
  });
  EXPECT_EQ(service.ActiveProfileID(), "work");
  auto named = [&](const std::string& name) {
    std::vector<devservice::Profile> out;
    for (const auto& p : service.Profiles()) {
      if (p.name == name) out.push_back(p);
    }
    return out;
  };
  EXPECT_EQ(named("Work").size(), 1u);
  Check({{"Profiles",
          "AcceptLink",
          {{{"name", ""}, {"server", "https://new.example.test"}, {"host", ""}}},
          ""}});
  auto added = named("new.example.test");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(service.ActiveProfileID(), added[0].id);
}

TEST_F(ControlTest, TakeLinkHandsTheLinkOutOnce) {
  inbox->Receive("tarnbrook://add-profile?url=https://w.example.test&name=Work");
  auto first = Call("Profiles", "TakeLink");
  EXPECT_EQ(first["link"]["server"], "https://w.example.test") << first.dump();
  EXPECT_EQ(Call("Profiles", "TakeLink"),
            (json{{"link", nullptr}, {"space", nullptr}, {"widget", nullptr}, {"refusal", ""}}));
}

TEST_F(ControlTest, CopySignInLink) {
  service.SetVerificationURI("https://signin.example.test/device?code=WXYZ");
  auto answer = Call("Connection", "CopySignInLink");
  EXPECT_EQ(answer, (json{{"copied", true}, {"problem", ""}}));
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_NE(copied[0].find("signin.example.test"), std::string::npos);
  EXPECT_EQ(Call("Connection", "Cancel"), "");
}

TEST_F(ControlTest, RefusedCopyBringsTheConnectionDown) {
  service.SetVerificationURI("https://signin.example.test/device?code=WXYZ");
  clipboardWorks = false;
  EXPECT_EQ(Call("Connection", "CopySignInLink"), (json{{"copied", false}, {"problem", "failed"}}));
  EXPECT_TRUE(service.WaitFinished("Down", 1));
  // The cancelled attempt clears its activity on its own task as it ends,
  // which may come after the Down that the cancel sends.
  json activity = Call("Connection", "Activity");
  for (int i = 0; i < 1000 && activity != ""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    activity = Call("Connection", "Activity");
  }
  EXPECT_EQ(activity, "");
}

TEST_F(ControlTest, BrowserRefusalIsAWord) {
  browser->refuse = true;
  Check({{"Updates", "OpenDownloadPage", json::array(), "browser"}});
}

}  // namespace
}  // namespace tb::services
