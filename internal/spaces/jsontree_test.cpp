#include "internal/spaces/jsontree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "base/testing/testing.h"
#include "base/workers/workers.h"

namespace tb::spaces::json {
namespace {

// The threads that read documents live as long as the program: after a large
// document has gone, the room its tree took goes back too, and a thread keeps
// no more than a typical document's for the next one.
TEST(Tree, GivesBackTheRoomOfALargeDocument) {
  if (testing::kSanitizerAllocator) {
    GTEST_SKIP() << "a sanitizer's allocator runs the heap: glibc's figures count none of it";
  }
  std::string body = "[";
  while (body.size() < (4u << 20) - 16) body += "1,";
  body += "1]";
  std::size_t before = 0;
  std::size_t after = 0;
  std::thread reader([&] {
    before = mallinfo2().hblkhd;
    ASSERT_TRUE(Tree::Parse(body).has_value());
    after = mallinfo2().hblkhd;
  });
  reader.join();
  EXPECT_LE(after, before + (2u << 20)) << "bytes kept after the tree went: " << after - before;
}

// A dashboard a user watches is read again every few seconds: on a pool's
// worker the room of a large document is kept for the next read, and given
// back once no large document has been read for a while.
TEST(Tree, KeepsTheRoomOfALargeDocumentOnlyWhileReadsKeepComing) {
  if (testing::kSanitizerAllocator) {
    GTEST_SKIP() << "a sanitizer's allocator runs the heap: glibc's figures count none of it";
  }
  std::string body = "[";
  while (body.size() < (4u << 20) - 16) body += "1,";
  body += "1]";
  const std::size_t before = mallinfo2().hblkhd;
  workers::Pool pool({.threads = 1, .release_after = std::chrono::milliseconds(50)});
  std::promise<std::size_t> kept;
  ASSERT_TRUE(pool.Submit([&] {
    bool parsed = Tree::Parse(body).has_value();
    kept.set_value(parsed ? mallinfo2().hblkhd : 0);
  }));
  std::size_t after = kept.get_future().get();
  EXPECT_GE(after, before + (64u << 20)) << "the store and the stack are kept";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mallinfo2().hblkhd > before + (2u << 20) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(mallinfo2().hblkhd, before + (2u << 20)) << "given back once no large read came";
}

// The reader finds a string's end in the masks of the 64 bytes from where a
// string began, and goes on a block at a time past them: a string of every
// length up to beyond the window, starting at every place of it, with an
// escape or a byte of note at every place of the string, reads as sent, and
// the string after it too.
TEST(Tree, ReadsEachStringWhereverItLiesInTheScan) {
  struct Odd {
    std::string_view sent;
    std::string_view read;  // empty: the document is refused
  };
  constexpr Odd kOdd[] = {
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\n", "\n"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"#", "#"},
      {"\x7f", "\x7f"},
      {"\x1f", ""},
  };
  for (std::size_t lead = 0; lead <= 64; ++lead) {
    for (std::size_t n = 1; n <= 72; ++n) {
      for (std::size_t at = 0; at < n; ++at) {
        for (const Odd& odd : kOdd) {
          std::string sent = "[\"" + std::string(lead, 'l') + "\",\"" + std::string(at, 'a');
          sent.append(odd.sent).append(n - at - 1, 'b').append("\",\"z#\"]");
          auto tree = Tree::Parse(std::string_view(sent));
          if (odd.read.empty()) {
            ASSERT_FALSE(tree.has_value()) << sent;
            continue;
          }
          ASSERT_TRUE(tree.has_value()) << sent;
          std::string read = std::string(at, 'a');
          read.append(odd.read).append(n - at - 1, 'b');
          ASSERT_EQ(tree->Root().At(0).Raw(), std::string(lead, 'l')) << sent;
          ASSERT_EQ(tree->Root().At(1).Raw(), read) << sent;
          ASSERT_EQ(tree->Root().At(2).Raw(), "z#") << sent;
        }
      }
    }
  }
}

// A value of a tree is written back compact, whatever blanks it was sent
// with: lists of numbers and nulls (a chart's points) are copied in one piece
// when they came compact, and must read the same as the others.
TEST(Writer, WritesATreesValueBackCompact) {
  struct Case {
    const char* sent;
    const char* want;
  };
  for (auto c : {
           Case{"[1,2,3]", "[1,2,3]"},
           Case{"[1, 2 ,3]", "[1,2,3]"},
           Case{"[ 1,2 ]", "[1,2]"},
           Case{"[1,null,-2.5e3,null,0]", "[1,null,-2.5e3,null,0]"},
           Case{"[1,null ,2]", "[1,null,2]"},
           Case{"[null,1,2]", "[null,1,2]"},
           Case{"[null, 1,2]", "[null,1,2]"},
           Case{"[1,2,null]", "[1,2,null]"},
           Case{"[1,\n2]", "[1,2]"},
           Case{"[7]", "[7]"},
           Case{"[]", "[]"},
           Case{"[1,[2,3],4]", "[1,[2,3],4]"},
           Case{"[1,true,2]", "[1,true,2]"},
           Case{"[1,\"a\",2]", "[1,\"a\",2]"},
           Case{"{\"p\": [1, 2], \"q\":[3,4]}", "{\"p\":[1,2],\"q\":[3,4]}"},
       }) {
    auto tree = Tree::Parse(std::string_view(c.sent));
    ASSERT_TRUE(tree.has_value()) << c.sent;
    Writer w;
    w.BeginArray();
    w.Raw(tree->Root());
    w.Raw(tree->Root());
    w.EndArray();
    EXPECT_EQ(w.Take(), fmt::format("[{},{}]", c.want, c.want)) << c.sent;
  }
}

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

// Texts are checked a word or a block at a time while they are ASCII: a lone
// lead byte, a stray continuation byte and a whole two-byte character at every
// place of texts of every length up to beyond a block.
TEST(Utf8, FoundAtEveryPlace) {
  for (std::size_t n = 2; n <= 40; ++n) {
    for (std::size_t at = 0; at + 1 < n; ++at) {
      std::string text(n, 'a');
      text[at] = '\xc3';
      EXPECT_FALSE(IsValidUtf8(text)) << n << " " << at;
      std::string mended = ValidUtf8(text);
      EXPECT_EQ(mended.substr(at, 3), "\xEF\xBF\xBD") << n << " " << at;
      text[at + 1] = '\xa9';
      EXPECT_TRUE(IsValidUtf8(text)) << n << " " << at;
      text[at] = 'a';
      EXPECT_FALSE(IsValidUtf8(text)) << n << " " << at;
    }
  }
  EXPECT_TRUE(IsValidUtf8(""));
}

}  // namespace
}  // namespace tb::spaces::json
