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
#include "platform/gtk/themesheet.h"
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
// A sheet's place by its path in a failure's message.
void PrintTo(const SheetPlace& place, std::ostream* os) {
  *os << (place.resource ? "resource " : "") << place.path;
}

namespace {

using shell::PanelTone;

// Colours as the themes paint panels.
constexpr Rgba kPale{0.965, 0.961, 0.957, 1}, kCharcoal{0.208, 0.208, 0.208, 1},
    kGreybird{0.141, 0.141, 0.141, 0.8};

// Stand-ins for the themes' sheets: what each paints xfce4-panel's panel
// with, plain and in its dark variant (the plain again where it has none);
// none where the sheet gives no solid colour.
std::optional<Rgba> Painted(const std::string& name, bool dark) {
  struct Paint {
    std::optional<Rgba> plain, dark;
  };
  static const std::map<std::string, Paint> themes{
      {"Day", {kPale, kCharcoal}},              // light, with a dark variant
      {"Plain", {kPale, kPale}},                // light, with none
      {"Slate", {kGreybird, kGreybird}},        // a name that says nothing, a dark panel
      {"Midnight-dark", {kPale, kPale}},        // a name that says dark, a light panel
      {"Photo", {std::nullopt, std::nullopt}},  // an image or a gradient
  };
  const Paint& paint = themes.at(name);
  return dark ? paint.dark : paint.plain;
}

TEST(PanelToneOf, OnlyThePanelItselfTells) {
  struct Case {
    DesktopSays says;
    PanelTone want;
    const char* why;
  };
  const std::string xfce = "xfce4-panel", tray = "panel-6-systray";
  const Case cases[] = {
      {{}, PanelTone::kUnknown, "nothing said"},
      {{.theme = "Day"}, PanelTone::kUnknown, "a theme, and no host to draw with it"},
      {{.theme = "Day", .host = "lxqt-panel"},
       PanelTone::kUnknown,
       "a Qt panel draws as it likes, whatever GTK's settings say"},
      {{.theme = "Slate", .host = "plasmashell"},
       PanelTone::kUnknown,
       "nor does a dark GTK theme tell of another panel"},
      {{.portal_scheme = PanelTone::kDark, .host = "lxqt-panel"},
       PanelTone::kUnknown,
       "the desktop's colour preference is no panel's"},
      {{.theme = "Day", .host = xfce}, PanelTone::kLight, "xfce4-panel draws with the theme"},
      {{.theme = "Day", .host = tray}, PanelTone::kLight, "its tray runs in a plugin's process"},
      {{.theme = "Day", .host = "panel-12-statusn"},
       PanelTone::kLight,
       "a plugin's process name cut short"},
      {{.theme = "Day", .host = "wrapper-2.0"},
       PanelTone::kLight,
       "a plugin's process not yet named"},
      {{.theme = "Day", .host = "panel-"}, PanelTone::kUnknown, "not a plugin's process name"},
      {{.theme = "Day", .host = "panel-x-systray"}, PanelTone::kUnknown, "nor is this"},
      {{.theme = "Slate", .host = tray},
       PanelTone::kDark,
       "a theme whose name says nothing paints the panel dark"},
      {{.theme = "Midnight-dark", .host = tray},
       PanelTone::kLight,
       "a theme whose name says dark paints it light"},
      {{.theme = "Photo", .host = tray}, PanelTone::kUnknown, "a theme that paints no colour"},
      {{.portal_scheme = PanelTone::kDark,
        .gnome_scheme = PanelTone::kDark,
        .theme = "Day",
        .host = tray},
       PanelTone::kLight,
       "xfce4-panel does not follow the colour preference"},
      {{.theme = "Day", .panel_dark = true, .host = tray},
       PanelTone::kDark,
       "xfce4-panel's own dark mode: the theme's dark variant"},
      {{.portal_scheme = PanelTone::kLight, .theme = "Slate", .panel_dark = false, .host = tray},
       PanelTone::kDark,
       "its dark mode explicitly off: the theme, dark, whatever the preference"},
      {{.panel_dark = false, .host = tray},
       PanelTone::kUnknown,
       "off, with no theme given: the panel's theme is not known"},
      {{.panel_dark = true, .host = "lxqt-panel"},
       PanelTone::kUnknown,
       "xfce4-panel's setting, but another panel"},
      {{.portal_scheme = PanelTone::kLight, .theme = "Day", .host = "gnome-shell"},
       PanelTone::kDark,
       "GNOME Shell's top bar, whatever the theme and the preference"},
  };
  for (const Case& c : cases) EXPECT_EQ(PanelToneOf(c.says, Painted), c.want) << c.why;
}

// xfce4-panel's dark mode asks GTK for its theme's dark variant, which a
// theme without one draws as its plain sheet; a translucent colour decides
// where it has one tone over any desktop.
TEST(PanelToneOf, TheThemesPaintInTheVariantTheDarkModeAsksFor) {
  struct Case {
    std::string theme;
    std::optional<bool> dark_mode;
    PanelTone want;
  };
  const Case cases[] = {
      {"Day", true, PanelTone::kDark},      {"Day", false, PanelTone::kLight},
      {"Day", {}, PanelTone::kLight},       {"Plain", true, PanelTone::kLight},
      {"Plain", false, PanelTone::kLight},  {"Slate", true, PanelTone::kDark},
      {"Slate", false, PanelTone::kDark},   {"Slate", {}, PanelTone::kDark},
      {"Photo", true, PanelTone::kUnknown}, {"Photo", {}, PanelTone::kUnknown},
  };
  for (const Case& c : cases) {
    std::vector<bool> asked;
    const auto read = [&](const std::string& name, bool dark) {
      asked.push_back(dark);
      return Painted(name, dark);
    };
    const DesktopSays says{.theme = c.theme, .panel_dark = c.dark_mode, .host = "panel-6-systray"};
    EXPECT_EQ(PanelToneOf(says, read), c.want)
        << c.theme << ", dark mode " << (c.dark_mode ? *c.dark_mode ? "on" : "off" : "unset");
    EXPECT_EQ(asked, std::vector<bool>{c.dark_mode == true}) << "the variant read";
  }

  // A translucent colour: the desktop behind shows through.
  struct Shade {
    Rgba colour;
    PanelTone want;
    const char* why;
  };
  const Shade shades[] = {
      {kGreybird, PanelTone::kDark, "Greybird's: dark over black and over white"},
      {{0.169, 0.18, 0.216, 0.95}, PanelTone::kDark, "Arc's"},
      {{0.91, 0.918, 0.925, 0.95}, PanelTone::kLight, "Arc-Lighter's"},
      {{0, 0, 0, 0.6}, PanelTone::kDark, "Materia-light's: black, letting through 40%"},
      {{0, 0, 0, 0.3}, PanelTone::kUnknown, "black that lets most of the desktop through"},
      {{0, 0, 0, 0}, PanelTone::kUnknown, "nothing painted"},
  };
  for (const Shade& c : shades) {
    const DesktopSays says{.theme = "any", .host = "panel-6-systray"};
    EXPECT_EQ(PanelToneOf(says, [&](const std::string&, bool) { return c.colour; }), c.want)
        << c.why;
  }
}

// A background the user gave the panel that holds the tray is its word,
// over the theme and the dark mode: a colour by its lightness, an image for
// icons that read on any background.
TEST(PanelToneOf, ThePanelsOwnBackground) {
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
    const DesktopSays says{
        .theme = "Slate", .panel_dark = true, .panels = {{1, c.panel}}, .host = "panel-6-systray"};
    EXPECT_EQ(PanelToneOf(says, Painted), c.want) << c.why;
  }
}

