#include "internal/spaces/jsontree.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/heap/heap.h"
#include "base/workers/workers.h"
#include "internal/spaces/stops.h"

namespace tb::spaces::json {

namespace {

// Whether any of the eight bytes ends a run of plain ones (stops.h). A borrow
// may mark bytes past the first such byte too, which a yes or no does not mind.
bool Stops8(std::uint64_t x) {
  auto zero_in = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  std::uint64_t control = (x - 0x20 * kOnes) & ~x & kHighBits;
  return control | zero_in(x ^ ('"' * kOnes)) | zero_in(x ^ ('\\' * kOnes));
}

// How many of the first `n` bytes at `p` may stand in a JSON string as they
// are. The writer asks this of every key and text it writes, most of them a few
// bytes long, so short ones are read in two overlapping words, never past `n`.
std::size_t PlainBytes(const char* p, std::size_t n) {
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (unsigned mask = scan::StopMask(p + i)) {
        return i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
    if (i == n) return n;
    // The last block overlaps the one before, which had no stop.
    unsigned mask = scan::StopMask(p + n - 16);
    return mask ? n - 16 + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
  if (n >= 8) {
    if (!Stops8(LoadWord<std::uint64_t>(p)) && !Stops8(LoadWord<std::uint64_t>(p + n - 8)))
      return n;
  } else if (n >= 4) {
    // Two overlapping halves, blanks above them. (Copying the bytes into a word
    // on the stack and reading it back stalls: the load waits for the copy's
    // narrower stores.)
    constexpr std::uint64_t kBlanks = 0x2020202000000000u;
    if (!Stops8(LoadWord<std::uint32_t>(p) | kBlanks) &&
        !Stops8(LoadWord<std::uint32_t>(p + n - 4) | kBlanks)) {
      return n;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return n;
}

// The same for the reader, whose text ends in a NUL (a control byte, so every
// scan stops at the end) followed by padding for the reads of whole blocks.
constexpr std::size_t kPadding = 64;
const char* SkipPlain(const char* p) {
  for (;; p += 16) {
    if (unsigned mask = scan::StopMask(p)) return p + __builtin_ctz(mask);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void PutUtf8(char*& w, std::uint32_t c) {
  if (c < 0x80) {
    *w++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

namespace {

// Fresh pages cost a fault each on first touch, a good part of the parsing time,
// so a store of nodes (and the stack of pending values) is kept for the next
// document. The threads that read documents live as long as the program, so
// each keeps for itself only what a body of 64 KiB needs (1 MiB each). A
// larger one, up to what a 4 MiB body needs, is kept once for the whole
// process, and only on a worker pool, which gives it back once no large
// document has been read for a while: a dashboard a user watches is read
// again every few seconds, but one read once must not hold tens of MiB of
// touched pages for good. Meanwhile the heap keeps what it frees as well (the
// text's copy, the records and the answer), and gives it back with the room.
constexpr std::size_t kMaxSpareNodes = (64u << 10) + 1;

struct Room {
  std::unique_ptr<Node[]> nodes;
  std::size_t capacity = 0;
};
struct Spare {
  Room nodes;
  Room pending;
};
thread_local Spare spare;

struct LargeSpare {
  std::mutex mu;  // guards the rooms
  Room nodes;
  Room pending;
};
LargeSpare large_spare;

void DropLargeSpare() {
  {
    Room nodes, pending;
    std::lock_guard lock(large_spare.mu);
    nodes = std::exchange(large_spare.nodes, {});
    pending = std::exchange(large_spare.pending, {});
  }
  heap::Release();
}

// Room for `count` nodes, a spare one when it is large enough. Uninitialised:
// the parse writes each node before it is read, and never touches the pages it
// does not reach.
Room TakeNodes(Room& small, Room LargeSpare::*large, std::size_t count) {
  if (count <= kMaxSpareNodes) {
    if (small.capacity >= count) return std::exchange(small, {});
  } else {
    std::lock_guard lock(large_spare.mu);
    Room& kept = large_spare.*large;
    if (kept.capacity >= count) return std::exchange(kept, {});
  }
  // A large store is taken a little larger than asked for, so that the next
  // read of the same document, a few bytes longer, still fits in it.
  constexpr std::size_t kStep = std::size_t{1} << 16;
  if (count > kMaxSpareNodes) count = (count + kStep - 1) / kStep * kStep;
  Room fresh{std::make_unique_for_overwrite<Node[]>(count), count};
  // A large document's store is fresh memory the first time: asked for in huge
  // pages, its first touches fault once per 2 MiB instead of once per 4 KiB
  // (a 4 MiB body read three times faster). A hint; without it, small pages.
  constexpr std::uintptr_t kHuge = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(fresh.nodes.get()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(fresh.nodes.get() + count)) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  return fresh;
}

void KeepNodes(Room& small, Room LargeSpare::*large, Room room) {
  if (!room.nodes) return;
  if (room.capacity <= kMaxSpareNodes) {
    if (room.capacity > small.capacity) small = std::move(room);
    return;
  }
  // Dropped at once where no pool will give it back.
  if (!workers::ReleaseWhenIdle(&DropLargeSpare)) return;
  // The records and the answer of such a document are megabytes too, which
  // the allocator would otherwise return at once and fault in afresh next time.
  heap::Hold();
  std::lock_guard lock(large_spare.mu);
  Room& kept = large_spare.*large;
  // The smaller room, if any, is freed on return, outside the lock.
  if (room.capacity > kept.capacity) std::swap(kept, room);
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Past any blanks. Portal documents come compact, so the first test mostly
// settles it; the NUL at the text's end is not a blank, so no bounds check.
[[gnu::always_inline]] inline char* SkipSpace(char* p) {
  if (static_cast<unsigned char>(*p) <= ' ') [[unlikely]] {
    while (IsSpace(*p)) ++p;
  }
  return p;
}

bool IsDigit(char c) { return static_cast<unsigned>(c - '0') < 10; }

}  // namespace

// A strict JSON grammar with lenient text: string bytes are taken as sent (no
// UTF-8 check here; readers mend them), an unpaired surrogate escape becomes
// U+FFFD, and numbers are checked for their grammar only and kept as text.
// Strings are unescaped in place in the tree's own copy of the input.
//
// The values of an open container wait on a stack until it closes, when they
// move to the tree's store in one block, so that a container's entries lie
// side by side. An open container's own slot on the stack holds where its
// parent's entries start, so the stack of open containers costs nothing more.
// The text ends in a NUL (which no rule of the grammar accepts where a token
// may start, and which stops every string scan) and padding, so the scans
// check the end only where the NUL stops them.
class TreeBuilder {
 public:
  TreeBuilder(char* text, std::size_t size, Node* nodes, Node* pending)
      : text_(text), end_(text + size), nodes_(nodes), pending_(pending) {}

  // The root, or nothing when the text is not one JSON value.
  std::optional<Node> Run() {
    char* p = text_;
    Node* top = pending_;
    std::size_t start = 0;  // the first entry of the open container on the stack
    std::size_t depth = 0;
    bool object = false;
  value:
    p = SkipSpace(p);
    switch (*p) {
      case '"':
        if (!(p = String(p, top))) return std::nullopt;
        break;
      case '{':
      case '[': {
        if (depth == Tree::kMaxDepth) return std::nullopt;
        ++depth;
        object = *p == '{';
        Node open;
        open.kind = object ? Kind::kObject : Kind::kArray;
        open.size = 0;
        open.first = static_cast<std::uint32_t>(start);
        *top++ = open;
        start = static_cast<std::size_t>(top - pending_);
        p = SkipSpace(p + 1);
        if (*p == (object ? '}' : ']')) {
          ++p;
          Close(top, start, object);
          --depth;
          break;
        }
        if (object) goto key;
        goto value;
      }
      case 't':
        if (LoadWord<std::uint32_t>(p) != LoadWord<std::uint32_t>("true")) return std::nullopt;
        p += 4;
        Push(top, Kind::kTrue);
        break;
      case 'f':
        if (LoadWord<std::uint32_t>(p + 1) != LoadWord<std::uint32_t>("alse")) return std::nullopt;
        p += 5;
        Push(top, Kind::kFalse);
        break;
      case 'n':
        if (LoadWord<std::uint32_t>(p) != LoadWord<std::uint32_t>("null")) return std::nullopt;
        p += 4;
        Push(top, Kind::kNull);
        break;
      default:
        if (!(p = Number(p, top))) return std::nullopt;
        break;
    }
    // After a value: a separator, the end of containers, or the end of the text.
    for (;;) {
      p = SkipSpace(p);
      if (depth == 0) {
        if (p != end_) return std::nullopt;
        return pending_[0];
      }
      if (*p == ',') {
        ++p;
        if (object) goto key;
        goto value;
      }
      if (*p != (object ? '}' : ']')) return std::nullopt;
      ++p;
      Close(top, start, object);
      --depth;
    }
  key:
    // A member name and its colon.
    p = SkipSpace(p);
    if (*p != '"' || !(p = String(p, top))) return std::nullopt;
    p = SkipSpace(p);
    if (*p != ':') return std::nullopt;
    ++p;
    goto value;
  }

 private:
  static void Push(Node*& top, Kind kind) {
    Node n;
    n.kind = kind;
    n.size = 0;
    n.first = 0;
    *top++ = n;
  }
  static void Push(Node*& top, Kind kind, const char* text, std::size_t size) {
    Node n;
    n.kind = kind;
    n.size = static_cast<std::uint32_t>(size);
    n.text = text;
    *top++ = n;
  }

  // Moves the open container's entries into the tree's store in one block, makes
  // its slot the finished value, and goes back to the container around it.
  void Close(Node*& top, std::size_t& start, bool& object) {
    Node* entries = pending_ + start;
    Node& slot = entries[-1];
    std::size_t count = static_cast<std::size_t>(top - entries);
    std::size_t outer = slot.first;
    slot.size = static_cast<std::uint32_t>(slot.kind == Kind::kObject ? count / 2 : count);
    slot.first = static_cast<std::uint32_t>(used_);
    std::memcpy(nodes_ + used_, entries, count * sizeof(Node));
    used_ += count;
    top = entries;
    start = outer;
    object = outer > 0 && pending_[outer - 1].kind == Kind::kObject;
  }

  // The text ends in a NUL, which no digit test passes, so the scans here need no
  // bounds checks.
  static char* Number(char* begin, Node*& top) {
    char* p = begin;
    if (*p == '-') ++p;
    if (*p == '0') {
      ++p;
    } else if (IsDigit(*p)) {
      while (IsDigit(*++p)) {
      }
    } else {
      return nullptr;
    }
    if (*p == '.') {
      if (!IsDigit(*++p)) return nullptr;
      while (IsDigit(*++p)) {
      }
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!IsDigit(*p)) return nullptr;
      while (IsDigit(*++p)) {
      }
    }
    Push(top, Kind::kNumber, begin, static_cast<std::size_t>(p - begin));
    return p;
  }

  // The masks of the 64 bytes from `base` on: their quotes, and their
  // backslashes and control bytes. Most strings are short, so one window holds
  // several of them, and each one's end is found from the masks: no vector work
  // and no load that waits on where the string began.
  void Fill(const char* p) {
    unsigned q0, o0, q1, o1, q2, o2, q3, o3;
    scan::StopMasks(p, q0, o0);
    scan::StopMasks(p + 16, q1, o1);
    scan::StopMasks(p + 32, q2, o2);
    scan::StopMasks(p + 48, q3, o3);
    auto join = [](unsigned a, unsigned b, unsigned c, unsigned d) {
      return static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b) << 16 |
             static_cast<std::uint64_t>(c) << 32 | static_cast<std::uint64_t>(d) << 48;
    };
    window_ = reinterpret_cast<std::uintptr_t>(p);
    quotes_ = join(q0, q1, q2, q3);
    others_ = join(o0, o1, o2, o3);
  }

  // A string starting at its opening quote; past its closing quote, or null.
  [[gnu::always_inline]] char* String(char* quote, Node*& top) {
    char* begin = quote + 1;
    // The common case, no escape: the string is taken where it lies, found by
    // its first quote with no backslash or control byte before it.
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(begin) - window_;
    if (at >= 64) {
      Fill(begin);
      at = 0;
    }
    const std::uint64_t quotes = quotes_ >> at;
    const std::uint64_t others = others_ >> at;
    if (quotes != 0 && ((quotes - 1) & ~quotes & others) == 0) [[likely]] {
      char* end = begin + __builtin_ctzll(quotes);
      Push(top, Kind::kString, begin, static_cast<std::size_t>(end - begin));
      return end + 1;
    }
    if (others != 0) {
      // Unescaping moves the bytes it has passed: the masks no longer hold.
      window_ = 0;
      return Unescape(begin, begin + __builtin_ctzll(others), top);
    }
    return LongString(begin, reinterpret_cast<char*>(window_ + 64), top);
  }

  // The rest of a string that goes on past the window. (Its end lies past the
  // window too, so the next string takes a new one: an escape here leaves no
  // masks behind that could be read.)
  [[gnu::noinline]] char* LongString(char* begin, char* from, Node*& top) {
    for (char* p = from;; p += 16) {
      unsigned quotes, others;
      scan::StopMasks(p, quotes, others);
      if (quotes != 0 && ((quotes - 1) & others) == 0) [[likely]] {
        char* end = p + __builtin_ctz(quotes);
        Push(top, Kind::kString, begin, static_cast<std::size_t>(end - begin));
        return end + 1;
      }
      if (others != 0) return Unescape(begin, p + __builtin_ctz(others), top);
    }
  }

  int Hex4(const char* at) const {
    if (end_ - at < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(at[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // The rest of a string from its first escape (or bad byte), unescaped in place:
  // rare, and kept apart so that the common case stays small enough to inline.
  [[gnu::noinline]] char* Unescape(char* begin, char* p, Node*& top) {
    char* w = p;
    while (p < end_) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        Push(top, Kind::kString, begin, static_cast<std::size_t>(w - begin));
        return p + 1;
      }
      if (c < 0x20) return nullptr;
      if (c != '\\') {
        // A run of plain bytes moves down over the room the escapes freed.
        std::size_t plain = static_cast<std::size_t>(SkipPlain(p) - p);
        std::memmove(w, p, plain);
        w += plain;
        p += plain;
        continue;
      }
      if (end_ - p < 2) return nullptr;
      char e = p[1];
      p += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *w++ = e;
          break;
        case 'b':
          *w++ = '\b';
          break;
        case 'f':
          *w++ = '\f';
          break;
        case 'n':
          *w++ = '\n';
          break;
        case 'r':
          *w++ = '\r';
          break;
        case 't':
          *w++ = '\t';
          break;
        case 'u': {
          int unit = Hex4(p);
          if (unit < 0) return nullptr;
          p += 4;
          std::uint32_t code = static_cast<std::uint32_t>(unit);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = (end_ - p >= 6 && p[0] == '\\' && p[1] == 'u') ? Hex4(p + 2) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + static_cast<std::uint32_t>(low - 0xDC00);
              p += 6;
            } else {
              code = 0xFFFD;
            }
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            code = 0xFFFD;
          }
          PutUtf8(w, code);
          break;
        }
        default:
          return nullptr;
      }
    }
    return nullptr;
  }

  char* const text_;
  char* const end_;
  Node* const nodes_;
  Node* const pending_;
  std::size_t used_ = 0;  // nodes in the tree's store
  // The window (as an address, and the masks as words, so that the compiler
  // sees that no node written can change them); none held at first.
  std::uintptr_t window_ = 0;
  std::uint64_t quotes_ = 0;
  std::uint64_t others_ = 0;
};

Tree::~Tree() { KeepNodes(spare.nodes, &LargeSpare::nodes, {std::move(nodes_), capacity_}); }

// Sizes and indices are 32 bits; documents are capped far below that.
constexpr std::size_t kMaxText = (1u << 31) - 1;

std::optional<Tree> Tree::Parse(std::string_view text) {
  if (text.size() > kMaxText) return std::nullopt;
  std::string copy;
  copy.reserve(text.size() + 1 + kPadding);
  copy.append(text);
  copy.append(1 + kPadding, '\0');
  return Build(std::move(copy));
}

std::optional<Tree> Tree::Parse(std::string&& text) {
  text.append(1 + kPadding, '\0');
  return Build(std::move(text));
}

std::optional<Tree> Tree::Build(std::string text) {
  // A string keeps its bytes inline only when they fit in the string itself.
  static_assert(1 + kPadding > sizeof(std::string), "the text must live on the heap");
  const std::size_t size = text.size() - 1 - kPadding;
  if (size > kMaxText) return std::nullopt;
  Tree tree;
  tree.text_ = std::move(text);
  // Every value or member name takes at least one byte, so the text's length
  // bounds both the store and the stack of pending values: neither moves nor
  // needs a check while it fills.
  const std::size_t most = size + 1;
  Room nodes = TakeNodes(spare.nodes, &LargeSpare::nodes, most);
  tree.nodes_ = std::move(nodes.nodes);
  tree.capacity_ = nodes.capacity;
  Room pending = TakeNodes(spare.pending, &LargeSpare::pending, most);
  TreeBuilder builder(tree.text_.data(), size, tree.nodes_.get(), pending.nodes.get());
  std::optional<Node> root = builder.Run();
  KeepNodes(spare.pending, &LargeSpare::pending, std::move(pending));
  if (!root) return std::nullopt;
  tree.root_ = *root;
  return tree;
}

Value Value::Get(std::string_view name) const {
  if (kind() != Kind::kObject) return {};
  // Called for every member read; the length and first byte settle most misses.
  const Node* keys = base_ + node_->first;
  for (std::size_t i = node_->size; i-- > 0;) {
    const Node& k = keys[2 * i];
    if (k.size != name.size()) continue;
    std::size_t j = 0;
    while (j < name.size() && k.text[j] == name[j]) ++j;
    if (j == name.size()) return ValueAt(i);
  }
  return {};
}

namespace {

// Length of the valid UTF-8 sequence at p, or 0 when the byte there does not start one.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

namespace {

// Whether the `n` bytes at `p` are all ASCII, as portal texts mostly are. The
// records ask this of every text they take, most of them a few bytes long, so
// short ones are read in two overlapping words, never past `n`.
bool AllAscii(const char* p, std::size_t n) {
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (scan::AnyHigh(p + i)) return false;
    }
    return i == n || !scan::AnyHigh(p + n - 16);
  }
  if (n >= 8)
    return !((LoadWord<std::uint64_t>(p) | LoadWord<std::uint64_t>(p + n - 8)) & kHighBits);
  if (n >= 4)
    return !((LoadWord<std::uint32_t>(p) | LoadWord<std::uint32_t>(p + n - 4)) & 0x80808080u);
  unsigned char any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return any < 0x80;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  if (AllAscii(bytes.data(), bytes.size())) return true;
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    // Eight bytes at a time while they are ASCII, as portal texts mostly are.
    if (end - p >= 8 && !(LoadWord<std::uint64_t>(p) & kHighBits)) {
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = Utf8Length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string ValidUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    std::size_t n = Utf8Length(p, end);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

std::string Value::Text() const { return ValidUtf8(Raw()); }

void Writer::Grow(std::size_t n) {
  std::size_t room = std::max({out_.size() * 2, len_ + n, std::size_t{256}});
  // The room is written before it is read: no need to clear it.
  out_.resize_and_overwrite(room, [](char*, std::size_t size) { return size; });
}

void Writer::Word(std::string_view bytes) {
  char* p = Room(bytes.size() + 1);
  if (need_comma_) *p++ = ',';
  CopyBytes(p, bytes.data(), bytes.size());
  len_ = static_cast<std::size_t>(p + bytes.size() - out_.data());
  need_comma_ = true;
}

void Writer::Key(std::string_view key) {
  // Member names are mostly this program's own short words, which need no escape.
  if (PlainBytes(key.data(), key.size()) == key.size()) {
    PlainKey(key);
    return;
  }
  String(key);
  *Room(1) = ':';
  ++len_;
  need_comma_ = false;
}

void Writer::String(std::string_view text) {
  std::size_t plain = PlainBytes(text.data(), text.size());
  char* p = Room(plain + 3);
  if (need_comma_) *p++ = ',';
  need_comma_ = true;
  *p++ = '"';
  CopyBytes(p, text.data(), plain);
  p += plain;
  if (plain == text.size()) {
    *p++ = '"';
    len_ = static_cast<std::size_t>(p - out_.data());
    return;
  }
  len_ = static_cast<std::size_t>(p - out_.data());
  Escaped(text.substr(plain));
  *Room(1) = '"';
  ++len_;
}

// The rest of a string from its first byte that needs an escape.
void Writer::Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    // Six bytes are the most one byte becomes.
    char* p = Room(6);
    unsigned char c = static_cast<unsigned char>(text[0]);
    text.remove_prefix(1);
    *p++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *p++ = static_cast<char>(c);
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
    len_ = static_cast<std::size_t>(p - out_.data());
    std::size_t plain = PlainBytes(text.data(), text.size());
    std::memcpy(Room(plain), text.data(), plain);
    len_ += plain;
    text.remove_prefix(plain);
  }
}

namespace {

// Room for the digits of a whole number below 2^64, written back from `end`,
// and for the whole words the copies below read past them.
struct Digits {
  char buffer[48];
  char* end = buffer + 24;
};

// The decimal digits of `v`, written back from digits.end two at a time; their
// first byte. The copies that place them take fixed sizes, and with them leave
// out the calls to memcpy that a variable length costs.
char* WriteDigits(Digits& digits, std::uint64_t v) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = digits.end;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

// A chart's points and most readings are short decimals such as 40.071. When a
// value is m / 10^k for a whole m below 2^52 and k up to 6 (the smallest such k),
// those digits are the shortest that read back as it, which is what the general
// conversion would print, found at a fraction of its cost: the division is
// correctly rounded, and decimals 10^-k apart are further apart than the
// value's spacing, so no other of k places reads back as it too.
char* ShortDecimal(char* out, double value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  double a = std::fabs(value);
  if (!(a >= 1e-6) || a >= 0x1p52) return nullptr;
  for (int k = 0; k <= 6; ++k) {
    double scaled = a * kPowersOfTen[k];
    if (scaled >= 0x1p52) return nullptr;
    // Rounded to the nearest whole number as nearbyint does, without its call:
    // below 2^52, adding 2^52 leaves no bits for a fraction.
    double m = (scaled + 0x1p52) - 0x1p52;
    if (m / kPowersOfTen[k] != a) continue;
    // Below 2^52 the digits are at most 16, and k at most 6: each part is
    // placed by one copy of a fixed size (the writer's room is larger), and
    // the bytes after the value's end are written over by what follows.
    Digits digits;
    const char* first = WriteDigits(digits, static_cast<std::uint64_t>(m));
    auto n = static_cast<int>(digits.end - first);
    *out = '-';
    out += value < 0;
    if (n <= k) {
      // 0.00ddd
      std::memcpy(out, "0.000000", 8);
      out += 2 + k - n;
      std::memcpy(out, first, 8);
      return out + n;
    }
    std::memcpy(out, first, 16);
    out += n - k;
    if (k > 0) {
      *out++ = '.';
      std::memcpy(out, digits.end - k, 8);
      out += k;
    }
    return out;
  }
  return nullptr;
}

}  // namespace

void Writer::Number(double value) {
  if (!std::isfinite(value)) {
    Null();
    return;
  }
  char* p = Room(64 + 1);
  if (need_comma_) *p++ = ',';
  need_comma_ = true;
  if (char* end = ShortDecimal(p, value)) {
    len_ = static_cast<std::size_t>(end - out_.data());
    return;
  }
  double a = std::fabs(value);
  auto format = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                    : std::chars_format::fixed;
  auto r = std::to_chars(p, p + 64, value, format);
  // The page's other numbers come from writers that print "1e-7", not "1e-07".
  if (format == std::chars_format::scientific && r.ptr - p >= 4 && r.ptr[-4] == 'e' &&
      r.ptr[-3] == '-' && r.ptr[-2] == '0') {
    r.ptr[-2] = r.ptr[-1];
    --r.ptr;
  }
  len_ = static_cast<std::size_t>(r.ptr - out_.data());
}

void Writer::Int(std::int64_t value) {
  // A comma, a sign and the copy of the digits.
  char* p = Room(2 + 24);
  if (need_comma_) *p++ = ',';
  need_comma_ = true;
  *p = '-';
  p += value < 0;
  // The magnitude as unsigned, so that the least value has one too.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;
  Digits digits;
  const char* first = WriteDigits(digits, magnitude);
  // At most 20 digits: one copy of 24 bytes, the rest written over later.
  std::memcpy(p, first, 24);
  len_ = static_cast<std::size_t>(p + (digits.end - first) - out_.data());
}

void Writer::Raw(Value value) {
  switch (value.kind()) {
    case Kind::kNull:
      Null();
      break;
    case Kind::kFalse:
      Bool(false);
      break;
    case Kind::kTrue:
      Bool(true);
      break;
    case Kind::kNumber:
      Verbatim(value.Raw());
      break;
    case Kind::kString:
      if (IsValidUtf8(value.Raw())) {
        String(value.Raw());
      } else {
        String(value.Text());
      }
      break;
    case Kind::kArray: {
      // Long arrays are numbers (a chart's points). Sent compact, from its
      // first number to its last a list of numbers and nulls is its own compact
      // text, which one copy writes; the grammar puts nothing but commas
      // between the entries, so a span of just the entries' and commas'
      // length holds no blanks. Otherwise, room for the numbers' text up front
      // spares the output the copies of growing step by step.
      const std::size_t n = value.Size();
      std::size_t numbers = 0;
      std::size_t nulls = 0;
      bool flat = n > 0;
      for (std::size_t i = 0; i < n; ++i) {
        Value e = value.At(i);
        if (e.IsNumber()) {
          numbers += e.Raw().size();
        } else if (e.kind() == Kind::kNull) {
          ++nulls;
        } else {
          flat = false;
        }
      }
      if (flat && value.At(0).IsNumber() && value.At(n - 1).IsNumber()) {
        const char* begin = value.At(0).Raw().data();
        const std::string_view last = value.At(n - 1).Raw();
        const std::size_t compact = numbers + 4 * nulls + (n - 1);
        if (static_cast<std::size_t>(last.data() + last.size() - begin) == compact) {
          char* p = Room(compact + 3);
          if (need_comma_) *p++ = ',';
          *p++ = '[';
          std::memcpy(p, begin, compact);
          p += compact;
          *p++ = ']';
          len_ = static_cast<std::size_t>(p - out_.data());
          need_comma_ = true;
          break;
        }
      }
      Room(numbers + n + 2);
      BeginArray();
      for (std::size_t i = 0; i < value.Size(); ++i) Raw(value.At(i));
      EndArray();
      break;
    }
    case Kind::kObject:
      BeginObject();
      for (std::size_t i = 0; i < value.Size(); ++i) {
        std::string_view key = value.KeyAt(i);
        if (IsValidUtf8(key)) {
          Key(key);
        } else {
          Key(ValidUtf8(key));
        }
        Raw(value.ValueAt(i));
      }
      EndObject();
      break;
  }
}

}  // namespace tb::spaces::json
