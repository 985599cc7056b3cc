#include "tools/testhost/server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "platform/shell/page.h"
#include "tools/testhost/streams.h"

namespace tb::testhost {
namespace {

using nlohmann::json;

// The page's side of the bridge, loaded before the page's own scripts: the
// window shell's `on`, and a `call` over HTTP. A call waits until the event
// stream is open, so that no event the call causes is missed.
constexpr std::string_view kBridgePrelude = R"JS(  const token = "@TOKEN@";
  const stream = new EventSource("/events");
  const open = new Promise((resolve) => {
    stream.addEventListener("open", resolve, { once: true });
    stream.addEventListener("error", resolve, { once: true });
  });
  stream.addEventListener("message", (e) => {
    const event = JSON.parse(e.data);
    window.dispatchEvent(new CustomEvent(event.name, { detail: event.payload }));
  });)JS";
constexpr std::string_view kBridgeCall = R"JS(async call(service, method, args = []) {
      await open;
      const response = await fetch("/call", {
        method: "POST",
        headers: { "Content-Type": "application/json", "@HEADER@": token },
        body: JSON.stringify({ service, method, args }),
      });
      if (!response.ok) throw new Error("refused");
      const reply = await response.json();
      if ("error" in reply) throw new Error(reply.error);
      return reply.ok;
    })JS";

// A stream with nothing to say sends a comment this often, which also finds
// a reader that went away.
constexpr std::chrono::seconds kKeepAlive{15};
// How long an answer waits for the events its call emitted to be written to
// the streams first, as the window shell delivers them first.
constexpr std::chrono::seconds kEventsFirst{2};
constexpr std::size_t kMaxBody = 1 << 20;

bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsIndex(const std::string& path) { return path == "/" || path == "/index.html"; }

// Sent with its length declared: the library would otherwise compress a
// whole body at the best quality on every request, seconds for the page's
// script, which a loopback connection gains nothing from.
void Send(httplib::Response& res, std::string body, const std::string& type) {
  if (body.empty()) return res.set_content(body, type);
  auto held = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(held->size(), type,
                           [held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(held->data() + offset, length);
                           });
}

void Refuse(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  Send(res, std::string(why), "text/plain; charset=utf-8");
}

// Call waits: the answer of a call that runs on the pool, or the server's end.
struct Waits {
  std::mutex mu;  // guards stopping and every Answer
  std::condition_variable cv;
  bool stopping = false;
};

struct Answer {
  std::optional<std::string> text;
  std::uint64_t emitted = 0;  // the events emitted once the call returned
};

}  // namespace

Result<std::string> NewToken() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(fmt::format("make the token: {}", std::strerror(errno)));
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char c : raw) hex += fmt::format("{:02x}", c);
  return hex;
}

shell::Middleware WithBridge() {
  return [](const shell::AssetRequest& request, shell::AssetResponse& response) {
    if (!IsIndex(request.path) || response.status != 200) return;
    const std::string tag = fmt::format("<script src=\"{}\"></script>\n    ", kBridgePath);
    // A classic script before the page's module, which runs only after it.
    auto at = response.body.find("<script");
    if (at == std::string::npos) at = response.body.find("</head>");
    if (at != std::string::npos) response.body.insert(at, tag);
  };
}

