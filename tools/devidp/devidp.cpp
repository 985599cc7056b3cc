/*
 * Plays an OAuth sign-in server on a local portal, together with the browser that visits it. An
 * authorize request stores a code with its challenge, client, redirect address and nonce, and
 * redirects back; a token request checks against that record and issues an ID token and a refresh
 * token. Tests steer the outcome through the setters and read the asks, counts and live tokens
 * afterwards. This state is shared under mu_, which Handle holds for a whole request.
 */
#include "tools/devidp/devidp.h"

#include <curl/curl.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "base/weburl/weburl.h"

namespace tb::devidp {
namespace {

using nlohmann::json;

// Base64 with the URL alphabet and no padding. One byte left over gives two characters and two
// give three: "M" becomes "TQ", "Ma" becomes "TWE". Empty input gives an empty text.
std::string B64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter: a plain char may be signed, and a byte above 127 would then spread ones
    // over its neighbours' bits.
    auto v = static_cast<unsigned char>(bytes[i]) << 16 |
             static_cast<unsigned char>(bytes[i + 1]) << 8 |
             static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[v >> s & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    if (rest == 2) out.push_back(kAlphabet[v >> 6 & 63]);
  }
  return out;
}

// A missing key and an empty value both read as "", and a repeated key gives its first value.
std::string One(const weburl::Values& v, const std::string& key) {
  auto it = v.find(key);
  return it == v.end() || it->second.empty() ? "" : it->second.front();
}

devportal::Reply Refuse(std::string_view error) {
  return {.status = 400,
          .headers = {{"Content-Type", "application/json"}},
          .body = json{{"error", error}}.dump()};
}

}  // namespace

// Makes one request and reports the redirect without following it. A transfer that fails gives
// status 0 and an empty location.
std::pair<long, std::string> BrowserGet(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  // Without a write function curl prints the body to standard output. Returning the full size says
  // that all was taken; anything less would abort the transfer. The plus turns the lambda into the
  // plain function pointer that a variadic call needs.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  long status = 0;
  std::string location;
  if (curl_easy_perform(h) == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
    // Copied here because the text belongs to the handle and goes with the cleanup below.
    if (redirect != nullptr) location = redirect;
  }
  curl_easy_cleanup(h);
  return {status, location};
}

// Makes two requests: the authorize page, then the address it redirects to, whose status is the
// result. 0 means that there was no redirect or that the second request failed.
long FollowAsBrowser(const std::string& authorize_url) {
  auto [status, location] = BrowserGet(authorize_url);
  if (location.empty()) return 0;
  return BrowserGet(location).first;
}

// The header names no algorithm and the part after the second dot is empty, so only a reader that
// does not ask for a signature can use this token.
std::string TestIDToken(const std::string& claims_json) {
  return B64URL(R"({"alg":"none","typ":"JWT"})") + "." + B64URL(claims_json) + ".";
}

Result<std::unique_ptr<Provider>> Provider::Start() {
  auto portal = devportal::Portal::Start({.samples = false});
  if (!portal) return Fail(portal.error());
  std::unique_ptr<Provider> p(new Provider(std::move(*portal)));
  // The raw pointer stays valid when the unique_ptr is moved, since the Provider itself stays
  // where it is on the heap.
  p->portal_->SetHandler([raw = p.get()](const devportal::Recorded& r) { return raw->Handle(r); });
  return p;
}

// The handler uses this object through a raw pointer, so the portal is stopped while mu_ and the
// maps still exist.
Provider::~Provider() { portal_->Stop(); }

// Takes no lock, and must not: Issue calls it while Handle holds mu_.
std::string Provider::LoginHost() const { return "127.0.0.1:" + std::to_string(portal_->port()); }

void Provider::SetUser(User user) {
  std::lock_guard lock(mu_);
  user_ = std::move(user);
}

void Provider::SetAuthorize(Authorize mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

void Provider::SetWrongAudience(bool on) {
  std::lock_guard lock(mu_);
  wrong_audience_ = on;
}

// A later refresh with any token issued so far gets invalid_grant. Codes not yet redeemed stay
// good.
void Provider::RevokeRefreshTokens() {
  std::lock_guard lock(mu_);
  refresh_.clear();
}

std::vector<AuthorizeAsk> Provider::Asks() const {
  std::lock_guard lock(mu_);
  return asks_;
}

int Provider::CodeRedemptions() const {
  std::lock_guard lock(mu_);
  return redemptions_;
}

int Provider::Refreshes() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}

std::set<std::string> Provider::LiveRefreshTokens() const {
  std::lock_guard lock(mu_);
  return refresh_;
}

