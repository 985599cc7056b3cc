#include "tools/devservice/devservice.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/quote/quote.h"
#include "base/testing/testing.h"
#include "client/proto/proto.h"
#include "tools/devservice/calllines.h"

namespace tb::devservice {
namespace {

class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    client_ = proto::NewDaemonServiceClient(
        grpc::CreateChannel(service_.Address(), grpc::InsecureChannelCredentials()));
  }

  testing::TempDir dir_;
  Service service_{{.socket_path = dir_ / "s.sock"}};
  std::shared_ptr<proto::ChannelClient> client_;
};

// The model carries a browser sign-in and a connection without any script.
TEST_F(DevServiceTest, ModelSignsInAndConnects) {
  auto bg = Context::Background();
  auto login = client_->Login(bg, {});
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->needsssologin());
  EXPECT_EQ(service_.StatusWord(), "NeedsLogin");

  std::jthread user([&] {
    ASSERT_TRUE(service_.WaitCall("WaitSSOLogin", 1));
    service_.CompleteSignIn("ann@example.test");
  });
  auto wait = client_->WaitSSOLogin(bg, {});
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->email(), "ann@example.test");
  ASSERT_TRUE(client_->Up(bg, {}));
  EXPECT_EQ(service_.StatusWord(), "Connected");
  EXPECT_FALSE(client_->Login(bg, {})->needsssologin());

  daemonpb::AddProfileRequest add;
  add.set_profilename("Work Net");
  auto added = client_->AddProfile(bg, add);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->id(), "work-net");
  auto again = client_->AddProfile(bg, add);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Text().find("profile already exists"), std::string::npos);
  daemonpb::RemoveProfileRequest remove;
  remove.set_profilename("default");
  EXPECT_FALSE(client_->RemoveProfile(bg, remove));
}

// A service starts as a freshly installed one does, with one profile that has
// no server and has not signed in; or, when asked, on a server and signed in.
TEST(DevServiceStart, FreshOrOnAServerAndSignedIn) {
  struct Case {
    std::string server;
    bool signed_in;
  };
  for (const Case& c : {Case{"", false}, Case{"https://manage.example.test", true}}) {
    SCOPED_TRACE(c.server);
    testing::TempDir dir;
    Service service({.socket_path = dir / "s.sock", .server = c.server, .signed_in = c.signed_in});
    ASSERT_TRUE(service.Start());
    auto client = proto::NewDaemonServiceClient(
        grpc::CreateChannel(service.Address(), grpc::InsecureChannelCredentials()));
    auto bg = Context::Background();
    auto profiles = client->ListProfiles(bg, {});
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->profiles_size(), 1);
    EXPECT_EQ(profiles->profiles(0).id(), "default");
    EXPECT_TRUE(profiles->profiles(0).is_active());
    auto config = client->GetConfig(bg, {});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->managementurl(), c.server);
    auto login = client->Login(bg, {});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->needsssologin(), !c.signed_in);
  }
}

// A held call whose client gives up frees its thread and is recorded as
// cancelled; a hard stop ends live streams.
TEST_F(DevServiceTest, HeldCallsNoticeCancellationAndStopEndsStreams) {
  service_.Always("Status",
                  Reply::With(daemonpb::StatusResponse()).HeldBy(std::make_shared<Gate>()));
  // The client gives up once the service holds the call, however long the
  // call takes to get there; the far deadline only has to reach the service.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::minutes(10));
  std::jthread giving_up([&, cancel = cancel] {
    ASSERT_TRUE(service_.WaitCall("Status", 1));
    cancel();
  });
  EXPECT_FALSE(client_->Status(ctx, {}));
  auto call = service_.WaitFinished("Status", 1);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->cancelled);
  EXPECT_TRUE(call->deadline.has_value());

  auto stream = client_->SubscribeEvents(Context::Background(), {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeEvents", 1));
  service_.Stop();
  EXPECT_FALSE((*stream)->Recv());
  EXPECT_EQ(service_.Subscribers("SubscribeEvents"), 0);
  ASSERT_TRUE(service_.Start());
}

// The secret list names fields of the schema, and every field whose name says
// it holds a code, key, token, hint, e-mail address, password or pin is either
// on it or known to be public; a new field of the schema must be sorted here.
TEST(CallLines, SecretFieldsMatchTheSchema) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::set<std::string> secret;
  for (std::string_view name : SecretFields()) {
    const auto* field = pool->FindFieldByName(std::string(name));
    ASSERT_NE(field, nullptr) << name;
    EXPECT_EQ(field->cpp_type(), google::protobuf::FieldDescriptor::CPPTYPE_STRING) << name;
    EXPECT_FALSE(field->is_repeated()) << name;
    secret.insert(std::string(name));
  }
  const std::set<std::string> open = {
      "daemon.LocalPeerState.pubKey",          "daemon.PeerState.pubKey",
      "daemon.PeerState.sshHostKey",           "daemon.GetPeerSSHHostKeyResponse.sshHostKey",
      "daemon.UpstreamToken.subjectTokenType", "daemon.WaitJWTTokenResponse.tokenType",
  };
  const auto* file = pool->FindFileContainingSymbol("daemon.DaemonService");
  ASSERT_NE(file, nullptr);
  std::vector<const google::protobuf::Descriptor*> messages;
  for (int i = 0; i < file->message_type_count(); ++i) messages.push_back(file->message_type(i));
  for (const auto& name : open) EXPECT_NE(pool->FindFieldByName(name), nullptr) << name;
  while (!messages.empty()) {
    const auto* message = messages.back();
    messages.pop_back();
    // A map's entries name their halves "key" and "value": not secrets.
    if (message->options().map_entry()) continue;
    for (int i = 0; i < message->nested_type_count(); ++i) {
      messages.push_back(message->nested_type(i));
    }
    for (int i = 0; i < message->field_count(); ++i) {
      const auto* field = message->field(i);
      if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) continue;
      std::string name = AsciiLower(field->name());
      bool sounds_secret = false;
      for (const char* word :
           {"key", "token", "code", "hint", "mail", "password", "pin", "secret"}) {
        sounds_secret = sounds_secret || name.find(word) != std::string::npos;
      }
      if (!sounds_secret) continue;
      EXPECT_TRUE(secret.contains(field->full_name()) != open.contains(field->full_name()))
          << field->full_name() << " is on neither list, or on both";
    }
  }
}

