// Session tokens of spaces: one per profile and space, kept in the system's
// credential store, with a copy in memory for the rest of the run when the
// store refuses it. Callers see one TokenStore and never handle a credential
// store failure when reading or storing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "internal/spaces/address.h"

namespace tb::spaces {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Result<void> RemoveToken(const SessionKey& key) = 0;
  virtual Result<void> SetToken(const SessionKey& key, const std::string& token) = 0;
  // "" when no session is held.
  virtual Result<std::string> Token(const SessionKey& key) = 0;
};

// The credential store's account of a key: "space:" + the escaped profile id
// + ":" + host + "/" + slug. The escaped id holds no ":" or "/", so the
// account splits back at its first ":" after "space:".
std::string Account(const SessionKey& key);

// The system credential store. An empty service means the application
// identifier followed by ".spaces".
class Keyring : public TokenStore {
 public:
  explicit Keyring(std::string service = "") : service_(std::move(service)) {}
  std::string ServiceName() const;

  Result<void> RemoveToken(const SessionKey& key) override;
  Result<void> SetToken(const SessionKey& key, const std::string& token) override;
  Result<std::string> Token(const SessionKey& key) override;

 private:
  std::string service_;
};

class MemoryTokens : public TokenStore {
 public:
  Result<void> RemoveToken(const SessionKey& key) override;
  Result<void> SetToken(const SessionKey& key, const std::string& token) override;
  Result<std::string> Token(const SessionKey& key) override;

 private:
  std::mutex mu_;
  std::map<SessionKey, std::string> tokens_;
};

// What callers get: the system store, with the memory copy in front of it.
class Tokens : public TokenStore {
 public:
  explicit Tokens(std::shared_ptr<TokenStore> system)
      : system_(std::move(system)), memory_(std::make_shared<MemoryTokens>()) {}

  // Reads the memory copy first; a failure of the system store reads as no
  // session, with a warning.
  Result<std::string> Token(const SessionKey& key) override;
  // Never fails: a token the system store refuses is kept in memory until the
  // program quits.
  Result<void> SetToken(const SessionKey& key, const std::string& token) override;
  // The memory copy goes in any case; the system store's failure is returned.
  Result<void> RemoveToken(const SessionKey& key) override;

 private:
  std::shared_ptr<TokenStore> system_;
  std::shared_ptr<MemoryTokens> memory_;
  std::mutex mu_;  // guards warned_
  std::set<SessionKey> warned_;
};

// Tokens over the system store of the application's default service.
std::shared_ptr<Tokens> NewTokens();

}  // namespace tb::spaces
