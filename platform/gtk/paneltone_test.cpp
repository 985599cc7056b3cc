#include "platform/gtk/paneltone.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/log/capture.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/trayhost.h"
#include "platform/gtk/xdesktop.h"
#include "platform/gtk/xsettings.h"

namespace tb::shell {
// A tone by its name in a failure's message.
void PrintTo(PanelTone tone, std::ostream* os) {
  *os << (tone == PanelTone::kDark ? "dark" : tone == PanelTone::kLight ? "light" : "unknown");
}
}  // namespace tb::shell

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
       PanelTone::kLight,
       "a dark name that GTK cannot load: GTK draws its own light default"},
      {{.portal_scheme = PanelTone::kDark,
        .gnome_scheme = PanelTone::kDark,
        .theme = "Adwaita",
        .theme_installed = true,
        .host = tray},
       PanelTone::kLight,
       "xfce4-panel does not follow the colour preference"},
      {{.theme = "Adwaita",
        .theme_installed = true,
        .theme_has_dark = true,
        .panel_dark = true,
        .host = tray},
       PanelTone::kDark,
       "xfce4-panel's own dark mode: the theme's dark variant"},
      {{.portal_scheme = PanelTone::kLight,
        .theme = "Adwaita-dark",
        .theme_installed = true,
        .panel_dark = false,
        .host = tray},
       PanelTone::kDark,
       "its dark mode explicitly off: the theme, dark, whatever the preference"},
      {{.panel_dark = false, .host = tray},
       PanelTone::kUnknown,
       "off, with no theme given: the panel's theme is not known"},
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

// xfce4-panel's dark mode asks GTK for its theme's dark variant: a theme
// with none draws as it is, and a theme GTK cannot find draws as GTK's
// light default, dark mode or not.
TEST(PanelToneOf, DarkModeAsksForTheThemesDarkVariant) {
  struct Theme {
    const char* name;
    bool installed, has_dark;
  };
  const Theme light{"Adwaita", true, true}, plain{"HighContrast", true, false},
      dark{"Greybird-dark", true, false}, missing{"Arc-Dark", false, false};
  struct Case {
    Theme theme;
    std::optional<bool> dark_mode;
    PanelTone want;
  };
  const Case cases[] = {
      {light, true, PanelTone::kDark},    {light, false, PanelTone::kLight},
      {light, {}, PanelTone::kLight},     {plain, true, PanelTone::kLight},
      {plain, false, PanelTone::kLight},  {dark, true, PanelTone::kDark},
      {dark, false, PanelTone::kDark},    {dark, {}, PanelTone::kDark},
      {missing, true, PanelTone::kLight}, {missing, false, PanelTone::kLight},
      {missing, {}, PanelTone::kLight},
  };
  for (const Case& c : cases) {
    const DesktopSays says{.theme = c.theme.name,
                           .theme_installed = c.theme.installed,
                           .theme_has_dark = c.theme.has_dark,
                           .panel_dark = c.dark_mode,
                           .host = "panel-6-systray"};
    EXPECT_EQ(PanelToneOf(says), c.want)
        << c.theme.name << ", dark mode " << (c.dark_mode ? *c.dark_mode ? "on" : "off" : "unset");
  }
}

