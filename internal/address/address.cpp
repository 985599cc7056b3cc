/*
 * Reduces a server address to one spelling, so that equal origins compare equal as text. Parse
 * adds a missing scheme and hands over to ParseHTTPS, which refuses everything beyond scheme, host
 * and port. The host is then treated in a fixed order: one trailing dot off, lower case, DNS
 * check, port. The check has to follow the lowering because IsDNSName accepts no capitals.
 */
#include "internal/address/address.h"

#include <fmt/format.h>

#include "base/quote/quote.h"
#include "base/weburl/weburl.h"

namespace tb::address {

namespace {

Error Refuse(std::string_view reason) {
  return Error(fmt::format("not a server address: {}", reason));
}

}  // namespace

bool IsDNSName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  int labels = 0;
  bool last_all_digits = false;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    // Set afresh for each label, so after the loop it speaks for the last one: "123.example.com"
    // passes, "example.123" fails.
    last_all_digits = true;
    for (const char c : label) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && c != '-') return false;
      if (!digit) last_all_digits = false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    host = host.substr(dot + 1);
  }
  return labels >= 2 && !last_all_digits;
}

Result<Server> ParseHTTPS(std::string_view text) {
  auto url = weburl::Parse(weburl::TrimSpace(text));
  if (!url) return Fail(Refuse(fmt::format("parse: {}", url.error())));
  if (url->scheme != "https") return Fail(Refuse(fmt::format("scheme {}", Quote(url->scheme))));
  if (!url->opaque.empty() || url->has_user || (!url->path.empty() && url->path != "/") ||
      url->force_query || !url->raw_query.empty() || !url->fragment.empty()) {
    return Fail(Refuse("more than a host"));
  }
  std::string host = url->Hostname();
  // One dot goes; of two, the one left over makes an empty last label, which IsDNSName refuses.
  if (host.ends_with('.')) host.pop_back();
  host = AsciiLower(host);
  if (host.empty()) return Fail(Refuse("no host"));
  if (!IsDNSName(host)) {
    return Fail(Refuse(fmt::format("host {} is not a DNS name", Quote(host))));
  }
  if (const std::string port = url->Port(); !port.empty()) {
    // Digits only by now; leading zeros are allowed.
    const std::string_view digits =
        std::string_view(port).substr(std::min(port.find_first_not_of('0'), port.size()));
    unsigned number = 0;
    // Five digits give at most 99999, so the sum cannot overflow; a longer port leaves number at 0
    // and is refused by its length below.
    if (digits.size() <= 5) {
      for (const char c : digits) number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // No digits are left when the port was all zeros, so ":0" and ":000" are refused here.
    if (digits.empty() || digits.size() > 5 || number > 65535) {
      return Fail(Refuse(fmt::format("port {}", Quote(port))));
    }
    // Printing the number anew drops leading zeros: ":08443" becomes ":8443", and ":0443"
    // disappears.
    if (number != 443) host += fmt::format(":{}", number);
  }
  return Server{"https://" + host, host};
}

Result<Server> Parse(std::string_view text) {
  const std::string_view trimmed = weburl::TrimSpace(text);
  if (trimmed.empty()) return Fail(Refuse("empty"));
  if (trimmed.find("://") == std::string_view::npos) {
    return ParseHTTPS("https://" + std::string(trimmed));
  }
  return ParseHTTPS(trimmed);
}

}  // namespace tb::address
