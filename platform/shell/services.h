// The services the page calls: "service.method(args...)" with JSON arguments
// and a JSON answer, and the envelope the page's messages travel in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace tb::shell {

// A method that takes the page's whole argument list, a JSON array.
using Method = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;
// An answer a method wrote itself: one compact JSON value in valid UTF-8.
// A large answer (a dashboard of megabytes) goes into the page's reply as it
// was written, with no JSON value built and dumped again on the way.
struct Written {
  std::string text;
  // Bytes at the start of `text` that are not part of the answer, left free by
  // its writer for the head of the page's reply: with kReplyHead's size, the
  // reply is written over them instead of moving megabytes down to make room.
  std::size_t head_room = 0;
};
// What a reply puts before an answer.
inline constexpr std::string_view kReplyHead = R"({"ok":)";
// The longest reply the page takes (the window process reads no longer
// answer, app::kToWindow): a dashboard's document of megabytes, with room.
// A method whose answer could be longer keeps within it, in words the page
// understands.
inline constexpr std::size_t kMaxReply = 16u << 20;

namespace detail {

// What a method answers: a value, or the text it wrote itself.
using Produced = std::variant<nlohmann::json, Written>;
// What the registry keeps of a method: it runs with the call's context.
using Entry = std::function<Result<Produced>(const ContextPtr& ctx, const nlohmann::json& args)>;

// The parameter list of a callable (a lambda or a function pointer). Workers
// call a method side by side, so a lambda's call may not change it.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Args = std::tuple<std::decay_t<A>...>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// A method whose first parameter is a context runs under the call's; the
// page's arguments are the parameters after it.
template <class Args>
struct PageArgs {
  using Type = Args;
  static constexpr bool kTakesContext = false;
};
template <class... A>
struct PageArgs<std::tuple<ContextPtr, A...>> {
  using Type = std::tuple<A...>;
  static constexpr bool kTakesContext = true;
};

// What a page's value should have been, for the failure that names it.
template <class T>
std::string_view Kind() {
  if constexpr (IsOptional<T>::value) {
    return Kind<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "true or false";
  } else if constexpr (std::is_integral_v<T>) {
    return "a whole number in range";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "a number";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a text";
  } else if constexpr (IsVector<T>::value) {
    return "a list of the expected values";
  } else {
    return "the expected record";
  }
}

// The value as T, or nothing when it is not one; never throws.
template <class T>
std::optional<T> Decode(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return std::optional<T>(std::in_place, std::nullopt);
    auto inner = Decode<typename T::value_type>(v);
    if (!inner) return std::nullopt;
    return std::optional<T>(std::in_place, std::move(*inner));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (!std::in_range<T>(n)) return std::nullopt;
      return static_cast<T>(n);
    }
    if (!v.is_number_integer()) return std::nullopt;
    auto n = v.get<std::int64_t>();
    if (!std::in_range<T>(n)) return std::nullopt;
    return static_cast<T>(n);
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (!v.is_number()) return std::nullopt;
    return v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return std::nullopt;
    T out;
    for (const auto& item : v) {
      auto one = Decode<typename T::value_type>(item);
      if (!one) return std::nullopt;
      out.push_back(std::move(*one));
    }
    return out;
  } else {
    // A record with its own from_json: the library's text is not for the page.
    try {
      return v.get<T>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }
}

template <class T>
Produced Produce(T&& v) {
  if constexpr (std::is_same_v<std::decay_t<T>, Written>) {
    return Produced(std::in_place_type<Written>, std::forward<T>(v));
  } else {
    return Produced(std::in_place_type<nlohmann::json>, std::forward<T>(v));
  }
}

template <class R>
Result<Produced> Answer(R&& r) {
  if constexpr (IsResult<std::decay_t<R>>::value) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<typename std::decay_t<R>::value_type>) {
      return Produced(nlohmann::json(nullptr));
    } else {
      return Produce(std::move(*r));
    }
  } else {
    return Produce(std::forward<R>(r));
  }
}

template <class F, class... A>
Result<Produced> Invoke(const F& fn, A&&... a) {
  if constexpr (std::is_void_v<std::invoke_result_t<const F&, A...>>) {
    fn(std::forward<A>(a)...);
    return Produced(nlohmann::json(nullptr));
  } else {
    return Answer(fn(std::forward<A>(a)...));
  }
}