// A background the user gave the panel that holds the tray is its word,
// over the theme and the dark mode: a colour by its lightness, an image for
// icons that read on any background.
TEST(PanelToneOf, ThePanelsOwnBackground) {
  using Rgba = std::array<double, 4>;
  auto solid = [](int rgb, double alpha = 1) {
    return XfcePanelSays{.plugin_ids = {1, 6, 9},
                         .background_style = 1,
                         .background = Rgba{((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                                            (rgb & 255) / 255.0, alpha}};
  };
  struct Case {
    XfcePanelSays panel;
    PanelTone want;
    const char* why;
  };
  const Case cases[] = {
      {solid(0x000080), PanelTone::kDark, "navy"},
      {solid(0xFFFFE0), PanelTone::kLight, "pale yellow, though the theme is dark"},
      {solid(0x353535), PanelTone::kDark, "a dark grey"},
      {solid(0x757575), PanelTone::kDark, "the lightest grey white stands out from more"},
      {solid(0x767676), PanelTone::kLight, "the darkest grey black stands out from more"},
      {solid(0x000080, 0.9), PanelTone::kDark, "navy that lets a little through"},
      {solid(0x353535, 0.5), PanelTone::kUnknown, "half the desktop behind shows through"},
      {solid(0xFFFFFF, 0), PanelTone::kUnknown, "a colour that shows nothing"},
      {{.plugin_ids = {6}, .background_style = 1}, PanelTone::kUnknown, "a colour not given"},
      {{.plugin_ids = {6}, .background_style = 2, .background = Rgba{1, 1, 1, 1}},
       PanelTone::kUnknown,
       "an image, whatever colour is kept beside it"},
      {{.plugin_ids = {6}, .background_style = 7}, PanelTone::kUnknown, "a style not known"},
      {{.plugin_ids = {6}, .background_style = 0, .background = Rgba{1, 1, 1, 1}},
       PanelTone::kDark,
       "the theme's background: the theme, dark"},
      {{.plugin_ids = {6}}, PanelTone::kDark, "no style: the theme's"},
  };
  for (const Case& c : cases) {
    const DesktopSays says{.theme = "Greybird-dark",
                           .theme_installed = true,
                           .panel_dark = true,
                           .panels = {{1, c.panel}},
                           .host = "panel-6-systray"};
    EXPECT_EQ(PanelToneOf(says), c.want) << c.why;
  }
}

// The tray's host process is named for its plugin, and each panel lists the
// plugins it holds: the tray's panel decides. Where that cannot be told,
// the panels decide where they agree.
TEST(PanelToneOf, ThePanelThatHoldsTheTray) {
  using Rgba = std::array<double, 4>;
  const XfcePanelSays pale{
      .plugin_ids = {1, 2, 3}, .background_style = 1, .background = Rgba{1, 1, 0.88, 1}},
      navy{.plugin_ids = {6, 7}, .background_style = 1, .background = Rgba{0, 0, 0.5, 1}},
      themed{.plugin_ids = {8}}, imaged{.plugin_ids = {9}, .background_style = 2};
  struct Case {
    std::map<int, XfcePanelSays> panels;
    std::string host;
    PanelTone want;
    const char* why;
  };
  const Case cases[] = {
      {{{1, pale}, {2, navy}}, "panel-6-systray", PanelTone::kDark, "in panel 2"},
      {{{1, pale}, {2, navy}}, "panel-3-systray", PanelTone::kLight, "in panel 1"},
      {{{1, navy}, {2, pale}}, "panel-7-statusn", PanelTone::kDark, "in panel 1, by a cut name"},
      {{{1, pale}, {2, navy}}, "panel-5-systray", PanelTone::kUnknown, "in no panel listed"},
      {{{1, pale}, {2, navy}}, "wrapper-2.0", PanelTone::kUnknown, "not yet named, panels differ"},
      {{{1, pale}, {2, navy}}, "xfce4-panel", PanelTone::kUnknown, "the panel itself"},
      {{{1, navy}, {2, themed}}, "xfce4-panel", PanelTone::kDark, "the panels agree"},
      {{{1, navy}, {2, themed}}, "panel-4-systray", PanelTone::kDark, "in none, and they agree"},
      {{{1, pale}, {2, themed}}, "panel-8-systray", PanelTone::kDark, "a themed panel: the theme"},
      {{{1, navy}, {2, imaged}}, "panel-6-systray", PanelTone::kDark, "the other has an image"},
      {{{1, navy}, {2, imaged}}, "xfce4-panel", PanelTone::kUnknown, "one may be the image"},
      {{}, "panel-6-systray", PanelTone::kDark, "no panels kept: the theme"},
      {{{1, navy}}, "lxqt-panel", PanelTone::kUnknown, "xfce4-panel's settings, another panel"},
  };
  for (const Case& c : cases) {
    const DesktopSays says{
        .theme = "Arc-Dark", .theme_installed = true, .panels = c.panels, .host = c.host};
    EXPECT_EQ(PanelToneOf(says), c.want) << c.why;
  }
}

// What the settings store answers, read as xfce4-panel keeps it: in the
// types the store hands back, bounded, and only for the panels it lists.
TEST(ReadXfcePanels, TheStoresAnswer) {
  using Rgba = std::array<double, 4>;
  auto read = [](const char* text) {
    GVariant* properties =
        text != nullptr ? g_variant_parse(nullptr, text, nullptr, nullptr, nullptr) : nullptr;
    EXPECT_TRUE(text == nullptr || properties != nullptr) << text;
    XfceSays says = ReadXfcePanels(properties);
    if (properties != nullptr) g_variant_unref(properties);
    return says;
  };
  XfceSays says = read(nullptr);
  EXPECT_EQ(says, XfceSays{}) << "the store gone";

  says = read(R"({'/panels': <[<1>, <2>]>, '/panels/dark-mode': <false>,
      '/panels/panel-1/plugin-ids': <[<1>, <6>]>,
      '/panels/panel-1/background-style': <uint32 1>,
      '/panels/panel-1/background-rgba': <[<0.0>, <0.0>, <0.5>, <1.0>]>,
      '/panels/panel-1/size': <uint32 30>,
      '/panels/panel-3/plugin-ids': <[<12>]>})");
  EXPECT_EQ(says.dark_mode, false);
  ASSERT_EQ(says.panels.size(), 2u) << "panel 3 is not listed";
  EXPECT_EQ(says.panels[1],
            (XfcePanelSays{
                .plugin_ids = {1, 6}, .background_style = 1, .background = Rgba{0, 0, 0.5, 1}}));
  EXPECT_EQ(says.panels[2], XfcePanelSays{}) << "a listed panel with nothing kept: the theme's";

  says = read(R"({'/panels/panel-3/plugin-ids': <[<12>]>,
      '/panels/panel-2/background-color': <[<uint32 0>, <uint32 0>, <uint32 32768>, <uint32 0>]>,
      '/panels/panel-4/background-color': <[<uint32 65535>, <uint32 0>, <uint32 0>, <uint32 0>]>,
      '/panels/panel-4/background-rgba': <[<1.0>, <1.0>, <1.0>, <0.5>]>})");
  EXPECT_EQ(says.dark_mode, std::nullopt);
  ASSERT_EQ(says.panels.size(), 3u) << "none listed: every panel kept";
  EXPECT_EQ(says.panels[3].plugin_ids, std::vector<int>{12});
  EXPECT_EQ(says.panels[2].background, (Rgba{0, 0, 32768 / 65535.0, 1}))
      << "an older panel's 16-bit channels, handed as 32-bit ones";
  EXPECT_EQ(says.panels[4].background, (Rgba{1, 1, 1, 0.5})) << "the newer colour first";

  // What no panel writes reads as nothing, not as a colour or a panel.
  says = read(R"({'/panels/dark-mode': <'yes'>,
      '/panels/panel-1/background-rgba': <[<0.0>, <0.0>, <0.5>]>,
      '/panels/panel-2/background-rgba': <[<0.0>, <2.0>, <0.5>, <1.0>]>,
      '/panels/panel-3/background-rgba': <[<0.0>, <'x'>, <0.5>, <1.0>]>,
      '/panels/panel-4/background-style': <'solid'>,
      '/panels/panel-5/plugin-ids': <[<1.5>]>,
      '/panels/panel-/plugin-ids': <[<1>]>,
      '/panels/panel-6x/plugin-ids': <[<1>]>,
      '/panels/panel-99999999999/plugin-ids': <[<1>]>})");
  EXPECT_EQ(says.dark_mode, std::nullopt);
  EXPECT_EQ(says.panels.size(), 5u);
  for (const auto& [number, panel] : says.panels) {
    EXPECT_EQ(panel.background, std::nullopt) << number;
    EXPECT_TRUE(panel.plugin_ids.empty()) << number;
  }
  EXPECT_EQ(says.panels[4].background_style, -1) << "a style not known stands as one";

  // A store that keeps thousands of panels is read for the first few.
  std::string many = "{";
  for (int i = 0; i < 200; ++i) {
    many +=
        "'/panels/panel-" + std::to_string(i) + "/plugin-ids': <[<" + std::to_string(i) + ">]>, ";
  }
  many += "'/panels/dark-mode': <true>}";
  says = read(many.c_str());
  EXPECT_EQ(says.dark_mode, true);
  EXPECT_LE(says.panels.size(), 64u);
}

