// An organisation's Microsoft sign-in: its settings document, the decision
// whether to offer the sign-in, and the records a token source works with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "settings/settings.h"

namespace tb::signin {

// An organisation's Microsoft sign-in settings.
struct Settings {
  std::string tenant_id;
  std::string client_id;
  std::string connector_id;  // "" when the organisation names none
  bool operator==(const Settings&) const = default;
};

// A remembered Microsoft account.
struct Account {
  std::string identifier;
  std::string username;
  std::string tenant_id;
  std::string client_id;
  bool operator==(const Account&) const = default;
};

// How a profile signs in: "" (the Microsoft sign-in where offered, else the
// browser) or "browser".
bool ValidMethod(std::string_view method);

// "https://" + the login host + "/" + the tenant.
std::string Authority(const Settings& settings,
                      std::string_view login_host = settings::kMicrosoftLoginHost);

// Same tenant and client, letter case aside; the connector is not compared.
bool BelongsTo(const Account& account, const Settings& settings);

struct TokenRequest {
  Settings settings;
  std::optional<Account> account;  // tried silently first
};

struct Token {
  std::string id_token;
  Account account;
  std::string name;
  std::string email;
};

// A sign-in the user or the caller cancelled; compare with Error::Is.
extern const Error kSignInCancelled;

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual bool Available() = 0;
  virtual Result<void> Forget(const Settings& settings, const Account& account) = 0;
  virtual Result<signin::Token> Token(const ContextPtr& ctx, const TokenRequest& request) = 0;
};

enum class FetchKind { kRead = 0, kAbsent = 1, kUnknown = 2 };

struct Fetch {
  FetchKind kind = FetchKind::kUnknown;
  std::string body;  // only for kRead
};

enum class Outcome { kFound, kNoMicrosoft, kUnsupportedVersion, kInvalid };

inline constexpr std::size_t kMaxDocument = 65536;
inline constexpr std::chrono::seconds kFetchLimit{10};

// The settings document's address on the management server's host, or
// nullopt when the management address is unusable.
std::optional<std::string> DocumentURL(std::string_view management_url);

Fetch FetchSettings(const ContextPtr& ctx, std::string_view management_url);

std::pair<Settings, Outcome> Parse(std::string_view body);

struct Decision {
  std::optional<Settings> offer;
  std::optional<Settings> store;
  bool keep = false;
};
Decision Decide(const Fetch& fetch, const std::optional<Settings>& remembered);

}  // namespace tb::signin
