// The portal client: the only code that talks to the portals that serve
// spaces. One client serves every task: requests from any thread share one
// connection pool (HTTP/2 when the portal offers it, else HTTP/1.1), run
// under the caller's context and end as a result or as a PortalError.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "internal/spaces/address.h"
#include "internal/spaces/portalerror.h"
#include "internal/spaces/reading.h"

namespace tb::spaces {

// Sent with every request: the drawings this program shows.
inline constexpr std::string_view kDraws = "trend-72h, trend-30d, trend-bars, card-figures";
inline constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxLogo = 512 * 1024;
inline constexpr std::chrono::seconds kRequestLimit{15};

struct Session {
  std::string token;
  Instant expires_at{};  // zero when none or unreadable
};

struct SignInStart {
  std::string message;  // shortened by Sentence
  std::string pending;  // 1 to 4096 bytes
  std::optional<Instant> next_code_at;
};

// 20 to 200 of A-Z a-z 0-9 "_" "-": only such a token is ever sent.
bool ValidToken(std::string_view token);
// "Tarnbrook/<version's first word, or 0> (Linux; Linux)".
std::string UserAgent(std::string_view version);
// "png", "jpg" or "" by the picture's first bytes.
std::string LogoKind(std::string_view bytes);
// RFC 3339 date-time with optional fractional seconds, as UTC.

// The portal error for a document that did not decode: "too_new" when the
// decoder said the document is too new, else "unreadable"; status 200.
Error DocumentError(bool too_new);

// A document from a body read by the client: `decode` (bytes -> Result<Doc>)
// reads it, and its failure becomes the portal error, "too_new" when it is
// `too_new` (the decoders' fixed value).
template <class Decode>
auto DecodeBody(Result<std::string> body, Decode decode, const Error& too_new)
    -> decltype(decode(std::string_view())) {
  if (!body) return Fail(body.error());
  auto doc = decode(std::string_view(*body));
  if (!doc) return Fail(DocumentError(doc.error().Is(too_new)));
  return doc;
}

class Client {
 public:
  // `rules` holds the development host; `version` makes the user agent.
  Client(Rules rules, std::string_view version);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Set once at start-up, before the first request; called on every request.
  void SetUnits(std::function<std::string()> units);
  void SetLanguage(std::function<std::string()> language);
  // A fresh connection pool: idle connections of the old one close; requests
  // under way finish on it undisturbed.
  void Reconnected();

  const Rules& rules() const { return rules_; }
  const std::string& user_agent() const { return user_agent_; }

  // The bodies of 200 answers for the three documents, for their decoders.
  Result<std::string> SpaceBody(const ContextPtr& ctx, const Address& a, std::string_view token);
  Result<std::string> DashboardBody(const ContextPtr& ctx, const Address& a, std::string_view token,
                                    std::string_view dashboard_id, bool open);
  Result<std::string> TrendBody(const ContextPtr& ctx, const Address& a, std::string_view token,
                                std::string_view dashboard_id, std::string_view panel_id,
                                std::string_view range);
  // A PNG or JPEG of at most 512 KiB.
  Result<std::string> Logo(const ContextPtr& ctx, const Address& a, std::string_view token,
                           std::string_view path);
  // Whether the space exists: a refusal for want of a sign-in or of accepted
  // terms still says it does. Failures other than "not found" are returned.
  Result<bool> Exists(const ContextPtr& ctx, const Address& a);
  Result<SignInStart> StartSignIn(const ContextPtr& ctx, const Address& a, std::string_view email,
                                  std::string_view pending);
  Result<Session> FinishSignIn(const ContextPtr& ctx, const Address& a, std::string_view pending,
                               std::string_view code);
  Result<Session> DemoSession(const ContextPtr& ctx, const Address& a, std::string_view key);

  // Tests only: "host:port:address" entries that name where a host is, so
  // tests reach the development portal's names without a name server.
  void SetResolveForTesting(std::vector<std::string> entries);

  class Transport;

 private:
  struct Request {
    const char* method;
    std::string url;
    std::string_view token;
    std::optional<std::string> body;
    std::size_t max_ok_body = kMaxBody;  // the limit of a 200 answer's body
  };
  struct Answer {
    int status = 0;
    std::string body;
    std::string retry_after;
  };
  Result<Answer> Send(const ContextPtr& ctx, const Address& a, const Request& r);
  Result<std::string> Get(const ContextPtr& ctx, const Address& a, std::string url,
                          std::string_view token, std::size_t max_ok_body = kMaxBody);
  std::string API(const Address& a) const;
  std::shared_ptr<Transport> CurrentTransport();

  const Rules rules_;
  const std::string user_agent_;
  std::function<std::string()> units_;
  std::function<std::string()> language_;
  std::vector<std::string> resolve_;

  std::mutex mu_;  // guards the transports
  std::shared_ptr<Transport> transport_;
  std::vector<std::shared_ptr<Transport>> retired_;
};

// The refusal of a portal answer whose status is not 200.
Error Refusal(int status, std::string_view body, std::string_view retry_after);

}  // namespace tb::spaces
