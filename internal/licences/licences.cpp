/*
 * Turns the bytes of a JSON array into notices sorted by name. An absent input succeeds without a
 * list, an empty array succeeds with an empty one, and a single bad entry rejects the whole input.
 */
#include "internal/licences/licences.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tb::licences {

extern const std::string_view kCollectedNotices;

using Json = nlohmann::json;

void to_json(Json& j, const Notice& n) {
  j = Json{{"name", n.name}, {"version", n.version}, {"licence", n.licence}, {"text", n.text}};
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, so bytes above 127 must pass as unsigned char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Result<std::optional<std::vector<Notice>>> List(std::optional<std::string_view> file) {
  if (!file) return std::nullopt;
  Json doc = Json::parse(*file, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    return Fail("read the licence notices", Error("not a JSON array"));
  }
  std::vector<Notice> notices;
  for (const auto& e : doc) {
    Notice n;
    for (auto [key, field] : {std::pair{"name", &n.name}, std::pair{"version", &n.version},
                              std::pair{"licence", &n.licence}, std::pair{"text", &n.text}}) {
      // An entry that is no object takes the end iterator, so [1] fails at the first field as
      // lacking its name.
      auto it = e.is_object() ? e.find(key) : e.end();
      if (it == e.end() || !it->is_string()) {
        return Fail("read the licence notices", Error(fmt::format("an entry lacks its {}", key)));
      }
      *field = it->get<std::string>();
    }
    notices.push_back(std::move(n));
  }
  // Lower-cased keys put "Beta" between "alpha" and "zlib"; plain byte order would put it first.
  std::ranges::sort(notices, {}, [](const Notice& n) { return Lower(n.name); });
  return notices;
}

Result<std::optional<std::vector<Notice>>> List() { return List(kCollectedNotices); }

}  // namespace tb::licences
