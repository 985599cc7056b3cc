#include "internal/spaces/olddocs/jsontree.h"

#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tb::spaces::olddocs::json {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kOnes = 0x0101010101010101u;

std::uint64_t Load8(const void* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// The bytes that cannot stand in a JSON string as they are: quotes, backslashes
// and control bytes, as a mask of the sixteen bytes at `p`. SSE2 is in every
// x86-64; it compares bytes as signed, so with the top bit flipped the control
// bytes are the ones below 0xA0, and UTF-8's bytes of 0x80 and above sort above.
int StopMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))),
                                         _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control));
}

// Whether any of the eight bytes is one of them.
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
      if (int mask = StopMask(p + i)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i == n) return n;
    // The last block overlaps the one before, which had no stop.
    int mask = StopMask(p + n - 16);
    return mask ? n - 16 + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
  if (n >= 8 && !Stops8(Load8(p)) && !Stops8(Load8(p + n - 8))) return n;
  if (n < 8) {
    std::uint64_t word = 0x2020202020202020u;  // blanks for the bytes past n
    std::memcpy(&word, p, n);
    if (!Stops8(word)) return n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return n;
}

// The same for the reader, whose text ends in a NUL (a control byte, so every
// scan stops at the end) followed by padding for the last block's read.
constexpr std::size_t kPadding = 16;
const char* SkipPlain(const char* p) {
  for (;; p += 16) {
    if (int mask = StopMask(p)) return p + __builtin_ctz(mask);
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

// Fresh pages cost a fault each on first touch, which for a large body is most of
// the parsing time; so each thread keeps the node store of its last tree for the
// next document, up to what the largest body (4 MiB) needs, and the stack of
// pending values too, which a long array fills and refills while it grows. (Keeping
// the text buffer as well was measured slower: the allocator then serves the
// record's own output from fresh pages.)
constexpr std::size_t kMaxSpareBytes = (4u << 20) + 1;
struct Spare {
  std::vector<Node> nodes;
  std::vector<Node> pending;
};
thread_local Spare spare;

}  // namespace

// A strict JSON grammar with lenient text: string bytes are taken as sent (no
// UTF-8 check here; readers mend them), an unpaired surrogate escape becomes
// U+FFFD, and numbers are checked for their grammar only and kept as text.
// Strings are unescaped in place in the tree's own copy of the input.
class TreeBuilder {
 public:
  explicit TreeBuilder(Tree& tree)
      : tree_(tree),
        p_(tree.buffer_.get()),
        end_(tree.buffer_.get() + tree.size_),
        pending_(std::move(spare.pending)) {
    pending_.clear();
  }
  ~TreeBuilder() {
    if (pending_.capacity() <= kMaxSpareBytes) spare.pending = std::move(pending_);
  }

  bool Run() {
    struct Frame {
      bool object;
      std::size_t start;  // first pending value of this container
    };
    std::vector<Frame> frames;
    for (;;) {
      // A value is expected here.
      SkipSpace();
      if (p_ == end_) return false;
      char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        if (frames.size() >= Tree::kMaxDepth) return false;
        frames.push_back({c == '{', pending_.size()});
        SkipSpace();
        if (p_ < end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          Close(c == '{', frames.back().start);
          frames.pop_back();
        } else if (c == '{') {
          if (!Key()) return false;
          continue;
        } else {
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: a separator, the end of containers, or the end of the text.
      for (;;) {
        SkipSpace();
        if (frames.empty()) {
          if (p_ != end_) return false;
          tree_.root_ = pending_.back();
          return true;
        }
        if (p_ == end_) return false;
        Frame& f = frames.back();
        if (*p_ == ',') {
          ++p_;
          if (f.object && !Key()) return false;
          break;
        }
        if (*p_ != (f.object ? '}' : ']')) return false;
        ++p_;
        Close(f.object, f.start);
        frames.pop_back();
      }
    }
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A member name and its colon.
  bool Key() {
    SkipSpace();
    if (p_ == end_ || *p_ != '"' || !String()) return false;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  bool Scalar() {
    switch (*p_) {
      case '"':
        return String();
      case 't':
        return Literal("true", Kind::kTrue);
      case 'f':
        return Literal("false", Kind::kFalse);
      case 'n':
        return Literal("null", Kind::kNull);
      default:
        return Number();
    }
  }

  bool Literal(std::string_view word, Kind kind) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    Node n;
    n.kind = kind;
    n.first = 0;
    pending_.push_back(n);
    return true;
  }

  // The text ends in a NUL sentinel, which no digit test passes, so the scans here
  // need no bounds checks.
  bool Number() {
    const char* p = p_;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (*p == '-') ++p;
    if (*p == '0') {
      ++p;
    } else if (digit(*p)) {
      while (digit(*++p)) {
      }
    } else {
      return false;
    }
    if (*p == '.') {
      if (!digit(*++p)) return false;
      while (digit(*++p)) {
      }
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!digit(*p)) return false;
      while (digit(*++p)) {
      }
    }
    Push(Kind::kNumber, p_, static_cast<std::size_t>(p - p_));
    p_ = const_cast<char*>(p);
    return true;
  }

  int Hex4(const char* at) {
    if (end_ - at < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(at[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A string starting at its opening quote.
  [[gnu::always_inline]] bool String() {
    char* begin = ++p_;
    // The common case: no escape, taken where it lies.
    p_ = const_cast<char*>(SkipPlain(p_));
    if (p_ < end_ && *p_ == '"') [[likely]] {
      Push(Kind::kString, begin, static_cast<std::size_t>(p_ - begin));
      ++p_;
      return true;
    }
    return Unescape(begin);
  }

  // The rest of a string from its first escape (or bad byte), unescaped in place:
  // rare, and kept apart so that the common case stays small enough to inline.
  [[gnu::noinline]] bool Unescape(char* begin) {
    char* w = p_;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        Push(Kind::kString, begin, static_cast<std::size_t>(w - begin));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        // A run of plain bytes moves down over the room the escapes freed.
        std::size_t plain = static_cast<std::size_t>(SkipPlain(p_) - p_);
        std::memmove(w, p_, plain);
        w += plain;
        p_ += plain;
        continue;
      }
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      p_ += 2;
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
          int unit = Hex4(p_);
          if (unit < 0) return false;
          p_ += 4;
          std::uint32_t code = static_cast<std::uint32_t>(unit);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') ? Hex4(p_ + 2) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + static_cast<std::uint32_t>(low - 0xDC00);
              p_ += 6;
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
          return false;
      }
    }
    return false;
  }

  void Push(Kind kind, const char* text, std::size_t size) {
    Node n;
    n.kind = kind;
    n.size = static_cast<std::uint32_t>(size);
    n.text = text;
    pending_.push_back(n);
  }

  // Moves a container's pending values into the tree's store, contiguous.
  void Close(bool object, std::size_t start) {
    auto& nodes = tree_.nodes_;
    std::size_t count = pending_.size() - start;
    Node n;
    n.kind = object ? Kind::kObject : Kind::kArray;
    n.size = static_cast<std::uint32_t>(object ? count / 2 : count);
    n.first = static_cast<std::uint32_t>(nodes.size());
    nodes.insert(nodes.end(), pending_.begin() + static_cast<std::ptrdiff_t>(start),
                 pending_.end());
    pending_.resize(start);
    pending_.push_back(n);
  }

  Tree& tree_;
  char* p_;
  char* end_;
  std::vector<Node> pending_;
};

Tree::~Tree() {
  if (nodes_.capacity() > spare.nodes.capacity() && nodes_.capacity() <= kMaxSpareBytes) {
    nodes_.clear();
    spare.nodes = std::move(nodes_);
  }
}

std::optional<Tree> Tree::Parse(std::string_view text) {
  // Sizes and indices are 32 bits; documents are capped far below that.
  if (text.size() >= (1u << 31)) return std::nullopt;
  Tree tree;
  tree.buffer_ = std::make_unique_for_overwrite<char[]>(text.size() + 1 + kPadding);
  tree.size_ = text.size();
  std::memcpy(tree.buffer_.get(), text.data(), text.size());
  std::memset(tree.buffer_.get() + text.size(), 0, 1 + kPadding);
  // Every value or member name takes at least one byte, so this bounds the store:
  // it never moves while it fills, and the pages it does not use are never touched.
  if (spare.nodes.capacity() >= text.size() + 1) tree.nodes_ = std::move(spare.nodes);
  tree.nodes_.reserve(text.size() + 1);
  TreeBuilder builder(tree);
  if (!builder.Run()) return std::nullopt;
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

bool IsValidUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    // Eight bytes at a time while they are ASCII, as portal texts mostly are.
    if (end - p >= 8 && !(Load8(p) & kHighBits)) {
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
  std::memcpy(p, bytes.data(), bytes.size());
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

void Writer::PlainKey(std::string_view key) {
  char* p = Room(key.size() + 4);
  if (need_comma_) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '"';
  *p++ = ':';
  len_ = static_cast<std::size_t>(p - out_.data());
  need_comma_ = false;
}

void Writer::String(std::string_view text) {
  std::size_t plain = PlainBytes(text.data(), text.size());
  char* p = Room(plain + 3);
  if (need_comma_) *p++ = ',';
  need_comma_ = true;
  *p++ = '"';
  std::memcpy(p, text.data(), plain);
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
    double m = std::nearbyint(scaled);
    if (m / kPowersOfTen[k] != a) continue;
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(m)).ptr;
    auto n = static_cast<int>(end - digits);
    if (value < 0) *out++ = '-';
    if (n <= k) {
      // 0.00ddd
      *out++ = '0';
      *out++ = '.';
      for (int i = n; i < k; ++i) *out++ = '0';
      std::memcpy(out, digits, static_cast<std::size_t>(n));
      return out + n;
    }
    std::memcpy(out, digits, static_cast<std::size_t>(n - k));
    out += n - k;
    if (k > 0) {
      *out++ = '.';
      std::memcpy(out, end - k, static_cast<std::size_t>(k));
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
  char* p = Room(24 + 1);
  if (need_comma_) *p++ = ',';
  need_comma_ = true;
  auto r = std::to_chars(p, p + 24, value);
  len_ = static_cast<std::size_t>(r.ptr - out_.data());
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
      // Long arrays are numbers (a chart's points): room for their text up front
      // spares the output the copies of growing step by step.
      std::size_t numbers = 0;
      for (std::size_t i = 0; i < value.Size(); ++i) {
        if (Value e = value.At(i); e.IsNumber()) numbers += e.Raw().size() + 1;
      }
      Room(numbers + 2);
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

}  // namespace tb::spaces::olddocs::json