// The tray's host process is named for its plugin, and each panel lists the
// plugins it holds: the tray's panel decides. Where that cannot be told,
// the panels decide where they agree.
TEST(PanelToneOf, ThePanelThatHoldsTheTray) {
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
    const DesktopSays says{.theme = "Slate", .panels = c.panels, .host = c.host};
    EXPECT_EQ(PanelToneOf(says, Painted), c.want) << c.why;
  }
}

// What the settings store answers, read as xfce4-panel keeps it: in the
// types the store hands back, bounded, and only for the panels it lists.
TEST(ReadXfcePanels, TheStoresAnswer) {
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

// The fixture themes' sheets. As real themes do, each paints windows'
// backgrounds (GTK's class .background), and some paint xfce4-panel's apart.
constexpr const char* kLightSheet = ".background { background-color: #f6f5f4; }\n";
constexpr const char* kDarkSheet = ".background { background-color: #353535; }\n";
// As Greybird: light windows, and a translucent dark panel.
constexpr const char* kSlateSheet =
    ".background { background-color: #f6f5f4; }\n"
    ".xfce4-panel.background { background-color: rgba(36, 36, 36, 0.8); }\n";
// A window's background darkens behind the focused window.
constexpr const char* kBehindSheet =
    ".background { background-color: #f6f5f4; }\n"
    ".background:backdrop { background-color: #353535; }\n";
constexpr const char* kGradientSheet =
    ".background { background-color: #f6f5f4; }\n"
    ".xfce4-panel.background { background-image: linear-gradient(#202020, #404040); }\n";

// Each test's panel on a display of the suite's own, where the tests start
// and change the desktop's parts, and themes in a data folder of its own.
class PanelThemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // TbDay is light with a dark variant, as most light themes are; TbPlain
    // has none, and TbDusk nothing but one. TbSlate's name says nothing of
    // its dark panel. TbLater's sheet for a later GTK 3 is in that minor
    // version's folder, which such a GTK takes over gtk-3.0's.
    desktop_ = new OwnGtk({{"TbDay/gtk-3.0/gtk.css", kLightSheet},
                           {"TbDay/gtk-3.0/gtk-dark.css", kDarkSheet},
                           {"TbPlain/gtk-3.0/gtk.css", kLightSheet},
                           {"TbDusk/gtk-3.0/gtk-dark.css", kDarkSheet},
                           {"TbSlate/gtk-3.0/gtk.css", kSlateSheet},
                           {"TbGradient/gtk-3.0/gtk.css", kGradientSheet},
                           {"TbBehind/gtk-3.0/gtk.css", kBehindSheet},
                           {"TbBare/gtk-3.0/gtk.css"},
                           {"TbLater/gtk-3.0/gtk.css", kLightSheet},
                           {"TbLater/gtk-3.20/gtk.css", kSlateSheet}});
    ASSERT_TRUE(desktop_->opened);
  }
  static void TearDownTestSuite() { delete desktop_; }

  // Pumps until the panel's tone is `want`.
  static bool WaitFor(PanelTheme& panel, PanelTone want) {
    return PumpUntil([&] { return panel.Tone() == want; });
  }

  static inline OwnGtk* desktop_ = nullptr;
};

