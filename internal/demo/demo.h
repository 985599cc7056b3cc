// The demo organisation: its roles document on the demo host (read, bounded
// and decoded), the test for the demo server, and the end of a demo session.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace tb::demo {

extern const Error kDemoTooNew;        // "the demo needs a newer Tarnbrook"
extern const Error kNoUsableDemoRole;  // "no usable demo role"

inline constexpr std::string_view kDocumentPath = "/.well-known/tarnbrook-demo.json";
inline constexpr std::size_t kMaxDocument = 1024 * 1024;
inline constexpr int kDefaultMinutes = 60;
inline constexpr int kMaxMinutes = 240;

// What the window receives of a role.
struct Role {
  std::string id;
  std::string title;
  std::string subtitle;
  std::string summary;
  std::vector<std::string> sees;
  std::vector<std::string> not_included;
  std::string symbol;
  bool operator==(const Role&) const = default;
};
void to_json(nlohmann::json& j, const Role& r);

// A role's demo space: an https address and the key for its session.
struct Space {
  std::string url;
  std::string token;
  bool operator==(const Space&) const = default;
};

// The decoded roles document; only Decode makes one.
class Document {
 public:
  Document() = default;

  const std::string& Tenant() const { return tenant_; }
  const std::vector<demo::Role>& Roles() const { return roles_; }
  int Minutes() const { return minutes_; }

  // Lookups by exact role id; empty values when not found.
  std::pair<std::string, bool> Key(std::string_view role_id) const;
  std::pair<demo::Role, bool> Role(std::string_view role_id) const;
  std::pair<demo::Space, bool> SpaceOf(std::string_view role_id) const;

 private:
  friend Result<Document> Decode(std::string_view body);
  std::string tenant_;
  std::vector<demo::Role> roles_;
  int minutes_ = kDefaultMinutes;
  std::map<std::string, std::string, std::less<>> keys_;
  std::map<std::string, demo::Space, std::less<>> spaces_;
};

// How the document is fetched; the default is what the program uses.
struct HTTPClient {
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  // Tests only: libcurl "host:port:connect-host:connect-port" entries, so the
  // demo host's address reaches a development portal on this computer.
  std::vector<std::string> connect_to;
};

// Whether an address names the demo organisation's server: its host, any
// scheme or port, any letter case, one trailing dot dropped.
bool IsServer(std::string_view address);

// The document's address on the demo host.
std::string DocumentURL();

// Reads and decodes the roles document under ctx; without a client, one with
// the defaults.
Result<Document> Fetch(const ContextPtr& ctx, const std::optional<HTTPClient>& client = {});

// Never quotes the body in its errors.
Result<Document> Decode(std::string_view body);

using Time = std::chrono::system_clock::time_point;
// The end of a session: start plus minutes, below 1 counting as 60.
Time End(Time start, int minutes);

}  // namespace tb::demo
