/*
 * Reads, checks and writes the addresses of spaces, each a host and a slug. Pasted text goes
 * through Rules::Pasted, which hands application links to ParseLink and other text to the URL
 * parser; both end in AddressReader. Rules holds at most one loopback host for which plain http is
 * accepted, and everything else must be https. The same checks serve a server's notice that a
 * space has moved, so a moved address meets the rules of a pasted one.
 */
#include "internal/spaces/address.h"

#include <arpa/inet.h>

#include <array>

#include "base/quote/quote.h"
#include "base/weburl/weburl.h"
#include "internal/address/address.h"
#include "internal/spaces/portalerror.h"

namespace tb::spaces {

const Error kNotHttps = Error::Fixed("a space's address is https");
const Error kNotSpaceAddress = Error::Fixed("not a space's address");

namespace {

constexpr std::size_t kMaxText = 2048;
constexpr std::size_t kMaxSentence = 400;

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

// "host:port" split as network addresses are: an IPv6 host in brackets, one
// colon otherwise.
bool SplitHostPort(std::string_view hp, std::string& host, std::string& port) {
  // The last colon is taken, so the colons inside a bracketed IPv6 host do not matter.
  const auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::size_t j = 0, k = 0;
  if (hp.front() == '[') {
    const auto end = hp.find(']');
    // The closing bracket must sit right before that colon. In "[::1]:80" the bracket is at 4 and
    // the colon at 5, which gives the host "::1".
    if (end == std::string_view::npos || end + 1 != colon) return false;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, colon);
    // A second colon without brackets is ambiguous, as in "::1:80", and is refused.
    if (host.find(':') != std::string::npos) return false;
  }
  // From here on no further bracket may appear; j and k skip the one pair already accepted.
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  port = hp.substr(colon + 1);
  return true;
}

// Takes the host without brackets or port. Names other than "localhost" are not resolved and count
// as not loopback.
bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  std::array<unsigned char, 16> ip{};
  if (inet_pton(AF_INET, host.c_str(), ip.data()) == 1) return ip[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), ip.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
  if (ip == kLoopback) return true;
  // An IPv4 address written in IPv6 form.
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff && ip[12] == 127;
}

}  // namespace

// Reads an address from a parsed URL; `strict` wants the path to hold the slug alone.
class AddressReader {
 public:
  // Without `strict` the first path piece is the slug and the rest is ignored, so a page deep
  // inside a space also names it. `rules` may be null, and then http is refused outright.
  static Result<Address> Read(const weburl::URL& u, bool strict, const Rules* rules) {
    if (!u.opaque.empty() || u.has_user || u.host.empty()) return Fail(kNotSpaceAddress);
    // The escaped path is split, so an escaped slash cannot create a new piece. A slug holding a
    // percent sign fails ValidSlug.
    const std::string escaped = u.EscapedPath();
    std::vector<std::string_view> pieces;
    std::string_view rest = escaped;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      // Empty pieces are dropped, so "/acme/" and "//acme" both give "acme", even when strict.
      if (!piece.empty()) pieces.push_back(piece);
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
    if (pieces.empty() || (strict && pieces.size() != 1) || !ValidSlug(pieces[0])) {
      return Fail(kNotSpaceAddress);
    }
    const std::string slug(pieces[0]);
    if (u.scheme == "http") {
      // The port is part of this comparison. The host is returned as the rules spell it, so
      // differing letter case leads to the same address.
      if (rules != nullptr && !rules->insecure_host_.empty() &&
          EqualFoldAscii(u.host, rules->insecure_host_)) {
        return Address{rules->insecure_host_, slug};
      }
      return Fail(kNotHttps);
    }
    if (u.scheme == "https") {
      // Only the host is passed on, and the parsed form is what gets stored. Valid later relies on
      // that form being stable.
      auto server = address::ParseHTTPS("https://" + u.host);
      if (!server) return Fail(kNotSpaceAddress);
      return Address{server->host, slug};
    }
    return Fail(kNotSpaceAddress);
  }
};

