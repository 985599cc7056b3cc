// The test host's server: the page the program embeds, with a bridge that
// reaches the program's bound services over loopback HTTP instead of the
// window shell's message handler. Calls are POSTed to /call and answered as
// the shell answers them; events stream to the page on /events as
// server-sent events and are dispatched there as the shell dispatches them.
//
// Only this run's browser may use it. The server listens on 127.0.0.1 alone;
// a request whose Host is not 127.0.0.1:<port>, or whose Origin is present
// and not that origin, is refused (403), which shuts out pages of other sites
// and names that rebind to this address. The page, its bridge, the calls and
// the stream need the per-run token (401 without it): the page is opened once
// as /?token=<token>, which sets it as a cookie (HttpOnly, SameSite=Strict)
// and sends the browser on to / so that no address it keeps holds the token.
// The stream reads the cookie: an EventSource cannot send a header, and a
// token in its address would be written wherever addresses are. Calls carry
// the token in a header, which a page of another origin cannot set without a
// preflight this server never grants.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/events/events.h"
#include "base/workers/workers.h"
#include "platform/shell/assets.h"
#include "platform/shell/services.h"
#include "tools/testhost/streams.h"

namespace tb::testhost {

// The header that carries the token on a call.
inline constexpr std::string_view kTokenHeader = "X-Tarnbrook-Token";
// Where the page's bridge is served.
inline constexpr std::string_view kBridgePath = "/testhost/bridge.js";

// 32 bytes of the system's random source, in hex.
Result<std::string> NewToken();

// The page's index with the bridge loaded before the page's own scripts: the
// middleware the page's files are served through.
shell::Middleware WithBridge();

struct ServerOptions {
  std::shared_ptr<const shell::Services> services;
  // The page's files; index.html gets the bridge.
  std::shared_ptr<const shell::Assets> assets;
  workers::Pool* pool = nullptr;  // runs the calls; outlives the server
  // What the page's event streams receive.
  std::shared_ptr<Streams> streams;
  std::string token;
  // The calls run under a child of this (none: never cancelled but by
  // Stop), as the window's run under the program's token.
  ContextPtr call_context;
};

class Server {
 public:
  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  static Result<std::unique_ptr<Server>> Start(ServerOptions options);
  // Stops as Stop does.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Origin() const;
  // Where the browser opens the page first.
  std::string PageAddress() const;
  // Ends the event streams, answers the calls still waiting as refused and
  // stops serving. Calls under way are cancelled and finish on the pool.
  void Stop();

  class Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tb::testhost
