#include "platform/gtk/paneltone.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>

#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/trayhost.h"
#include "platform/gtk/xdesktop.h"

namespace tb::gtk {
namespace {

using shell::PanelTone;

TEST(PanelToneOf, OnlyThePanelItselfTells) {
  struct Case {
    DesktopSays says;
    PanelTone want;
    const char* why;
  };
  const std::string xfce = "xfce4-panel", tray = "panel-6-systray";
  const Case cases[] = {
      {{}, PanelTone::kUnknown, "nothing said"},
      {{.theme = "Adwaita", .theme_installed = true},
       PanelTone::kUnknown,
       "a theme, and no host to draw with it"},
      {{.theme = "Adwaita", .theme_installed = true, .host = "lxqt-panel"},
       PanelTone::kUnknown,
       "a Qt panel draws as it likes, whatever GTK's settings say"},
      {{.theme = "Adwaita-dark", .theme_installed = true, .host = "plasmashell"},
       PanelTone::kUnknown,
       "nor does a dark GTK theme tell of another panel"},
      {{.portal_scheme = PanelTone::kDark, .host = "lxqt-panel"},
       PanelTone::kUnknown,
       "the desktop's colour preference is no panel's"},
      {{.theme = "Adwaita", .theme_installed = true, .host = xfce},
       PanelTone::kLight,
       "xfce4-panel draws with the theme"},
      {{.theme = "Adwaita", .theme_installed = true, .host = tray},
       PanelTone::kLight,
       "xfce4-panel's tray runs in a plugin's process"},
      {{.theme = "Adwaita", .theme_installed = true, .host = "panel-12-statusn"},
       PanelTone::kLight,
       "a plugin's process name cut short"},
      {{.theme = "Adwaita", .theme_installed = true, .host = "wrapper-2.0"},
       PanelTone::kLight,
       "a plugin's process not yet named"},
      {{.theme = "Adwaita", .theme_installed = true, .host = "panel-"},
       PanelTone::kUnknown,
       "not a plugin's process name"},
      {{.theme = "Adwaita", .theme_installed = true, .host = "panel-x-systray"},
       PanelTone::kUnknown,
       "nor is this"},
      {{.theme = "Arc-Dark", .theme_installed = true, .host = tray},
       PanelTone::kDark,
       "a dark theme"},
      {{.theme = "Materia-dark-compact", .theme_installed = true, .host = tray},
       PanelTone::kDark,
       "dark inside the name"},
      {{.theme = "HighContrastInverse", .theme_installed = true, .host = tray},
       PanelTone::kDark,
       "GTK's inverse theme"},
      {{.theme = "Adwaita-dark", .theme_installed = false, .host = tray},
       PanelTone::kUnknown,
       "a dark name that GTK cannot load"},
      {{.portal_scheme = PanelTone::kDark,
        .gnome_scheme = PanelTone::kDark,
        .theme = "Adwaita",
        .theme_installed = true,
        .host = tray},
       PanelTone::kLight,
       "xfce4-panel does not follow the colour preference"},
      {{.theme = "Adwaita", .theme_installed = true, .panel_dark = true, .host = tray},
       PanelTone::kDark,
       "xfce4-panel's own dark mode over the theme"},
      {{.portal_scheme = PanelTone::kDark,
        .theme = "Adwaita-dark",
        .theme_installed = true,
        .panel_dark = false,
        .host = tray},
       PanelTone::kLight,
       "its dark mode explicitly off, over the theme and the preference"},
      {{.panel_dark = false, .host = tray}, PanelTone::kLight, "off, with no theme given"},
      {{.panel_dark = true, .host = "lxqt-panel"},
       PanelTone::kUnknown,
       "xfce4-panel's setting, but another panel"},
      {{.portal_scheme = PanelTone::kLight,
        .theme = "Adwaita",
        .theme_installed = true,
        .host = "gnome-shell"},
       PanelTone::kDark,
       "GNOME Shell's top bar, whatever the theme and the preference"},
  };
  for (const Case& c : cases) EXPECT_EQ(PanelToneOf(c.says), c.want) << c.why;
}

// This process stands for a tray host of the name given, while it lives:
// the host is known by its program's name.
class HostAs {
 public:
  explicit HostAs(const char* name) {
    EXPECT_EQ(prctl(PR_GET_NAME, was_), 0);
    EXPECT_EQ(prctl(PR_SET_NAME, name), 0);
    bus_ = PrivateBus();
    owned_ = TakeName(bus_, kName);
  }
  ~HostAs() {
    if (owned_) ReleaseName(bus_, kName);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    prctl(PR_SET_NAME, was_);
  }
  HostAs(const HostAs&) = delete;
  HostAs& operator=(const HostAs&) = delete;

