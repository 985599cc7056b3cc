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

using Json = nlohmann::json;

// Takes the place of the window's event channel: what the actions, the feed and the updates emit
// is dropped. The tests therefore learn about state only by calling methods, as the page would.
class NoEvents : public events::Emitter {
 public:
  bool Emit(std::string_view, std::optional<Json>) override { return true; }
};

// Each test gets its own development service on a socket in a temporary folder. A single daemon
// connection to it is shared by the actions, the feed and the updates, and the four services over
// these are registered in services_. Tests prepare the development service directly, call through
// the registry, then look at copied_, forgotten_ and browser_ for the side effects.
class ControlTest : public ::testing::Test {
 protected:
  // The member initialisers have already built the connection from the service's address; the
  // service itself starts only here. A failed start is a fatal failure in SetUp, so the test body
  // does not run against a service that is not there.
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.SetStatusPush(false);
    auto events = std::make_shared<NoEvents>();
    // One preference store serves both the sign-in methods and the demo, and opening an address
    // succeeds without showing a browser. The two limits are five seconds each.
    daemon::ActionsConfig config{
        .username = "ann",
        .open_url = [](const std::string&) -> Result<void> { return {}; },
        .emails = std::make_shared<daemon::StateFileEmails>(home_.ProgramFolder()),
        .sign_ins = store_,
        .demo = store_,
        .demo_document = [](const ContextPtr&) -> Result<demo::Document> {
          // With no document to read, Demo.Roles has to answer its empty record with the problem
          // word "demoRoles", which AnswersRecordsAndWords checks.
          return Fail("no demo organisation here");
        },
        .attempt_limit = std::chrono::seconds(5),
        .call_limit = std::chrono::seconds(5),
    };
    // The config is moved from and must not be used after this line. Actions, feed and updates
    // share conn_, so stopping the service in a test is felt by all three.
    actions_ = daemon::NewActions(conn_, events, std::move(config));
    feed_ = std::make_shared<daemon::Feed>(conn_, events);
    updates_ = std::make_shared<daemon::Updates>(conn_, events);
    inbox_ = std::make_shared<links::Inbox>(nullptr);
    // The sign-out and the remove callbacks both append to forgotten_, so one list shows which
    // profiles were forgotten and in what order, whichever service did it.
    Register(services_,
             std::make_shared<Connection>(
                 Connection::Config{feed_, actions_,
                                    [this](const std::string& text) {
                                      // The text is recorded before the flag is read, so a refused
                                      // copy still shows up in copied_. The flag is read at each
                                      // call, which lets a test change it after SetUp.
                                      copied_.push_back(text);
                                      return clipboard_works_;
                                    },
                                    [this](const std::string& id) { forgotten_.push_back(id); }}),
             std::make_shared<Demo>(actions_),
             std::make_shared<Profiles>(Profiles::Config{
                 actions_, inbox_, [this](const std::string& id) { forgotten_.push_back(id); }}),
             std::make_shared<Updates>(updates_, browser_));
  }

  // The arguments travel as one JSON array, one element per parameter; the default empty array is
  // a call without arguments.
  Json Call(const std::string& s, const std::string& m, const Json& args = Json::array()) {
    return CallJson(services_, s, m, args);
  }
  // The tables count on their rows running in the order written, since later rows read what
  // earlier ones set.
  void Check(const std::vector<Case>& cases) { CheckCases(services_, cases); }

  // Declared first and so destroyed last: the folder outlives the members that were given paths in
  // it.
  testing::TempHome home_;
  testing::TempDir dir_;
  // The socket path is built from dir_, so dir_ must stay declared above this member.
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  // Takes its address from service_ during construction, so it has to stay declared below it.
  std::shared_ptr<daemon::Conn> conn_ = std::make_shared<daemon::Conn>(service_.Address(), "test");
  std::shared_ptr<prefs::Store> store_ = prefs::Open({});
  std::shared_ptr<daemon::Actions> actions_;
  std::shared_ptr<daemon::Feed> feed_;
  std::shared_ptr<daemon::Updates> updates_;
  std::shared_ptr<links::Inbox> inbox_;
  std::shared_ptr<Pages> browser_ = std::make_shared<Pages>();
  shell::Services services_;
  std::vector<std::string> copied_;
  std::vector<std::string> forgotten_;
  bool clipboard_works_ = true;
};

