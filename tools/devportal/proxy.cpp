/*
 * Accepts CONNECT requests on a loopback port and gives each client a thread, which reads the
 * request head, dials the portal or the named host, answers, and copies bytes both ways until the
 * tunnel ends. Sockets are non-blocking, so waiting on them happens in poll, and each poll also
 * watches one shared eventfd. Stop makes that eventfd readable and nothing drains it, so it wakes
 * the acceptor and the tunnels alike. Threads must be joined before the descriptors they poll are
 * closed.
 */
#include "tools/devportal/proxy.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/quote/quote.h"

namespace tb::devportal {

namespace {

constexpr std::size_t kMaxHead = 8 * 1024;

std::string StatusLine(int code, std::string_view reason, std::string_view extra = "") {
  return fmt::format("HTTP/1.1 {} {}\r\n{}Content-Length: 0\r\nConnection: close\r\n\r\n", code,
                     reason, extra);
}

// Where a CONNECT asks to go; nullopt when the target is not "host:port"
// (an IPv6 host in brackets) with a port from 1 to 65535.
struct Target {
  std::string host;
  std::string port;
};

// In "[::1]:443" the "]:" is at index 4, so the host is "::1" and the port "443". Without brackets
// the last colon splits, and a host that still holds a colon, as in "::1:443", is refused as
// ambiguous.
std::optional<Target> ParseTarget(std::string_view target) {
  Target t;
  std::string_view port;
  if (target.starts_with('[')) {
    const auto close = target.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    t.host = target.substr(1, close - 1);
    port = target.substr(close + 2);
  } else {
    const auto colon = target.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    t.host = target.substr(0, colon);
    port = target.substr(colon + 1);
    if (t.host.find(':') != std::string::npos) return std::nullopt;
  }
  // At most five digits keep std::stoi in range (99999 at worst), and the digits-only check keeps
  // it from throwing. A port such as "00443" passes and is normalised to "443".
  if (t.host.empty() || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return std::nullopt;
  t.port = std::to_string(number);
  return t;
}

// Host names compare ignoring case and one trailing dot, as the name service does.
std::string Canonical(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return AsciiLower(host);
}

}  // namespace

class Proxy::Impl {
 public:
  ProxyOptions options;
  int listener = -1;
  int stop_fd = -1;  // an eventfd, readable once the proxy stops
  std::thread acceptor;

  // `done` is shared with the thread's lambda, so the flag stays put while the vector moves its
  // elements. Destroying a Tunnel joins its thread.
  struct Tunnel {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Touched by the acceptor alone, and by Stop once the acceptor has ended.
  std::vector<Tunnel> tunnels;
  std::mutex stop_mu;  // one Stop at a time

  ~Impl() {
    Stop();
    if (stop_fd >= 0) close(stop_fd);
  }