bool ValidSlug(std::string_view slug) {
  if (slug.size() < 2 || slug.size() > 40) return false;
  for (const char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool ValidPath(std::string_view path) {
  // A leading "//" is refused because a URL reference of that shape names another host.
  if (!path.starts_with('/') || path.starts_with("//") || path.size() > kMaxText) return false;
  // Bytes of multi-byte characters, and stray bytes read as U+FFFD, are all
  // above 127 and pass.
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Below 33 lie the control characters and the space; 127 is delete. The cast matters, since a
    // signed char would make bytes above 127 negative and fail them.
    if (c < 33 || c == 127 || c == '\\') return false;
  }
  return true;
}

bool ValidDashboardID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return true;
}

bool KnownRange(std::string_view range) {
  return range == "1h" || range == "24h" || range == "72h" || range == "7d" || range == "30d";
}

// Folds each run of white space into one space, drops it at both ends and shortens the result to
// 400 characters. Characters are counted, not bytes, so a multi-byte character is never split.
std::string Sentence(std::string_view text) {
  std::string out;
  std::size_t runes = 0;
  std::size_t cut = std::string::npos;  // bytes of the first 400 characters
  bool blank = false;
  while (!text.empty()) {
    std::size_t width = 0;
    const char32_t c = DecodeRune(text, width);
    if (weburl::IsSpace(c)) {
      // Only remembered here and written before the next visible character, so leading and
      // trailing blanks never reach the output.
      blank = !out.empty();
    } else {
      if (blank) {
        if (++runes == kMaxSentence + 1 && cut == std::string::npos) cut = out.size();
        out.push_back(' ');
        blank = false;
      }
      // Character 401 marks where to cut, at the byte before it is added. A text of exactly 400
      // sets no mark and is returned whole.
      if (++runes == kMaxSentence + 1 && cut == std::string::npos) cut = out.size();
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  if (cut == std::string::npos) return out;
  // The cut may fall just after a written space, which goes before the ellipsis is added.
  out.resize(cut);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\u2026";
}

// Writes the two query keys that ParseLink accepts, with "server" only when there is a server
// host.
std::string Target::Link() const {
  weburl::Values q;
  q["url"].push_back("https://" + address.host + "/" + address.slug);
  if (!server_host.empty()) q["server"].push_back("https://" + server_host);
  return "tarnbrook://open-space?" + weburl::EncodeQuery(q);
}

Result<Rules> Rules::New(std::string_view insecure_host) {
  const std::string text = AsciiLower(weburl::TrimSpace(insecure_host));
  Rules rules;
  // Empty text is valid and means that no host may use http.
  if (text.empty()) return rules;
  std::string host, port;
  if (!SplitHostPort(text, host, port) || port.empty()) {
    return Fail("the insecure host is host:port, such as 127.0.0.1:8787");
  }
  if (!IsLoopback(host)) {
    return Fail("the insecure host must be this computer: 127.0.0.1, ::1 or localhost");
  }
  // The whole lower-cased text is kept, port and IPv6 brackets included, because it is compared
  // with a URL's host and port as one string.
  rules.insecure_host_ = text;
  return rules;
}

std::string Rules::Origin(const Address& a) const {
  return (IsInsecure(a) ? "http://" : "https://") + a.host;
}

// An empty path means the space's own page. Any other path replaces the slug instead of following
// it, so it must name the full path on the host.
std::optional<std::string> Rules::WebURL(const Address& a, std::string_view path) const {
  if (path.empty()) return Origin(a) + "/" + a.slug;
  if (ValidPath(path)) return Origin(a) + std::string(path);
  return std::nullopt;
}

bool Rules::Valid(const Address& a) const {
  if (!ValidSlug(a.slug)) return false;
  if (IsInsecure(a)) return true;
  auto server = address::ParseHTTPS("https://" + a.host);
  // Comparing with the parsed host accepts only the spelling that the parser itself produces, so
  // one server is not known under two names.
  return server && server->host == a.host;
}

Result<Target> Rules::Pasted(std::string_view text) const {
  const std::string_view trimmed = weburl::TrimSpace(text);
  if (trimmed.empty() || trimmed.size() > kMaxText) return Fail(kNotSpaceAddress);
  if (trimmed.size() > 12 && HasPrefixFold(trimmed, "tarnbrook://")) return ParseLink(trimmed);
  std::string full(trimmed);
  // Lets "example.com/acme" be pasted without a scheme; it is read as https.
  if (full.find("://") == std::string::npos) full = "https://" + full;
  auto u = weburl::Parse(full);
  if (!u) return Fail(kNotSpaceAddress);
  auto a = AddressReader::Read(*u, false, this);
  if (!a) return Fail(a.error());
  return Target{std::move(*a), ""};
}

// Gives a new address only when the server reports this exact reason and names a usable origin.
// Anything else is nullopt, which tells the caller there is no move to follow.
std::optional<Address> Rules::Moved(const Error& err, const Address& a) const {
  const PortalError* pe = AsPortalError(err);
  if (pe == nullptr || pe->code != code::kNotFound || pe->reason != "public_address") {
    return std::nullopt;
  }
  auto u = weburl::Parse(weburl::TrimSpace(pe->private_origin));
  // The server's text must be a bare origin, at most with a "/" path; a query, fragment or user
  // makes it unusable.
  if (!u || !u->opaque.empty() || u->has_user || u->force_query || !u->raw_query.empty() ||
      !u->fragment.empty() || (!u->path.empty() && u->path != "/")) {
    return std::nullopt;
  }
  // The slug carries over from the old address, so only the host can change. Both path fields are
  // set so that they agree when the path is read back.
  u->path = u->raw_path = "/" + a.slug;
  auto moved = AddressReader::Read(*u, true, this);
  // The same host would be no move, and following it would lead back to the address that just
  // failed.
  if (!moved || moved->host == a.host || !Valid(*moved)) return std::nullopt;
  return *moved;
}

Result<Target> ParseLink(std::string_view text) {
  const std::string_view trimmed = weburl::TrimSpace(text);
  if (trimmed.size() > kMaxText) return Fail(kNotSpaceAddress);
  auto link = weburl::Parse(trimmed);
  if (!link || link->scheme != "tarnbrook" || !EqualFoldAscii(link->host, "open-space") ||
      !link->opaque.empty() || link->has_user || !link->fragment.empty() ||
      (!link->path.empty() && link->path != "/")) {
    return Fail(kNotSpaceAddress);
  }
  weburl::Values query;
  if (!weburl::ParseQuery(link->raw_query, query)) return Fail(kNotSpaceAddress);
  for (const auto& [key, values] : query) {
    // An unknown or repeated key refuses the whole link, so which value counts is never in doubt.
    if ((key != "url" && key != "server") || values.size() != 1) return Fail(kNotSpaceAddress);
  }
  // A missing "url" leaves empty text, which the next check refuses. The view points into `query`,
  // which must stay alive and unchanged while it is used.
  const std::string_view url_text =
      query.contains("url") ? weburl::TrimSpace(query["url"][0]) : std::string_view();
  auto space = weburl::Parse(url_text);
  if (!space || space->scheme.empty()) return Fail(kNotSpaceAddress);
  if (space->scheme != "https") return Fail(kNotHttps);
  if (space->force_query || !space->raw_query.empty() || !space->fragment.empty()) {
    return Fail(kNotSpaceAddress);
  }
  // Strict and without rules: the path must hold the slug alone, and the insecure host of a Rules
  // does not apply to links.
  auto a = AddressReader::Read(*space, true, nullptr);
  if (!a) return Fail(a.error());
  Target target{std::move(*a), ""};
  if (auto it = query.find("server"); it != query.end()) {
    const std::string_view server = weburl::TrimSpace(it->second[0]);
    // Tested before parsing so that plain http gets its own error instead of the general one.
    if (HasPrefixFold(server, "http://")) return Fail(kNotHttps);
    auto host = address::ParseHTTPS(server);
    if (!host) return Fail(kNotSpaceAddress);
    target.server_host = host->host;
  }
  return target;
}

}  // namespace tb::spaces
