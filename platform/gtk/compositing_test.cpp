#include "platform/gtk/compositing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/testing.h"

namespace tb::gtk {
namespace {

TEST(CompositingTest, OnlyAnOpenableRenderNodeWithoutForcedSoftwareComposites) {
  struct Case {
    const char* name;
    std::vector<std::string> nodes;  // files made in the folder
    std::optional<std::string> software;
    bool accelerated;
  } cases[] = {
      {"an empty folder", {}, std::nullopt, false},
      {"a display node alone", {"card0"}, std::nullopt, false},
      {"a render node", {"card0", "renderD128"}, std::nullopt, true},
      {"a render node, software forced", {"renderD128"}, "1", false},
      {"a render node, software forced in words", {"renderD128"}, "True", false},
      {"a render node, software not forced", {"renderD128"}, "0", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dri;
    for (const auto& node : c.nodes) std::ofstream(dri / node) << "";
    testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", c.software);
    Compositing got = ChooseCompositing(dri.path());
    EXPECT_EQ(got.accelerated, c.accelerated) << c.name << ": " << got.why;
    EXPECT_FALSE(got.why.empty()) << c.name;
  }
  testing::TempDir dir;
  testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  EXPECT_FALSE(ChooseCompositing(dir / "no-such-folder").accelerated);
}

}  // namespace
}  // namespace tb::gtk