// Each test's panel on a display of the suite's own, where the tests start
// and change the desktop's parts, and themes in a data folder of its own.
class PanelThemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // TbDay has a dark variant, as most light themes do; TbPlain has none.
    // TbLater is one a later GTK 3 looks for only in its own minor
    // version's folder.
    desktop_ = new OwnGtk({"TbDay/gtk-3.0/gtk.css", "TbDay/gtk-3.0/gtk-dark.css",
                           "TbNight-dark/gtk-3.0/gtk.css", "TbPlain/gtk-3.0/gtk.css",
                           "TbLater/gtk-3.20/gtk.css"});
    ASSERT_TRUE(desktop_->opened);
  }
  static void TearDownTestSuite() { delete desktop_; }

  // Pumps until the panel's tone is `want`.
  static bool WaitFor(PanelTheme& panel, PanelTone want) {
    return PumpUntil([&] { return panel.Tone() == want; });
  }

  static inline OwnGtk* desktop_ = nullptr;
};

TEST_F(PanelThemeTest, ThemesAreInstalledWhereGtkFindsThem) {
  EXPECT_TRUE(ThemeInstalled("TbDay"));
  EXPECT_TRUE(ThemeInstalled("TbLater"));
  EXPECT_TRUE(ThemeInstalled("Adwaita")) << "built into GTK";
  EXPECT_TRUE(ThemeInstalled("HighContrast")) << "built into GTK";
  EXPECT_TRUE(ThemeInstalled("TbDay", "dark"));
  EXPECT_TRUE(ThemeInstalled("Adwaita", "dark")) << "built into GTK";
  EXPECT_FALSE(ThemeInstalled("TbPlain", "dark"));
  EXPECT_FALSE(ThemeInstalled("HighContrast", "dark")) << "GTK's has an inverse one instead";
  for (const char* absent : {"Adwaita-darker", "TbNone", "", "..", "../themes/TbDay"}) {
    EXPECT_FALSE(ThemeInstalled(absent)) << absent;
  }
}

