/*
 * Runs PlatformPage behind a real Assets, so each answer passes through lookup, then `next` if
 * given, then marking and the length. The first test covers which paths and methods are touched;
 * the second covers the order after `next` and a page with nothing to mark.
 */
#include "platform/shell/page.h"

#include <gtest/gtest.h>

namespace tb::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The escaped "&lt;html" and the second "<html>" must both stay as they are, since only the first
// literal "<html" is replaced.
constexpr std::string_view kIndex =
    "<!doctype html>\n<html lang=\"en\"><body><p>&lt;html</p><html></body></html>";
constexpr std::string_view kMarked =
    "<!doctype html>\n<html class=\"platform-linux\" lang=\"en\"><body><p>&lt;html</p><html>"
    "</body></html>";

TEST(PlatformPage, MarksOnlyThePageAndCountsItsBytes) {
  Assets assets({{"index.html", kIndex},
                 {"assets/app.js", "document.write('<html')"},
                 {"other.html", "<html>"}},
                PlatformPage());
  struct Case {
    std::string method, path;
    int status;
    std::string body;
    Headers headers;
  } cases[] = {
      {"GET", "/", 200, std::string(kMarked), {{"Content-Length", "96"}}},
      {"GET", "/index.html", 200, std::string(kMarked), {{"Content-Length", "96"}}},
      {"GET", "/assets/app.js", 200, "document.write('<html')", {}},
      {"GET", "/other.html", 200, "<html>", {}},
      {"GET", "//index.html", 200, std::string(kIndex), {}},
      {"HEAD", "/", 200, "", {{"Content-Length", "0"}}},
      {"POST", "/", 405, "method not allowed", {{"Content-Length", "18"}}},
  };
  for (const auto& c : cases) {
    AssetResponse r = assets.Serve({c.method, c.path});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(r.headers, c.headers) << c.method << " " << c.path;
  }
  // Ties the "96" written in the cases to the marked text: 73 bytes of kIndex plus the 23 that the
  // mark adds.
  EXPECT_EQ(kMarked.size(), 96u);
}

TEST(PlatformPage, RunsAfterNextAndReplacesItsLength) {
  // A page that is missing, or that the next handler rewrote, keeps its
  // status and headers; its length is the one of the body sent.
  Assets missing({}, PlatformPage([](const AssetRequest&, AssetResponse& r) {
                   // The lower-case name shows that the stale length is found whatever its case;
                   // the new one is appended, so it comes after Cache-Control.
                   r.headers = {{"content-length", "999"}, {"Cache-Control", "no-store"}};
                 }));
  AssetResponse r = missing.Serve({"GET", "/"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not found");
  EXPECT_EQ(r.headers, (Headers{{"Cache-Control", "no-store"}, {"Content-Length", "9"}}));

  Assets unmarked({{"index.html", "<p>no root element</p>"}}, PlatformPage());
  EXPECT_EQ(unmarked.Serve({"GET", "/"}).body, "<p>no root element</p>");
}

}  // namespace
}  // namespace tb::shell
