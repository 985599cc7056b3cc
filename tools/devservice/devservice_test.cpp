#include "tools/devservice/devservice.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/proto/proto.h"
#include "internal/testing/testing.h"

namespace tb::devservice {
namespace {

class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Start());
    client = proto::NewDaemonServiceClient(
        grpc::CreateChannel(service.Address(), grpc::InsecureChannelCredentials()));
  }

  testing::TempDir dir;
  Service service{{.socket_path = dir / "s.sock"}};
  std::shared_ptr<proto::ChannelClient> client;
};

// The model carries a browser sign-in and a connection without any script.
TEST_F(DevServiceTest, ModelSignsInAndConnects) {
  auto bg = Context::Background();
  auto login = client->Login(bg, {});
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->needsssologin());
  EXPECT_EQ(service.StatusWord(), "NeedsLogin");

  std::jthread user([&] {
    ASSERT_TRUE(service.WaitCall("WaitSSOLogin", 1));
    service.CompleteSignIn("ann@example.test");
  });
  auto wait = client->WaitSSOLogin(bg, {});
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->email(), "ann@example.test");
  ASSERT_TRUE(client->Up(bg, {}));
  EXPECT_EQ(service.StatusWord(), "Connected");
  EXPECT_FALSE(client->Login(bg, {})->needsssologin());

  daemonpb::AddProfileRequest add;
  add.set_profilename("Work Net");
  auto added = client->AddProfile(bg, add);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->id(), "work-net");
  auto again = client->AddProfile(bg, add);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Text().find("profile already exists"), std::string::npos);
  daemonpb::RemoveProfileRequest remove;
  remove.set_profilename("default");
  EXPECT_FALSE(client->RemoveProfile(bg, remove));
}

// A held call whose client gives up frees its thread and is recorded as
// cancelled; a hard stop ends live streams.
TEST_F(DevServiceTest, HeldCallsNoticeCancellationAndStopEndsStreams) {
  service.Always("Status",
                 Reply::With(daemonpb::StatusResponse()).HeldBy(std::make_shared<Gate>()));
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(30));
  EXPECT_FALSE(client->Status(ctx, {}));
  auto call = service.WaitFinished("Status", 1);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->cancelled);
  EXPECT_TRUE(call->deadline.has_value());

  auto stream = client->SubscribeEvents(Context::Background(), {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE(service.WaitSubscribers("SubscribeEvents", 1));
  service.Stop();
  EXPECT_FALSE((*stream)->Recv());
  EXPECT_EQ(service.Subscribers("SubscribeEvents"), 0);
  ASSERT_TRUE(service.Start());
}

}  // namespace
}  // namespace tb::devservice
