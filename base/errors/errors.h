// Errors travel as values. An Error is a text, an optional cause it wraps, an
// optional identity (for fixed error values, compared by identity rather than by
// text) and an optional payload (a typed record a caller may look for, such as
// a gRPC status).
#pragma once

#include <fmt/format.h>

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tb {

class Error {
 public:
  explicit Error(std::string text) : node_(std::make_shared<Node>()) {
    node_->text = std::move(text);
  }

  // A fixed error value: copies compare equal to it through Is, whatever wraps them.
  static Error Fixed(std::string text) {
    Error e(std::move(text));
    e.node_->identity = e.node_.get();
    return e;
  }

  // "what: cause", keeping the cause reachable for Is and Payload.
  static Error Wrap(std::string_view what, const Error& cause) {
    Error e(fmt::format("{}: {}", what, cause.Text()));
    e.node_->cause = cause.node_;
    return e;
  }

  // An error with its own text that still matches `cause` through Is and Payload,
  // for messages that put the cause's words in another order ("%w: %q").
  static Error WithCause(std::string text, const Error& cause) {
    Error e(std::move(text));
    e.node_->cause = cause.node_;
    return e;
  }

  // An error that carries a typed record beside its text, and optionally the
  // failure it stands for, still reachable through Cause, Is and Payload.
  template <class T>
  static Error WithPayload(std::string text, T payload,
                           const std::optional<Error>& cause = std::nullopt) {
    Error e(std::move(text));
    e.node_->payload = std::move(payload);
    if (cause) e.node_->cause = cause->node_;
    return e;
  }

  const std::string& Text() const { return node_->text; }

  // The wrapped error, if any.
  std::optional<Error> Cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
  }

  // Whether this error or any cause in its chain is the fixed value `target`.
  bool Is(const Error& target) const {
    if (target.node_->identity == nullptr) return false;
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->identity == target.node_->identity) return true;
    }
    return false;
  }

  // The first payload of type T in the chain, or null.
  template <class T>
  const T* Payload() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* p = std::any_cast<T>(&n->payload)) return p;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    const void* identity = nullptr;
    std::any payload;
  };
  explicit Error(std::shared_ptr<const Node> node)
      : node_(std::const_pointer_cast<Node>(std::move(node))) {}

  std::shared_ptr<Node> node_;
};

// A value or the error that stopped it. Never silently dropped: a caller that
// means to ignore a failure says so.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other)  // NOLINT(google-explicit-constructor)
      : std::expected<T, Error>(std::move(other)) {}
};

// Shorthand for returning a failure: `return Fail("...")` or `return Fail(err)`.
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string_view what, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(what, cause));
}

}  // namespace tb

// "{}" of an Error prints its text, the "%v" of the product's messages.
template <>
struct fmt::formatter<tb::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tb::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