 private:
  static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
  char was_[17] = {};
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
};

// Each test's panel on a display of the suite's own, where the tests start
// and change the desktop's parts, and themes in a data folder of its own.
class PanelThemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new OwnDisplay;
    ASSERT_FALSE(display_->name.empty()) << "Xvfb did not start";
    data_ = new testing::TempDir;
    for (const char* theme : {"TbDay", "TbNight-dark"}) {
      auto folder = std::filesystem::path(data_->path()) / "themes" / theme / "gtk-3.0";
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "gtk.css") << "\n";
    }
    // One a later GTK 3 looks for only in its own minor version's folder.
    auto later = std::filesystem::path(data_->path()) / "themes" / "TbLater" / "gtk-3.20";
    std::filesystem::create_directories(later);
    std::ofstream(later / "gtk.css") << "\n";
    setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
    setenv("DISPLAY", display_->name.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    // Closed first: GDK ends the process when its server goes.
    gdk_display_close(gdk_display_get_default());
    delete display_;
    delete data_;
  }

  // Pumps until the panel's tone is `want`.
  static bool WaitFor(PanelTheme& panel, PanelTone want) {
    return PumpUntil([&] { return panel.Tone() == want; });
  }

  static inline OwnDisplay* display_ = nullptr;
  static inline testing::TempDir* data_ = nullptr;
};

TEST_F(PanelThemeTest, ThemesAreInstalledWhereGtkFindsThem) {
  EXPECT_TRUE(ThemeInstalled("TbDay"));
  EXPECT_TRUE(ThemeInstalled("TbLater"));
  EXPECT_TRUE(ThemeInstalled("Adwaita")) << "built into GTK";
  EXPECT_TRUE(ThemeInstalled("HighContrast")) << "built into GTK";
  for (const char* absent : {"Adwaita-darker", "TbNone", "", "..", "../themes/TbDay"}) {
    EXPECT_FALSE(ThemeInstalled(absent)) << absent;
  }
}

// The settings daemon names the desktop's theme, which xfce4-panel draws
// with; the panel's tone follows it as it changes, and a theme GTK cannot
// load says nothing. Without the host, the theme tells nothing.
TEST_F(PanelThemeTest, XfcePanelFollowsTheThemeTheSettingsDaemonGives) {
  PanelTheme panel;
  std::vector<PanelTone> told;
  panel.OnChange([&](PanelTone tone) { told.push_back(tone); });
  EXPECT_EQ(panel.Tone(), PanelTone::kUnknown) << "a display with no settings daemon";
  EXPECT_EQ(panel.Says().theme, std::nullopt) << "GTK's own default theme taken for the desktop's";

  SettingsDaemon daemon(display_->name, "TbDay");
  ASSERT_TRUE(PumpUntil([&] { return panel.Says().theme == "TbDay"; }));
  EXPECT_EQ(panel.Tone(), PanelTone::kUnknown) << "no host to draw with the theme";
  {
    HostAs host("panel-6-systray");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
    daemon.SetTheme("TbNight-dark");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
    daemon.SetTheme("Nowhere-dark");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kUnknown));
    EXPECT_EQ(panel.Says().theme, "Nowhere-dark");
    daemon.SetTheme("HighContrastInverse");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
    daemon.SetTheme("Adwaita");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  }
  ASSERT_TRUE(WaitFor(panel, PanelTone::kUnknown)) << "the host gone";
  EXPECT_EQ(told,
            (std::vector<PanelTone>{PanelTone::kLight, PanelTone::kDark, PanelTone::kUnknown,
                                    PanelTone::kDark, PanelTone::kLight, PanelTone::kUnknown}));
}

