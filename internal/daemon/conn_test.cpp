/*
 * Runs Conn against a development service on a temporary socket and a TCP port, and against
 * addresses where no service can be reached. The fixture's tests make real calls and cover
 * sharing, closing, the user agent, an oversized reply and a restart. The plain tests need no
 * service: they look at what Client returns, or at how the failure reads once it has passed
 * through the feed and the actions.
 */
#include "internal/daemon/conn.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/testing.h"
#include "internal/daemon/actions.h"
#include "internal/daemon/feed.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;

// Null for a successful reply, so a test must assert the failure before it dereferences the
// result.
const grpc::Status* StatusOf(const Result<daemonpb::DownResponse>& r) {
  return r ? nullptr : proto::StatusOf(r.error());
}

class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  // Declared before the service, whose socket path is built from it; members are destroyed in
  // reverse order, so the service goes before the directory does.
  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "service.sock", .tcp = true}};
  // Reconnects quickly, so the restart case does not wait out a real back-off.
  Reconnect fast_{.base = std::chrono::milliseconds(20), .largest = std::chrono::milliseconds(50)};
};

TEST_F(ConnTest, OneClientForConcurrentCallers) {
  Conn conn(service_.Address(), "ua/1");
  ClientPtr a, b;
  {
    // Both threads may find no client yet; the lock in Client lets one create it and the other
    // receive the same one. The threads join at the end of the block, so a and b are read only
    // after both are written.
    std::jthread t1([&] { a = *conn.Client(); });
    std::jthread t2([&] { b = *conn.Client(); });
  }
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a->Down(Context::Background(), {}));
  EXPECT_TRUE(conn.Close());
  // The second Close finds nothing left to close and still succeeds.
  EXPECT_TRUE(conn.Close());
  // After Close a new connection is made.
  auto c = conn.Client();
  ASSERT_TRUE(c);
  // The variable a still owns the first client, so the new one cannot have the same address by
  // chance.
  EXPECT_NE(*c, a);
  EXPECT_TRUE((*c)->Down(Context::Background(), {}));
}

TEST(Conn, CloseWithoutConnectionAndDefaultAddress) {
  Conn conn("", "ua");
  EXPECT_EQ(conn.addr(), "unix:///var/run/tarnbrook.sock");
  EXPECT_TRUE(conn.Close());
  EXPECT_TRUE(conn.Close());
}

// Addresses gRPC cannot use: a client is never made, and the failure reads as
// a service that cannot be reached there.
const std::string kLongPath = "/tmp/" + std::string(103, 's');  // 108 bytes, one too many

TEST(Conn, RefusedAddressesFailEveryTime) {
  for (const std::string& addr : std::vector<std::string>{
           "tcp://", "unix://relative.sock", "unix://", "tcp://host:1%zz", "tcp://host :1",
           "unix://" + kLongPath, "unix:" + kLongPath, "unix-abstract:" + std::string(108, 'a'),
           "unix://host/tmp/s.sock", "tcp://ipv4:bad", "tcp://ipv4:127.0.0.1",
           "tcp://ipv4:127.0.0.1:1,bad", "tcp://ipv4:127.0.0.1:70000", "tcp://ipv4://127.0.0.1:1",
           "tcp://ipv6:::1", "tcp://ipv6:[::1]", "tcp://ipv6:[fe80::1%25no-such-if]:1",
           "tcp://dns:", "tcp://dns:///"}) {
    SCOPED_TRACE(addr);
    Conn conn(addr, "ua");
    // A failure leaves no client behind, so the second call goes through the whole check again and
    // must fail in the same way.
    for (int i = 0; i < 2; ++i) {
      auto client = conn.Client();
      ASSERT_FALSE(client);
      EXPECT_TRUE(client.error().Text().starts_with("dial service: ")) << client.error().Text();
      ASSERT_NE(proto::StatusOf(client.error()), nullptr);
      EXPECT_EQ(proto::StatusOf(client.error())->error_code(), grpc::StatusCode::UNAVAILABLE);
      EXPECT_TRUE(IsUnreachable(client.error()));
      EXPECT_EQ(classify(client.error()), "serviceUnavailable");
    }
  }
  // What gRPC takes still makes a client: the longest socket path, address
  // lists it reads, names left to the resolver.
  for (const std::string& addr : std::vector<std::string>{
           "unix://" + kLongPath.substr(0, 107), "unix:relative.sock",
           "unix-abstract:" + std::string(107, 'a'), "tcp://ipv4:127.0.0.1:1,127.0.0.2:+2,",
           "tcp://ipv6:[::1]:1", "tcp://ipv6:[fe80::1%251]:1", "tcp://dns:///localhost:1",
           "tcp://localhost:1", "tcp://other:x"}) {
    SCOPED_TRACE(addr);
    // Only the making of the client is checked. A gRPC channel connects lazily, so nothing has to
    // listen at these addresses.
    EXPECT_TRUE(Conn(addr, "ua").Client());
  }
}

