#include "internal/spaces/jsontree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tb::spaces::json {
namespace {

// The writer looks for the bytes that need an escape a word or a block at a
// time, by the text's length: each such byte at every place of texts and keys
// of every length up to beyond a block, as a byte at a time escapes them.
TEST(Writer, EscapesEachByteThatNeedsItAtEveryPlace) {
  auto escaped = [](std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (char odd : {'"', '\\', '\x01', '\n', '\x1f', '\0', ' ', '\x7f', '\xc3'}) {
        std::string text(n, 'a');
        text[at] = odd;
        Writer w;
        w.BeginArray();
        w.String(text);
        w.EndArray();
        ASSERT_EQ(w.Take(), "[" + escaped(text) + "]") << n << " " << at << " " << int(odd);
        Writer k;
        k.BeginObject();
        k.Key(std::string_view(text));
        k.Null();
        k.EndObject();
        ASSERT_EQ(k.Take(), "{" + escaped(text) + ":null}") << n << " " << at << " " << int(odd);
      }
    }
  }
}

}  // namespace
}  // namespace tb::spaces::json
