/*
 * Turns text into a quoted, printable form and hides secrets in it. Quote walks its input one
 * character at a time: DecodeRune gives the character and its width, and IsPrint decides whether
 * its bytes are copied or escaped. Redact relies on Quote to find copies of a secret that were
 * already escaped.
 */
#include "base/quote/quote.h"

#include <fmt/format.h>
#include <glib.h>

namespace tb {

char32_t DecodeRune(std::string_view s, std::size_t& width) {
  constexpr char32_t kBad = 0xFFFD;
  if (s.empty()) {
    width = 0;
    return kBad;
  }
  // Every refusal below leaves the width at 1, so a caller steps over one bad byte and tries again
  // at the next.
  width = 1;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  int len;
  char32_t c;
  char32_t min;
  // C0 and C1 could only start overlong forms, so they are refused along with stray continuation
  // bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (s.size() < static_cast<std::size_t>(len)) return kBad;
  for (int i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits: C5 82 starts as 5 and becomes (5 << 6) | 2 = 0x142.
    c = (c << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 AF gives 0x2F, below the 0x800 minimum, and ED
  // A0 80 gives the surrogate 0xD800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kBad;
  width = static_cast<std::size_t>(len);
  return c;
}

bool IsPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    // The ASCII space has already returned true above; other spaces, such as U+00A0, are escaped
    // so that they can be seen.
    case G_UNICODE_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    std::size_t width = 0;
    char32_t c = DecodeRune(text, width);
    // Width 1 tells a bad byte from a real U+FFFD, which takes three bytes and is printed.
    if (c == 0xFFFD && width == 1 && !text.starts_with("\xEF\xBF\xBD")) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    std::string_view raw = text.substr(0, width);
    text.remove_prefix(width);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (IsPrint(c)) {
      out.append(raw);
      continue;
    }
    switch (c) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Equal lengths also keep the index within `b`.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // matched again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string Redact(std::string_view text, std::string_view secret, std::string_view shown) {
  std::string out(text);
  // An empty secret would match at every position.
  if (secret.empty()) return out;
  // The quoted form first and whole: its escapes hide the secret from the
  // plain search, and what is shown in its place is quoted the same way.
  ReplaceAll(out, Quote(secret), Quote(shown));
  ReplaceAll(out, secret, shown);
  return out;
}

}  // namespace tb
