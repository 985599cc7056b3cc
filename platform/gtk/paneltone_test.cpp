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

TEST(PanelToneOf, TheMostParticularWordDecides) {
  const std::optional<PanelTone> kNone, kNoPreference = PanelTone::kUnknown,
                                        kDark = PanelTone::kDark, kLight = PanelTone::kLight;
  struct Case {
    DesktopSays says;
    PanelTone want;
    const char* why;
  };
  const Case cases[] = {
      {{}, PanelTone::kUnknown, "nothing said"},
      {{.theme = "Adwaita", .theme_installed = true}, PanelTone::kLight, "a plain theme"},
      {{.theme = "Arc-Dark", .theme_installed = true}, PanelTone::kDark, "a dark theme"},
      {{.theme = "Materia-dark-compact", .theme_installed = true},
       PanelTone::kDark,
       "dark inside the name"},
      {{.theme = "HighContrastInverse", .theme_installed = true},
       PanelTone::kDark,
       "GTK's inverse theme"},
      {{.theme = "Adwaita-dark", .theme_installed = false},
       PanelTone::kUnknown,
       "a dark name that GTK cannot load"},
      {{.gnome_scheme = kDark, .theme = "Adwaita", .theme_installed = true},
       PanelTone::kDark,
       "the preference over the theme"},
      {{.portal_scheme = kLight, .gnome_scheme = kDark}, PanelTone::kLight, "the portal first"},
      {{.portal_scheme = kNoPreference, .gnome_scheme = kDark},
       PanelTone::kDark,
       "a portal without preference"},
      {{.portal_scheme = kNoPreference,
        .gnome_scheme = kNoPreference,
        .theme = "Yaru-dark",
        .theme_installed = true},
       PanelTone::kDark,
       "no preference anywhere"},
      {{.panel_dark = true, .portal_scheme = kLight, .theme = "Adwaita", .theme_installed = true},
       PanelTone::kDark,
       "the panel's own dark mode over everything"},
      {{.panel_dark = false, .portal_scheme = kNone, .theme = "Adwaita", .theme_installed = true},
       PanelTone::kLight,
       "a panel out of dark mode follows the theme"},
      {{.portal_scheme = kLight, .theme = "Adwaita", .theme_installed = true, .shell_host = true},
       PanelTone::kDark,
       "GNOME Shell's top bar, whatever the theme and the preference"},
  };
  for (const Case& c : cases) EXPECT_EQ(PanelToneOf(c.says), c.want) << c.why;
}

// A portal's settings, as the desktop's portal answers them.
class FakePortal {
 public:
  explicit FakePortal(guint32 scheme) : scheme_(scheme) {
    bus_ = PrivateBus();
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
          const gchar* group = nullptr;
          const gchar* key = nullptr;
          g_variant_get(params, "(&s&s)", &group, &key);
          if (g_strcmp0(group, "org.freedesktop.appearance") != 0 ||
              g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(
                call, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
          }
          // The older method's answer: the value in a variant of its own.
          guint32 scheme = static_cast<FakePortal*>(data)->scheme_;
          g_dbus_method_invocation_return_value(
              call, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop",
                                          info_->interfaces[0], &kVtable, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.portal.Desktop",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
  }
  ~FakePortal() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  void Set(guint32 scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
  }

 private:
  static constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";
  guint32 scheme_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0, name_ = 0;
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

// The settings daemon names the desktop's theme; the panel's tone follows
// it as it changes, and a theme GTK cannot load says nothing.
TEST_F(PanelThemeTest, FollowsTheThemeTheSettingsDaemonGives) {
  PanelTheme panel;
  std::vector<PanelTone> told;
  panel.OnChange([&](PanelTone tone) { told.push_back(tone); });
  EXPECT_EQ(panel.Tone(), PanelTone::kUnknown) << "a display with no settings daemon";
  EXPECT_EQ(panel.Says().theme, std::nullopt) << "GTK's own default theme taken for the desktop's";

  SettingsDaemon daemon(display_->name, "TbDay");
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
  EXPECT_EQ(told, (std::vector<PanelTone>{PanelTone::kLight, PanelTone::kDark, PanelTone::kUnknown,
                                          PanelTone::kDark, PanelTone::kLight}));
}

// A colour-scheme preference outranks the theme: the portal's (read while
// it is on the bus, followed by its signal) before GNOME's settings.
TEST_F(PanelThemeTest, ColourSchemePreferencesOutrankTheTheme) {
  SettingsDaemon daemon(display_->name, "TbDay");
  GSettings* gnome = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(gnome, "color-scheme", "default");
  PanelTheme panel;
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));

  g_settings_set_string(gnome, "color-scheme", "prefer-dark");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  {
    FakePortal portal(2);
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the portal's light preference";
    portal.Set(0);
    ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "the portal has no preference";
    portal.Set(1);
    g_settings_set_string(gnome, "color-scheme", "prefer-light");
    ASSERT_TRUE(PumpUntil([&] {
      return panel.Says().gnome_scheme == PanelTone::kLight &&
             panel.Says().portal_scheme == PanelTone::kDark;
    }));
    EXPECT_EQ(panel.Tone(), PanelTone::kDark) << "the portal's dark preference";
  }
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the portal gone";
  g_settings_set_string(gnome, "color-scheme", "default");
  daemon.SetTheme("TbNight-dark");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  g_object_unref(gnome);
}

// xfce4-panel's dark mode darkens the panel whatever the theme: the panel's
// settings store tells it, once it runs, and as it changes.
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
  PanelTheme panel;
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  dark_mode(true);
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "the store as it starts";
  dark_mode(false);
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  dark_mode(true);
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  set("ResetProperty", g_variant_new("(ssb)", "xfce4-panel", "/panels/dark-mode", FALSE));
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the setting removed";
  EXPECT_EQ(panel.Says().panel_dark, std::nullopt);

  // A panel made when the store already runs reads it at once.
  dark_mode(true);
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  PanelTheme later;
  EXPECT_TRUE(WaitFor(later, PanelTone::kDark));
  // The store runs on with the session: the next test finds no dark mode.
  set("ResetProperty", g_variant_new("(ssb)", "xfce4-panel", "/panels/dark-mode", FALSE));
  g_object_unref(bus);
}

// GNOME Shell's top bar is dark whatever the desktop's theme: a tray that
// GNOME Shell hosts gets the icons of a dark panel, and loses them with it.
TEST_F(PanelThemeTest, GnomeShellsTopBarIsDark) {
  SettingsDaemon daemon(display_->name, "TbDay");
  PanelTheme panel;
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  // The host is known by its program's name: this process stands for it.
  char name[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, name), 0);
  ASSERT_EQ(prctl(PR_SET_NAME, "gnome-shell"), 0);
  GDBusConnection* bus = PrivateBus();
  guint host =
      g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(WaitFor(panel, PanelTone::kDark));
  EXPECT_TRUE(panel.Says().shell_host);
  g_bus_unown_name(host);
  EXPECT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the host gone";
  ASSERT_EQ(prctl(PR_SET_NAME, name), 0);
  g_object_unref(bus);
}

}  // namespace
}  // namespace tb::gtk
