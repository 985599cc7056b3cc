// The development identity provider: a real local HTTPS server (the
// development portal's, with its throwaway authority) that plays an
// organisation's Microsoft tenant for tests: an authorize address that sends
// the browser back with a code, a token endpoint that checks the PKCE
// verifier and rotates refresh tokens, and unsigned test ID tokens.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "tools/devportal/devportal.h"

namespace tb::devidp {

struct User {
  std::string oid = "0b1d";
  std::string tid = "tenant-1";
  std::string name = "Ann Example";
  std::string email = "ann@example.test";
  std::string preferred_username = "ann@example.test";
  bool email_as_number = false;  // "email" comes as a number, not a text
};

// How the authorize address answers.
enum class Authorize {
  kCode,        // back to the redirect address with a code and the state
  kWrongState,  // the same with another state
  kError,       // back with error=server_error
  kDenied,      // back with error=access_denied
  kHang,        // never answers
};

// What the authorize address was asked.
struct AuthorizeAsk {
  std::string client_id, redirect_uri, state, nonce, login_hint, prompt, scope, method;
};

class Provider {
 public:
  static Result<std::unique_ptr<Provider>> Start();
  ~Provider();

  // The login host (with port) the token source is pointed at.
  std::string LoginHost() const;
  const std::string& ca_file() const { return portal_->ca_file(); }

  void SetUser(User user);
  void SetAuthorize(Authorize mode);
  // Gives an ID token whose audience is another application.
  void SetWrongAudience(bool on);
  // Makes every issued refresh token unusable.
  void RevokeRefreshTokens();

  std::vector<AuthorizeAsk> Asks() const;
  int CodeRedemptions() const;
  int Refreshes() const;  // accepted ones
  // The refresh tokens that are still good.
  std::set<std::string> LiveRefreshTokens() const;

  void Stop() { portal_->Stop(); }

 private:
  explicit Provider(std::unique_ptr<devportal::Portal> portal) : portal_(std::move(portal)) {}
  std::optional<devportal::Reply> Handle(const devportal::Recorded& r);
  devportal::Reply Issue(const std::string& client_id, const std::string& nonce);

  struct Code {
    std::string challenge, client_id, redirect_uri, nonce;
  };

  std::unique_ptr<devportal::Portal> portal_;
  mutable std::mutex mu_;
  User user_;
  Authorize mode_ = Authorize::kCode;
  bool wrong_audience_ = false;
  std::vector<AuthorizeAsk> asks_;
  std::map<std::string, Code> codes_;
  std::set<std::string> refresh_;
  int serial_ = 0;
  int redemptions_ = 0;
  int refreshes_ = 0;
};

// One GET as a browser makes it, redirects not followed, the authority
// named by SSL_CERT_FILE trusted: (status, Location); status 0 when nothing
// answered.
std::pair<long, std::string> BrowserGet(const std::string& url);
// Asks the authorize address and goes where it sends the browser: the status
// of that second answer, 0 when nothing answered there.
long FollowAsBrowser(const std::string& authorize_url);

// An unsigned ID token with these claims.
std::string TestIDToken(const std::string& claims_json);

}  // namespace tb::devidp
