// The status item where the tray speaks only the older embedding protocol
// (no StatusNotifierItem watcher on the bus): the library shows an icon
// there, and this process draws its menu. GTK makes its settings once a
// process: the process's only test.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/xdesktop.h"

namespace tb::gtk {
namespace {

// The colour of a menu item's text as GTK styles it now.
std::string MenuTextColour() {
  GtkWidget* item = g_object_ref_sink(gtk_menu_item_new_with_label("x"));
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  GdkRGBA c{};
  gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &c);
  g_object_unref(item);
  return fmt::format("{},{},{}", static_cast<int>(c.red * 255 + 0.5),
                     static_cast<int>(c.green * 255 + 0.5), static_cast<int>(c.blue * 255 + 0.5));
}

std::string Png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
  gdk_pixbuf_fill(pixbuf, 0x202020ff);
  gchar* bytes = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", nullptr, nullptr);
  std::string png(bytes, size);
  g_free(bytes);
  g_object_unref(pixbuf);
  return png;
}

TEST(OlderTray, TheItemShowsThereWithAMenuInTheDesktopsThemeAndTheLogSaysSo) {
  OwnDisplay display;
  ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
  testing::TempDir data;
  auto theme = [&](const char* name, const char* css) {
    auto folder = std::filesystem::path(data.path()) / "themes" / name / "gtk-3.0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "gtk.css") << css;
  };
  theme("TbResident", "\n");
  theme("TbDesktop", "menuitem { color: rgb(1, 2, 3); }\n");
  testing::ScopedEnv themes("XDG_DATA_HOME", data.path());
  testing::ScopedEnv screen("DISPLAY", display.name);
  SettingsDaemon daemon(display.name, "TbDesktop");

  // As the resident process starts: its own empty theme, while the desktop
  // names another.
  auto shell = Shell::Create(fmt::format("app.tarnbrook.oldtray.p{}", getpid()), {});
  ASSERT_TRUE(shell) << shell.error().Text();
  MakeSettingsWithTheme("TbResident");
  ASSERT_FALSE((*shell)->Claim(0, nullptr).value().has_value());
  gchar* named = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &named, nullptr);
  ASSERT_STREQ(named, "TbDesktop") << "the settings daemon gave no theme";
  g_free(named);
  ASSERT_NE(MenuTextColour(), "1,2,3") << "the desktop's theme before the item fell back";

  Started tray({"trayer", "--edge", "top", "--widthtype", "request", "--height", "24"},
               {"DISPLAY", display.name});
  log::Capture capture(log::Level::kInfo);
  auto item = IndicatorTray::Create(**shell, "tarnbrook-test-oldtray");
  ASSERT_TRUE(item) << item.error().Text();
  (*item)->SetTitle("Tarnbrook");
  (*item)->SetDescription("Not connected");
  ASSERT_TRUE((*item)->SetIcon(Png()));
  (*item)->SetMenu({shell::MenuItem::Disabled("Not connected"), shell::MenuItem::Separator(),
                    shell::MenuItem::Text("Quit Tarnbrook", [] {})});

  ASSERT_TRUE(PumpUntil([&] {
    return capture.Logged(log::Level::kInfo,
                          "no status-notifier tray host: the menu-bar item is shown as an icon "
                          "in the older system tray, whose menu the program draws");
  })) << "the item never showed in the older tray";
  EXPECT_EQ(MenuTextColour(), "1,2,3")
      << "the menu the process draws is not in the desktop's theme";

  // Past the time the item has to show somewhere, nothing says it does not.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(capture.Has("no tray host")) << "the log says the item is not shown";

  item->reset();
  shell->reset();
  gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace tb::gtk
