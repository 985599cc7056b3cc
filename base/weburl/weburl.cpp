#include "base/weburl/weburl.h"

#include <fmt/format.h>

#include "base/quote/quote.h"

namespace tb::weburl {
namespace {

// Which part of a URL a text belongs to: each allows different characters unescaped.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The sub-delimiters, with ':' and the brackets, that a host and a path as
// someone may write it both keep as they stand.
bool IsSubDelim(unsigned char c) {
  return std::string_view("!$&'()*+,;=:[]").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if ((mode == Mode::kHost || mode == Mode::kZone) &&
      (IsSubDelim(c) || c == '<' || c == '>' || c == '"')) {
    return false;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error EscapeError(std::string_view s) { return Error("invalid URL escape " + Quote(s)); }

Result<std::string> Unescape(std::string_view s, Mode mode) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      // In a host, an escape may only spell a byte of a non-ASCII character
      // (or the "%25" that introduces an IPv6 zone).
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      if (mode == Mode::kZone) {
        const unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return Fail(EscapeError(s.substr(i, 3)));
        }
      }
      i += 3;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Fail("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const unsigned char c = ch;
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Whether s is a path as someone may write it: every byte either needs no
// escape, is a sub-delimiter or is part of an escape.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (const char ch : s) {
    const unsigned char c = ch;
    if (IsSubDelim(c) || c == '@' || c == '%') continue;
    if (ShouldEscape(c, mode)) return false;
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Fail(fmt::format("invalid port {} after host", Quote(colon_port)));
    }
    // An IPv6 zone ("%25" then the zone) allows more characters than the address.
    const auto zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = Unescape(host.substr(0, zone), Mode::kHost);
      if (!a) return a;
      auto b = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!b) return b;
      auto c = Unescape(host.substr(close), Mode::kHost);
      if (!c) return c;
      return *a + *b + *c;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Fail(fmt::format("invalid port {} after host", Quote(colon_port)));
    }
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (const char ch : s) {
    if (IsAlnum(static_cast<unsigned char>(ch))) continue;
    switch (ch) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Result<void> ParseAuthority(std::string_view authority, URL& url) {
  const auto at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  url.host = std::move(*host);
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Fail("invalid userinfo");
  url.has_user = true;
  const auto colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name) return Fail(name.error());
  url.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return Fail(password.error());
    url.password = std::move(*password);
    url.has_password = true;
  }
  return {};
}

// Splits off a scheme: letters first, then letters, digits, "+", "-" or ".",
// ended by ":". Anything else means the text has no scheme.
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view(), raw};
  }
  return std::pair{std::string_view(), raw};
}

Result<URL> ParseNoFragment(std::string_view raw) {
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return Fail("invalid control character in URL");
  }
  URL url;
  if (raw == "*") {
    url.path = url.raw_path = "*";
    return url;
  }
  auto split = SplitScheme(raw);
  if (!split) return Fail(split.error());
  auto [scheme, rest] = *split;
  for (const char c : scheme) url.scheme.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = rest;
      return url;
    }
    // "a:b/c" without a scheme would read back as a scheme.
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto ok = ParseAuthority(authority, url); !ok) return Fail(ok.error());
  }

  auto path = Unescape(rest, Mode::kPath);
  if (!path) return Fail(path.error());
  url.path = std::move(*path);
  url.raw_path = rest;
  return url;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  if (const auto colon = h.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h = host;
  if (const auto colon = h.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    return std::string(h.substr(colon + 1));
  }
  return "";
}

std::string URL::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto decoded = Unescape(raw_path, Mode::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

Result<URL> Parse(std::string_view text) {
  const auto hash = text.find('#');
  const std::string_view before = text.substr(0, hash);
  auto url = ParseNoFragment(before);
  if (!url) return Fail(fmt::format("parse {}: {}", Quote(before), url.error().Text()));
  if (hash == std::string_view::npos) return url;
  auto fragment = Unescape(text.substr(hash + 1), Mode::kFragment);
  if (!fragment) return Fail(fmt::format("parse {}: {}", Quote(text), fragment.error().Text()));
  url->fragment = std::move(*fragment);
  return url;
}

Result<void> ParseQuery(std::string_view query, Values& out) {
  std::optional<Error> first;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view key = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (key.find(';') != std::string_view::npos) {
      if (!first) first = Error("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    std::string_view value;
    if (const auto eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (!first) first = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!first) first = v.error();
      continue;
    }
    out[*k].push_back(std::move(*v));
  }
  if (first) return Fail(*first);
  return {};
}

std::string QueryEscape(std::string_view text) { return Escape(text, Mode::kQueryComponent); }
Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, Mode::kQueryComponent);
}
std::string PathEscape(std::string_view text) { return Escape(text, Mode::kPathSegment); }
Result<std::string> PathUnescape(std::string_view text) {
  return Unescape(text, Mode::kPathSegment);
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t width = 0;
    if (!IsSpace(DecodeRune(text, width))) break;
    text.remove_prefix(width);
  }
  while (!text.empty()) {
    // Step back to the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t width = 0;
    const char32_t c = DecodeRune(text.substr(start), width);
    if (start + width != text.size() || !IsSpace(c)) break;
    text.remove_suffix(width);
  }
  return text;
}

}  // namespace tb::weburl