  // The order matters: the acceptor is joined first, so that nothing adds to `tunnels` while it is
  // cleared without a lock, and the listener closes once nobody polls it. A second call finds no
  // thread, no tunnel and a listener of -1, and only signals again.
  void Stop() {
    std::lock_guard lock(stop_mu);
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_fd, &one, sizeof one);
    if (acceptor.joinable()) acceptor.join();
    tunnels.clear();                     // each one's thread sees stop_fd and ends
    if (listener >= 0) close(listener);  // refuses new connections from here on
    listener = -1;
  }

  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) continue;
      // A long demo opens many tunnels: the finished ones are let go here.
      std::erase_if(tunnels, [](const Tunnel& t) { return t.done->load(); });
      // Set as the thread's last act, after the client is closed, so the join in the sweep above
      // has next to nothing to wait for.
      auto done = std::make_shared<std::atomic<bool>>(false);
      tunnels.push_back({std::jthread([this, client, done] {
                           Serve(client);
                           close(client);
                           *done = true;
                         }),
                         done});
    }
  }

  // Whether `fd` became ready for `events` before the proxy stopped and within
  // `timeout_ms` (-1: no limit).
  bool Wait(int fd, short events, int timeout_ms = -1) const {
    for (;;) {
      pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
      const int n = poll(fds, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      // A stop outranks readiness. Error and hang-up events count as ready too, so the caller's
      // next socket call reports what happened.
      return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
  }

  bool SendAll(int fd, std::string_view data) const {
    while (!data.empty()) {
      const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        if (!Wait(fd, POLLOUT)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // The request head up to its blank line, and what came after it; nullopt
  // when the client left, the proxy stopped or the head was too long (answered).
  std::optional<std::pair<std::string, std::string>> ReadHead(int client) const {
    std::string data;
    char buf[4096];
    for (;;) {
      if (const auto end = data.find("\r\n\r\n"); end != std::string::npos) {
        return std::pair{data.substr(0, end), data.substr(end + 4)};
      }
      // The limit is tested before each read, so up to 8192 + 4096 = 12288 bytes can be held, and
      // a head that completes within them is still accepted.
      if (data.size() > kMaxHead) {
        SendAll(client, StatusLine(400, "Bad Request"));
        return std::nullopt;
      }
      if (!Wait(client, POLLIN)) return std::nullopt;
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
    }
  }

  // A connected socket to host:port, or -1.
  int Dial(const std::string& host, const std::string& port) const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Tries the addresses in the resolver's order; resetting `fd` to -1 after a failure keeps the
    // loop going. The connect limit applies to each address separately.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
      if (!connected && errno == EINPROGRESS &&
          Wait(fd, POLLOUT, static_cast<int>(options.connect_limit.count()))) {
        // A socket turns writable when its connect fails as well as when it succeeds; SO_ERROR
        // tells the two apart.
        int error = 0;
        socklen_t len = sizeof error;
        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
      }
      if (!connected) {
        close(fd);
        fd = -1;
      }
    }
    freeaddrinfo(found);
    return fd;
  }

  void Serve(int client) {
    auto head = ReadHead(client);
    if (!head) return;
    const std::string_view line = std::string_view(head->first).substr(0, head->first.find("\r\n"));
    // In "CONNECT host:443 HTTP/1.1" the spaces are at 7 and 16, so the target is the 16 - 7 - 1 =
    // 8 characters from index 8. A malformed line gets 400 before the method is looked at; a
    // well-formed GET gets 405.
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos ||
        !line.substr(second + 1).starts_with("HTTP/1.")) {
      SendAll(client, StatusLine(400, "Bad Request"));
      return;
    }
    if (line.substr(0, first) != "CONNECT") {
      SendAll(client, StatusLine(405, "Method Not Allowed", "Allow: CONNECT\r\n"));
      return;
    }
    const auto target = ParseTarget(line.substr(first + 1, second - first - 1));
    if (!target) {
      SendAll(client, StatusLine(400, "Bad Request"));
      return;
    }
    const bool portal = std::ranges::any_of(options.hosts, [&](const std::string& h) {
      return Canonical(h) == Canonical(target->host);
    });
    const int upstream = portal ? Dial("127.0.0.1", std::to_string(options.portal_port))
                                : Dial(target->host, target->port);
    if (upstream < 0) {
      SendAll(client, StatusLine(502, "Bad Gateway"));
      return;
    }
    // The 200 goes out before any upstream byte, and what the client sent right behind its head
    // reaches the upstream before Relay reads more, which keeps both streams in order. The client
    // itself is closed by the thread's lambda in Accept.
    if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        SendAll(upstream, head->second)) {
      Relay(client, upstream);
    }
    close(upstream);
  }

  // Copies each way until both ends have finished sending, either fails or
  // the proxy stops. An end that finishes is passed on as a half close.
  void Relay(int a, int b) const {
    const int ends[2] = {a, b};
    bool reading[2] = {true, true};
    char buf[16 * 1024];
    while (reading[0] || reading[1]) {
      // poll skips negative descriptors. A finished end has to be masked this way, since end of
      // file stays readable and would make the loop spin.
      pollfd fds[3] = {
          {reading[0] ? a : -1, POLLIN, 0}, {reading[1] ? b : -1, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!reading[i] || fds[i].revents == 0) continue;
        const ssize_t n = recv(ends[i], buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return;
        if (n == 0) {
          reading[i] = false;
          shutdown(ends[1 - i], SHUT_WR);
        } else if (!SendAll(ends[1 - i], std::string_view(buf, static_cast<std::size_t>(n)))) {
          return;
        }
      }
    }
  }
};

Proxy::Proxy(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

Proxy::~Proxy() = default;

void Proxy::Stop() { impl_->Stop(); }

Result<std::unique_ptr<Proxy>> Proxy::Start(ProxyOptions options) {
  if (options.portal_port <= 0) return Fail("devportal proxy: no portal port");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->stop_fd < 0 || impl->listener < 0) return Fail("devportal proxy: no socket");
  const int on = 1;
  setsockopt(impl->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Loopback only: the proxy reaches any host for whoever can connect to it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(impl->options.port));
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks a free one, and getsockname writes it back into `addr` for
  // port(). On failure the Impl's destructor closes whatever was opened.
  if (bind(impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl->listener, SOMAXCONN) != 0 ||
      getsockname(impl->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Fail(fmt::format("devportal proxy: cannot listen on 127.0.0.1:{}: {}",
                            impl->options.port, std::strerror(errno)));
  }
  // Started last, with the listener ready. The raw pointer stays valid because moving the
  // unique_ptr leaves the Impl where it is, and its destructor joins this thread.
  impl->acceptor = std::thread([raw = impl.get()] { raw->Accept(); });
  return std::unique_ptr<Proxy>(new Proxy(std::move(impl), ntohs(addr.sin_port)));
}

}  // namespace tb::devportal
