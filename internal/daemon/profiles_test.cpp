/*
 * Runs the profile operations of Actions against a development service listening on a socket in a
 * temporary folder. Each test calls an action, then checks the word it returns, the requests the
 * service recorded, and what the fakes noted about events and forgotten profiles. A reply queued
 * with Once replaces the service's own answer for one call of that method, which is how failures
 * and incomplete answers are produced. The fixture is built afresh for each test, so recorded
 * calls and counters start empty.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "internal/daemon/actions.h"
#include "settings/settings.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;

// Counts the profile events and ignores other names. The counter is atomic because one test runs
// Connect on a second thread while the main thread switches profiles.
class Counting : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<nlohmann::json>) override {
    if (name == kProfilesEvent) ++profiles;
    return true;
  }
  std::atomic<int> profiles = 0;
};

// Plays both the sign-in book and the demo book, and records the ids it is told to forget. The
// remaining methods do nothing and return empty values.
class Books : public SignInBook, public DemoBook {
 public:
  ProfileSignIn SignInOf(std::string_view) override { return {}; }
  Result<ProfileSignIn> ForgetSignIn(std::string_view id) override {
    forgot_sign_in.push_back(std::string(id));
    return ProfileSignIn{};
  }
  Result<void> SetSignInMethod(std::string_view, std::string_view) override { return {}; }
  Result<void> SetEntra(std::string_view, std::optional<signin::Settings>) override { return {}; }
  Result<void> SetAccount(std::string_view, std::optional<signin::Account>) override { return {}; }
  ProfileDemo DemoOf(std::string_view) override { return {}; }
  std::vector<ProfileDemo> StartedDemos() override { return {}; }
  Result<void> ForgetDemo(std::string_view id) override {
    forgot_demo.push_back(std::string(id));
    // Fails after recording the id, so the removal test can show that a book that cannot be
    // written does not fail the removal.
    return Fail("write preferences: read-only");
  }
  Result<void> SetDemoRole(std::string_view, const DemoRole&) override { return {}; }
  Result<void> SetDemoStart(std::string_view, std::optional<std::chrono::system_clock::time_point>,
                            int) override {
    return {};
  }
  std::vector<std::string> forgot_sign_in;
  std::vector<std::string> forgot_demo;
};

class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.SetStatusPush(false);
    // Each profile covers one case of listing. Home has capitals and a port in its URL, and Work
    // has no id. Trial is on the demo server under an id that differs from "default" only in case,
    // and Fresh is on the upstream host, which counts as no server set.
    service_.SetProfiles(
        {
            {.name = "Home", .id = "default", .management_url = "https://Home.Example.test:8443"},
            {.name = "Work", .id = "", .management_url = "https://work.example.test"},
            {.name = "Trial", .id = "Default", .management_url = demo_url_},
            {.name = "Fresh",
             .id = "fresh",
             .management_url = "https://" + std::string(settings::kUpstreamHost)},
        },
        "default");
    actions_ = NewActions(conn_, events_,
                          {.username = "ann",
                           .open_url = [](const std::string&) -> Result<void> { return {}; },
                           .emails = emails_,
                           .sign_ins = books_,
                           .demo = books_});
  }

  // Members are built in this order and destroyed in reverse. The socket folder must exist before
  // service_, service_ must have an address before conn_, and home_ must precede emails_. actions_
  // comes last so that it goes before everything it uses.
  testing::TempHome home_;
  testing::TempDir dir_;
  // The port is spelled out, so the demo server has to be recognised by its host alone.
  std::string demo_url_ = "https://" + std::string(settings::kDemoHost) + ":443";
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>(service_.Address(), "test");
  std::shared_ptr<Counting> events_ = std::make_shared<Counting>();
  std::shared_ptr<StateFileEmails> emails_ =
      std::make_shared<StateFileEmails>(home_.ProgramFolder());
  std::shared_ptr<Books> books_ = std::make_shared<Books>();
  std::unique_ptr<Actions> actions_;
};

TEST_F(ProfilesTest, ListsWhatEveryFaceShows) {
  ASSERT_TRUE(emails_->SetEmail("default", "ann@example.test"));
  // Work has no id, so its email is stored under its name, the key that the listing falls back to.
  ASSERT_TRUE(emails_->SetEmail("Work", "ann@work.test"));
  auto [profiles, word] = actions_->Profiles();
  EXPECT_EQ(word, "");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(nlohmann::json(*profiles).dump(1),
            nlohmann::json(
                std::vector<Profile>{
                    {"default", "Home", true, "Home.Example.test", "ann@example.test", false, true},
                    {"Work", "Work", false, "work.example.test", "ann@work.test", false, false},
                    {"Default", "Trial", false, std::string(settings::kDemoHost), "", true, false},
                    {"fresh", "Fresh", false, "", "", false, false},
                })
                .dump(1));
  // nlohmann::json sorts object keys, so "active" comes first whatever order to_json writes them
  // in.
  EXPECT_EQ(nlohmann::json((*profiles)[0]).dump(),
            R"({"active":true,"demo":false,"email":"ann@example.test","first":true,)"
            R"("id":"default","name":"Home","server":"Home.Example.test"})");
  auto config = service_.Calls("GetConfig");
  // One question per profile. Listing a second time would have made eight, so this also shows that
  // the first list was kept.
  ASSERT_EQ(config.size(), 4u);
  EXPECT_EQ(config[1].Request<daemonpb::GetConfigRequest>().profilename(), "Work");
  EXPECT_EQ(config[1].Request<daemonpb::GetConfigRequest>().username(), "ann");

  service_.Once("ListProfiles", Reply::Error(grpc::StatusCode::UNAVAILABLE, "gone"));
  auto failed = actions_->Profiles();
  EXPECT_FALSE(failed.first);
  EXPECT_EQ(failed.second, "serviceUnavailable");
}

TEST_F(ProfilesTest, SwitchingStopsTheAttemptAndDisconnectsFirst) {
  // Connect blocks while it waits for the sign-in, so it runs on its own thread. The wait below
  // makes sure the attempt has got that far before the switch tries to stop it.
  auto attempt = std::async(std::launch::async, [&] { return actions_->Connect(); });
  ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));
  EXPECT_EQ(actions_->SwitchProfile("fresh"), "");
  // This would block if SwitchProfile left the attempt running.
  EXPECT_EQ(attempt.get(), "cancelled");
  EXPECT_EQ(service_.ActiveProfileID(), "fresh");
  std::vector<std::string> order;
  for (const auto& c : service_.Calls()) {
    if (c.method == "Down" || c.method == "SwitchProfile") order.push_back(c.method);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Down", "SwitchProfile"}));
  auto request = service_.Calls("SwitchProfile")[0].Request<daemonpb::SwitchProfileRequest>();
  EXPECT_EQ(request.profilename(), "fresh");
  EXPECT_EQ(request.username(), "ann");
  EXPECT_EQ(events_->profiles.load(), 1);
  // The attempt was cancelled during sign-in, so it never got as far as bringing the connection
  // up.
  EXPECT_TRUE(service_.Calls("Up").empty());

  // A Down that fails must not stop the switch, but an unknown profile must.
  service_.Once("Down", Reply::Error(grpc::StatusCode::INTERNAL, "not up"));
  EXPECT_EQ(actions_->SwitchProfile("default"), "");
  EXPECT_EQ(actions_->SwitchProfile("nowhere"), "failed");
}

TEST_F(ProfilesTest, AddProfile) {
  // With no name given the host is used, and the default port 443 is dropped from both the name
  // and the URL. The service answers with an id of its own, office-example-test, and that id is
  // the key for SetConfig and SwitchProfile.
  EXPECT_EQ(actions_->AddProfile("", "office.example.test:443"),
            (std::pair<std::string, Problem>{"office-example-test", ""}));
  auto set = service_.WaitFinished("SetConfig", 1)->Request<daemonpb::SetConfigRequest>();
  EXPECT_EQ(set.profilename(), "office-example-test");
  EXPECT_EQ(set.managementurl(), "https://office.example.test");
  EXPECT_EQ(set.username(), "ann");
  EXPECT_EQ(service_.ActiveProfileID(), "office-example-test");
  EXPECT_EQ(service_.Calls("AddProfile")[0].Request<daemonpb::AddProfileRequest>().profilename(),
            "office.example.test");

  EXPECT_EQ(actions_->AddProfile("Home", "home.example.test").second, "nameTaken");
  // Counted after the taken name, which did reach the service. The two refusals below are decided
  // before any call, so the number must not move.
  auto calls = service_.Calls().size();
  EXPECT_EQ(actions_->AddProfile("Demo", std::string(settings::kDemoHost)).second, "demoServer");
  EXPECT_EQ(actions_->AddProfile("Bad", "ftp://x.example.test").second, "invalidServer");
  EXPECT_EQ(service_.Calls().size(), calls);

  // Without an id from the service, the name sent is the key.
  service_.Once("AddProfile", Reply::With(daemonpb::AddProfileResponse()));
  // The scripted answer to AddProfile means the service never created Lab, so the two calls that
  // follow it are scripted as well.
  service_.Once("SetConfig", Reply::With(daemonpb::SetConfigResponse()));
  service_.Once("SwitchProfile", Reply::With(daemonpb::SwitchProfileResponse()));
  EXPECT_EQ(actions_->AddProfile("Lab", "lab.example.test:8443"),
            (std::pair<std::string, Problem>{"Lab", ""}));
  EXPECT_EQ(service_.Calls("SetConfig").back().Request<daemonpb::SetConfigRequest>().profilename(),
            "Lab");
  EXPECT_EQ(service_.Calls("SwitchProfile")
                .back()
                .Request<daemonpb::SwitchProfileRequest>()
                .profilename(),
            "Lab");

  // The word "locked" comes from the text of the service's refusal, since AddProfile does not ask
  // for the locks itself.
  service_.SetFeatures(true, false);
  EXPECT_EQ(actions_->AddProfile("Locked", "locked.example.test").second, "locked");
}

// Both profiles have the same name and show the same host, because the listing drops the port.
TEST_F(ProfilesTest, FindProfileByNameAndHost) {
  service_.SetProfiles(
      {{.name = "Work", .id = "work", .management_url = "https://w.example.test"},
       {.name = "Work", .id = "w2", .management_url = "https://w.example.test:8443"}},
      "work");
  // Port 443 is the default and falls away when the address is read, so the host matches both
  // profiles and the first one listed is returned.
  EXPECT_EQ(actions_->FindProfile("Work", "w.example.test:443"), "work");
  EXPECT_EQ(actions_->FindProfile("Work", "w.example.test:8443"), "");
  // Names are compared with case, so "work" does not find "Work".
  EXPECT_EQ(actions_->FindProfile("work", "w.example.test"), "");
  EXPECT_EQ(actions_->FindProfile("Work", ""), "");
}

TEST_F(ProfilesTest, RemoveForgetsWhatTheServiceRemoved) {
  EXPECT_EQ(actions_->RemoveProfile("default"), "defaultProfile");
  service_.SetProfiles({{.name = "A", .id = "a"}, {.name = "B", .id = "b"}}, "a");
  EXPECT_EQ(actions_->RemoveProfile("a"), "activeProfile");
  // Both removals were refused by the service, so nothing may be forgotten or announced.
  EXPECT_TRUE(books_->forgot_sign_in.empty());
  EXPECT_EQ(events_->profiles.load(), 0);

  ASSERT_TRUE(emails_->SetEmail("b", "ann@b.test"));
  log::Capture capture;
  EXPECT_EQ(actions_->RemoveProfile("b"), "");
  EXPECT_EQ(emails_->Email("b"), "");
  EXPECT_EQ(books_->forgot_sign_in, std::vector<std::string>{"b"});
  EXPECT_EQ(books_->forgot_demo, std::vector<std::string>{"b"});
  EXPECT_TRUE(capture.Logged(log::Level::kWarn,
                             "forget the removed profile's demo: write preferences: read-only"));
  // The event is still sent although forgetting the demo failed.
  EXPECT_EQ(events_->profiles.load(), 1);

  // The answer names a different profile from the one asked for, which shows that the id in the
  // answer decides what is forgotten.
  daemonpb::RemoveProfileResponse other;
  other.set_id("c");
  service_.Once("RemoveProfile", Reply::With(other));
  EXPECT_EQ(actions_->RemoveProfile("x"), "");
  EXPECT_EQ(books_->forgot_sign_in.back(), "c");
  // An empty answer forgets nothing.
  service_.Once("RemoveProfile", Reply::With(daemonpb::RemoveProfileResponse()));
  EXPECT_EQ(actions_->RemoveProfile("y"), "");
  // Still two entries, b and c: the removal of y succeeded but gave no id.
  EXPECT_EQ(books_->forgot_sign_in.size(), 2u);
}

TEST_F(ProfilesTest, SetServerLocksAndActiveID) {
  EXPECT_EQ(actions_->SetServer("new.example.test:9443"), "");
  std::vector<std::string> order;
  for (const auto& c : service_.Calls()) order.push_back(c.method);
  // The whole list of calls is compared. GetConfig comes from the check for the demo server, which
  // has to run before Down.
  EXPECT_EQ(order,
            (std::vector<std::string>{"GetActiveProfile", "GetConfig", "Down", "SetConfig"}));
  auto set = service_.Calls("SetConfig")[0].Request<daemonpb::SetConfigRequest>();
  EXPECT_EQ(set.profilename(), "default");
  EXPECT_EQ(set.managementurl(), "https://new.example.test:9443");
  EXPECT_EQ(actions_->SetServer("http://plain.example.test"), "invalidServer");
  // A trailing dot still names the same host, so it must not get round the demo check.
  EXPECT_EQ(actions_->SetServer(std::string(settings::kDemoHost) + "."), "demoServer");
  service_.SetFeatures(false, true);
  // The refusal carries PERMISSION_DENIED, which alone would give another word. Its text is
  // matched first, so the result is "locked".
  service_.Once("SetConfig",
                Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "update settings are disabled"));
  EXPECT_EQ(actions_->SetServer("new.example.test"), "locked");

  EXPECT_EQ(actions_->Locks(), (Locks{false, true}));
  EXPECT_EQ(nlohmann::json(Locks{true, false}).dump(), R"({"profiles":true,"server":false})");
  // A service that does not know GetFeatures must read as having no locks.
  service_.Once("GetFeatures", Reply::Error(grpc::StatusCode::UNIMPLEMENTED, "old service"));
  EXPECT_EQ(actions_->Locks(), (Locks{false, false}));

  daemonpb::GetActiveProfileResponse named;
  named.set_profilename("Home");
  // The answer has a name but no id, so the name is the key. The second question gets the
  // service's own answer again, with the id "default".
  service_.Once("GetActiveProfile", Reply::With(named));
  EXPECT_EQ(actions_->ActiveProfileID(), (std::pair<std::string, Problem>{"Home", ""}));
  EXPECT_EQ(actions_->ActiveProfileID(), (std::pair<std::string, Problem>{"default", ""}));

  // The demo profile's server is not the user's to change.
  service_.SetProfiles({{.name = "Trial", .id = "trial", .management_url = demo_url_}}, "trial");
  // Refused because the active profile is on the demo server, although the address typed is an
  // ordinary one. The URL held by the service must be unchanged.
  EXPECT_EQ(actions_->SetServer("new.example.test"), "demoServer");
  EXPECT_EQ(service_.Profiles()[0].management_url, demo_url_);
}

}  // namespace
}  // namespace tb::daemon
