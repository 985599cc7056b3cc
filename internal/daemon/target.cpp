/*
 * Tells, without dialling, whether gRPC could use a service target. CheckTarget first runs
 * CheckSyntax over the raw text, then has ParseUri split and decode it, and finally applies the
 * rules of the scheme found. The order matters: ParseUri keeps a malformed escape as plain
 * characters, so such text has to be turned away before it. Nothing is kept between calls, though
 * a named IPv6 zone is looked up among the machine's network interfaces.
 */
#include "internal/daemon/target.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/un.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "base/quote/quote.h"

namespace tb::daemon {
namespace {

// The longest path a unix socket address holds, its final NUL aside.
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// above 0x7f can have.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// gRPC's reading of a target as a URI: "scheme:" (letters first), an optional
// "//authority", and the path up to a query or fragment, percent-decoded.
struct Uri {
  std::string scheme;
  std::string authority;
  std::string path;
};

// A colon after a valid scheme word is enough, so "localhost:443" reads as scheme "localhost" with
// path "443"; CheckTarget has no rule for that scheme and lets it through. nullopt means no
// scheme, not a bad target.
std::optional<Uri> ParseUri(std::string_view target) {
  auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(target[0]))) {
    return std::nullopt;
  }
  for (char c : target.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  Uri uri{.scheme = std::string(target.substr(0, colon))};
  std::string_view rest = target.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    auto slash = rest.find('/', 2);
    uri.authority =
        std::string(rest.substr(2, slash == std::string_view::npos ? slash : slash - 2));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Only for characters IsHex accepts. Setting bit 0x20 lowers a letter: 'F' becomes 'f', then 5 +
  // 10 = 15.
  auto hex = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, a '/'. The extra step of two, with the loop's own, passes all
    // three characters.
    if (rest[i] == '%' && i + 2 < rest.size() && IsHex(rest[i + 1]) && IsHex(rest[i + 2])) {
      uri.path.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
      i += 2;
    } else {
      uri.path.push_back(rest[i]);
    }
  }
  return uri;
}

// gRPC's split of "host:port", "[host]:port", "[host]" or a bare host (an IPv6
// literal when it has two colons or more).
bool SplitHostPort(std::string_view name, std::string& host, std::string& port) {
  // A port that is not given leaves the caller's string as it was, so callers pass it in empty. In
  // brackets only a host with a colon will do: "[::1]:80" splits, "[name]:80" fails.
  if (name.starts_with('[')) {
    auto close = name.find(']', 1);
    if (close == std::string_view::npos) return false;
    if (close + 1 < name.size()) {
      if (name[close + 1] != ':') return false;
      port = std::string(name.substr(close + 2));
    }
    host = std::string(name.substr(1, close - 1));
    return host.find(':') != std::string::npos;
  }
  auto colon = name.find(':');
  // Exactly one colon separates a port. "::1" has more, so it is all host and has no port.
  if (colon != std::string_view::npos && name.find(':', colon + 1) == std::string_view::npos) {
    host = std::string(name.substr(0, colon));
    port = std::string(name.substr(colon + 1));
  } else {
    host = std::string(name);
  }
  return true;
}

bool PortOk(const std::string& port) {
  // As gRPC reads it: sscanf's "%d", so "+1" and "1x" pass.
  int n = 0;
  return !port.empty() && std::sscanf(port.c_str(), "%d", &n) == 1 && n >= 0 && n <= 65535;
}

// The port is required, since PortOk refuses an empty one. A scheme other than "ipv4" is taken as
// IPv6.
bool AddressOk(std::string_view scheme, std::string_view address) {
  std::string host, port;
  if (!SplitHostPort(address, host, port) || !PortOk(port)) return false;
  // Sixteen bytes hold the larger, IPv6 result; the bytes themselves are not used.
  unsigned char bytes[16];
  if (scheme == "ipv4") return inet_pton(AF_INET, host.c_str(), bytes) == 1;
  // inet_pton does not read a zone, so it is cut off first. In a target the sign is written as an
  // escape: "fe80::1%25eth0" decodes to zone "eth0".
  auto percent = host.find('%');
  if (inet_pton(AF_INET6, host.substr(0, percent).c_str(), bytes) != 1) return false;
  if (percent == std::string::npos) return true;
  std::string zone = host.substr(percent + 1);
  // A number is accepted as it stands, while a name must be an interface that exists here now.
  bool numeric = !zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos;
  return numeric || if_nametoindex(zone.c_str()) != 0;
}

Result<void> CheckSyntax(std::string_view target) {
  if (target.empty()) return Fail("empty target");
  // Reading bytes as unsigned keeps those above 0x7f from looking like control characters.
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f || c == ' ') {
      return Fail(fmt::format("parse target {}: invalid character", Quote(target)));
    }
  }
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') continue;
    if (i + 2 >= target.size() || !IsHex(target[i + 1]) || !IsHex(target[i + 2])) {
      return Fail(fmt::format("parse target {}: invalid URL escape", Quote(target)));
    }
  }
  if (target.starts_with("unix://")) {
    std::string_view path = target.substr(7);
    if (!path.starts_with("/")) {
      return Fail(fmt::format("target {}: a unix socket needs an absolute path", Quote(target)));
    }
  } else if (target.starts_with("unix:") && target.size() == 5) {
    return Fail(fmt::format("target {}: no socket path", Quote(target)));
  }
  return {};
}

}  // namespace

Result<void> CheckTarget(std::string_view target) {
  if (auto ok = CheckSyntax(target); !ok) return ok;
  // Any other scheme, or none, goes to gRPC's DNS resolver, which fails later,
  // at a call, as UNAVAILABLE.
  auto uri = ParseUri(target);
  if (!uri) return {};
  auto refuse = [&](std::string_view why) -> Result<void> {
    return Fail(fmt::format("target {}: {}", Quote(target), why));
  };
  if (uri->scheme == "unix" || uri->scheme == "unix-abstract") {
    if (!uri->authority.empty()) return refuse("a unix socket target names no host");
    // Measured after decoding: "%20" counts as one byte.
    if (uri->path.size() > kLongestSocketPath) {
      return refuse(fmt::format("the socket path is longer than {} bytes", kLongestSocketPath));
    }
  } else if (uri->scheme == "ipv4" || uri->scheme == "ipv6") {
    if (!uri->authority.empty()) return refuse("an address list names no host");
    // Empty entries are skipped, as gRPC does; an empty list fails at a call.
    std::string_view list = uri->path;
    while (!list.empty()) {
      auto comma = list.find(',');
      // Without a comma the count is npos, which takes the whole rest as the last entry.
      std::string_view address = list.substr(0, comma);
      if (!address.empty() && !AddressOk(uri->scheme, address)) {
        return refuse(fmt::format("not a list of {} addresses with ports", uri->scheme));
      }
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  } else if (uri->scheme == "dns") {
    std::string_view name = uri->path;
    if (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty()) return refuse("no host name");
  }
  return {};
}

}  // namespace tb::daemon
