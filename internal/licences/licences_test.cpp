#include "internal/licences/licences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tb::licences {
namespace {

using Json = nlohmann::json;

// Every package of the page's lockfile that the built page can carry (none
// only for development, none an optional extra) has its notice, at its
// locked version, with a licence text.
TEST(Licences, EveryShippedPackageOfThePageHasANotice) {
  const char* path = std::getenv("TB_LOCKFILE");
  ASSERT_NE(path, nullptr);
  std::ifstream in(path);
  std::stringstream bytes;
  bytes << in.rdbuf();
  Json lock = Json::parse(bytes.str());

  auto notices = List();
  ASSERT_TRUE(notices) << notices.error().Text();
  ASSERT_TRUE(*notices);
  std::set<std::pair<std::string, std::string>> have;
  for (const auto& n : **notices) {
    EXPECT_FALSE(n.text.empty()) << n.name;
    have.insert({n.name, n.version});
  }
  int shipped = 0;
  for (const auto& [key, entry] : lock["packages"].items()) {
    // The root and our own workspaces (their folders and the links to them) are
    // the page itself, not packages it ships.
    if (!key.contains("node_modules/") || entry.value("link", false) || entry.value("dev", false) ||
        entry.value("devOptional", false) || entry.value("optional", false)) {
      continue;
    }
    std::string name = key.substr(key.rfind("node_modules/") + 13);
    EXPECT_TRUE(have.contains({name, entry.value("version", "")})) << name;
    ++shipped;
  }
  EXPECT_GT(shipped, 0);
  // Packages the page only builds or tests with are not listed.
  for (const char* dev : {"vite", "vitest", "typescript", "jsdom"}) {
    for (const auto& n : **notices) EXPECT_NE(n.name, dev);
  }
}

TEST(Licences, TheProgramsOwnLibrariesAreListed) {
  auto notices = List();
  ASSERT_TRUE(notices && *notices);
  std::set<std::string> names;
  for (const auto& n : **notices) names.insert(n.name);
  // Debian packages of libraries the program loads, with their copyright.
  for (const char* package : {"libstdc++6", "libcurl4", "libgtk-3-0", "nlohmann-json3-dev"}) {
    EXPECT_TRUE(names.contains(package)) << package;
  }
}

// Every copyright file of what the program ships says under which licences
// its work is, in Debian's machine-readable form whatever the shape of its
// paragraphs, or in prose (the C and C++ runtimes' files among them); no
// notice stands with a placeholder.
TEST(Licences, EveryCopyrightNamesItsLicence) {
  auto notices = List();
  ASSERT_TRUE(notices && *notices);
  int readable = 0, prose = 0;
  for (const auto& n : **notices) {
    ++(n.text.starts_with("Format: ") ? readable : prose);
    EXPECT_NE(n.licence, "NOASSERTION") << n.name;
    EXPECT_FALSE(n.licence.empty()) << n.name;
  }
  EXPECT_GT(readable, 0);
  EXPECT_GT(prose, 0);
}

TEST(Licences, ReadsSortsAndRefuses) {
  auto sorted = List(std::string_view(R"([
    {"name": "zlib", "version": "1", "licence": "Zlib", "text": "z"},
    {"name": "Beta", "version": "2", "licence": "MIT", "text": "b"},
    {"name": "alpha", "version": "3", "licence": "MIT", "text": "a"}])"));
  ASSERT_TRUE(sorted && *sorted);
  std::vector<std::string> names;
  for (const auto& n : **sorted) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "zlib"}));
  EXPECT_EQ(Json((**sorted)[0]),
            (Json{{"name", "alpha"}, {"version", "3"}, {"licence", "MIT"}, {"text", "a"}}));

  auto missing = List(std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  for (std::string_view bad : {R"({"name": "x"})", "[{\"name\": 1}]", "[1]", "not json"}) {
    auto r = List(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("read the licence notices: ")) << r.error().Text();
  }
}

}  // namespace
}  // namespace tb::licences