// Follows the creation failure up to the words callers see: the feed gives a successful status
// with the state "serviceUnavailable", not an error, and both actions return the same word.
TEST(Conn, UnusableAddressReadsAsServiceAway) {
  for (const std::string& addr : {"unix://" + kLongPath, std::string("tcp://ipv4:bad")}) {
    SCOPED_TRACE(addr);
    auto conn = std::make_shared<Conn>(addr, "ua");
    Feed feed(conn, nullptr);
    auto status = feed.Current(Context::Background());
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_EQ(status->state, "serviceUnavailable");
    auto actions = NewActions(conn, nullptr,
                              {.open_url = [](const std::string&) -> Result<void> { return {}; }});
    EXPECT_EQ(actions->Connect(), "serviceUnavailable");
    EXPECT_EQ(actions->Disconnect(), "serviceUnavailable");
  }
}

TEST(Conn, PipeAddressFailsEveryCallAsUnavailable) {
  Conn conn("npipe://tarnbrook", "ua");
  auto client = conn.Client();
  // Unlike the refused addresses above, a pipe address does yield a client; the failure shows only
  // when a procedure is called.
  ASSERT_TRUE(client);
  auto down = (*client)->Down(Context::Background(), {});
  ASSERT_FALSE(down);
  EXPECT_EQ(StatusOf(down)->error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_NE(down.error().Text().find("named pipes are only supported on Windows"),
            std::string::npos);
  // A stream fails on opening already, not at its first read.
  auto stream = (*client)->SubscribeStatus(Context::Background(), {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(proto::StatusOf(stream.error())->error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST_F(ConnTest, UserAgentReachesTheService) {
  Conn conn(service_.Address(), UserAgent());
  ASSERT_TRUE((*conn.Client())->Down(Context::Background(), {}));
  auto call = service_.WaitFinished("Down", 1);
  ASSERT_TRUE(call);
  // The space at the end of the expected prefix matters: gRPC appends its own agent after the one
  // set on the channel, which the next check looks for.
  EXPECT_TRUE(call->user_agent.starts_with("tarnbrook-desktop/0.81.4 ")) << call->user_agent;
  EXPECT_NE(call->user_agent.find("grpc-c++/"), std::string::npos);
}

TEST_F(ConnTest, TcpAddressDialsHostAndPort) {
  Conn conn("tcp://" + service_.TcpAddress(), "ua");
  EXPECT_TRUE((*conn.Client())->Down(Context::Background(), {}));
}

TEST_F(ConnTest, OversizedReplyFailsAndTheConnectionStaysUsable) {
  testing::ScopedEnv limit("DV_DAEMON_GRPC_MAX_MSG_SIZE", "1024");
  Conn conn(service_.Address(), "ua");
  auto client = *conn.Client();
  daemonpb::ListProfilesResponse big;
  // Forty names of 100 bytes come to more than 4000 bytes, well over the limit of 1024.
  for (int i = 0; i < 40; ++i) big.add_profiles()->set_name(std::string(100, 'p'));
  service_.Once("ListProfiles", Reply::With(big));
  auto got = client->ListProfiles(Context::Background(), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(proto::StatusOf(got.error())->error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // The big reply was prepared for one call only. This one gets the service's ordinary list with a
  // single profile, which fits, and shows that the limit failed the call and not the channel.
  auto again = client->ListProfiles(Context::Background(), {});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->profiles_size(), 1);
}

TEST_F(ConnTest, ServiceRestartIsReachedWithoutNewClient) {
  Conn conn(service_.Address(), "ua", fast_);
  auto client = *conn.Client();
  ASSERT_TRUE(client->Down(Context::Background(), {}));
  service_.Stop();
  auto down = client->Down(Context::Background(), {});
  ASSERT_FALSE(down);
  EXPECT_EQ(StatusOf(down)->error_code(), grpc::StatusCode::UNAVAILABLE);

  // The service comes back on the same socket path, so the address the channel holds is still
  // right.
  ASSERT_TRUE(service_.Start());
  // The channel reconnects by itself; wait for it, bounded.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Result<daemonpb::DownResponse> again = down;
  // Until the channel has reconnected, each failed call must still read as UNAVAILABLE; the loop
  // ends at the first success or after ten seconds.
  while (!again && std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(StatusOf(again)->error_code(), grpc::StatusCode::UNAVAILABLE);
    again = client->Down(Context::Background(), {});
  }
  EXPECT_TRUE(again) << again.error().Text();
  // The reconnection took place inside the channel, so Conn still hands out the client made before
  // the restart.
  EXPECT_EQ(*conn.Client(), client);
}

}  // namespace
}  // namespace tb::daemon
