// The development portal: a real HTTPS server on this computer that answers
// the portal requests of the program, for tests and for the demo. It makes a
// throwaway certificate authority at start, serves several host names with
// one certificate, records every request and answers either from a script
// that tests set or from its sample spaces.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "settings/settings.h"

namespace tb::devportal {

// The host names the portal's certificate names (besides localhost and 127.0.0.1):
// three portals, the demo organisation's host and the maker's downloads server.
inline const std::vector<std::string> kHosts = {
    "portal.tarnbrook.test", "private.tarnbrook.test", "other.tarnbrook.test",
    std::string(settings::kDemoHost), std::string(settings::kDownloadHost)};

struct Recorded {
  std::string host;  // the Host header as sent
  std::string method;
  std::string target;                                        // path and query exactly as sent
  std::string path;                                          // target up to "?"
  std::string query;                                         // after "?", "" when none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  int remote_port = 0;   // tells connections apart (HTTP/1.1 only)
  std::string protocol;  // "1.1" or "2", as the client spoke it

  // The first value of a header, names compared ignoring case; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  // Sends only this many bytes of the body (its whole length declared), then
  // holds the answer open until the client goes away or the portal stops: a
  // client that keeps reading past its limit waits for its own time-out.
  std::optional<std::size_t> stall_after;
};

// Which certificate the portal presents.
enum class Certificate { kGood, kExpired, kUnknownAuthority };

struct Options {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0: any free port
  Certificate certificate = Certificate::kGood;
  bool samples = true;  // answer unscripted requests from the sample spaces
  // Speak HTTP/2 (offered by ALPN, with HTTP/1.1 beside it) through an nghttpx
  // front; without it the portal speaks HTTP/1.1 only and offers no ALPN.
  bool http2 = false;
  // Plain http without TLS, for a development host the program reaches over
  // plain http (--spaces-insecure-host).
  bool plain = false;
};

class Portal {
 public:
  static Result<std::unique_ptr<Portal>> Start(Options options = {});
  ~Portal();
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  int port() const { return port_; }
  // The authority's certificate (PEM) in a folder removed with the portal.
  const std::string& ca_file() const { return ca_file_; }
  // "host:port:127.0.0.1" for every host name, for a resolver override.
  std::vector<std::string> ResolveEntries() const;
  // host:port of a host name, as a space address holds it.
  std::string HostPort(std::string_view host) const;

  // Answers every request for `path` (the target up to "?") with `reply`;
  // an empty method or host matches any.
  void Script(std::string method, std::string path, Reply reply, std::string host = "");
  // Consulted after the scripts; nullopt passes the request on.
  void SetHandler(std::function<std::optional<Reply>(const Recorded&)> handler);
  void ClearScripts();

  std::vector<Recorded> Requests() const;
  void ClearRequests();

  // Stops serving and wakes every delayed answer. The destructor does it too.
  void Stop();

  class Impl;

 private:
  explicit Portal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string ca_file_;
};

// A session token the sample spaces take (as they take any well-formed one),
// for tests and benchmarks that read them without signing in first.
inline const std::string kSampleSession = "dev-0123456789abcdef0123456789";
// The sample spaces, dashboards, trends and logos of the demo; nullopt for
// requests they do not know.
std::optional<Reply> Sample(const Recorded& request);
// The sample spaces' addresses on the first portal host, as a user adds them.
std::vector<std::string> SampleAddresses();
// The downloads server's release list and notes; nullopt for other requests.
std::optional<Reply> ReleaseSample(const Recorded& request);

}  // namespace tb::devportal
