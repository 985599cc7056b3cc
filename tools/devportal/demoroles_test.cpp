// The sample demo roles as the page shows them: every role's symbol is a word
// the page draws an icon for, read from the page's own table of them.
#include "tools/devportal/demoroles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace tb::devportal {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The keys of the page's `bySymbol` object literal: `"a.b": Icon,` or `word: Icon,`.
std::set<std::string> PageSymbols(const std::string& source) {
  std::set<std::string> out;
  const auto table = source.find("const bySymbol");
  if (table == std::string::npos) return out;
  const auto open = source.find("= {", table);
  const auto close = source.find("};", open);
  if (open == std::string::npos || close == std::string::npos) return out;
  std::string_view body(source.data() + open + 3, close - open - 3);
  while (!body.empty()) {
    const auto comma = body.find(',');
    std::string_view entry = Trim(body.substr(0, comma));
    body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = Trim(entry.substr(0, colon));
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') {
      key = key.substr(1, key.size() - 2);
    }
    out.emplace(key);
  }
  return out;
}

TEST(SampleDemoRoles, EverySymbolIsOneThePageDraws) {
  const char* path = std::getenv("TB_ROLE_ICONS");
  ASSERT_NE(path, nullptr);
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream source;
  source << in.rdbuf();
  const std::set<std::string> known = PageSymbols(source.str());
  // The reading of the page's table itself: its dotted and bare words.
  ASSERT_TRUE(known.contains("wrench.and.screwdriver") && known.contains("gauge"))
      << "the page's symbol table was not read from " << path;

  const auto doc = nlohmann::json::parse(SampleDemoRoles());
  ASSERT_FALSE(doc["roles"].empty());
  for (const auto& role : doc["roles"]) {
    const std::string symbol = role.value("symbol", "");
    EXPECT_TRUE(known.contains(symbol)) << "role " << role.value("id", "") << " has the symbol \""
                                        << symbol << "\", which the page shows as a person";
  }
}

}  // namespace
}  // namespace tb::devportal
