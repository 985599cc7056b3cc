/*
 * Checks the look in two ways: LookOf alone, as a table of readings and the look each must give,
 * and DesktopLook against live sources. The live tests share one X display, opened once for the
 * suite, and each starts its own settings daemon and, where wanted, a portal. Readings arrive on
 * the main loop, so a test changes a source and then pumps the loop until the look follows.
 */
#include "platform/gtk/look.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "base/testing/testing.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/xdesktop.h"
#include "platform/gtk/xsettings.h"

namespace tb::gtk {
namespace {

using shell::PanelTone;

TEST(LookOf, TheMostParticularWordDecides) {
  // A source that answers "no preference" holds a value, unlike the empty optional of a source
  // left out of a row; LookOf has to pass over both.
  const std::optional<PanelTone> kNoPreference = PanelTone::kUnknown, kDark = PanelTone::kDark,
                                 kLight = PanelTone::kLight;
  struct Case {
    DesktopSays says;
    Look want;
    const char* why;
  };
  const Case cases[] = {
      {{.gtk_theme = "Adwaita"}, {}, "a light theme"},
      {{.gtk_theme = "Adwaita", .prefer_dark = true}, {.dark = true}, "its dark variant"},
      {{.gtk_theme = "Adwaita-dark"}, {.dark = true}, "a dark theme"},
      {{.gtk_theme = "Mint-Y-Dark-Aqua"}, {.dark = true}, "dark inside the name"},
      {{.gtk_theme = "HighContrastInverse"}, {.dark = true}, "GTK's inverse theme"},
      {{.gtk_theme = "Adwaita", .animations = false}, {.reduce = true}, "no animations"},
      {{.gtk_theme = "Adwaita", .portal_scheme = kDark},
       {.dark = true},
       "the portal's preference over a light theme"},
      {{.gtk_theme = "Adwaita-dark", .portal_scheme = kLight},
       {},
       "the portal's preference over a dark theme"},
      {{.gtk_theme = "Adwaita", .portal_scheme = kNoPreference, .gnome_scheme = kDark},
       {.dark = true},
       "GNOME's where the portal has no preference"},
      {{.gtk_theme = "Adwaita", .portal_scheme = kLight, .gnome_scheme = kDark},
       {},
       "the portal before GNOME's"},
      {{.gtk_theme = "Yaru-dark", .portal_scheme = kNoPreference, .gnome_scheme = kNoPreference},
       {.dark = true},
       "no preference anywhere: the theme"},
      {{.forced_theme = "Adwaita:dark", .gtk_theme = "Adwaita", .portal_scheme = kLight},
       {.dark = true},
       "GTK_THEME over everything"},
      {{.forced_theme = "Adwaita", .prefer_dark = true, .portal_scheme = kDark},
       {},
       "a light GTK_THEME too"},
      {{.gtk_theme = "Adwaita", .theme = "Adwaita-dark"},
       {},
       "the settings daemon's word as GTK's settings take it, not apart"},
      {{.gtk_theme = "Adwaita", .panel_dark = true, .host = "gnome-shell"},
       {},
       "the panel's words are the panel's"},
  };
  for (const Case& c : cases) EXPECT_EQ(LookOf(c.says), c.want) << c.why;
}

// The page's look from the real sources, on a display and a bus of the
// suite's own: the settings daemon, GTK's settings, GNOME's settings (in
// memory) and a portal, at start and as they change.
class DesktopLookTest : public ::testing::Test {
 protected:
  // DISPLAY has to be set before gtk_init_check, which opens the default display from it.
  // GTK_THEME is cleared because a theme forced from the environment would override the other
  // sources these tests change.
  static void SetUpTestSuite() {
    display_ = new OwnDisplay;
    ASSERT_FALSE(display_->name.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_->name.c_str(), 1);
    unsetenv("GTK_THEME");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    // Closed first: GDK ends the process when its server goes.
    gdk_display_close(gdk_display_get_default());
    delete display_;
  }
  // GNOME's settings outlast a single test, so the scheme is put to "default" before and after
  // each one; a leftover "prefer-dark" would decide the next test's look.
  void SetUp() override {
    gnome_ = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(gnome_, "color-scheme", "default");
  }
  void TearDown() override {
    g_settings_set_string(gnome_, "color-scheme", "default");
    g_object_unref(gnome_);
  }

