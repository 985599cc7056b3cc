#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/testing/testing.h"
#include "platform/gtk/gtk.h"

namespace tb::gtk {
namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// GTK makes its settings once a process: the process's only test. The
// settings are made with the theme asked for (a label takes its colour),
// while the environment, where GTK finds the theme to load, is as it was
// for whatever starts later, and the settings name the desktop's theme.
TEST(SettingsTheme, StylesByTheThemeAskedForAndLeavesTheEnvironment) {
  testing::TempDir data;
  std::filesystem::create_directories(data.path() + "/themes/TbTestTheme/gtk-3.0");
  std::ofstream(data.path() + "/themes/TbTestTheme/gtk-3.0/gtk.css")
      << "label { color: rgb(1, 2, 3); }\n";
  testing::ScopedEnv home("XDG_DATA_HOME", data.path());
  testing::ScopedEnv user("GTK_THEME", "Adwaita:dark");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  MakeSettingsWithTheme("TbTestTheme");
  EXPECT_EQ(Env("GTK_THEME"), "Adwaita:dark");
  GtkWidget* label = g_object_ref_sink(gtk_label_new("x"));
  GdkRGBA color{};
  gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &color);
  EXPECT_EQ(static_cast<int>(color.red * 255 + 0.5), 1);
  EXPECT_EQ(static_cast<int>(color.green * 255 + 0.5), 2);
  EXPECT_EQ(static_cast<int>(color.blue * 255 + 0.5), 3);
  g_object_unref(label);
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  EXPECT_NE(std::string(name != nullptr ? name : ""), "TbTestTheme");
  g_free(name);

  // A user who set none still has none.
  testing::ScopedEnv none("GTK_THEME", std::nullopt);
  MakeSettingsWithTheme("TbTestTheme");
  EXPECT_EQ(Env("GTK_THEME"), std::nullopt);
}

}  // namespace
}  // namespace tb::gtk
