#include <gtest/gtest.h>

#include <map>

#include "base/locales/locales.h"

namespace tb::locales {
namespace {

TEST(ComputerLanguages, ReadsTheEnvironmentAsGettextDoes) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "pl_PL.UTF-8"}}, {"pl_PL"}},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, {"sr_RS"}},
      {{{"LANG", "ca_ES@valencia"}}, {"ca_ES"}},
      // The first of LC_ALL, LC_MESSAGES and LANG that is set is the only one read.
      {{{"LC_ALL", "es_ES.UTF-8"}, {"LC_MESSAGES", "pl_PL"}, {"LANG", "en_GB"}}, {"es_ES"}},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "pl_PL"}, {"LANG", "en_GB"}}, {"pl_PL"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LANG", "POSIX"}}, {}},
      // LANGUAGE, a list, comes before the locale...
      {{{"LANGUAGE", "fr:es_MX:en"}, {"LANG", "pl_PL.UTF-8"}}, {"fr", "es_MX", "en"}},
      {{{"LANGUAGE", "::de.UTF-8::C:pl"}, {"LANG", "en_US"}}, {"de", "pl"}},
      {{{"LANGUAGE", ""}, {"LANG", "es_ES"}}, {"es_ES"}},
      // ...unless the locale is the plain one or unset, which quiets it.
      {{{"LANGUAGE", "pl"}, {"LC_ALL", "C"}, {"LANG", "es_ES"}}, {}},
      {{{"LANGUAGE", "pl"}}, {}},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const char* name) -> std::string {
      auto it = c.env.find(name);
      return it == c.env.end() ? "" : it->second;
    };
    EXPECT_EQ(ComputerLanguages(getenv), c.languages) << testing::PrintToString(c.env);
  }
}

TEST(ComputerLanguages, ResolvesThroughThePreferredList) {
  auto getenv = [](const char* name) -> std::string {
    return std::string_view(name) == "LANGUAGE" ? "pt_BR:es"
           : std::string(name) == "LANG"        ? "de_DE.UTF-8"
                                                : "";
  };
  EXPECT_EQ(Resolve("", ComputerLanguages(getenv)), "es");
}

}  // namespace
}  // namespace tb::locales
