/*
 * Implements the text helpers in two ways: the whitespace tests and Trim step through the UTF-8
 * bytes with Next, while case mapping, composition and splitting into clusters convert to ICU's
 * UTF-16 strings and back. Bounded does neither conversion and lets ICU look for boundaries in the
 * original bytes, so its result is a view that lives only as long as the caller's text.
 */
#include "widgets/kit/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace tbw::text {
namespace {

icu::UnicodeString Icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Decodes the code point at `i`; a malformed sequence reads as U+FFFD.
char32_t Next(std::string_view s, std::size_t& i) {
  // U8_NEXT moves on by at least one byte even over malformed input, so the loops that call this
  // come to an end. The caller must make sure that i is below the size.
  UChar32 c;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

}  // namespace

bool IsWhitespace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool IsBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!IsWhitespace(Next(s, i))) return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  // The size serves as the mark for "nothing found yet". For two spaces, "ab" and one space, start
  // becomes 2 and end 4; a blank text leaves start at the size.
  std::size_t start = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (!IsWhitespace(Next(s, i))) {
      if (start == s.size()) start = at;
      end = i;
    }
  }
  return start == s.size() ? std::string() : std::string(s.substr(start, end - start));
}

// The root locale keeps the result independent of the device language: under Turkish rules "I"
// would not become "i".
std::string Lower(std::string_view s) { return Utf8(Icu(s).toLower(icu::Locale::getRoot())); }

std::string Upper(std::string_view s) { return Utf8(Icu(s).toUpper(icu::Locale::getRoot())); }

std::string Composed(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // When ICU cannot supply its data, the text goes back uncomposed rather than lost.
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString out = nfc->normalize(Icu(s), status);
  return U_FAILURE(status) ? std::string(s) : Utf8(out);
}

std::vector<std::string> Graphemes(std::string_view s) {
  std::vector<std::string> out;
  icu::UnicodeString u = Icu(s);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return out;
  it->setText(u);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    out.push_back(Utf8(u.tempSubStringBetween(start, end)));
  }
  return out;
}

std::string Prefix(std::string_view s, std::size_t n) {
  std::string out;
  for (const auto& g : Graphemes(s)) {
    // The test reads n before lowering it, so 0 stops at the first cluster and the result is
    // empty.
    if (n-- == 0) break;
    out += g;
  }
  return out;
}

std::string_view Bounded(std::string_view s, std::size_t n) {
  // The ends of the first n code points and of the one after them, which
  // decides whether a cluster goes on past the cut.
  std::size_t end = 0, count = 0;
  while (end < s.size() && count < n) {
    Next(s, end);
    ++count;
  }
  if (end == s.size()) return s;
  std::size_t next = end;
  Next(s, next);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> text(
      utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(next), &status), utext_close);
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // One check serves both calls above, because ICU functions do nothing once status holds a
  // failure. The cut then falls between code points, perhaps inside a cluster.
  if (U_FAILURE(status)) return s.substr(0, end);
  it->setText(text.get(), status);
  if (U_FAILURE(status)) return s.substr(0, end);
  // Native indices of a UTF-8 text are its byte offsets.
  const auto at = static_cast<int32_t>(end);
  // For "a", "e" and a combining accent with n = 2, end is 2, which is inside the second cluster,
  // so the cut moves back to 1. Without the "a" and with n = 1 it moves back to 0, and the code
  // point limit is used instead.
  const int32_t cut = it->isBoundary(at) ? at : it->preceding(at);
  return s.substr(0, cut > 0 ? static_cast<std::size_t>(cut) : end);
}

bool IsLetterOrNumber(std::string_view grapheme) {
  if (grapheme.empty()) return false;
  std::size_t i = 0;
  // Only the first code point counts, so a letter followed by combining marks is still a letter.
  auto c = static_cast<UChar32>(Next(grapheme, i));
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace tbw::text