  // The look once settled, as a window made then would start in.
  static Look Settled(DesktopLook& look) {
    bool settled = false;
    look.WhenSettled([&] { settled = true; });
    EXPECT_TRUE(PumpUntil([&] { return settled; }));
    return look.Current();
  }

  // Long enough that only the sources' answers settle a look here, however
  // loaded the machine: what settles it is what these tests prove, not how
  // fast a bus answers.
  static constexpr unsigned kPatient = 60000;

  static inline OwnDisplay* display_ = nullptr;
  GSettings* gnome_ = nullptr;
};

TEST_F(DesktopLookTest, ThePortalsPreferenceIsInBeforeTheFirstPaint) {
  SettingsDaemon daemon(display_->name, "Adwaita");
  // In the portal's numbers 1 prefers dark, 2 prefers light and 0 has no preference.
  FakePortal portal(1);
  DesktopLook look(kPatient);
  EXPECT_EQ(Settled(look), (Look{.dark = true})) << "the portal prefers dark over Adwaita";
  std::vector<Look> told;
  // Added after the look has settled, so the dark look it started with is not in the list; the
  // first entry is the change that follows.
  look.OnChange([&](Look now) { told.push_back(now); });

  portal.Set(0);
  // Each step waits for its own change before the next is made; two changes read together could
  // reach the listener as one, or as none.
  ASSERT_TRUE(PumpUntil([&] { return !look.Current().dark; })) << "no preference: Adwaita";
  g_settings_set_string(gnome_, "color-scheme", "prefer-dark");
  ASSERT_TRUE(PumpUntil([&] { return look.Current().dark; })) << "GNOME's preference";
  // GNOME still prefers dark here, so a light look can only come from the portal.
  portal.Set(2);
  ASSERT_TRUE(PumpUntil([&] { return !look.Current().dark; })) << "the portal's light one";
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return look.Current().reduce; }));
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !look.Current().reduce; }));
  // One entry for each step: light with no preference, dark by GNOME, light by the portal, less
  // motion, then full motion again. Comparing the whole list also shows that no listener was
  // called for a look that had not changed.
  EXPECT_EQ(told, (std::vector<Look>{{}, {.dark = true}, {}, {.reduce = true}, {}}));
}

TEST_F(DesktopLookTest, WithNoPortalTheSettingsDaemonAndGtksSettingsTell) {
  SettingsDaemon daemon(display_->name, "Adwaita-dark");
  {
    DesktopLook look(kPatient);
    EXPECT_EQ(Settled(look), (Look{.dark = true})) << "settled once the portal is known absent";
    daemon.SetTheme("Adwaita");
    ASSERT_TRUE(PumpUntil([&] { return !look.Current().dark; }));
    // The theme stays the light Adwaita, so only the dark preference can turn the look.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return look.Current().dark; }));
    // GTK's settings object belongs to the whole process, so the preference is taken back rather
    // than left for what runs next.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !look.Current().dark; }));
  }
  // GTK_THEME is read as the look starts, as GTK reads it once.
  testing::ScopedEnv forced("GTK_THEME", "Adwaita:dark");
  // The portal and the daemon's theme both say light by now, which leaves GTK_THEME as the only
  // source of a dark look.
  FakePortal portal(2);
  DesktopLook look(kPatient);
  EXPECT_EQ(Settled(look), (Look{.dark = true})) << "GTK_THEME over the portal's light preference";
}

}  // namespace
}  // namespace tb::gtk
