/*
 * Keeps one session token per space and profile, in the system's credential store where possible.
 * Reads ask memory first and then the credential store; a token that the latter does not accept
 * lives in memory until the program ends. Read failures are logged and come back as an empty
 * token, which means no session.
 */
#include "internal/spaces/tokens.h"

#include "base/log/log.h"
#include "internal/spaces/portal.h"
#include "platform/keychain/keychain.h"
#include "settings/settings.h"

namespace tb::spaces {
namespace {

// Leaves out ':', '/' and '%', so an escaped profile id can't be confused with the separators in
// Account().
bool Unescaped(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string Account(const SessionKey& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "space:";
  // Unsigned, so that bytes above 127 give a valid index into kHex. The profile id "a b" becomes
  // "a%20b".
  for (unsigned char c : key.profile_id) {
    if (Unescaped(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out + ":" + key.address.host + "/" + key.address.slug;
}

std::string Keyring::ServiceName() const {
  if (!service_.empty()) return service_;
  return std::string(settings::kAppId) + ".spaces";
}

Result<std::string> Keyring::Token(const SessionKey& key) {
  auto secret = keychain::Get(ServiceName(), Account(key));
  if (!secret) {
    if (secret.error().Is(keychain::kNotFound)) return "";
    return Fail("read the credential store", secret.error());
  }
  // A damaged or foreign item counts as no session.
  if (!ValidToken(*secret)) return "";
  return *secret;
}

Result<void> Keyring::SetToken(const SessionKey& key, const std::string& token) {
  if (!ValidToken(token)) return Fail("not a session token");
  if (auto r = keychain::Set(ServiceName(), Account(key), token); !r) {
    return Fail("write to the credential store", r.error());
  }
  return {};
}

// A missing item counts as removed, so repeating the call does no harm.
Result<void> Keyring::RemoveToken(const SessionKey& key) {
  if (auto r = keychain::Delete(ServiceName(), Account(key));
      !r && !r.error().Is(keychain::kNotFound)) {
    return Fail("remove from the credential store", r.error());
  }
  return {};
}

Result<std::string> MemoryTokens::Token(const SessionKey& key) {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(key);
  return it == tokens_.end() ? std::string() : it->second;
}

Result<void> MemoryTokens::SetToken(const SessionKey& key, const std::string& token) {
  std::lock_guard lock(mu_);
  tokens_[key] = token;
  return {};
}

Result<void> MemoryTokens::RemoveToken(const SessionKey& key) {
  std::lock_guard lock(mu_);
  tokens_.erase(key);
  return {};
}

Result<std::string> Tokens::Token(const SessionKey& key) {
  // A token in memory is one the credential store did not take, so it must win over an older one
  // still stored there.
  if (auto kept = memory_->Token(key); kept && !kept->empty()) return *kept;
  auto token = system_->Token(key);
  if (!token) {
    // Without a credential store every read of every space fails the same
    // way: once per space and run is enough to tell.
    bool first = false;
    {
      std::lock_guard lock(mu_);
      // insert() reports true only for a key not yet present; the lock is released before logging.
      first = warned_.insert(key).second;
    }
    if (first) log::Warn("space session: {}", token.error());
    return "";
  }
  return *token;
}

Result<void> Tokens::SetToken(const SessionKey& key, const std::string& token) {
  if (auto r = system_->SetToken(key, token); !r) {
    log::Warn("space session kept until Tarnbrook quits: {}", r.error());
    return memory_->SetToken(key, token);
  }
  // Drops an earlier fallback, which Token() would otherwise keep preferring to the new token.
  return memory_->RemoveToken(key);
}

Result<void> Tokens::RemoveToken(const SessionKey& key) {
  (void)memory_->RemoveToken(key);
  // Memory is cleared first, so its copy is gone even when this fails.
  return system_->RemoveToken(key);
}

std::shared_ptr<Tokens> NewTokens() {
  return std::make_shared<Tokens>(std::make_shared<Keyring>());
}

}  // namespace tb::spaces
