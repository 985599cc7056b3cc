/*
 * Gets a Microsoft ID token for an account, without the browser where a stored refresh token still
 * works and through it otherwise. Source::Token runs Acquire on a task of its own and waits for
 * the outcome in a shared Flight, so a caller can leave while a step still hangs. Acquire tries
 * Silent first, then Interactive; both redeem what they hold through Redeem, which checks the
 * token's claims. New refresh tokens go to the keychain under the name RefreshItem builds, where
 * Silent and Forget look for them.
 */
#include "internal/msal/msal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/log/log.h"
#include "base/threads/threads.h"
#include "base/weburl/weburl.h"
#include "internal/msal/loopback.h"
#include "internal/signin/https.h"
#include "platform/keychain/keychain.h"

namespace tb::msal {
namespace {

using nlohmann::json;

// The scope the program asks for, and the ones every sign-in of an identity
// platform needs for an ID token and a refresh token.
constexpr std::string_view kScopes = "email openid profile offline_access";

// Gives texts such as "MSALErrorDomain -50000: Microsoft returned no ID token", which the tests
// compare word for word.
Error Bridge(std::string_view description) {
  return Error(fmt::format("{} {}: {}", kErrorDomain, kBridgeCode, description));
}

// 32 bytes become 43 characters, the shortest verifier PKCE allows, so Interactive must not ask
// for fewer.
std::string Random(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    // No randomness, no sign-in: an empty value fails every check below.
    return "";
  }
  return Base64URL(raw);
}

// Hashes the verifier's encoded text, not its raw bytes, since that text is what Redeem later
// sends as code_verifier. The digest is encoded as bytes, not as hex, as the S256 method demands.
std::string Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string Form(const weburl::Values& values) { return weburl::EncodeQuery(values); }

// A claim of another type, such as a number, counts as absent, so the value_or fallbacks in Redeem
// cover it and get cannot throw.
std::optional<std::string> Text(const json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A word safe to show of what the identity platform answered.
std::string Word(std::string_view text) {
  // Looks at the first 64 bytes and drops what does not fit: "server_error" stays whole, "Bad
  // Thing!" becomes "adhing". The result is never empty, which lets an empty Exchange::refused
  // mean that there was no refusal.
  std::string out;
  for (char c : text.substr(0, 64)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out.push_back(c);
  }
  return out.empty() ? "unknown" : out;
}

struct Tokens {
  signin::Token token;
  // Empty when the answer brought none; KeepRefresh then leaves the stored one alone.
  std::string refresh;
};

// What the token endpoint answered: tokens, a refusal word, or a failure.
struct Exchange {
  // Redeem fills exactly one of the three, so a caller that has ruled out a refusal and tokens may
  // read err.
  std::optional<Tokens> tokens;
  std::string refused;  // the "error" word of a refusal
  std::optional<Error> err;
};

// Posts the form to the token endpoint and accepts the answer only if its ID token is for this
// client and names an account. The nonce is passed for a code, where the authorize request carried
// one, and left out for a refresh token.
Exchange Redeem(const ContextPtr& ctx, const std::string& authority, const std::string& client_id,
                const weburl::Values& form, const std::optional<std::string>& nonce) {
  auto answer = signin::https::Send(
      ctx,
      {.url = authority + "/oauth2/v2.0/token",
       .headers = {"Accept: application/json", "Content-Type: application/x-www-form-urlencoded"},
       .form = Form(form),
       .max_body = 256 * 1024});
  if (!answer) return {.err = Bridge("the token could not be fetched: " + answer.error().Text())};
  // Parsing without exceptions turns a broken body into a discarded value, which is_object rejects
  // below.
  json doc = json::parse(answer->body, nullptr, false);
  if (answer->status != 200) {
    if (doc.is_object() && doc.contains("error") && doc["error"].is_string()) {
      return {.refused = Word(doc["error"].get<std::string>())};
    }
    return {.err = Bridge(fmt::format("the token endpoint answered status {}", answer->status))};
  }
  if (answer->cut || !doc.is_object()) return {.err = Bridge("the token answer is not readable")};
  auto id_token = Text(doc, "id_token");
  if (!id_token || id_token->empty()) return {.err = Bridge(kNoIDToken)};
  // The service verifies the signature; here the claims only name the
  // account and tie the token to this client and this request.
  auto first = id_token->find('.');
  // For "a.b.c" the dots are at 1 and 3, and the payload is the single character at 2. Without a
  // first dot the search starts at npos and finds nothing.
  auto second = id_token->find('.', first == std::string::npos ? first : first + 1);
  std::optional<std::string> payload;
  if (first != std::string::npos && second != std::string::npos) {
    payload = FromBase64URL(std::string_view(*id_token).substr(first + 1, second - first - 1));
  }
  json claims = payload ? json::parse(*payload, nullptr, false) : json();
  if (!claims.is_object()) return {.err = Bridge("the ID token is not readable")};
  // The audience may be one string or a list of them; a missing one becomes null and matches
  // neither form.
  const json& aud = claims.contains("aud") ? claims["aud"] : json();
  const bool for_us = (aud.is_string() && aud.get<std::string>() == client_id) ||
                      (aud.is_array() && std::find(aud.begin(), aud.end(), client_id) != aud.end());
  if (!for_us) return {.err = Bridge("the ID token is meant for another application")};
  // A token without a nonce compares as nullopt and is refused like one with a wrong nonce.
  if (nonce && Text(claims, "nonce") != *nonce) {
    return {.err = Bridge("the ID token belongs to another sign-in")};
  }
  auto oid = Text(claims, "oid");
  auto tid = Text(claims, "tid");
  if (!oid || !tid || oid->empty() || tid->empty()) {
    return {.err = Bridge("the ID token names no account")};
  }
  Tokens out;
  out.token.id_token = *id_token;
  // Object and tenant together, as in "0b1d.tenant-1". Silent compares this value and RefreshItem
  // files the refresh token under it, so another format would orphan the stored items.
  out.token.account.identifier = *oid + "." + *tid;
  out.token.account.username = Text(claims, "preferred_username").value_or("");
  out.token.name = Text(claims, "name").value_or("");
  out.token.email = Text(claims, "email").value_or(out.token.account.username);
  out.refresh = Text(doc, "refresh_token").value_or("");
  return {.tokens = std::move(out)};
}

// A keychain failure is only logged: the sign-in itself has succeeded, and the next one merely
// needs the browser again.
void KeepRefresh(const std::string& authority, const std::string& client_id,
                 const std::string& identifier, const std::string& refresh) {
  if (refresh.empty()) return;
  auto [service, account] = RefreshItem(authority, client_id, identifier);
  if (auto kept = keychain::Set(service, account, refresh); !kept) {
    log::Warn("remember the microsoft account's sign-in: {}", kept.error());
  }
}

struct Outcome {
  // One of the three is set. Source::Token looks at cancelled and err before it takes the token.
  std::optional<signin::Token> token;
  bool cancelled = false;
  std::optional<Error> err;
};

Outcome Cancelled() { return {.cancelled = true}; }

// The refresh token kept for the account, redeemed; nullopt when the browser
// has to be asked.
std::optional<Tokens> Silent(const ContextPtr& ctx, const std::string& authority,
                             const std::string& client_id, const signin::Account& account) {
  auto [service, item] = RefreshItem(authority, client_id, account.identifier);
  auto refresh = keychain::Get(service, item);
  if (!refresh) {
    if (!refresh.error().Is(keychain::kNotFound)) {
      log::Debug("read the microsoft account's sign-in: {}", refresh.error());
    }
    return std::nullopt;
  }
  Exchange got = Redeem(ctx, authority, client_id,
                        {{"client_id", {client_id}},
                         {"grant_type", {"refresh_token"}},
                         {"refresh_token", {*refresh}},
                         {"scope", {std::string(kScopes)}}},
                        std::nullopt);
  // Only this word removes the stored token. Other failures, such as a network error, keep it for
  // a later try and still lead to the browser now.
  if (got.refused == "invalid_grant") {
    // The platform will never take it again.
    if (auto gone = keychain::Delete(service, item);
        !gone && !gone.error().Is(keychain::kNotFound)) {
      log::Warn("forget the microsoft account's sign-in: {}", gone.error());
    }
    return std::nullopt;
  }
  if (!got.tokens) return std::nullopt;
  // A refresh token of one account that names another is not used.
  if (got.tokens->token.account.identifier != account.identifier) return std::nullopt;
  return got.tokens;
}

Outcome Interactive(const ContextPtr& ctx, const Config& config, const std::string& authority,
                    const std::string& client_id, const std::optional<signin::Account>& account) {
  // Checked first, so that without a window neither a port nor a browser is opened.
  if (!config.window || !config.window()) return {.err = Bridge(kNoWindow)};
  // Has to listen before the browser opens: the address needs its port, and a browser that returns
  // before Wait runs is held in the listen backlog.
  auto listener = Loopback::Open();
  if (!listener) return {.err = Bridge(listener.error().Text())};
  // The same text goes out again with the code, since OAuth requires the redirect_uri of both
  // requests to match.
  const std::string redirect = "http://localhost:" + std::to_string((*listener)->port()) + "/";
  const std::string state = Random(32);
  const std::string nonce = Random(32);
  // Stays in this process until the code is redeemed; the browser sees only its hash, so a code
  // picked up on the way cannot be redeemed without it.
  const std::string verifier = Random(32);
  if (state.empty() || nonce.empty() || verifier.empty()) {
    return {.err = Bridge("no randomness for the sign-in")};
  }
  weburl::Values query = {{"client_id", {client_id}},
                          {"response_type", {"code"}},
                          {"response_mode", {"query"}},
                          {"redirect_uri", {redirect}},
                          {"scope", {std::string(kScopes)}},
                          {"state", {state}},
                          {"nonce", {nonce}},
                          {"code_challenge", {Challenge(verifier)}},
                          {"code_challenge_method", {"S256"}}};
  // A known user name prefills the sign-in; otherwise the user is made to choose, so a browser
  // session does not silently decide the account.
  if (account && !account->username.empty()) {
    query["login_hint"] = {account->username};
  } else {
    query["prompt"] = {"select_account"};
  }
  // The address names this request's state: the opener's failure text may
  // quote it, so only the fact is reported.
  if (!config.open || !config.open(authority + "/oauth2/v2.0/authorize?" + Form(query))) {
    return {.err = Bridge("the browser could not be opened for the sign-in")};
  }
  auto answer = (*listener)->Wait(ctx, config.answer_limit);
  if (!answer) {
    // Tells a cancelled or expired request from a listener that failed, as Wait returns an error
    // for both.
    if (ctx->Err()) return Cancelled();
    return {.err = Bridge(answer.error().Text())};
  }
  // A key that is missing or given more than once reads as empty, so an answer with two states
  // fails the check below.
  auto one = [&](const char* key) -> std::string {
    auto it = answer->find(key);
    return it == answer->end() || it->second.size() != 1 ? "" : it->second.front();
  };
  // Only the browser this request sent may answer it.
  if (one("state") != state) return {.err = Bridge("the sign-in answer is not this request's")};
  if (std::string error = one("error"); !error.empty()) {
    // The user declining is a cancel, not a failure to report.
    if (error == "access_denied") return Cancelled();
    return {.err = Bridge("Microsoft refused the sign-in: " + Word(error))};
  }
  const std::string code = one("code");
  if (code.empty()) return {.err = Bridge("the sign-in answer carries no code")};
  Exchange got = Redeem(ctx, authority, client_id,
                        {{"client_id", {client_id}},
                         {"grant_type", {"authorization_code"}},
                         {"code", {code}},
                         {"redirect_uri", {redirect}},
                         {"code_verifier", {verifier}},
                         {"scope", {std::string(kScopes)}}},
                        nonce);
  // Comes before KeepRefresh: a browser sign-in whose caller has left stores nothing, unlike the
  // silent path in Acquire.
  if (ctx->Err()) return Cancelled();
  if (!got.refused.empty()) return {.err = Bridge("Microsoft refused the token: " + got.refused)};
  if (!got.tokens) return {.err = *got.err};
  KeepRefresh(authority, client_id, got.tokens->token.account.identifier, got.tokens->refresh);
  return {.token = std::move(got.tokens->token)};
}

// Picks the way to a token. A failed silent try is not reported but falls through to the browser,
// unless the context has ended meanwhile.
Outcome Acquire(const ContextPtr& ctx, const Config& config, const signin::TokenRequest& request) {
  const std::string authority = signin::Authority(request.settings, config.login_host);
  // A tenant with one of these characters could change the address it is put into, so "a/b" is
  // refused before anything is sent.
  if (!weburl::Parse(authority) || request.settings.tenant_id.empty() ||
      request.settings.tenant_id.find_first_of("/?#@ ") != std::string::npos) {
    return {.err = Bridge(kInvalidTenant)};
  }
  const std::string& client_id = request.settings.client_id;
  if (request.account && !request.account->identifier.empty()) {
    if (auto silent = Silent(ctx, authority, client_id, *request.account)) {
      // The token it replaced is spent: the new one is kept even when the
      // caller has gone, so the next sign-in stays silent.
      KeepRefresh(authority, client_id, silent->token.account.identifier, silent->refresh);
      if (ctx->Err()) return Cancelled();
      return {.token = std::move(silent->token)};
    }
    if (ctx->Err()) return Cancelled();
  }
  return Interactive(ctx, config, authority, client_id, request.account);
}

}  // namespace

std::string Base64URL(std::string_view bytes) {
  // Four characters for each three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // Two bytes need 5; it returns 4, and without the "=" 3 remain.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Maps the URL alphabet back to the standard one and refuses that one's own "+", "/" and "=", so
// each accepted character has one meaning.
std::optional<std::string> FromBase64URL(std::string_view text) {
  std::string in(text);
  for (char& c : in) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/' || c == '=')
      return std::nullopt;
  }
  // A single character left over holds 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  // Three characters need one "=", two need two; the outer remainder turns 4 into 0 for a length
  // that already fits.
  const std::size_t pad = (4 - in.size() % 4) % 4;
  in.append(pad, '=');
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as decoded bytes: "-_8=" returns 3, less one pad leaves the
  // 2 real ones.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// KeepRefresh, Silent and Forget all build the name here. Changing the format leaves tokens
// already stored where none of them looks.
std::pair<std::string, std::string> RefreshItem(std::string_view authority,
                                                std::string_view client_id,
                                                std::string_view identifier) {
  return {fmt::format("{}.microsoft {} {}", settings::kAppId, authority, client_id),
          std::string(identifier)};
}

// One request: its outcome arrives once, from its own task.
struct Source::Flight {
  // Guards outcome, which the task writes and the caller reads. The flight is shared because the
  // task may finish after Token has returned.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Outcome> outcome;
};

// Shared and const, so each task holds its own reference and reads it without a lock.
Source::Source(Config config) : config_(std::make_shared<const Config>(std::move(config))) {}

Source::~Source() { Close(); }

void Source::Close() { tasks_.Close(); }

Result<void> Source::Forget(const signin::Settings& settings, const signin::Account& account) {
  auto [service, item] = RefreshItem(signin::Authority(settings, config_->login_host),
                                     settings.client_id, account.identifier);
  auto gone = keychain::Delete(service, item);
  // An item that is already gone is what the caller wanted, so forgetting twice succeeds.
  if (!gone && !gone.error().Is(keychain::kNotFound)) return gone;
  return {};
}

// Starts the task, waits for its outcome or for the end of ctx, then allows a grace period. Errors
// of the sign-in pass through; a caller that gave up gets kSignInCancelled.
Result<signin::Token> Source::Token(const ContextPtr& ctx, const signin::TokenRequest& request) {
  std::lock_guard one_at_a_time(mu_);
  auto flight = std::make_shared<Flight>();
  // A child context lets closing the source stop this request without ending the caller's own
  // context.
  auto [inner, cancel] = Context::WithCancel(ctx);
  // The task captures by value, since it may outlive this call and its arguments. Spawn fails once
  // the source is closed, which answers as a cancel.
  bool started =
      tasks_
          .Spawn([flight, inner, cancel, config = config_, request](std::stop_token stop) {
            // Closing the source ends the request wherever it waits.
            std::stop_callback cancel_on_close(stop, cancel);
            Outcome outcome = Acquire(inner, *config, request);
            {
              std::lock_guard lock(flight->mu);
              flight->outcome = std::move(outcome);
            }
            flight->cv.notify_all();
          })
          .has_value();
  if (!started) {
    cancel();
    return Fail(signin::kSignInCancelled);
  }
  // Taking the lock, though it guards nothing here, keeps the wake-up from falling between the
  // waiter's check of its condition and its sleep, where it would be lost.
  const auto woken = ctx->OnDone([flight] {
    { std::lock_guard lock(flight->mu); }
    flight->cv.notify_all();
  });
  std::optional<Outcome> outcome;
  {
    std::unique_lock lock(flight->mu);
    flight->cv.wait(lock, [&] { return flight->outcome.has_value() || ctx->Err().has_value(); });
    if (!flight->outcome) {
      // A step that does not notice the cancel (a browser opener that hangs,
      // a slow answer) gets a few seconds, then the caller goes on without it.
      flight->cv.wait_for(lock, config_->cancel_grace, [&] { return flight->outcome.has_value(); });
    }
    // Still empty if the grace ran out; the task then writes into a flight that nobody reads.
    outcome = flight->outcome;
  }
  ctx->Remove(woken);
  cancel();
  // A token that arrives after the caller gave up is dropped.
  if (ctx->Err() || !outcome || outcome->cancelled) return Fail(signin::kSignInCancelled);
  if (outcome->err) return Fail(*outcome->err);
  signin::Token token = std::move(*outcome->token);
  // Redeem fills in only what the token says, so the settings the account was signed in with are
  // added here.
  token.account.tenant_id = request.settings.tenant_id;
  token.account.client_id = request.settings.client_id;
  return token;
}

}  // namespace tb::msal