// The settings daemon names the desktop's theme, which xfce4-panel draws
// with; the panel's tone follows it as it changes, and a theme GTK cannot
// load draws as GTK's light default. Without the host, the theme tells
// nothing.
TEST_F(PanelThemeTest, XfcePanelFollowsTheThemeTheSettingsDaemonGives) {
  PanelTheme panel;
  std::vector<PanelTone> told;
  panel.OnChange([&](PanelTone tone) { told.push_back(tone); });
  EXPECT_EQ(panel.Tone(), PanelTone::kUnknown) << "a display with no settings daemon";
  EXPECT_EQ(panel.Says().theme, std::nullopt) << "GTK's own default theme taken for the desktop's";

  SettingsDaemon daemon(desktop_->display.name, "TbDay");
  ASSERT_TRUE(PumpUntil([&] { return panel.Says().theme == "TbDay"; }));
  EXPECT_EQ(panel.Tone(), PanelTone::kUnknown) << "no host to draw with the theme";
  {
    HostAs host("panel-6-systray");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
    daemon.SetTheme("TbNight-dark");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
    daemon.SetTheme("Nowhere-dark");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "GTK draws its light default";
    EXPECT_EQ(panel.Says().theme, "Nowhere-dark");
    daemon.SetTheme("HighContrastInverse");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
    daemon.SetTheme("Adwaita");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  }
  ASSERT_TRUE(WaitFor(panel, PanelTone::kUnknown)) << "the host gone";
  EXPECT_EQ(told,
            (std::vector<PanelTone>{PanelTone::kLight, PanelTone::kDark, PanelTone::kLight,
                                    PanelTone::kDark, PanelTone::kLight, PanelTone::kUnknown}));
}