class Server::Impl {
 public:
  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  bool HostAllowed(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1 ||
        req.get_header_value("Host") != fmt::format("127.0.0.1:{}", port)) {
      return false;
    }
    auto origins = req.get_header_value_count("Origin");
    return origins == 0 || (origins == 1 && req.get_header_value("Origin") == Origin());
  }

  std::string Origin() const { return fmt::format("http://127.0.0.1:{}", port); }
  std::string CookieName() const { return fmt::format("tarnbrook-testhost-{}", port); }

  bool CookieHolds(const httplib::Request& req) const {
    const std::string name = CookieName() + "=";
    for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
      const std::string header = req.get_header_value("Cookie", i);
      std::string_view all = header;
      while (!all.empty()) {
        auto end = all.find(';');
        std::string_view one = all.substr(0, end);
        while (one.starts_with(' ')) one.remove_prefix(1);
        if (one.starts_with(name) && SameToken(one.substr(name.size()), options.token)) return true;
        if (end == std::string_view::npos) break;
        all.remove_prefix(end + 1);
      }
    }
    return false;
  }

  void ServeFile(const httplib::Request& req, httplib::Response& res) const {
    if (IsIndex(req.path)) {
      if (req.has_param("token")) {
        if (!SameToken(req.get_param_value("token"), options.token)) {
          return Refuse(res, 401, "wrong token");
        }
        res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                 CookieName(), options.token));
        res.set_header("Cache-Control", "no-store");
        return res.set_redirect(req.path, 303);
      }
      if (!CookieHolds(req)) return Refuse(res, 401, "no token");
    }
    shell::AssetResponse file = options.assets->Serve({req.method, req.path});
    res.status = file.status;
    for (const auto& [name, value] : file.headers) {
      // The server counts the body it sends itself.
      if (!EqualFoldAscii(name, "Content-Length")) res.set_header(name, value);
    }
    if (IsIndex(req.path)) res.set_header("Cache-Control", "no-store");
    Send(res, std::move(file.body), file.content_type);
  }

  void ServeBridge(const httplib::Request& req, httplib::Response& res) const {
    if (!CookieHolds(req)) return Refuse(res, 401, "no token");
    std::string script = shell::BridgeScript(kBridgePrelude, kBridgeCall);
    script.replace(script.find("@TOKEN@"), 7, options.token);
    script.replace(script.find("@HEADER@"), 8, kTokenHeader);
    res.set_header("Cache-Control", "no-store");
    Send(res, std::move(script), "text/javascript; charset=utf-8");
  }

  void ServeCall(const httplib::Request& req, httplib::Response& res) {
    if (!SameToken(req.get_header_value(std::string(kTokenHeader).c_str()), options.token)) {
      return Refuse(res, 401, "no token");
    }
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Refuse(res, 400, "a call is not a JSON object");
    // The shell's message carries its token inside; here the header did.
    body["token"] = options.token;
    auto call = shell::ParseCall(body.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!call) return Refuse(res, 400, call.error().Text());
    const std::string name = fmt::format("{}.{}", call->service, call->method);

    auto answer = std::make_shared<Answer>();
    bool queued = options.pool->Submit([services = options.services, streams = streams,
                                        waits = waits, call = std::move(*call), answer] {
      std::string text = services->Reply(call.service, call.method, call.args);
      std::uint64_t emitted = streams->Emitted();
      {
        std::lock_guard lock(waits->mu);
        answer->text = std::move(text);
        answer->emitted = emitted;
      }
      waits->cv.notify_all();
    });
    if (!queued) {
      log::Warn("refused a call from the page: too many calls are waiting");
      Send(res, shell::ReplyText(Fail(fmt::format("call {}: the program is busy", name))),
           "application/json");
      return;
    }
    std::unique_lock lock(waits->mu);
    waits->cv.wait(lock, [&] { return answer->text.has_value() || waits->stopping; });
    if (!answer->text) return Refuse(res, 503, "the test host is stopping");
    std::string text = std::move(*answer->text);
    std::uint64_t emitted = answer->emitted;
    lock.unlock();
    streams->WaitWritten(emitted, kEventsFirst);
    res.set_header("Cache-Control", "no-store");
    Send(res, std::move(text), "application/json");
  }

  void ServeEvents(const httplib::Request& req, httplib::Response& res) {
    if (!CookieHolds(req)) return Refuse(res, 401, "no token");
    // Opened before the answer's head goes out: once the page sees the
    // stream open, it receives every event emitted after.
    auto sink = streams->Open();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [streams = streams, sink](std::size_t, httplib::DataSink& out) {
          auto item = streams->Next(sink, kKeepAlive);
          if (!item) {
            out.done();
            return true;
          }
          std::string frame = item->seq == 0 ? ": still here\n\n" : "data: " + item->text + "\n\n";
          bool ok = out.write(frame.data(), frame.size());
          if (item->seq != 0) streams->Written(sink);
          return ok;
        },
        [streams = streams, sink](bool) { streams->Drop(sink); });
  }

  ServerOptions options;
  int port = 0;
  httplib::Server http;
  std::thread thread;
  std::shared_ptr<Streams> streams = options.streams;
  std::shared_ptr<Waits> waits = std::make_shared<Waits>();
  std::once_flag stopped;
};

Result<std::unique_ptr<Server>> Server::Start(ServerOptions options) {
  if (!options.services || !options.assets || options.pool == nullptr || !options.streams ||
      options.token.empty()) {
    return Fail("start the test host: services, page, pool, streams and token are all needed");
  }
  auto impl = std::make_unique<Impl>(std::move(options));
  Impl* s = impl.get();
  // Each open event stream keeps a thread for as long as it is open.
  s->http.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s->http.set_payload_max_length(kMaxBody);
  s->http.set_keep_alive_timeout(2);
  s->http.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    if (s->HostAllowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    Refuse(res, 403, "not this server's origin");
    return httplib::Server::HandlerResponse::Handled;
  });
  s->http.Get(std::string(kBridgePath),
              [s](const httplib::Request& q, httplib::Response& r) { s->ServeBridge(q, r); });
  s->http.Post("/call",
               [s](const httplib::Request& q, httplib::Response& r) { s->ServeCall(q, r); });
  s->http.Get("/events",
              [s](const httplib::Request& q, httplib::Response& r) { s->ServeEvents(q, r); });
  s->http.Get(".*", [s](const httplib::Request& q, httplib::Response& r) { s->ServeFile(q, r); });

  s->port = s->http.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return Fail("start the test host: cannot listen on 127.0.0.1");
  s->thread = std::thread([s] { s->http.listen_after_bind(); });
  // The library's stop does nothing until its loop has begun: a server
  // stopped at once would leave that loop waiting in accept for ever.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !s->http.is_running() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  auto server = std::unique_ptr<Server>(new Server(std::move(impl)));
  server->port_ = s->port;
  return server;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

std::string Server::Origin() const { return impl_->Origin(); }

std::string Server::PageAddress() const {
  return fmt::format("{}/?token={}", Origin(), impl_->options.token);
}

void Server::Stop() {
  std::call_once(impl_->stopped, [s = impl_.get()] {
    s->streams->Close();
    {
      std::lock_guard lock(s->waits->mu);
      s->waits->stopping = true;
    }
    s->waits->cv.notify_all();
    s->http.stop();
    if (s->thread.joinable()) s->thread.join();
  });
}

}  // namespace tb::testhost
