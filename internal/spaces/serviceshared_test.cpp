// Parallel reads of one portal share its HTTP/2 connection. The portal's
// front hides the client's connections, so a counting relay sits between.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;

// Relays every connection on a loopback port to the target port and counts
// the connections it accepted.
class CountingRelay {
 public:
  explicit CountingRelay(int target) : target_(target) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 64) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe(stop_) != 0) {
      ADD_FAILURE() << "relay: cannot listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    accepter_ = std::jthread([this] { Accept(); });
  }
  ~CountingRelay() {
    (void)!::write(stop_[1], "x", 1);  // every poll below watches the pipe
    accepter_ = {};
    pumps_.clear();
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      const int in = accept(listen_, nullptr, nullptr);
      if (in < 0) continue;
      ++accepted_;
      const int out = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in t{};
      t.sin_family = AF_INET;
      t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      t.sin_port = htons(static_cast<std::uint16_t>(target_));
      if (connect(out, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
        close(in);
        close(out);
        continue;
      }
      pumps_.emplace_back([this, in, out] { Pump(in, out); });
    }
  }
  void Pump(int a, int b) {
    char buf[16384];
    for (;;) {
      pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN) != 0) break;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        open = n > 0 && ::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) == n;
      }
      if (!open) break;
    }
    close(a);
    close(b);
  }

  int target_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::jthread accepter_;
  std::vector<std::jthread> pumps_;  // touched by the accepting thread only, until it ends
};

TEST(SharedConnection, TwentyReadsOfOnePortalShareOneConnection) {
  devportal::Options options;
  options.http2 = true;
  auto portal = Portal::Start(options);
  ASSERT_TRUE(portal) << portal.error().Text();
  testing::ScopedEnv ca("SSL_CERT_FILE", (*portal)->ca_file());
  // Every answer waits a little, so the reads are under way together.
  (*portal)->SetHandler([](const Recorded& r) {
    auto reply = devportal::Sample(r);
    if (reply) reply->delay = std::chrono::milliseconds(300);
    return reply;
  });
  CountingRelay relay((*portal)->port());
  const std::string host = std::string(devportal::kHosts[0]) + ":" + std::to_string(relay.port());
  auto client = std::make_shared<Client>(Rules(), "1.0.0");
  client->SetResolveForTesting({host + ":127.0.0.1"});
  testing::TempDir dir;
  auto store = Store::Open(dir / "spaces.json", nullptr);
  ASSERT_TRUE(store->Remember("work", {host, kSlug}));
  auto connections = std::make_shared<FakeConnections>();
  connections->Connect("work");
  // The sample space is read with a session, as the program reads it once
  // the user has signed in.
  auto tokens = std::make_shared<MemoryTokens>();
  ASSERT_TRUE(tokens->SetToken({"work", {host, kSlug}}, devportal::kSampleSession));
  Spaces s({.client = client,
            .store = store,
            .tokens = tokens,
            .connections = connections,
            .browser = [](const std::string&) -> Result<void> { return {}; }});
  const SpaceRef ref{"work", host, kSlug};
  const ContextPtr ctx = Context::Background();
  ASSERT_EQ(s.Space(ctx, ref).outcome, "ok");  // the connected profile is seen first
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < 20; ++i) {
      readers.emplace_back([&] { ok += s.Space(ctx, ref).outcome == kOutcomeOk; });
    }
  }
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(relay.accepted(), 1);
  for (const auto& r : (*portal)->Requests()) EXPECT_EQ(r.protocol, "2");
}

}  // namespace
}  // namespace tb::spaces