TEST_F(PanelThemeTest, ThemeSheetsAreFoundWhereGtkFindsThem) {
  const std::string ours = std::string(desktop_->data.path()) + "/themes/";
  EXPECT_EQ(FindThemeSheet("TbDay"), SheetPlace{ours + "TbDay/gtk-3.0/gtk.css"});
  EXPECT_EQ(FindThemeSheet("TbDay", "dark"), SheetPlace{ours + "TbDay/gtk-3.0/gtk-dark.css"});
  EXPECT_EQ(FindThemeSheet("TbLater"), SheetPlace{ours + "TbLater/gtk-3.20/gtk.css"})
      << "the latest minor version's folder first";
  EXPECT_EQ(FindThemeSheet("Adwaita"), (SheetPlace{"/org/gtk/libgtk/theme/Adwaita/gtk.css", true}))
      << "built into GTK";
  EXPECT_TRUE(FindThemeSheet("HighContrast")) << "built into GTK";
  EXPECT_TRUE(FindThemeSheet("Adwaita", "dark")) << "built into GTK";
  EXPECT_TRUE(FindThemeSheet("TbDusk", "dark"));
  EXPECT_FALSE(FindThemeSheet("TbDusk")) << "a dark variant alone";
  EXPECT_FALSE(FindThemeSheet("TbPlain", "dark"));
  EXPECT_FALSE(FindThemeSheet("HighContrast", "dark")) << "GTK's has an inverse one instead";
  for (const char* absent : {"Adwaita-darker", "TbNone", "", "..", "../themes/TbDay"}) {
    EXPECT_FALSE(FindThemeSheet(absent)) << absent;
  }
}

