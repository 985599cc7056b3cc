#include "frontend/page.h"

#include <gtest/gtest.h>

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
  ASSERT_EQ(wanted.size(), 2u) << "one script and one style sheet";
  for (const auto& [path, bytes] : files) {
    if (path.ends_with(".css")) {
      auto fonts = Referenced(bytes);
      EXPECT_GE(fonts.size(), 7u) << "the faces of the style sheet";
      wanted.insert(wanted.end(), fonts.begin(), fonts.end());
    }
  }
  for (const auto& path : wanted) EXPECT_TRUE(files.contains(path)) << path;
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