// lxqt-panel draws a dark panel of its own while LXQt's settings daemon
// gives GTK programs a light theme, and a portal may prefer either: none of
// it is the panel's word, so the icons read on any background.
TEST_F(PanelThemeTest, AQtPanelsToneIsNotKnown) {
  SettingsDaemon daemon(display_->name, "Adwaita");
  FakePortal portal(2);
  PanelTheme panel;
  HostAs host("lxqt-panel");
  ASSERT_TRUE(PumpUntil(
      [&] { return panel.Says().host == "lxqt-panel" && panel.Says().theme == "Adwaita"; }));
  EXPECT_EQ(panel.Tone(), PanelTone::kUnknown);
  portal.Set(1);
  daemon.SetTheme("TbNight-dark");
  ASSERT_TRUE(PumpUntil([&] { return panel.Says().theme == "TbNight-dark"; }));
  EXPECT_EQ(panel.Tone(), PanelTone::kUnknown);
}

// xfce4-panel's own dark mode decides, on or off, whatever the theme or the
// portal's preference: the panel's settings store tells it, once it runs,
// and as it changes.
TEST_F(PanelThemeTest, TheXfcePanelsDarkModeOutranksEverything) {
  testing::TempDir config;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // The store starts on the first call, writing into a folder of the test's.
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&env, "{ss}", "XDG_CONFIG_HOME", config.path().c_str());
  g_variant_unref(CallSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "UpdateActivationEnvironment",
                           g_variant_new("(a{ss})", &env)));
  auto set = [&](const char* method, GVariant* params) {
    GVariant* r =
        CallSync(bus, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", method, params);
    if (r != nullptr) g_variant_unref(r);
  };
  auto dark_mode = [&](bool on) {
    set("SetProperty",
        g_variant_new("(ssv)", "xfce4-panel", "/panels/dark-mode", g_variant_new_boolean(on)));
  };

  SettingsDaemon daemon(display_->name, "TbDay");
  // The portal prefers dark, as where a sandboxed program brought it in.
  FakePortal portal(1);
  HostAs host("panel-6-systray");
  PanelTheme panel;
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the theme, not the portal";
  dark_mode(true);
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "the store as it starts";
  dark_mode(false);
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  daemon.SetTheme("TbNight-dark");
  ASSERT_TRUE(PumpUntil([&] { return panel.Says().theme == "TbNight-dark"; }));
  EXPECT_EQ(panel.Tone(), PanelTone::kLight) << "dark mode off over a dark theme";
  dark_mode(true);
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  daemon.SetTheme("TbDay");
  set("ResetProperty", g_variant_new("(ssb)", "xfce4-panel", "/panels/dark-mode", FALSE));
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the setting removed: the theme";
  EXPECT_EQ(panel.Says().panel_dark, std::nullopt);

  // A panel made when the store already runs reads it at once.
  dark_mode(false);
  daemon.SetTheme("TbNight-dark");
  ASSERT_TRUE(PumpUntil([&] { return panel.Says().theme == "TbNight-dark"; }));
  PanelTheme later;
  ASSERT_TRUE(PumpUntil([&] { return later.Says().panel_dark == false; }));
  EXPECT_TRUE(WaitFor(later, PanelTone::kLight));
  // The store runs on with the session: the next test finds no dark mode.
  set("ResetProperty", g_variant_new("(ssb)", "xfce4-panel", "/panels/dark-mode", FALSE));
  g_object_unref(bus);
}

// GNOME Shell's top bar is dark whatever the desktop's theme: a tray that
// GNOME Shell hosts gets the icons of a dark panel, and loses them with it.
TEST_F(PanelThemeTest, GnomeShellsTopBarIsDark) {
  SettingsDaemon daemon(display_->name, "TbDay");
  PanelTheme panel;
  {
    HostAs host("gnome-shell");
    EXPECT_TRUE(WaitFor(panel, PanelTone::kDark));
    EXPECT_EQ(panel.Says().host, "gnome-shell");
  }
  EXPECT_TRUE(WaitFor(panel, PanelTone::kUnknown)) << "the host gone";
}

}  // namespace
}  // namespace tb::gtk
