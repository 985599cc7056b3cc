// The main window starts in the page's own background, light or dark, so
// that nothing of another colour shows before the page paints.
#include "app/window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "frontend/page.h"

namespace tb::app {
namespace {

std::string Hex(const unsigned char* rgb) {
  return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

TEST(MainWindowTest, StartsInThePagesBackground) {
  const auto& files = page::Files();
  auto index = files.find("index.html");
  ASSERT_NE(index, files.end());
  const std::string html(index->second);
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    auto options = MainWindowOptions(nullptr, dark);
    EXPECT_EQ(options.background[3], 255) << "the window's background lets the desktop through";
    const std::string rule = fmt::format("html{{background:{}}}", Hex(options.background));
    const auto at = html.find(rule);
    ASSERT_NE(at, std::string::npos) << "the page's background is not " << rule << ":\n" << html;
    // The dark background is the page's under a dark colour scheme alone.
    const auto scheme = html.find("prefers-color-scheme:dark");
    ASSERT_NE(scheme, std::string::npos);
    EXPECT_EQ(at > scheme, dark);
  }
}

}  // namespace
}  // namespace tb::app