// Decodes the page's arguments into the method's parameters, in one place
// for every bound method.
template <bool kTakesContext, class F, class... A, std::size_t... I>
Result<Produced> Apply(const std::string& name, const F& fn, const ContextPtr& ctx,
                       const nlohmann::json& args, std::index_sequence<I...>, std::tuple<A...>*) {
  constexpr std::size_t kWant = sizeof...(A);
  if (args.size() > kWant) {
    return Fail(fmt::format("call {}: takes {} argument{}, not {}", name, kWant,
                            kWant == 1 ? "" : "s", args.size()));
  }
  [[maybe_unused]] std::tuple<std::optional<A>...> got;
  std::optional<Error> wrong;
  [[maybe_unused]] auto one = [&]<std::size_t J, class T>(std::integral_constant<std::size_t, J>,
                                                          T*) {
    if (wrong) return;
    if (J >= args.size()) {
      if constexpr (IsOptional<T>::value) {
        std::get<J>(got).emplace(std::nullopt);
      } else {
        wrong = Error(fmt::format("call {}: argument {} is missing", name, J + 1));
      }
      return;
    }
    std::get<J>(got) = Decode<T>(args[J]);
    if (!std::get<J>(got)) {
      wrong = Error(fmt::format("call {}: argument {} is not {}", name, J + 1, Kind<T>()));
    }
  };
  (one(std::integral_constant<std::size_t, I>{}, static_cast<A*>(nullptr)), ...);
  if (wrong) return std::unexpected(*wrong);
  if constexpr (kTakesContext) {
    return Invoke(fn, ctx, std::move(*std::get<I>(got))...);
  } else {
    return Invoke(fn, std::move(*std::get<I>(got))...);
  }
}

}  // namespace detail

class Services {
 public:
  // Registers (or replaces) service.method with typed parameters (bool,
  // numbers, text, lists, optionals, records with a from_json that throws on
  // what it cannot read, or nlohmann::json for any one value). The page's
  // arguments are decoded here, for every bound method: a missing one, a
  // surplus one or one of the wrong type is answered with a failure naming
  // the method and the argument, and the method is not called. A first
  // parameter `const ContextPtr&` is no argument of the page's: it gets the
  // call's context, which ends when the page that asked goes or the program
  // quits. The method answers a Result (void for null), any value with a
  // JSON form, a `Written` text, or nothing (null).
  template <class F>
  requires(!std::is_same_v<typename detail::Signature<F>::Args,
                           std::tuple<nlohmann::json>>) void Bind(std::string service,
                                                                  std::string method, F fn) {
    using Page = detail::PageArgs<typename detail::Signature<F>::Args>;
    using Args = typename Page::Type;
    std::string name = service + "." + method;
    add(std::move(service), std::move(method),
        [name, fn = std::move(fn)](const ContextPtr& ctx, const nlohmann::json& args) {
          return detail::Apply<Page::kTakesContext>(
              name, fn, ctx, args, std::make_index_sequence<std::tuple_size_v<Args>>{},
              static_cast<Args*>(nullptr));
        });
  }
  // Registers a method that takes the page's whole argument list as it
  // came: for test doubles and demonstrations that echo or record it. The
  // program's services bind typed methods.
  void Bind(std::string service, std::string method, Method fn);
  // Runs one call on the caller's thread under `ctx`. Unknown names and
  // exceptions thrown by a method become failures. A written answer is read
  // back into a value here; the page's replies come from Reply.
  Result<nlohmann::json> Call(const ContextPtr& ctx, std::string_view service,
                              std::string_view method, const nlohmann::json& args) const;
  // Runs one call as Call does and answers the text the page gets (as
  // ReplyText does); a written answer goes into it as it was written.
  std::string Reply(const ContextPtr& ctx, std::string_view service, std::string_view method,
                    const nlohmann::json& args) const;

 private:
  void add(std::string service, std::string method, detail::Entry fn);
  Result<detail::Produced> Run(const ContextPtr& ctx, std::string_view service,
                               std::string_view method, const nlohmann::json& args) const;

  mutable std::shared_mutex mu_;
  std::map<std::string, detail::Entry, std::less<>> methods_;  // "service.method"
};

// One call as the page sends it: {"token", "service", "method", "args"}.
struct CallMessage {
  std::string token;
  std::string service;
  std::string method;
  nlohmann::json args = nlohmann::json::array();
};
Result<CallMessage> ParseCall(std::string_view text);

// The answer the page gets: {"ok": value} or {"error": text}.
std::string ReplyText(const Result<nlohmann::json>& result);

}  // namespace tb::shell
