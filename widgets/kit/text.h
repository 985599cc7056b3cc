// Unicode helpers of the widget texts, over ICU. Every text is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tbw::text {

// Space separators (Unicode Zs) and the tab; line breaks are not whitespace here.
bool IsWhitespace(char32_t c);
// Empty, or nothing but whitespace.
bool IsBlank(std::string_view s);
// Without whitespace at either end.
std::string Trim(std::string_view s);

std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
// The canonical composed form, so that equivalent texts compare equal.
std::string Composed(std::string_view s);

// The user-perceived characters (extended grapheme clusters) of a text.
std::vector<std::string> Graphemes(std::string_view s);
// The first `n` user-perceived characters (all of a shorter text).
std::string Prefix(std::string_view s, std::size_t n);
// The longest start of a text that holds at most `n` code points and ends
// between two user-perceived characters; when the first of them alone holds
// more, its first `n` code points. It never splits a UTF-8 sequence, and it
// reads a long text only as far as the code point after the cut.
std::string_view Bounded(std::string_view s, std::size_t n);
// Whether a user-perceived character starts with a Unicode letter or number.
bool IsLetterOrNumber(std::string_view grapheme);

}  // namespace tbw::text
