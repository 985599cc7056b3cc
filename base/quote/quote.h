// Text helpers shared by every module: the double-quoted form of a text used in
// messages, and UTF-8 decoding with the strictness those messages need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tb {

// A text in double quotes with escapes: printable characters stay as they are,
// \a \b \f \n \r \t \v \\ \" are escaped by name, other control characters
// below U+0080 become \xHH, other unprintable characters \uHHHH or \UHHHHHHHH,
// and each byte that is not valid UTF-8 becomes \xHH.
std::string Quote(std::string_view text);

// The text with every copy of `secret`, as written or as Quote writes it,
// replaced by `shown` (quoted again where the copy was quoted).
std::string Redact(std::string_view text, std::string_view secret, std::string_view shown);

// Decodes one UTF-8 character at the front of `text`. Returns the character and
// sets `width` to the bytes it used; an invalid or truncated sequence (overlong,
// surrogate, beyond U+10FFFF) returns U+FFFD with width 1 (0 for empty text).
char32_t DecodeRune(std::string_view text, std::size_t& width);

// Whether a character prints: letters, marks, numbers, punctuation, symbols and
// the ASCII space.
bool IsPrint(char32_t c);

// The text with A-Z turned into a-z and every other byte left alone.
std::string AsciiLower(std::string_view text);

// Whether two texts are equal when A-Z count as a-z.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace tb
