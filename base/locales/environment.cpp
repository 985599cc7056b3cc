#include <cstdlib>
#include <string_view>

#include "base/locales/locales.h"

namespace tb::locales {
namespace {

// "pl_PL.UTF-8" and "sr_RS@latin" name the languages "pl_PL" and "sr_RS": the
// codeset and the modifier say nothing about the language.
std::string_view LanguageOf(std::string_view locale) {
  locale = locale.substr(0, locale.find('@'));
  return locale.substr(0, locale.find('.'));
}

bool IsPlain(std::string_view language) { return language == "C" || language == "POSIX"; }

}  // namespace

// As gettext does: the messages locale is the first of LC_ALL, LC_MESSAGES and LANG
// that is set, and the LANGUAGE list, when set, takes its place unless that locale
// is the plain "C" one (so LC_ALL=C quiets every translation, LANGUAGE included).
std::vector<std::string> ComputerLanguages(
    const std::function<std::string(const char* name)>& getenv) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = getenv(name);
    if (!locale.empty()) break;
  }
  std::string_view messages = LanguageOf(locale);
  std::string list = messages.empty() || IsPlain(messages) ? "" : getenv("LANGUAGE");
  if (list.empty()) list = locale;
  std::vector<std::string> languages;
  std::string_view rest = list;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view language = LanguageOf(rest.substr(0, colon));
    if (!language.empty() && !IsPlain(language)) languages.emplace_back(language);
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return languages;
}

std::vector<std::string> ComputerLanguages() {
  return ComputerLanguages([](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
  });
}

}  // namespace tb::locales
