// The settings a process makes for itself through its environment (the GL
// the resident goes without, the window's web processes' scripts), and the
// user's own values they replace. They stay with the process: a program it
// starts gets the user's values back. Needs nothing but the C and C++
// runtimes, as the launcher (app/launcher.cpp) does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tb::ownenv {

// Sets `name` to `value` in this process's environment (with `overwrite`
// false, only where the user has not set it) and keeps the user's value.
// As setenv, before any thread that reads the environment runs.
void Set(const char* name, const char* value, bool overwrite = true);

// The variables Set changed, each with the user's value (none: unset), in
// the order first set.
using UserValues = std::vector<std::pair<std::string, std::optional<std::string>>>;
UserValues Changed();

// This process's environment ("NAME=value" entries) with the user's values
// in place of the process's own settings.
std::vector<std::string> UserEnvironment();

}  // namespace tb::ownenv
