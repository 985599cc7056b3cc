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

class Counting : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<nlohmann::json>) override {
    if (name == kProfilesEvent) ++profiles;
    return true;
  }
  std::atomic<int> profiles = 0;
};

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
  Result<void> ForgetDemo(std::string_view id) override {
    forgot_demo.push_back(std::string(id));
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
    ASSERT_TRUE(service.Start());
    service.SetStatusPush(false);
    service.SetProfiles(
        {
            {.name = "Home", .id = "default", .management_url = "https://Home.Example.test:8443"},
            {.name = "Work", .id = "", .management_url = "https://work.example.test"},
            {.name = "Trial", .id = "Default", .management_url = demo_url},
            {.name = "Fresh",
             .id = "fresh",
             .management_url = "https://" + std::string(settings::kUpstreamHost)},
        },
        "default");
    actions = NewActions(conn, events,
                         {.username = "ann",
                          .openURL = [](const std::string&) -> Result<void> { return {}; },
                          .emails = emails,
                          .signIns = books,
                          .demo = books});
  }

  testing::TempHome home;
  testing::TempDir dir;
  std::string demo_url = "https://" + std::string(settings::kDemoHost) + ":443";
  devservice::Service service{{.socket_path = dir / "s.sock"}};
  std::shared_ptr<Conn> conn = std::make_shared<Conn>(service.Address(), "test");
  std::shared_ptr<Counting> events = std::make_shared<Counting>();
  std::shared_ptr<StateFileEmails> emails = std::make_shared<StateFileEmails>(home.ProgramFolder());
  std::shared_ptr<Books> books = std::make_shared<Books>();
  std::unique_ptr<Actions> actions;
};

TEST_F(ProfilesTest, ListsWhatEveryFaceShows) {
  ASSERT_TRUE(emails->SetEmail("default", "ann@example.test"));
  ASSERT_TRUE(emails->SetEmail("Work", "ann@work.test"));
  auto [profiles, word] = actions->Profiles();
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
  EXPECT_EQ(nlohmann::json((*profiles)[0]).dump(),
            R"({"active":true,"demo":false,"email":"ann@example.test","first":true,)"
            R"("id":"default","name":"Home","server":"Home.Example.test"})");
  auto config = service.Calls("GetConfig");
  ASSERT_EQ(config.size(), 4u);
  EXPECT_EQ(config[1].Request<daemonpb::GetConfigRequest>().profilename(), "Work");
  EXPECT_EQ(config[1].Request<daemonpb::GetConfigRequest>().username(), "ann");

  service.Once("ListProfiles", Reply::Error(grpc::StatusCode::UNAVAILABLE, "gone"));
  auto failed = actions->Profiles();
  EXPECT_FALSE(failed.first);
  EXPECT_EQ(failed.second, "serviceUnavailable");
}

