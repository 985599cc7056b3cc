/*
 * Checks the choice of drawing against temporary folders in place of /dev/dri, so the result does
 * not hang on the machine's own GPU. The nodes are plain files, which is enough because the choice
 * only looks at the name and whether the file opens for reading and writing. Both tests walk a
 * table and set the environment afresh for each case, before the call that reads it.
 */
#include "platform/gtk/compositing.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    // Compared in lower case: "True" forces software, while "0" matches no accepted word and
    // leaves renderD128 chosen.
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
  // A missing folder reaches the directory walk as an error code, not an exception, and counts as
  // having no node.
  testing::TempDir dir;
  testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  EXPECT_FALSE(ChooseCompositing(dir / "no-such-folder").accelerated);
}

// GL left out only for a window drawn in software, and never against the
// user's own settings.
TEST(CompositingTest, ASoftwareWindowLeavesOutGlUnlessTheUserSaysOtherwise) {
  struct Case {
    const char* name;
    bool render_node;
    std::optional<std::string> gdk_gl, dmabuf, device;  // the user's
    // What the variables hold after the call; nothing means still unset, as with a GPU, where none
    // is written.
    std::optional<std::string> want_gdk_gl, want_dmabuf, want_device;
  } cases[] = {
      {"software", false, {}, {}, {}, "disable", "1", "/dev/null"},
      {"software, the user's GDK_GL", false, "always", {}, {}, "always", "1", "/dev/null"},
      {"software, the user's DMA-BUF renderer", false, {}, "0", {}, "disable", "0", "/dev/null"},
      {"software, the user's device", false, {}, {}, "/dev/dri/x", "disable", "1", "/dev/dri/x"},
      {"a GPU", true, {}, {}, {}, {}, {}, {}},
      {"a GPU, the user's GDK_GL", true, "gles", {}, {}, "gles", {}, {}},
  };
  testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  for (const auto& c : cases) {
    testing::TempDir dri;
    if (c.render_node) std::ofstream(dri / "renderD128") << "";
    // Set for each case because the call never overwrites: a "disable" left by one case would pass
    // for the user's own value in the next.
    testing::ScopedEnv gdk_gl("GDK_GL", c.gdk_gl);
    testing::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf);
    testing::ScopedEnv device("WEBKIT_WEB_RENDER_DEVICE_FILE", c.device);
    EXPECT_EQ(PrepareCompositing(dri.path()).accelerated, c.render_node) << c.name;
    // Keeps an unset variable apart from an empty one.
    auto env = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
    EXPECT_EQ(env("GDK_GL"), c.want_gdk_gl) << c.name;
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.want_dmabuf) << c.name;
    EXPECT_EQ(env("WEBKIT_WEB_RENDER_DEVICE_FILE"), c.want_device) << c.name;
  }
}

}  // namespace
}  // namespace tb::gtk
