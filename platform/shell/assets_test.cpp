/*
 * Checks how request paths map to files, statuses and types, and what a middleware sees and may
 * change. Both tests build their assets through Sample, which holds three small files, and compare
 * the answers Serve gives.
 */
#include "platform/shell/assets.h"

#include <gtest/gtest.h>

namespace tb::shell {
namespace {

Assets Sample(Middleware m = nullptr) {
  return Assets({{"index.html", "<p>home</p>"}, {"assets/app.js", "go()"}, {"font.woff2", "F"}},
                std::move(m));
}

TEST(Assets, ServesFilesWithTheirTypes) {
  Assets a = Sample();
  struct Case {
    std::string path;
    int status;
    std::string type, body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<p>home</p>"},
      {"", 200, "text/html; charset=utf-8", "<p>home</p>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<p>home</p>"},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8", "go()"},
      {"/font.woff2", 200, "font/woff2", "F"},
      {"/missing.css", 404, "text/plain; charset=utf-8", "not found"},
      {"/assets", 404, "text/plain; charset=utf-8", "not found"},
  };
  for (const auto& c : cases) {
    AssetResponse r = a.Serve({"GET", c.path});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  EXPECT_EQ(a.Serve({"POST", "/"}).status, 405);
  AssetResponse head = a.Serve({"HEAD", "/"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // Without its dot the name matches no ending, so the default type comes back.
  EXPECT_EQ(ContentTypeOf("woff2"), "application/octet-stream");
}

TEST(Assets, MiddlewareSeesAndRewritesEveryResponse) {
  std::vector<std::string> seen;
  Assets a = Sample([&](const AssetRequest& req, AssetResponse& resp) {
    seen.push_back(req.path);
    if (resp.content_type.starts_with("text/html")) {
      // Offset 2 is just past "<p", so the attribute lands inside the opening tag.
      resp.body.insert(2, " class=\"marked\"");
      resp.headers.emplace_back("Cache-Control", "no-store");
    }
  });
  AssetResponse page = a.Serve({"GET", "/"});
  EXPECT_EQ(page.body, "<p class=\"marked\">home</p>");
  EXPECT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(a.Serve({"GET", "/nope"}).status, 404);
  // The missing file is seen too, and the index shows up as "/", not as the key it was looked up
  // by.
  EXPECT_EQ(seen, (std::vector<std::string>{"/", "/nope"}));
}

}  // namespace
}  // namespace tb::shell
