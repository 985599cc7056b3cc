/*
 * Pins down the exact output of Quote, Redact and DecodeRune. Inputs are spelled as raw bytes, so
 * that invalid UTF-8 can be given and each refusal checked.
 */
#include "base/quote/quote.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(Quote, EscapesLikeTheProductsMessages) {
  struct Case {
    std::string_view in, want;
  };
  // The NUL case passes its length, as a plain literal would end at the first byte. The literal
  // split before "d" keeps that letter out of the hex escape.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n", R"("\n")"},
      {"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xC5\x82\xC3\xB3" "d\xC5\xBA", "\"caf\xC3\xA9 \xC5\x82\xC3\xB3" "d\xC5\xBA\""},
      {"\xC2\xA0", R"("\u00a0")"},                   // no-break space does not print
      {"\xE2\x80\x8B", R"("\u200b")"},               // zero-width space (format)
      {"\xE2\x80\xA8", R"("\u2028")"},               // line separator
      {"\xEF\xBB\xBF", R"("\ufeff")"},               // byte order mark
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},       // tag character, a format char
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji prints
      {"\xFF", R"("\xff")"},                         // not UTF-8
      {"a\xC3", R"("a\xc3")"},                       // truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},                 // overlong
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},         // surrogate
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},          // a real U+FFFD prints
      {"\xC2\x85", R"("\u0085")"},                   // C1 control
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in;
  }
}

TEST(Redact, FindsTheSecretAsWrittenAndAsQuoted) {
  // The 0x7F byte makes the quoted form differ from the plain one, so a plain search alone would
  // miss the second copy.
  const std::string secret = "https://x.test/?c=AB\x7f";
  EXPECT_EQ(Redact("open " + secret + " and " + Quote(secret) + " again", secret, "x"),
            "open x and \"x\" again");
  EXPECT_EQ(Redact("open " + Quote("plain") + ": plain", "plain", "p"), "open \"p\": p");
  EXPECT_EQ(Redact("nothing", "", "x"), "nothing");
}

TEST(DecodeRune, WidthsAndRefusals) {
  std::size_t w = 0;
  // The trailing x must not be counted: the width is that of the first character.
  EXPECT_EQ(DecodeRune("\xC5\x82x", w), U'\u0142');
  EXPECT_EQ(w, 2u);
  // F4 is a valid lead byte; the decoded value 0x110000 is what gets refused.
  EXPECT_EQ(DecodeRune("\xF4\x90\x80\x80", w), U'\uFFFD');  // beyond U+10FFFF
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(DecodeRune("", w), U'\uFFFD');
  EXPECT_EQ(w, 0u);
}

}  // namespace
}  // namespace tb
