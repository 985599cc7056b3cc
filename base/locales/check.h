// The rules a hand-written catalogue set must keep for both faces to work: the
// page falls back to English key by key and picks plural forms by the CLDR rules,
// and the program fills placeholders by name, so a missing key, a missing plural
// form or a misspelt placeholder shows up only in front of a user.
#pragma once

#include <string>
#include <vector>

#include "base/locales/locales.h"

namespace tb::locales {

// The problems of a catalogue set, one sentence each; none when it is sound.
// "en.json" is the reference: every catalogue holds its keys, no others, the plural
// forms its own language needs for each of its plural texts, and in every text the
// same placeholders as the English text.
std::vector<std::string> Check(FileSet files);

}  // namespace tb::locales
