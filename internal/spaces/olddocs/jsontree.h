// The JSON tree the portal documents are read from, and the writer of the records
// made from them.
//
// The tree keeps what the lenient reading needs and general JSON libraries drop:
// numbers as their raw text (so "1e999" can count as absent and a version can be
// compared exactly), members in document order with duplicates kept, and text bytes
// as sent (invalid UTF-8 spoils only the text that holds it: it reads with U+FFFD in
// place of each bad byte, as a lone surrogate escape does).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tb::spaces::olddocs::json {

enum class Kind : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct Node {
  Kind kind = Kind::kNull;
  std::uint32_t size = 0;  // bytes of a string or number, entries of an array, members of an object
  union {
    const char* text;     // string (unescaped) or number (raw)
    std::uint32_t first;  // index of the first child; an object's children alternate key, value
  };
};

// A view of one value of a Tree; the empty view stands for a member that is not there.
class Value {
 public:
  Value() = default;
  Value(const Node* node, const Node* base) : node_(node), base_(base) {}

  bool Present() const { return node_ != nullptr; }
  // Missing or the literal null: the lenient rules treat both the same.
  bool Nothing() const { return node_ == nullptr || node_->kind == Kind::kNull; }
  Kind kind() const { return node_ ? node_->kind : Kind::kNull; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsBool() const { return kind() == Kind::kTrue || kind() == Kind::kFalse; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // The bytes of a string as sent (unescaped, possibly invalid UTF-8) or of a number.
  std::string_view Raw() const { return {node_->text, node_->size}; }
  // A string as valid UTF-8.
  std::string Text() const;

  // Entries of an array or members of an object; 0 for anything else.
  std::size_t Size() const {
    return node_ && (node_->kind == Kind::kArray || node_->kind == Kind::kObject) ? node_->size : 0;
  }
  Value At(std::size_t i) const { return {base_ + node_->first + i, base_}; }
  std::string_view KeyAt(std::size_t i) const {
    const Node& k = base_[node_->first + 2 * i];
    return {k.text, k.size};
  }
  Value ValueAt(std::size_t i) const { return {base_ + node_->first + 2 * i + 1, base_}; }
  // The member of that name (the last one when it repeats); empty when not an object.
  Value Get(std::string_view name) const;

 private:
  const Node* node_ = nullptr;
  const Node* base_ = nullptr;
};

// The member names one reader looks for, with a small table that finds a name's
// slot from its length and end bytes, so that a reader takes the members of an
// object in one pass over them.
template <std::size_t N>
class Names {
  static_assert(N < 255, "slots are bytes");

 public:
  consteval Names(const std::array<std::string_view, N>& names) : names_(names) {
    head_.fill(kNone);
    next_.fill(kNone);
    for (std::size_t i = N; i-- > 0;) {
      // A list shorter than its slots leaves names empty; a name twice, one slot unfilled.
      if (names_[i].empty()) throw "a slot without a name";
      for (std::size_t j = 0; j < i; ++j) {
        if (names_[j] == names_[i]) throw "a name twice";
      }
      std::size_t h = Hash(names_[i]);
      next_[i] = head_[h];
      head_[h] = static_cast<std::uint8_t>(i);
    }
  }

  // The slot of a name; N when it is not one of them.
  std::size_t Find(std::string_view key) const {
    for (std::uint8_t i = head_[Hash(key)]; i != kNone; i = next_[i]) {
      if (Same(names_[i], key)) return i;
    }
    return N;
  }

 private:
  static constexpr std::uint8_t kNone = 0xFF;
  // Names are a few bytes: a loop here beats a call to memcmp.
  static constexpr bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  static constexpr std::size_t Hash(std::string_view k) {
    if (k.empty()) return 0;
    return (k.size() * 5 + static_cast<unsigned char>(k[0]) * 3 +
            static_cast<unsigned char>(k.back())) &
           63;
  }
  std::array<std::string_view, N> names_;
  std::array<std::uint8_t, 64> head_{};
  std::array<std::uint8_t, N> next_{};
};

// The members of an object that a reader wants, found in one pass: each slot
// holds the member of its name (the last one when the name repeats, as with
// Get), or the empty view. Not an object: every slot is empty.
template <std::size_t N>
class Fields {
 public:
  Fields(Value object, const Names<N>& names) {
    for (std::size_t i = 0; i < object.Size() && object.IsObject(); ++i) {
      std::size_t slot = names.Find(object.KeyAt(i));
      if (slot < N) values_[slot] = object.ValueAt(i);
    }
  }
  Value operator[](std::size_t slot) const { return values_[slot]; }

 private:
  std::array<Value, N> values_{};
};

class Tree {
 public:
  // Nesting deeper than this refuses the document; no portal document comes near it.
  static constexpr std::size_t kMaxDepth = 10000;

  // Parses one JSON text; nothing when it is not valid JSON.
  static std::optional<Tree> Parse(std::string_view text);

  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;
  ~Tree();

  Value Root() const { return {&root_, nodes_.data()}; }

 private:
  Tree() = default;
  friend class TreeBuilder;
  // The nodes point into this copy of the text, so it lives on the heap: a short
  // std::string would keep its bytes inline and move them away with the tree.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::vector<Node> nodes_;
  Node root_{};
};

// Replaces each byte that is not part of valid UTF-8 with U+FFFD.
std::string ValidUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

// A compact JSON writer that keeps members in the order they are written.
class Writer {
 public:
  Writer() = default;
  // Goes on after the text already in `out`, which ends where a value may start.
  explicit Writer(std::string out) : len_(out.size()), out_(std::move(out)) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key);
  // A name the code spells out: written as it stands, as the program's own
  // names need no escape, without a look at its bytes.
  template <std::size_t N>
  void Key(const char (&name)[N]) {
    PlainKey({name, N - 1});
  }
  // `text` must be valid UTF-8.
  void String(std::string_view text);
  // Finite numbers only; a non-finite one is written as null.
  void Number(double value);
  void Int(std::int64_t value);
  void Bool(bool value) { Word(value ? std::string_view("true") : std::string_view("false")); }
  void Null() { Word("null"); }
  void Optional(const std::optional<double>& value) { value ? Number(*value) : Null(); }
  // One member of an object: the key, then the value as its type is written
  // (texts as strings, whole numbers as Int, others as Number, absent as null,
  // a tree's value as it was sent).
  template <class K, class T>
  void Member(const K& key, const T& value) {
    Key(key);
    if constexpr (std::is_same_v<T, bool>) {
      Bool(value);
    } else if constexpr (std::is_integral_v<T>) {
      Int(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      Number(value);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
      Optional(value);
    } else if constexpr (std::is_same_v<T, Value>) {
      Raw(value);
    } else {
      static_assert(std::is_convertible_v<const T&, std::string_view>, "no JSON form");
      String(value);
    }
  }
  // A value of a tree as it was sent: numbers keep their text, strings are made valid UTF-8.
  void Raw(Value value);
  // Bytes that are already one compact JSON value.
  void Verbatim(std::string_view json) { Word(json); }

  std::string Take() {
    out_.resize(len_);
    len_ = 0;
    return std::move(out_);
  }
  std::string_view str() const { return {out_.data(), len_}; }

 private:
  // Room for `n` more bytes at the end of the text. The string's size is the
  // room made so far, its first len_ bytes the text: a record's text is many
  // short pieces, and each one only checks the room and copies.
  char* Room(std::size_t n) {
    if (out_.size() - len_ < n) Grow(n);
    return out_.data() + len_;
  }
  void Grow(std::size_t n);
  void Open(char bracket) {
    char* p = Room(2);
    if (need_comma_) *p++ = ',';
    *p++ = bracket;
    len_ = static_cast<std::size_t>(p - out_.data());
    need_comma_ = false;
  }
  void Close(char bracket) {
    *Room(1) = bracket;
    ++len_;
    need_comma_ = true;
  }
  // A value whose bytes need no escaping, after the comma it may need.
  void Word(std::string_view bytes);
  void PlainKey(std::string_view key);
  void Escaped(std::string_view text);
  std::size_t len_ = 0;
  std::string out_;
  bool need_comma_ = false;
};

// The compact JSON text of a record written by its Write(Writer&, const T&),
// found beside the record's type.
template <class T>
std::string WriteText(const T& record) {
  Writer w;
  Write(w, record);
  return w.Take();
}

}  // namespace tb::spaces::olddocs::json