// Order matters here. Channel is read before and after SetReleaseCandidates to show the switch
// from false to true. The sign-in method goes from "" to "browser", and the last SignInOptions row
// shows that the two refused calls, one with a method that is refused and one with an empty
// profile id, left "browser" in place.
TEST_F(ControlTest, AnswersRecordsAndWords) {
  Check({
      {"Connection", "Activity", Json::array(), ""},
      {"Profiles", "Locks", Json::array(), {{"profiles", false}, {"server", false}}},
      {"Updates",
       "Current",
       Json::array(),
       {{"version", ""}, {"enforced", false}, {"installing", false}}},
      {"Updates", "Channel", Json::array(), {{"supported", true}, {"releaseCandidates", false}}},
      {"Updates", "SetReleaseCandidates", {true}, ""},
      {"Updates", "Channel", Json::array(), {{"supported", true}, {"releaseCandidates", true}}},
      {"Profiles", "Remove", {"default"}, "defaultProfile"},
      {"Profiles", "SignInOptions", {"default"}, {{"method", ""}, {"microsoft", false}}},
      {"Profiles", "SetSignInMethod", {"default", "browser"}, ""},
      {"Profiles", "SignInOptions", {"default"}, {{"method", "browser"}, {"microsoft", false}}},
      {"Profiles", "SetSignInMethod", {"default", "microsoft"}, "failed"},
      {"Profiles", "SetSignInMethod", {"", "browser"}, "failed"},
      {"Profiles", "SignInOptions", {"default"}, {{"method", "browser"}, {"microsoft", false}}},
      {"Demo",
       "Roles",
       Json::array(),
       {{"tenant", ""}, {"roles", Json::array()}, {"minutes", 0}, {"problem", "demoRoles"}}},
      {"Updates", "OpenDownloadPage", Json::array(), ""},
  });
  // Only the last row opens a page, so the list holds exactly one address.
  EXPECT_EQ(browser_->opened, std::vector<std::string>{version::DownloadUrl()});
  // Remove was refused with "defaultProfile", and a refused removal must not run the callback that
  // forgets the profile's spaces.
  EXPECT_TRUE(forgotten_.empty());
  auto status = Call("Connection", "Status");
  EXPECT_EQ(status["state"], "disconnected") << status.dump();
  // Only the presence of these keys is checked; their values come from the development service and
  // are not pinned here.
  for (const char* key : {"serviceVersion", "server", "serverReachable", "address"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }
}

// Arguments are checked before a method runs, and the message gives the position counted from 1:
// Add with just a name fails on argument 2. The record without "host" is refused as a whole, so a
// link needs all three of its fields. Surplus arguments are refused too, as the two Connection
// rows show.
TEST_F(ControlTest, MalformedArgumentsAreNamedAndReachNoMethod) {
  auto failed = [](std::string text) { return Json{{"failed", std::move(text)}}; };
  // Compared with the count afterwards instead of with zero, so calls made before this point do
  // not matter.
  const std::size_t before = service_.Calls().size();
  Check({
      {"Profiles", "Switch", {42}, failed("call Profiles.Switch: argument 1 is not a text")},
      {"Profiles", "Add", {"only a name"}, failed("call Profiles.Add: argument 2 is missing")},
      {"Profiles", "SetSignInMethod", Json::array(),
       failed("call Profiles.SetSignInMethod: argument 1 is missing")},
      {"Profiles",
       "AcceptLink",
       {"not a record"},
       failed("call Profiles.AcceptLink: argument 1 is not the expected record")},
      {"Profiles", "AcceptLink",
       Json::array({Json{{"name", "Work"}, {"server", "https://vpn.example.test"}}}),
       failed("call Profiles.AcceptLink: argument 1 is not the expected record")},
      {"Profiles", "AcceptLink", Json::array(),
       failed("call Profiles.AcceptLink: argument 1 is missing")},
      {"Profiles",
       "SignInOptions",
       {nullptr},
       failed("call Profiles.SignInOptions: argument 1 is not a text")},
      {"Demo", "ChooseRole", Json::array(), failed("call Demo.ChooseRole: argument 1 is missing")},
      {"Updates",
       "SetReleaseCandidates",
       {"yes"},
       failed("call Updates.SetReleaseCandidates: argument 1 is not true or false")},
      {"Connection", "Connect", {1}, failed("call Connection.Connect: takes 0 arguments, not 1")},
      {"Connection", "Status", {1}, failed("call Connection.Status: takes 0 arguments, not 1")},
  });
  // No method ran: nothing reached the service, nothing was forgotten.
  EXPECT_EQ(service_.Calls().size(), before);
  EXPECT_TRUE(forgotten_.empty());
}

// Fails as soon as a method of this name is bound for the page; the registry itself answers for
// names it does not know.
TEST_F(ControlTest, QuitIsNotThePages) {
  EXPECT_EQ(Call("Updates", "Quit"), (Json{{"failed", "no method Updates.Quit"}}));
}

// The services are bound while the service runs and called after it stops. Reads fall back to
// empty records, and the profile list is null, not an empty list, so the page can tell "could not
// be read" from "there are none".
TEST_F(ControlTest, ServiceGoneGivesItsWords) {
  service_.Stop();
  Check({
      {"Connection",
       "Status",
       Json::array(),
       {{"state", "serviceUnavailable"},
        {"serviceVersion", ""},
        {"server", ""},
        {"serverReachable", false},
        {"address", ""}}},
      {"Updates", "Channel", Json::array(), {{"supported", false}, {"releaseCandidates", false}}},
      {"Profiles", "Locks", Json::array(), {{"profiles", false}, {"server", false}}},
      {"Profiles",
       "List",
       Json::array(),
       {{"profiles", nullptr}, {"problem", "serviceUnavailable"}}},
      {"Connection", "SignOut", Json::array(), "serviceUnavailable"},
      {"Demo",
       "State",
       Json::array(),
       {{"profileId", ""},
        {"active", false},
        {"role", nullptr},
        {"endsAt", nullptr},
        {"minutes", 0},
        {"ended", false}}},
  });
  // The sign-out above did not succeed, so the spaces of the profile must be kept.
  EXPECT_TRUE(forgotten_.empty());
}

// Removing "work" is allowed because "default" is the active profile. The sign-out names no
// profile and applies to the active one, so the ids arrive as "work", then "default".
TEST_F(ControlTest, SignOutAndRemoveForgetTheProfilesSpaces) {
  service_.SetProfiles({{.name = "default", .id = "default"},
                        {.name = "work", .id = "work", .management_url = "https://w.example.test"}},
                       "default");
  Check({
      {"Profiles", "Remove", {"work"}, ""},
      {"Connection", "SignOut", Json::array(), ""},
  });
  EXPECT_EQ(forgotten_, (std::vector<std::string>{"work", "default"}));
}

// The same removal as in the test above, but with "work" active: it is refused by a word and the
// callback stays silent.
TEST_F(ControlTest, RemovingTheActiveProfileForgetsNothing) {
  service_.SetProfiles({{.name = "default", .id = "default"}, {.name = "work", .id = "work"}},
                       "work");
  Check({{"Profiles", "Remove", {"work"}, "activeProfile"}});
  EXPECT_TRUE(forgotten_.empty());
}

// The refusals come first and leave the profiles alone: a plain http address gives
// "invalidServer", the demo host gives "demoServer". After them come the two accepted cases, a
// switch to a matching profile and the adding of a new one.
TEST_F(ControlTest, AcceptLink) {
  service_.SetProfiles({{.name = "default", .id = "default"},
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
  // The link's host "x" matches nothing, yet the switch happened: the match rests on name and
  // server.
  EXPECT_EQ(service_.ActiveProfileID(), "work");
  // Collects every profile with the name, not just the first, so a duplicate would be counted.
  auto named = [&](const std::string& name) {
    std::vector<devservice::Profile> out;
    for (const auto& p : service_.Profiles()) {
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
  // Accepting a link for a new profile also makes it the active one.
  EXPECT_EQ(service_.ActiveProfileID(), added[0].id);
}

// The first call empties the inbox. The second must answer the full record with null parts and an
// empty refusal, not a failure, so the page can ask at any time.
TEST_F(ControlTest, TakeLinkHandsTheLinkOutOnce) {
  inbox_->Receive("tarnbrook://add-profile?url=https://w.example.test&name=Work");
  auto first = Call("Profiles", "TakeLink");
  EXPECT_EQ(first["link"]["server"], "https://w.example.test") << first.dump();
  EXPECT_EQ(Call("Profiles", "TakeLink"),
            (Json{{"link", nullptr}, {"space", nullptr}, {"widget", nullptr}, {"refusal", ""}}));
}

TEST_F(ControlTest, CopySignInLink) {
  service_.SetVerificationURI("https://signin.example.test/device?code=WXYZ");
  auto answer = Call("Connection", "CopySignInLink");
  EXPECT_EQ(answer, (Json{{"copied", true}, {"problem", ""}}));
  ASSERT_EQ(copied_.size(), 1u);
  // Looks for the host only, leaving the exact form of the copied text open.
  EXPECT_NE(copied_[0].find("signin.example.test"), std::string::npos);
  EXPECT_EQ(Call("Connection", "Cancel"), "");
}

// When the clipboard refuses the address, the user has no way to finish the sign-in from it. The
// answer is "failed" and the attempt is cancelled, which reaches the service as a Down.
TEST_F(ControlTest, RefusedCopyBringsTheConnectionDown) {
  service_.SetVerificationURI("https://signin.example.test/device?code=WXYZ");
  clipboard_works_ = false;
  EXPECT_EQ(Call("Connection", "CopySignInLink"), (Json{{"copied", false}, {"problem", "failed"}}));
  // The answer may come back before the Down has been handled, so the test waits for one finished
  // Down instead of looking once.
  EXPECT_TRUE(service_.WaitFinished("Down", 1));
  // The cancelled attempt clears its activity on its own task as it ends,
  // which may come after the Down that the cancel sends.
  Json activity = Call("Connection", "Activity");
  // Polls up to 1000 times with 5 ms between, about five seconds, and stops as soon as the
  // activity is empty. If it never clears, the check below fails and shows the activity that
  // stayed.
  for (int i = 0; i < 1000 && activity != ""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    activity = Call("Connection", "Activity");
  }
  EXPECT_EQ(activity, "");
}

TEST_F(ControlTest, BrowserRefusalIsAWord) {
  browser_->refuse = true;
  Check({{"Updates", "OpenDownloadPage", Json::array(), "browser"}});
}

}  // namespace
}  // namespace tb::services
