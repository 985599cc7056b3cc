#include "frontend/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/shell/assets.h"

namespace tb::page {
namespace {

// Every "/assets/…" path that a file refers to, up to the closing quote or
// parenthesis.
std::vector<std::string> Referenced(std::string_view text) {
  std::vector<std::string> paths;
  for (std::size_t at = text.find("/assets/"); at != std::string_view::npos;
       at = text.find("/assets/", at + 1)) {
    std::size_t end = text.find_first_of("\"')? #", at);
    paths.emplace_back(text.substr(at + 1, end - at - 1));
  }
  return paths;
}

TEST(Page, HoldsTheIndexAndEveryFileItRefersTo) {
  const auto& files = Files();
  auto index = files.find("index.html");
  ASSERT_NE(index, files.end());
  EXPECT_NE(index->second.find("<div id=\"root\"></div>"), std::string_view::npos);
  EXPECT_NE(index->second.find("content=\"default-src 'self'"), std::string_view::npos);

  std::vector<std::string> wanted = Referenced(index->second);
  ASSERT_EQ(wanted.size(), 4u) << "one script, one style sheet and two faces fetched beside them";
  std::vector<std::string> fonts;
  for (const auto& path : wanted) {
    ASSERT_TRUE(files.contains(path)) << path;
    if (path.ends_with(".css")) fonts = Referenced(files.at(path));
  }
  EXPECT_GE(fonts.size(), 7u) << "the faces of the style sheet";
  for (const auto& path : fonts) EXPECT_TRUE(files.contains(path)) << path;
  // A face fetched early is one the style sheet uses, not a copy of its own.
  for (const auto& path : wanted) {
    if (path.ends_with(".woff2")) {
      EXPECT_NE(std::ranges::find(fonts, path), fonts.end()) << path;
    }
  }
}

// The scripts and style sheets the entry script fetches once a screen is
// needed, as it names them: "assets/…" in its list of what each one needs.
std::vector<std::string> Deferred(std::string_view entry) {
  std::vector<std::string> paths;
  for (std::size_t at = entry.find("\"assets/"); at != std::string_view::npos;
       at = entry.find("\"assets/", at + 1)) {
    std::size_t end = entry.find('"', at + 1);
    paths.emplace_back(entry.substr(at + 1, end - at - 1));
  }
  return paths;
}

TEST(Page, ServesTheScreensFetchedLaterAndNothingElse) {
  const auto& files = Files();
  std::string entry;
  for (const auto& path : Referenced(files.at("index.html"))) {
    if (path.ends_with(".js")) entry = path;
  }
  ASSERT_FALSE(entry.empty());
  std::vector<std::string> deferred = Deferred(files.at(entry));
  for (std::string_view screen :
       {"SettingsPages-", "SpacesSection-", "FirstRun-", "RoleChooser-"}) {
    EXPECT_TRUE(std::ranges::any_of(deferred,
                                    [&](const std::string& path) {
                                      return path.starts_with("assets/" + std::string(screen)) &&
                                             path.ends_with(".js");
                                    }))
        << screen << " is not a script of its own";
  }
  shell::Assets assets(files);
  for (const auto& path : deferred) {
    shell::AssetResponse r = assets.Serve({"GET", "/" + path});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, shell::ContentTypeOf(path)) << path;
    EXPECT_EQ(r.body, files.at(path)) << path;
  }
  for (const std::string path : {"/assets/SpacesSection-unknown.js", "/assets/../index.html",
                                 "/assets/", "/SpacesSection.js"}) {
    EXPECT_EQ(assets.Serve({"GET", path}).status, 404) << path;
  }
}

// The web process keeps each script's text as long as the page runs: an
// ASCII one as the fetched bytes alone, any other with a decoded copy beside
// them (the catalogues' typographic quotes and dashes are written as escapes).
TEST(Page, ScriptsAreAscii) {
  std::size_t scripts = 0;
  for (const auto& [path, bytes] : Files()) {
    if (!path.ends_with(".js")) continue;
    ++scripts;
    auto wide = std::ranges::find_if(bytes, [](char c) { return (c & 0x80) != 0; });
    EXPECT_EQ(wide, bytes.end()) << path << " at " << (wide - bytes.begin());
  }
  EXPECT_GE(scripts, 5u);
}

TEST(Page, IsServedByTheShellByteForByte) {
  shell::Assets assets(Files());
  shell::AssetResponse index = assets.Serve({"GET", "/"});
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(index.body, Files().at("index.html"));
  for (const auto& [path, bytes] : Files()) {
    shell::AssetResponse r = assets.Serve({"GET", "/" + path});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body.size(), bytes.size()) << path;
    EXPECT_EQ(r.body, bytes) << path;
  }
}

}  // namespace
}  // namespace tb::page
