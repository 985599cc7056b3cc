// Decoding a page call's arguments, in one place for the services of this
// folder: a JSON list whose entries must have the types the method takes.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "base/log/log.h"
#include "platform/shell/services.h"

namespace tb::services {

namespace detail {

template <class T>
bool Fits(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
      if (!e.is_string()) return false;
    }
    return true;
  } else {
    static_assert(std::is_same_v<T, nlohmann::json>);
    return true;
  }
}

}  // namespace detail

// The arguments of `name` ("Service.Method") as the given types, exactly as
// many as there are types; anything else is a failure that names the method.
template <class... T>
Result<std::tuple<T...>> Args(const nlohmann::json& args, std::string_view name) {
  if (!args.is_array() || args.size() != sizeof...(T)) {
    return Fail(fmt::format("{} takes {} arguments", name, sizeof...(T)));
  }
  return [&]<std::size_t... I>(std::index_sequence<I...>)->Result<std::tuple<T...>> {
    if (!(detail::Fits<T>(args[I]) && ...)) {
      return Fail(fmt::format("{}: an argument of the wrong type", name));
    }
    return std::tuple<T...>{args[I].template get<T>()...};
  }
  (std::index_sequence_for<T...>{});
}

// Binds one method whose arguments decode as A... and calls fn with them. A
// call whose arguments do not decode answers `malformed` where the method
// answers a word, and otherwise fails.
template <class... A, class Fn>
void Bind(shell::Services& services, const char* service, const char* method,
          std::optional<nlohmann::json> malformed, Fn fn) {
  std::string name = fmt::format("{}.{}", service, method);
  services.Bind(service, method,
                [name, malformed, fn](const nlohmann::json& raw) -> Result<nlohmann::json> {
                  auto args = Args<A...>(raw, name);
                  if (!args) {
                    log::Debug("{}", args.error());
                    if (malformed) return *malformed;
                    return Fail(args.error());
                  }
                  return std::apply(fn, std::move(*args));
                });
}

inline const std::optional<nlohmann::json> kFailedWord = nlohmann::json("failed");
inline const std::optional<nlohmann::json> kFailCall = std::nullopt;

}  // namespace tb::services