// Expects mu_ to be held by the caller, as it reads the settings and changes serial_ and refresh_.
devportal::Reply Provider::Issue(const std::string& client_id, const std::string& nonce) {
  json claims = {{"aud", wrong_audience_ ? "someone-else" : client_id},
                 {"iss", "https://" + LoginHost() + "/" + user_.tid + "/v2.0"},
                 {"oid", user_.oid},
                 {"tid", user_.tid},
                 {"name", user_.name},
                 {"preferred_username", user_.preferred_username}};
  // The number wins over any address set and gives the reader a claim of the wrong type. An empty
  // address leaves the claim out altogether.
  if (user_.email_as_number) {
    claims["email"] = 7;
  } else if (!user_.email.empty()) {
    claims["email"] = user_.email;
  }
  if (!nonce.empty()) claims["nonce"] = nonce;
  // Codes draw on the same counter: if code-4 is redeemed next, its refresh token is rt-5.
  const std::string refresh = "rt-" + std::to_string(++serial_);
  refresh_.insert(refresh);
  return {.headers = {{"Content-Type", "application/json"}},
          .body = json{{"token_type", "Bearer"},
                       {"id_token", TestIDToken(claims.dump())},
                       {"refresh_token", refresh}}
                      .dump()};
}

// Matches on the end of the path, so any tenant may stand before it.
std::optional<devportal::Reply> Provider::Handle(const devportal::Recorded& r) {
  std::lock_guard lock(mu_);
  if (r.method == "GET" && r.path.ends_with("/oauth2/v2.0/authorize")) {
    weburl::Values q;
    (void)weburl::ParseQuery(r.query, q);
    AuthorizeAsk ask{One(q, "client_id"), One(q, "redirect_uri"),         One(q, "state"),
                     One(q, "nonce"),     One(q, "login_hint"),           One(q, "prompt"),
                     One(q, "scope"),     One(q, "code_challenge_method")};
    // Recorded before the mode is looked at, so asks that hang or are refused count too.
    asks_.push_back(ask);
    std::string back = ask.redirect_uri + "?";
    switch (mode_) {
      case Authorize::kHang:
        // The delay is returned as data, so mu_ is not held for that hour. BrowserGet gives up
        // after 10 seconds.
        return devportal::Reply{.delay = std::chrono::hours(1)};
      case Authorize::kError:
        back += "error=server_error&state=" + weburl::QueryEscape(ask.state);
        break;
      case Authorize::kDenied:
        back += "error=access_denied&state=" + weburl::QueryEscape(ask.state);
        break;
      case Authorize::kCode:
      case Authorize::kWrongState: {
        const std::string code = "code-" + std::to_string(++serial_);
        // Stored for kWrongState as well: the code is good, and only the returned state, with its
        // extra "x", differs.
        codes_[code] = {One(q, "code_challenge"), ask.client_id, ask.redirect_uri, ask.nonce};
        back += "code=" + code + "&state=" +
                weburl::QueryEscape(mode_ == Authorize::kWrongState ? ask.state + "x" : ask.state);
        break;
      }
    }
    return devportal::Reply{.status = 302, .headers = {{"Location", back}}};
  }
  if (r.method == "POST" && r.path.ends_with("/oauth2/v2.0/token")) {
    weburl::Values f;
    (void)weburl::ParseQuery(r.body, f);
    const std::string grant = One(f, "grant_type");
    if (grant == "authorization_code") {
      auto it = codes_.find(One(f, "code"));
      if (it == codes_.end()) return Refuse("invalid_grant");
      // Copied because the erase destroys the entry. It is erased before the checks, so a wrong
      // verifier spends the code too.
      Code code = it->second;
      codes_.erase(it);  // a code is good once
      const std::string verifier = One(f, "code_verifier");
      unsigned char digest[SHA256_DIGEST_LENGTH];
      // The challenge must equal the encoded SHA-256 of the verifier: 32 bytes make ten groups of
      // three and two left over, so 43 characters.
      SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
      if (B64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) !=
              code.challenge ||
          One(f, "redirect_uri") != code.redirect_uri || One(f, "client_id") != code.client_id) {
        return Refuse("invalid_grant");
      }
      ++redemptions_;
      return Issue(code.client_id, code.nonce);
    }
    if (grant == "refresh_token") {
      // Rotation: the token given is spent whatever happens next.
      if (refresh_.erase(One(f, "refresh_token")) == 0) return Refuse("invalid_grant");
      ++refreshes_;
      // No nonce is passed, so the new ID token has no such claim. Issue adds one refresh token
      // for the one just erased.
      return Issue(One(f, "client_id"), "");
    }
    return Refuse("unsupported_grant_type");
  }
  return devportal::Reply{.status = 404};
}

}  // namespace tb::devidp
