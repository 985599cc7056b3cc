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
    auto options = MainWindowOptions(nullptr, {.dark = dark});
    EXPECT_EQ(options.look.dark, dark);
    ASSERT_TRUE(options.dark_background);
    const unsigned char* background = dark ? options.dark_background->data() : options.background;
    EXPECT_EQ(background[3], 255) << "the window's background lets the desktop through";
    // The page's own background under the look the program hands it, before
    // its style sheet arrives.
    const std::string rule = fmt::format("{}{{background:{}}}",
                                         dark ? "html[data-scheme=dark]" : "html", Hex(background));
    EXPECT_NE(html.find(rule), std::string::npos)
        << "the page's background is not " << rule << ":\n"
        << html;
  }
}

}  // namespace
}  // namespace tb::app