TEST_F(ProfilesTest, SwitchingStopsTheAttemptAndDisconnectsFirst) {
  auto attempt = std::async(std::launch::async, [&] { return actions->Connect(); });
  ASSERT_TRUE(service.WaitCall("WaitSSOLogin", 1));
  EXPECT_EQ(actions->SwitchProfile("fresh"), "");
  EXPECT_EQ(attempt.get(), "cancelled");
  EXPECT_EQ(service.ActiveProfileID(), "fresh");
  std::vector<std::string> order;
  for (const auto& c : service.Calls()) {
    if (c.method == "Down" || c.method == "SwitchProfile") order.push_back(c.method);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Down", "SwitchProfile"}));
  auto request = service.Calls("SwitchProfile")[0].Request<daemonpb::SwitchProfileRequest>();
  EXPECT_EQ(request.profilename(), "fresh");
  EXPECT_EQ(request.username(), "ann");
  EXPECT_EQ(events->profiles.load(), 1);
  EXPECT_TRUE(service.Calls("Up").empty());

  service.Once("Down", Reply::Error(grpc::StatusCode::INTERNAL, "not up"));
  EXPECT_EQ(actions->SwitchProfile("default"), "");
  EXPECT_EQ(actions->SwitchProfile("nowhere"), "failed");
}

TEST_F(ProfilesTest, AddProfile) {
  EXPECT_EQ(actions->AddProfile("", "office.example.test:443"),
            (std::pair<std::string, Problem>{"office-example-test", ""}));
  auto set = service.WaitFinished("SetConfig", 1)->Request<daemonpb::SetConfigRequest>();
  EXPECT_EQ(set.profilename(), "office-example-test");
  EXPECT_EQ(set.managementurl(), "https://office.example.test");
  EXPECT_EQ(set.username(), "ann");
  EXPECT_EQ(service.ActiveProfileID(), "office-example-test");
  EXPECT_EQ(service.Calls("AddProfile")[0].Request<daemonpb::AddProfileRequest>().profilename(),
            "office.example.test");

  EXPECT_EQ(actions->AddProfile("Home", "home.example.test").second, "nameTaken");
  auto calls = service.Calls().size();
  EXPECT_EQ(actions->AddProfile("Demo", std::string(settings::kDemoHost)).second, "demoServer");
  EXPECT_EQ(actions->AddProfile("Bad", "ftp://x.example.test").second, "invalidServer");
  EXPECT_EQ(service.Calls().size(), calls);

  // Without an id from the service, the name sent is the key.
  service.Once("AddProfile", Reply::With(daemonpb::AddProfileResponse()));
  service.Once("SetConfig", Reply::With(daemonpb::SetConfigResponse()));
  service.Once("SwitchProfile", Reply::With(daemonpb::SwitchProfileResponse()));
  EXPECT_EQ(actions->AddProfile("Lab", "lab.example.test:8443"),
            (std::pair<std::string, Problem>{"Lab", ""}));
  EXPECT_EQ(service.Calls("SetConfig").back().Request<daemonpb::SetConfigRequest>().profilename(),
            "Lab");
  EXPECT_EQ(
      service.Calls("SwitchProfile").back().Request<daemonpb::SwitchProfileRequest>().profilename(),
      "Lab");

  service.SetFeatures(true, false);
  EXPECT_EQ(actions->AddProfile("Locked", "locked.example.test").second, "locked");
}

TEST_F(ProfilesTest, FindProfileByNameAndHost) {
  service.SetProfiles(
      {{.name = "Work", .id = "work", .management_url = "https://w.example.test"},
       {.name = "Work", .id = "w2", .management_url = "https://w.example.test:8443"}},
      "work");
  EXPECT_EQ(actions->FindProfile("Work", "w.example.test:443"), "work");
  EXPECT_EQ(actions->FindProfile("Work", "w.example.test:8443"), "");
  EXPECT_EQ(actions->FindProfile("work", "w.example.test"), "");
  EXPECT_EQ(actions->FindProfile("Work", ""), "");
}

TEST_F(ProfilesTest, RemoveForgetsWhatTheServiceRemoved) {
  EXPECT_EQ(actions->RemoveProfile("default"), "defaultProfile");
  service.SetProfiles({{.name = "A", .id = "a"}, {.name = "B", .id = "b"}}, "a");
  EXPECT_EQ(actions->RemoveProfile("a"), "activeProfile");
  EXPECT_TRUE(books->forgot_sign_in.empty());
  EXPECT_EQ(events->profiles.load(), 0);

  ASSERT_TRUE(emails->SetEmail("b", "ann@b.test"));
  log::Capture capture;
  EXPECT_EQ(actions->RemoveProfile("b"), "");
  EXPECT_EQ(emails->Email("b"), "");
  EXPECT_EQ(books->forgot_sign_in, std::vector<std::string>{"b"});
  EXPECT_EQ(books->forgot_demo, std::vector<std::string>{"b"});
  EXPECT_TRUE(capture.Logged(log::Level::kWarn,
                             "forget the removed profile's demo: write preferences: read-only"));
  EXPECT_EQ(events->profiles.load(), 1);

  daemonpb::RemoveProfileResponse other;
  other.set_id("c");
  service.Once("RemoveProfile", Reply::With(other));
  EXPECT_EQ(actions->RemoveProfile("x"), "");
  EXPECT_EQ(books->forgot_sign_in.back(), "c");
  // An empty answer forgets nothing.
  service.Once("RemoveProfile", Reply::With(daemonpb::RemoveProfileResponse()));
  EXPECT_EQ(actions->RemoveProfile("y"), "");
  EXPECT_EQ(books->forgot_sign_in.size(), 2u);
}

TEST_F(ProfilesTest, SetServerLocksAndActiveID) {
  EXPECT_EQ(actions->SetServer("new.example.test:9443"), "");
  std::vector<std::string> order;
  for (const auto& c : service.Calls()) order.push_back(c.method);
  EXPECT_EQ(order,
            (std::vector<std::string>{"GetActiveProfile", "GetConfig", "Down", "SetConfig"}));
  auto set = service.Calls("SetConfig")[0].Request<daemonpb::SetConfigRequest>();
  EXPECT_EQ(set.profilename(), "default");
  EXPECT_EQ(set.managementurl(), "https://new.example.test:9443");
  EXPECT_EQ(actions->SetServer("http://plain.example.test"), "invalidServer");
  EXPECT_EQ(actions->SetServer(std::string(settings::kDemoHost) + "."), "demoServer");
  service.SetFeatures(false, true);
  service.Once("SetConfig",
               Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "update settings are disabled"));
  EXPECT_EQ(actions->SetServer("new.example.test"), "locked");

  EXPECT_EQ(actions->Locks(), (Locks{false, true}));
  EXPECT_EQ(nlohmann::json(Locks{true, false}).dump(), R"({"profiles":true,"server":false})");
  service.Once("GetFeatures", Reply::Error(grpc::StatusCode::UNIMPLEMENTED, "old service"));
  EXPECT_EQ(actions->Locks(), (Locks{false, false}));

  daemonpb::GetActiveProfileResponse named;
  named.set_profilename("Home");
  service.Once("GetActiveProfile", Reply::With(named));
  EXPECT_EQ(actions->ActiveProfileID(), (std::pair<std::string, Problem>{"Home", ""}));
  EXPECT_EQ(actions->ActiveProfileID(), (std::pair<std::string, Problem>{"default", ""}));

  // The demo profile's server is not the user's to change.
  service.SetProfiles({{.name = "Trial", .id = "trial", .management_url = demo_url}}, "trial");
  EXPECT_EQ(actions->SetServer("new.example.test"), "demoServer");
  EXPECT_EQ(service.Profiles()[0].management_url, demo_url);
}

}  // namespace
}  // namespace tb::daemon
