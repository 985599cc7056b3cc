// The program's Microsoft token source: an OAuth 2.0 public client of the
// organisation's Microsoft tenant. It signs in with an authorization code and
// PKCE in the user's default browser, answered on a loopback address of this
// computer, and keeps each account's refresh token in the credential store so
// that the next sign-in needs no browser.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/threads/threads.h"
#include "internal/signin/signin.h"

namespace tb::msal {

// Errors come as "<domain> <code>: <description>".
inline constexpr std::string_view kErrorDomain = "MSALErrorDomain";
inline constexpr int kBridgeCode = -50000;
inline constexpr std::string_view kNoWindow = "no window to show Microsoft's sign-in on";
inline constexpr std::string_view kInvalidTenant =
    "the organisation's Microsoft tenant is not valid";
inline constexpr std::string_view kNoIDToken = "Microsoft returned no ID token";

// Opens a page in the user's browser; the program's one opener.
using Opener = std::function<Result<void>(const std::string& url)>;

struct Config {
  Opener open;
  // Whether the main window exists; absent counts as none.
  std::function<bool()> window;
  // The identity platform's host (and port); tests point it at their double.
  std::string login_host = std::string(settings::kMicrosoftLoginHost);
  // How long an ended request may take to wind down before it answers as
  // cancelled whatever it was doing.
  std::chrono::milliseconds cancel_grace = std::chrono::seconds(3);
  // How long one loopback connection may take to send its request line.
  std::chrono::milliseconds answer_limit = std::chrono::seconds(5);
};

class Source final : public signin::TokenSource {
 public:
  explicit Source(Config config);
  // Closes.
  ~Source() override;

  // Ends and joins the requests that outlived their callers; later ones
  // answer as cancelled. Never from a request's own task.
  void Close();

  bool Available() override { return true; }
  Result<void> Forget(const signin::Settings& settings, const signin::Account& account) override;
  // One request at a time: a second waits until the first has answered.
  Result<signin::Token> Token(const ContextPtr& ctx, const signin::TokenRequest& request) override;

 private:
  struct Flight;
  std::shared_ptr<const Config> config_;
  // Serialises the Token requests, held for each whole one; it guards no
  // state, and the requests' own tasks never take it.
  std::mutex mu_;
  // Each request's task, which a request that gave up leaves running until
  // its step notices the cancel. Last: closed before the members above go.
  threads::Group tasks_{"tb-signin"};
};

// The keychain item of an account's refresh token: its service and account.
std::pair<std::string, std::string> RefreshItem(std::string_view authority,
                                                std::string_view client_id,
                                                std::string_view identifier);

// Base64 with the URL alphabet and no padding, and its reverse.
std::string Base64URL(std::string_view bytes);
std::optional<std::string> FromBase64URL(std::string_view text);

}  // namespace tb::msal
