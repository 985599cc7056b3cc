#include "internal/msal/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tb::msal {
namespace {

// Checked before each read of up to 1024 bytes, so a head of 8191 bytes may still grow to 9215;
// without a line end by then the connection is given up.
constexpr std::size_t kMaxRequestHead = 8192;

constexpr std::string_view kPage =
    "Sign-in finished. You can close this tab and return to Tarnbrook.\n";

// Best effort: send may take only part of the text, hence the loop, and a failure is dropped
// because the caller closes the connection anyway. MSG_NOSIGNAL keeps a browser that hung up from
// raising SIGPIPE, which would end the program by default.
void Reply(int fd, std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
  std::string_view left = out;
  while (!left.empty()) {
    ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The request line's target, read within the limit; nullopt for a
// connection that sends no complete request line in time.
std::optional<std::string> ReadTarget(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string head;
  while (head.find("\r\n") == std::string::npos) {
    if (head.size() >= kMaxRequestHead) return std::nullopt;
    // Worked out anew for each read, so a peer that sends a byte at a time cannot stretch the
    // limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[1024];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string_view line(head.data(), head.find("\r\n"));
  if (!line.starts_with("GET ")) return std::nullopt;
  line.remove_prefix(4);
  // "GET /?code=a HTTP/1.1" yields "/?code=a".
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(0, space));
}

}  // namespace

Result<std::unique_ptr<Loopback>> Loopback::Open() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("open the sign-in listener: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname below reads back which.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Copied before close, which may overwrite errno.
    std::string cause = std::strerror(errno);
    ::close(fd);
    return Fail("open the sign-in listener: " + cause);
  }
  return std::unique_ptr<Loopback>(new Loopback(fd, ntohs(addr.sin_port)));
}

Loopback::~Loopback() { Close(); }

void Loopback::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless: the destructor closes again after Wait has.
  fd_ = -1;
}

Result<weburl::Values> Loopback::Wait(const ContextPtr& ctx,
                                      std::chrono::milliseconds answer_limit) {
  struct Wake {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Wake() {
      if (fd >= 0) ::close(fd);
    }
  };
  auto wake = std::make_shared<Wake>();
  if (wake->fd < 0) {
    Close();
    return Fail(std::string("wait for the browser: ") + std::strerror(errno));
  }
  // The callback may run after Wait has returned: it holds the descriptor.
  const auto registration = ctx->OnDone([wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake->fd, &one, sizeof one);
  });
  struct Unregister {
    const ContextPtr& ctx;
    Context::Registration id;
    ~Unregister() { ctx->Remove(id); }
  } unregister{ctx, registration};

  while (true) {
    // The eventfd is never read, so once written it stays readable and an end between the Err
    // check and the poll is not missed.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake->fd, POLLIN, 0}};
    if (auto err = ctx->Err()) {
      Close();
      return Fail(*err);
    }
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::string cause = std::strerror(errno);
      Close();
      return Fail("wait for the browser: " + cause);
    }
    if (fds[1].revents != 0) continue;  // ctx->Err() answers at the top
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    auto target = ReadTarget(conn, answer_limit);
    if (!target) {
      ::close(conn);
      continue;
    }
    std::string_view t = *target;
    auto q = t.find('?');
    std::string_view path = t.substr(0, q);
    if (path != "/") {
      Reply(conn, "404 Not Found", "Not found.\n");
      ::close(conn);
      continue;
    }
    weburl::Values values;
    // "/?code=a" gives the path "/" and the query "code=a". A bare "/" also ends the wait, with no
    // values, and Interactive then refuses it for lacking the state.
    if (q != std::string_view::npos) (void)weburl::ParseQuery(t.substr(q + 1), values);
    Reply(conn, "200 OK", kPage);
    ::close(conn);
    Close();
    return values;
  }
}

}  // namespace tb::msal
