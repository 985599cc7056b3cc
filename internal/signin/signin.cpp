/*
 * Fetches an organisation's sign-in settings document, validates it and decides what to offer.
 * FetchSettings derives the address from the management URL and reduces the exchange to read,
 * absent or unknown. Decide parses a read document and falls back on the remembered settings only
 * when the fetch was unknown. No state is kept here: the caller passes in what it remembers and
 * acts on the returned Decision.
 */
#include "internal/signin/signin.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/weburl/weburl.h"
#include "internal/signin/https.h"

namespace tb::signin {

const Error kSignInCancelled = Error::Fixed("microsoft sign-in cancelled");

bool ValidMethod(std::string_view method) { return method.empty() || method == "browser"; }

std::string Authority(const Settings& settings, std::string_view login_host) {
  return "https://" + std::string(login_host) + "/" + settings.tenant_id;
}

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, by adding 32: 'T' (84) becomes 't' (116). Other bytes must match
    // exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IdentifierByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool ValidIdentifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!IdentifierByte(c)) return false;
  }
  return true;
}

}  // namespace

bool BelongsTo(const Account& account, const Settings& settings) {
  return EqualFold(account.tenant_id, settings.tenant_id) &&
         EqualFold(account.client_id, settings.client_id);
}

std::optional<std::string> DocumentURL(std::string_view management_url) {
  auto url = weburl::Parse(management_url);
  if (!url || url->Hostname().empty()) return std::nullopt;
  std::string host = url->host;
  // 443 is the https default, so it is dropped. Hostname gives an IPv6 address without its
  // brackets, and they must be put back: "[2001:db8::1]:443" becomes "[2001:db8::1]".
  if (url->Port() == "443") {
    host = url->Hostname();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
  }
  return "https://" + host + "/.well-known/tarnbrook-signin.json";
}

Fetch FetchSettings(const ContextPtr& ctx, std::string_view management_url) {
  auto address = DocumentURL(management_url);
  // An empty Fetch has the kind kUnknown, so an unusable address, a failed exchange and an
  // unexpected status are all treated alike.
  if (!address) return {};
  auto [limited, cancel] = Context::WithTimeout(ctx, kFetchLimit);
  auto answer =
      https::Send(limited, {.url = *address,
                            .headers = {"Accept: application/json", "Cache-Control: no-cache"},
                            .max_body = kMaxDocument,
                            .limit = kFetchLimit});
  cancel();
  if (!answer) return {};
  switch (answer->status) {
    case 200:
      // The answer's cut flag is not consulted: a shortened body still counts as read, and Parse
      // judges what is left.
      return {FetchKind::kRead, std::move(answer->body)};
    case 404:
    case 410:
      return {FetchKind::kAbsent, ""};
    default:
      return {};
  }
}

std::pair<Settings, Outcome> Parse(std::string_view body) {
  using nlohmann::json;
  const auto invalid = std::pair{Settings{}, Outcome::kInvalid};
  // The last argument turns exceptions off; malformed text yields a discarded value instead.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("version")) return invalid;
  const json& version = doc["version"];
  // Only an integer written as one: 1.0 and 1e0 arrive as floats.
  if (!version.is_number_integer()) return invalid;
  // The JSON library keeps non-negative integers as unsigned and negative ones as signed, so each
  // is read in its own type. A version of -1 is thus unsupported, not invalid.
  if (version.is_number_unsigned() ? version.get<std::uint64_t>() != 1
                                   : version.get<std::int64_t>() != 1) {
    return {Settings{}, Outcome::kUnsupportedVersion};
  }
  // Looked at only after the version, so a version 2 document without this key is unsupported.
  if (!doc.contains("entra") || doc["entra"].is_null()) return {Settings{}, Outcome::kNoMicrosoft};
  const json& entra = doc["entra"];
  if (!entra.is_object()) return invalid;
  Settings s;
  for (auto [key, field] : {std::pair{"tenantId", &s.tenant_id}, {"clientId", &s.client_id}}) {
    auto it = entra.find(key);
    if (it == entra.end() || !it->is_string()) return invalid;
    *field = it->get<std::string>();
    if (!ValidIdentifier(*field)) return invalid;
  }
  // Optional, unlike the two above: missing, null and "" all leave connector_id empty.
  if (auto it = entra.find("connectorId"); it != entra.end() && !it->is_null()) {
    if (!it->is_string()) return invalid;
    s.connector_id = it->get<std::string>();
    if (!s.connector_id.empty() && !ValidIdentifier(s.connector_id)) return invalid;
  }
  return {s, Outcome::kFound};
}

Decision Decide(const Fetch& fetch, const std::optional<Settings>& remembered) {
  switch (fetch.kind) {
    case FetchKind::kRead: {
      auto [settings, outcome] = Parse(fetch.body);
      // A document that was read but gives no usable settings withdraws the offer, whatever was
      // remembered.
      if (outcome != Outcome::kFound) return {};
      return {settings, settings, false};
    }
    case FetchKind::kAbsent:
      return {};
    case FetchKind::kUnknown:
      break;
  }
  // Nothing was learnt, so the remembered settings, if there are any, are still offered and keep
  // is set, with nothing new to store.
  return {remembered, std::nullopt, true};
}

}  // namespace tb::signin