TEST(CallLines, RequestsShowEverythingButSecrets) {
  auto line = [](const google::protobuf::Message& request) {
    Call call{.request_type = request.GetTypeName(), .request = request.SerializeAsString()};
    return nlohmann::json::parse(RequestJson(call));
  };
  daemonpb::WaitJWTTokenRequest wait;
  wait.set_devicecode("DEV-CODE-1");
  wait.set_usercode("WXYZ-2468");
  EXPECT_EQ(line(wait),
            nlohmann::json::parse(R"({"deviceCode":"[redacted]","userCode":"[redacted]"})"));
  daemonpb::WaitSSOLoginRequest sso;
  sso.set_usercode("WXYZ-2468");
  sso.set_hostname("desk");
  EXPECT_EQ(line(sso), nlohmann::json::parse(R"({"userCode":"[redacted]","hostname":"desk"})"));
  daemonpb::LoginRequest login;
  login.set_setupkey("SETUP-KEY-1234");
  login.set_hint("ann@example.test");
  login.mutable_upstreamtoken()->set_subjecttoken("eyJ.secret.token");
  login.mutable_upstreamtoken()->set_subjecttokentype("id_token");
  login.set_profilename("default");
  EXPECT_EQ(line(login), nlohmann::json::parse(R"({"setupKey":"[redacted]","hint":"[redacted]",
      "upstreamToken":{"subjectToken":"[redacted]","subjectTokenType":"id_token"},
      "profileName":"default"})"));
  EXPECT_EQ(RequestJson(Call{.request_type = "daemon.NoSuchRequest"}), "{}");
}

// Whether a process listens on the unix socket at `path`.
bool Accepts(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  path.copy(addr.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return accepted;
}

// The program form: commands on standard input, one JSON line per call.
TEST(DevServiceProgram, LogsCallsAndTakesCommands) {
  testing::TempDir dir;
  std::string socket = dir / "p.sock";
  std::string out = dir / "out.jsonl";
  std::string command = std::string(TB_DEVSERVICE_PROGRAM) + " --socket " + socket + " > " + out;
  FILE* in = popen(command.c_str(), "w");
  ASSERT_NE(in, nullptr);
  std::fputs("status Connected\n", in);
  std::fflush(in);
  // Dial once the program listens, so the channel does not start in back-off:
  // the socket's file shows as it is bound, a moment before it accepts, and
  // a refused dial puts the channel's next try a second or more away.
  for (int i = 0; i < 1000 && !Accepts(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto client = proto::NewDaemonServiceClient(
      grpc::CreateChannel("unix://" + socket, grpc::InsecureChannelCredentials()));
  // Commands apply in order, so the status shows once the program reads them.
  Result<daemonpb::StatusResponse> status = Fail("not yet");
  for (int i = 0; i < 1000 && (!status || status->status() != "Connected"); ++i) {
    status = client->Status(Context::Background(), {});
    if (!status || status->status() != "Connected") {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->status(), "Connected");
  daemonpb::LoginRequest login;
  login.set_setupkey("SETUP-KEY-1234");
  login.set_hint("ann@example.test");
  login.mutable_upstreamtoken()->set_subjecttoken("eyJ.secret.token");
  login.set_profilename("default");
  ASSERT_TRUE(client->Login(Context::Background(), login));
  std::fputs("quit\n", in);
  EXPECT_EQ(pclose(in), 0);

  std::ifstream lines(out);
  std::string line;
  bool logged = false;
  bool login_logged = false;
  while (std::getline(lines, line)) {
    // Keys, tokens and e-mail addresses never reach the printed lines.
    EXPECT_EQ(line.find("SETUP-KEY-1234"), std::string::npos) << line;
    EXPECT_EQ(line.find("ann@example.test"), std::string::npos) << line;
    EXPECT_EQ(line.find("eyJ.secret.token"), std::string::npos) << line;
    if (line.find("\"Login\"") != std::string::npos) {
      login_logged = line.find("\"default\"") != std::string::npos;
    }
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.value("method", "") == "Status" &&
        json.value("cancelled", true) == false && json["userAgent"].is_string()) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(login_logged);
}

}  // namespace
}  // namespace tb::devservice
