/*
 * Remembers what a variable held before the process first changed it, and builds an environment
 * with those values restored. Set fills the shared list under the mutex; UserEnvironment works
 * from the copy that Changed returns.
 */
#include "base/ownenv/ownenv.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace tb::ownenv {
namespace {

std::mutex mu;  // guards changed
UserValues changed;

}  // namespace

void Set(const char* name, const char* value, bool overwrite) {
  std::lock_guard lock(mu);
  const char* user = std::getenv(name);
  if (user != nullptr && !overwrite) return;
  bool known = false;
  for (const auto& [n, v] : changed) known = known || n == name;
  // A second setting replaces the process's own value: the user's stays.
  if (!known) changed.emplace_back(name, user ? std::optional<std::string>(user) : std::nullopt);
  // This comes after the value is saved, because `user` points into the environment that setenv
  // may alter.
  setenv(name, value, 1);
}

UserValues Changed() {
  std::lock_guard lock(mu);
  return changed;
}

std::vector<std::string> UserEnvironment() {
  const UserValues values = Changed();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool own = false;
    for (const auto& [n, v] : values) own = own || n == name;
    if (!own) env.emplace_back(entry);
  }
  // Variables the user had not set are simply left out.
  for (const auto& [name, user] : values) {
    if (user) env.push_back(name + "=" + *user);
  }
  return env;
}

}  // namespace tb::ownenv
