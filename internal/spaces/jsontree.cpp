#include "internal/spaces/jsontree.h"

#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace tb::spaces::json {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at p, or -1 when p does not start one.
int EscapedUnit(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int unit = 0;
  for (int i = 2; i < 6; ++i) {
    int d = HexDigit(p[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// The parser refuses a whole text for one unpaired surrogate escape; the lenient
// reading wants only that character replaced, so unpaired escapes become "\ufffd"
// (the same length) before parsing. Outside strings a backslash is a syntax error
// anyway, so walking from backslash to backslash keeps escapes aligned.
void MendSurrogates(std::string& text) {
  char* p = text.data();
  char* end = p + text.size();
  while ((p = static_cast<char*>(std::memchr(p, '\\', end - p))) != nullptr) {
    int unit = EscapedUnit(p, end);
    if (unit < 0xD800 || unit > 0xDFFF) {
      p += 2;
      if (p >= end) break;
      continue;
    }
    if (unit <= 0xDBFF) {
      int low = EscapedUnit(p + 6, end);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        p += 12;
        continue;
      }
    }
    std::memcpy(p + 2, "fffd", 4);
    p += 6;
  }
}

}  // namespace

class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  explicit TreeBuilder(Tree& tree) : tree_(tree) {}

  bool Null() { return Push(Kind::kNull); }
  bool Bool(bool b) { return Push(b ? Kind::kTrue : Kind::kFalse); }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    return PushText(Kind::kNumber, str, length);
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return PushText(Kind::kString, str, length);
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    return PushText(Kind::kString, str, length);
  }
  bool StartObject() { return ++depth_ <= Tree::kMaxDepth; }
  bool StartArray() { return ++depth_ <= Tree::kMaxDepth; }
  bool EndObject(rapidjson::SizeType members) { return Close(Kind::kObject, members, 2 * members); }
  bool EndArray(rapidjson::SizeType entries) { return Close(Kind::kArray, entries, entries); }

  // Handlers the reader never calls with the flags used.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }

  void Finish() { tree_.root_ = stack_.back(); }

 private:
  bool Push(Kind kind) {
    Node n;
    n.kind = kind;
    n.first = 0;
    stack_.push_back(n);
    return true;
  }
  bool PushText(Kind kind, const char* str, rapidjson::SizeType length) {
    Node n;
    n.kind = kind;
    n.size = length;
    n.text = str;
    stack_.push_back(n);
    return true;
  }
  // Moves the last `count` values of the stack into the tree's store, contiguous.
  bool Close(Kind kind, std::uint32_t size, std::size_t count) {
    --depth_;
    auto& nodes = tree_.nodes_;
    Node n;
    n.kind = kind;
    n.size = size;
    n.first = static_cast<std::uint32_t>(nodes.size());
    nodes.insert(nodes.end(), stack_.end() - count, stack_.end());
    stack_.resize(stack_.size() - count);
    stack_.push_back(n);
    return true;
  }

  Tree& tree_;
  std::vector<Node> stack_;
  std::size_t depth_ = 0;
};

std::optional<Tree> Tree::Parse(std::string_view text) {
  // A NUL byte is never valid JSON, and the in-place reader would take it for the end.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return std::nullopt;
  Tree tree;
  tree.buffer_.reserve(text.size() + 1);
  tree.buffer_.assign(text);
  MendSurrogates(tree.buffer_);
  TreeBuilder builder(tree);
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(tree.buffer_.data());
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kFlags>(stream, builder).IsError()) return std::nullopt;
  builder.Finish();
  return tree;
}

Value Value::Get(std::string_view name) const {
  if (kind() != Kind::kObject) return {};
  for (std::size_t i = node_->size; i-- > 0;) {
    if (KeyAt(i) == name) return ValueAt(i);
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

bool IsValidUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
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

}  // namespace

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

void Writer::Separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

void Writer::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
}

void Writer::EndObject() {
  out_ += '}';
  need_comma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
}

void Writer::EndArray() {
  out_ += ']';
  need_comma_ = true;
}

void Writer::Key(std::string_view key) {
  String(key);
  out_ += ':';
  need_comma_ = false;
}

void Writer::String(std::string_view text) {
  Separate();
  out_ += '"';
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
    }
  }
  out_.append(text.data() + run, text.size() - run);
  out_ += '"';
}

void Writer::Number(double value) {
  if (!std::isfinite(value)) {
    Null();
    return;
  }
  Separate();
  char buf[64];
  double a = std::fabs(value);
  auto format = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                    : std::chars_format::fixed;
  auto r = std::to_chars(buf, buf + sizeof buf, value, format);
  out_.append(buf, r.ptr);
}

void Writer::Int(std::int64_t value) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
}

void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Verbatim(std::string_view json) {
  Separate();
  out_ += json;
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
      String(value.Text());
      break;
    case Kind::kArray:
      BeginArray();
      for (std::size_t i = 0; i < value.Size(); ++i) Raw(value.At(i));
      EndArray();
      break;
    case Kind::kObject:
      BeginObject();
      for (std::size_t i = 0; i < value.Size(); ++i) {
        Key(ValidUtf8(value.KeyAt(i)));
        Raw(value.ValueAt(i));
      }
      EndObject();
      break;
  }
}

}  // namespace tb::spaces::json