// lxqt-panel draws a dark panel of its own while LXQt's settings daemon
// gives GTK programs a light theme, and a portal may prefer either: none of
// it is the panel's word, so the icons read on any background.
TEST_F(PanelThemeTest, AQtPanelsToneIsNotKnown) {
  SettingsDaemon daemon(desktop_->display.name, "Adwaita");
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

// xfce4-panel's dark mode asks for its theme's dark variant; off or unset,
// the panel draws with the theme the settings daemon names, dark or light,
// whatever the portal prefers. The panel's settings store tells it once it
// runs and as it changes, and the log says each new tone.
TEST_F(PanelThemeTest, TheXfcePanelsDarkModeAndItsTheme) {
  log::Capture capture(log::Level::kDebug);
  SettingsDaemon daemon(desktop_->display.name, "TbDay");
  // The portal prefers dark, as where a sandboxed program brought it in.
  FakePortal portal(1);
  HostAs host("panel-6-systray");
  PanelTheme panel;
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the theme, not the portal";
  PanelSettings store;
  store.Set("/panels/dark-mode", g_variant_new_boolean(TRUE));
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "the store as it starts";
  store.Set("/panels/dark-mode", g_variant_new_boolean(FALSE));
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  capture.Clear();
  daemon.SetTheme("TbNight-dark");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "dark mode off over a dark theme";
  EXPECT_TRUE(capture.Has("the panel's tone is dark")) << "the log tells the new tone";
  daemon.SetTheme("TbPlain");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  store.Set("/panels/dark-mode", g_variant_new_boolean(TRUE));
  ASSERT_TRUE(PumpUntil([&] { return panel.Says().panel_dark == true; }));
  EXPECT_EQ(panel.Tone(), PanelTone::kLight) << "a theme with no dark variant draws as it is";
  daemon.SetTheme("TbDay");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  daemon.SetTheme("Nowhere");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "GTK's default, light, for a theme not found";
  daemon.SetTheme("TbDay");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  store.Reset("/panels/dark-mode");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the setting removed: the theme";
  EXPECT_EQ(panel.Says().panel_dark, std::nullopt);

  // A panel made when the store already runs reads it at once.
  store.Set("/panels/dark-mode", g_variant_new_boolean(FALSE));
  daemon.SetTheme("TbNight-dark");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  PanelTheme later;
  ASSERT_TRUE(PumpUntil([&] { return later.Says().panel_dark == false; }));
  EXPECT_TRUE(WaitFor(later, PanelTone::kDark));
}

// A background the user gives the panel that holds the tray decides, set as
// the panel's preferences set it: the panel found by the plugin the host's
// process is named for, and followed as the background changes and as the
// tray moves to another panel.
TEST_F(PanelThemeTest, TheBackgroundOfThePanelThatHoldsTheTray) {
  SettingsDaemon daemon(desktop_->display.name, "TbNight-dark");
  PanelSettings store;
  const auto pale = [] { return PanelSettings::Array({1.0, 1.0, 0.88, 1.0}); };
  const auto navy = [] { return PanelSettings::Array({0.0, 0.0, 0.5, 1.0}); };
  store.Set("/panels", PanelSettings::Array({1, 2}));
  store.Set("/panels/dark-mode", g_variant_new_boolean(TRUE));
  store.Set("/panels/panel-1/plugin-ids", PanelSettings::Array({1, 2}));
  store.Set("/panels/panel-1/background-style", g_variant_new_uint32(1));
  store.Set("/panels/panel-1/background-rgba", navy());
  store.Set("/panels/panel-2/plugin-ids", PanelSettings::Array({5, 6}));
  store.Set("/panels/panel-2/background-style", g_variant_new_uint32(1));
  store.Set("/panels/panel-2/background-rgba", pale());
  HostAs host("panel-6-systray");
  PanelTheme panel;
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "pale yellow, over a dark theme";
  store.Set("/panels/panel-2/background-rgba", navy());
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "navy";
  store.Set("/panels/panel-2/background-style", g_variant_new_uint32(2));
  ASSERT_TRUE(WaitFor(panel, PanelTone::kUnknown)) << "an image";
  store.Set("/panels/panel-2/background-style", g_variant_new_uint32(0));
  daemon.SetTheme("TbPlain");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "the theme's background";

  // The tray moved to the navy panel.
  store.Set("/panels/panel-2/plugin-ids", PanelSettings::Array({5}));
  store.Set("/panels/panel-1/plugin-ids", PanelSettings::Array({1, 2, 6}));
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  // An older panel's colour, kept in 16-bit channels.
  store.Set("/panels/panel-1/background-rgba", pale());
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  store.Reset("/panels/panel-1/background-rgba");
  store.Set("/panels/panel-1/background-color",
            PanelSettings::Array<guint16>({0, 0, 32768, 65535}));
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
  EXPECT_EQ(panel.Says().panels.at(1).background,
            (std::array<double, 4>{0, 0, 32768 / 65535.0, 1}));
}

// GNOME Shell's top bar is dark whatever the desktop's theme: a tray that
// GNOME Shell hosts gets the icons of a dark panel, and loses them with it.
TEST_F(PanelThemeTest, GnomeShellsTopBarIsDark) {
  SettingsDaemon daemon(desktop_->display.name, "TbDay");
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
