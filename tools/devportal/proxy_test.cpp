// The demo's forwarding proxy: the program's own clients, given nothing but
// the environment's proxy, read the portal's host names through it; raw
// requests show what is tunnelled where and what is refused.
#include "tools/devportal/proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/testing/testing.h"
#include "internal/demo/demo.h"
#include "internal/releasenotes/releasenotes.h"
#include "internal/spaces/address.h"
#include "internal/spaces/portal.h"
#include "internal/spaces/space.h"
#include "settings/settings.h"
#include "tools/devportal/devportal.h"

namespace tb::devportal {
namespace {

using testing::ScopedEnv;

// A listening socket on 127.0.0.1; its port is free once it is closed.
int Listen(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 16), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

int Dial(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A proxy that never answers fails the test instead of hanging it.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, std::string_view data) {
  ASSERT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// Everything the peer sends until it closes (or the read limit passes).
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Sends `request` whole, half-closes, and reads the answer to its end.
std::string Exchange(int port, std::string_view request) {
  const int fd = Dial(port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  SendAll(fd, request);
  shutdown(fd, SHUT_WR);
  std::string out = ReadToEnd(fd);
  close(fd);
  return out;
}

// Echoes every connection's bytes back and closes when the peer has sent all.
class Echo {
 public:
  Echo() : fd_(Listen(&port_)) {
    thread_ = std::jthread([this] {
      for (;;) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0) send(c, buf, n, MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~Echo() {
    shutdown(fd_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
  std::jthread thread_;
};

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

TEST(ProxyTest, TheProgramsClientsReachTheDemoHostsThroughTheEnvironmentsProxyAlone) {
  auto portal = Portal::Start();
  ASSERT_TRUE(portal.has_value()) << portal.error().Text();
  auto proxy = Proxy::Start({.portal_port = (*portal)->port()});
  ASSERT_TRUE(proxy.has_value()) << proxy.error().Text();
  const std::string address = "http://127.0.0.1:" + std::to_string((*proxy)->port());
  // As scripts/demo starts the program: the authority and the proxy, nothing else.
  ScopedEnv ca("SSL_CERT_FILE", (*portal)->ca_file());
  ScopedEnv lower("https_proxy", address);
  ScopedEnv upper("HTTPS_PROXY", address);
  ScopedEnv no_lower("no_proxy", std::nullopt);
  ScopedEnv no_upper("NO_PROXY", std::nullopt);
  const auto ctx = Context::Background();

  auto roles = demo::Fetch(ctx);
  ASSERT_TRUE(roles.has_value()) << roles.error().Text();
  const auto [space, has_space] = roles->SpaceOf("operator");
  ASSERT_TRUE(has_space);

  // The demo role's space and every address the demo offers to add, read
  // with a session, which the sample spaces ask for.
  std::vector<std::string> addresses = SampleAddresses();
  addresses.push_back(space.url);
  spaces::Client client(spaces::Rules{}, "0.81.4");
  std::set<std::string> names;
  for (const auto& text : addresses) {
    SCOPED_TRACE(text);
    auto target = client.rules().Pasted(text);
    ASSERT_TRUE(target.has_value()) << target.error().Text();
    auto doc =
        spaces::DecodeSpace(client.SpaceBody(ctx, target->address, kSampleSession).value_or(""));
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    names.insert(doc->name);
  }
  EXPECT_EQ(names.size(), 3u);

  releasenotes::Client notes(releasenotes::ServerAddress(), std::string(releasenotes::kApp),
                             releasenotes::UserAgent("0.81.4"));
  auto releases = notes.Between(ctx, "0.80.0", "0.81.4");
  ASSERT_TRUE(releases.has_value()) << releases.error().Text();
  ASSERT_FALSE(releases->empty());
  EXPECT_EQ(releases->front().version, "0.81.4");

  std::set<std::string> hosts;
  for (const auto& r : (*portal)->Requests()) hosts.insert(r.host);
  EXPECT_EQ(hosts, (std::set<std::string>{kHosts[0], std::string(settings::kDemoHost),
                                          std::string(settings::kDownloadHost)}));
}

TEST(ProxyTest, TunnelsThePortalsNamesToThePortalAndOtherHostsToThemselves) {
  Echo echo;
  // The echo stands in for the portal: what reaches it came by either road.
  auto proxy = Proxy::Start({.portal_port = echo.port()});
  ASSERT_TRUE(proxy.has_value()) << proxy.error().Text();
  const std::string port = std::to_string(echo.port());
  for (const std::string& target : {
           kHosts[0] + ":443",
           std::string("Portal.TARNBROOK.test.:443"),   // case and a trailing dot
           std::string(settings::kDemoHost) + ":8443",  // any port
           std::string(settings::kDownloadHost) + ":443",
           "127.0.0.1:" + port,
           "localhost:" + port,
       }) {
    SCOPED_TRACE(target);
    // Bytes sent right after the head, before the answer, travel too.
    const std::string answer =
        Exchange((*proxy)->port(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                       "\r\n\r\nhello through the tunnel");
    EXPECT_EQ(answer, std::string(kEstablished) + "hello through the tunnel");
  }
}

TEST(ProxyTest, RefusesWhatIsNotATunnelAndSaysWhenAHostCannotBeReached) {
  auto proxy = Proxy::Start({.portal_port = 1});
  ASSERT_TRUE(proxy.has_value()) << proxy.error().Text();
  int closed_port = 0;
  close(Listen(&closed_port));
  const std::string bad = "HTTP/1.1 400 Bad Request\r\n";
  const std::string not_allowed = "HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\n";
  const std::string unreachable = "HTTP/1.1 502 Bad Gateway\r\n";
  const struct {
    std::string request, status;
  } cases[] = {
      {"GET http://portal.tarnbrook.test/ HTTP/1.1\r\nHost: portal.tarnbrook.test\r\n\r\n",
       not_allowed},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", not_allowed},
      {"CONNECT portal.tarnbrook.test HTTP/1.1\r\n\r\n", bad},
      {"CONNECT portal.tarnbrook.test:0 HTTP/1.1\r\n\r\n", bad},
      {"CONNECT portal.tarnbrook.test:65536 HTTP/1.1\r\n\r\n", bad},
      {"CONNECT portal.tarnbrook.test:44x HTTP/1.1\r\n\r\n", bad},
      {"CONNECT :443 HTTP/1.1\r\n\r\n", bad},
      {"CONNECT ::1:443 HTTP/1.1\r\n\r\n", bad},
      {"CONNECT portal.tarnbrook.test:443 HTTP/2\r\n\r\n", bad},
      {"CONNECT portal.tarnbrook.test:443\r\n\r\n", bad},
      {"hello\r\n\r\n", bad},
      {"CONNECT portal.tarnbrook.test:443 HTTP/1.1\r\nX: " + std::string(9000, 'x'), bad},
      // The portal's names go to its port (1 here, where nothing listens).
      {"CONNECT portal.tarnbrook.test:443 HTTP/1.1\r\n\r\n", unreachable},
      {"CONNECT 127.0.0.1:" + std::to_string(closed_port) + " HTTP/1.1\r\n\r\n", unreachable},
      {"CONNECT [::1]:" + std::to_string(closed_port) + " HTTP/1.1\r\n\r\n", unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    const std::string answer = Exchange((*proxy)->port(), c.request);
    EXPECT_TRUE(answer.starts_with(c.status)) << answer;
    EXPECT_TRUE(answer.ends_with("Content-Length: 0\r\nConnection: close\r\n\r\n")) << answer;
  }
}

TEST(ProxyTest, StopClosesTheTunnelsThatAreOpenAndTheListener) {
  Echo echo;
  auto proxy = Proxy::Start({.portal_port = echo.port()});
  ASSERT_TRUE(proxy.has_value()) << proxy.error().Text();
  const int port = (*proxy)->port();
  const int fd = Dial(port);
  ASSERT_GE(fd, 0);
  SendAll(fd, "CONNECT portal.tarnbrook.test:443 HTTP/1.1\r\n\r\nping");
  std::string seen;
  char buf[256];
  while (seen.size() < kEstablished.size() + 4) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(seen, std::string(kEstablished) + "ping");

  (*proxy)->Stop();  // returns although the client keeps its end open
  EXPECT_EQ(ReadToEnd(fd), "");
  close(fd);
  EXPECT_EQ(Dial(port), -1);
  proxy->reset();  // a second stop, from the destructor
}

}  // namespace
}  // namespace tb::devportal