// What a theme's sheet paints xfce4-panel's panel with, as GTK would load
// the theme for it: the panel's own rule over a window's, a variant the
// theme lacks as its plain sheet, a theme GTK cannot find as GTK's default;
// what the sheet leaves unsaid is nothing, whatever the process's own theme
// (here GTK's default, as no settings daemon runs) paints.
TEST_F(PanelThemeTest, WhatAThemesSheetPaintsThePanelWith) {
  const Rgba slate{36 / 255.0, 36 / 255.0, 36 / 255.0, 0.8},
      light{0xf6 / 255.0, 0xf5 / 255.0, 0xf4 / 255.0, 1},
      dark{0x35 / 255.0, 0x35 / 255.0, 0x35 / 255.0, 1};
  struct Case {
    const char* theme;
    bool dark;
    std::optional<Rgba> want;
    const char* why;
  };
  const Case cases[] = {
      {"TbSlate", false, slate, "the panel's own rule over a window's"},
      {"TbSlate", true, slate, "no dark variant: the plain sheet"},
      {"TbDay", false, light, "a window's background, which the panel's is"},
      {"TbDay", true, dark, "the dark variant"},
      {"TbDusk", true, dark, "a dark variant alone"},
      {"TbDusk", false, light, "and no plain sheet: GTK's default"},
      {"Nowhere", true, light, "not found: GTK's default, which has a dark variant, plain"},
      {"TbLater", false, slate, "the later folder's sheet"},
      {"TbBehind", false, dark, "the panel's window, never focused, is in the backdrop"},
      {"TbGradient", false, std::nullopt, "a gradient"},
      {"TbBare", false, Rgba{0, 0, 0, 0}, "nothing said: nothing painted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto got = ThemePanelColour(c.theme, c.dark);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*got)[i], (*c.want)[i], 0.002) << i;
  }
}

// The themes Xfce's users have, where installed, as their own sheets paint
// the panel: Debian's Xfce default (Greybird), Arc, Numix and Materia paint
// it dark with the panel's dark mode off; GTK's own themes a window's
// background.
TEST_F(PanelThemeTest, TheThemesXfcesUsersHave) {
  struct Case {
    const char* theme;
    bool dark_mode;
    PanelTone want;
  };
  const Case cases[] = {
      {"Greybird", false, PanelTone::kDark},
      {"Greybird", true, PanelTone::kDark},
      {"Arc", false, PanelTone::kDark},
      {"Arc-Lighter", false, PanelTone::kLight},
      {"Numix", false, PanelTone::kDark},
      {"Materia", false, PanelTone::kDark},
      {"Materia-light", false, PanelTone::kDark},
      {"Adwaita", false, PanelTone::kLight},
      {"Adwaita", true, PanelTone::kDark},
      {"HighContrast", false, PanelTone::kLight},
      {"HighContrastInverse", false, PanelTone::kDark},
  };
  std::string missing;
  for (const Case& c : cases) {
    if (!FindThemeSheet(c.theme)) {
      missing += std::string(" ") + c.theme;
      continue;
    }
    const DesktopSays says{.theme = c.theme, .panel_dark = c.dark_mode, .host = "panel-6-systray"};
    EXPECT_EQ(PanelToneOf(says), c.want) << c.theme << (c.dark_mode ? ", dark mode" : "");
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed:" << missing;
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
    daemon.SetTheme("TbSlate");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "a dark panel, whatever the name";
    daemon.SetTheme("Nowhere-dark");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight)) << "GTK draws its light default";
    EXPECT_EQ(panel.Says().theme, "Nowhere-dark");
    daemon.SetTheme("HighContrastInverse");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kDark));
    daemon.SetTheme("TbGradient");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kUnknown)) << "a gradient";
    daemon.SetTheme("Adwaita");
    ASSERT_TRUE(WaitFor(panel, PanelTone::kLight));
  }
  ASSERT_TRUE(WaitFor(panel, PanelTone::kUnknown)) << "the host gone";
  EXPECT_EQ(told, (std::vector<PanelTone>{PanelTone::kLight, PanelTone::kDark, PanelTone::kLight,
                                          PanelTone::kDark, PanelTone::kUnknown, PanelTone::kLight,
                                          PanelTone::kUnknown}));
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
  daemon.SetTheme("TbSlate");
  ASSERT_TRUE(PumpUntil([&] { return panel.Says().theme == "TbSlate"; }));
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
  daemon.SetTheme("TbSlate");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "dark mode off, a theme painting it dark";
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
  daemon.SetTheme("TbDusk");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kDark)) << "a dark variant alone";
  store.Reset("/panels/dark-mode");
  ASSERT_TRUE(WaitFor(panel, PanelTone::kLight))
      << "the setting removed: the plain theme, which is GTK's default";
  EXPECT_EQ(panel.Says().panel_dark, std::nullopt);

  // A panel made when the store already runs reads it at once.
  store.Set("/panels/dark-mode", g_variant_new_boolean(FALSE));
  daemon.SetTheme("TbSlate");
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
  SettingsDaemon daemon(desktop_->display.name, "TbSlate");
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
