/*
 * Reads version text into three numbers and a pre-release string, and orders two such values.
 * Parse trims the text, parts it at the first dash and checks each dot-separated piece before
 * storing anything from it. Compare takes the numbers first and splits the pre-release strings
 * again only when the numbers tie. Its identifier rule leans on Parse having refused leading
 * zeros.
 */
#include "internal/releasenotes/version.h"

#include <limits>
#include <vector>

#include "base/weburl/weburl.h"

namespace tb::releasenotes {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> Number(std::string_view s) {
  // A zero is allowed only as the whole number, so "0" passes and "08" does not.
  if (!AllDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so n cannot wrap. With n at 1844674407370955161 a next digit 5
    // still fits, while 6 lowers the bound to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Empty pieces are kept, so "rc..1" gives "rc", "" and "1", and the callers can refuse the gap.
// The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool Identifier(std::string_view s) {
  if (s.empty()) return false;
  if (AllDigits(s)) return s.size() == 1 || s[0] != '0';
  for (const char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Numeric identifiers have no leading zeros, so the longer one is larger.
int CompareIdentifiers(std::string_view a, std::string_view b) {
  const bool an = AllDigits(a), bn = AllDigits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (an != bn) {
    return an ? -1 : 1;
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::optional<Version> Parse(std::string_view text) {
  text = weburl::TrimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  // Later dashes belong to the pre-release: "2.9.0-x-y" splits into "2.9.0" and "x-y".
  const auto dash = text.find('-');
  const std::string_view core = text.substr(0, dash);
  const auto numbers = Split(core);
  if (numbers.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = Number(numbers[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  if (dash != std::string_view::npos) {
    const std::string_view pre = text.substr(dash + 1);
    for (const auto part : Split(pre)) {
      if (!Identifier(part)) return std::nullopt;
    }
    v.pre = std::string(pre);
  }
  return v;
}

int Compare(const Version& a, const Version& b) {
  if (int c = Order(a.major, b.major)) return c;
  if (int c = Order(a.minor, b.minor)) return c;
  if (int c = Order(a.patch, b.patch)) return c;
  if (a.pre == b.pre) return 0;
  // With equal numbers, the release is newer than its pre-releases.
  if (a.pre.empty()) return 1;
  if (b.pre.empty()) return -1;
  const auto as = Split(a.pre), bs = Split(b.pre);
  for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    if (int c = CompareIdentifiers(as[i], bs[i])) return c;
  }
  // When the shared identifiers tie, the longer list is newer: "alpha" comes before "alpha.1".
  return Order(as.size(), bs.size());
}

}  // namespace tb::releasenotes
