// The open-source notices of what the program ships, collected when the
// program is built ("collected/notices.json") and embedded in it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace tb::licences {

struct Notice {
  std::string name;
  std::string version;
  // An SPDX expression; empty where the copyright file names its licence in
  // words the build does not read, which the page says is in the file.
  std::string licence;
  std::string text;
  bool operator==(const Notice&) const = default;
};
void to_json(nlohmann::json& j, const Notice& n);

// The embedded notices sorted by name, letter case aside; none when the
// build embedded no file.
Result<std::optional<std::vector<Notice>>> List();
// The same from a file's bytes; none stands for a missing file.
Result<std::optional<std::vector<Notice>>> List(std::optional<std::string_view> file);

}  // namespace tb::licences
