// The bar's icons on xfce4-panel, from the desktop's own parts to the pixels
// the panel shows: an X server of the test's own with a settings daemon on
// it, the panel's settings store on the test's bus, and this process named
// as the panel's tray plugin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/menubar/bar.h"
#include "internal/menubar/glass.h"
#include "internal/menubar/testfakes.h"
#include "platform/gtk/paneltone.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/themesheet.h"
#include "platform/gtk/xdesktop.h"
#include "platform/gtk/xsettings.h"

namespace tb::menubar {
namespace {

struct Rgb {
  int r, g, b;
};

// Luma on 0 to 255, as a screen shows the pixel.
double Luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// How many of the icon's opaque pixels, drawn on the panel's colour, stand
// out from it by less than 100 in luma, and how many do.
std::pair<int, int> FaintAndPlain(const std::string& png, Rgb panel) {
  const Pixels icon = DecodePng(png);
  const double behind = Luma(panel.r, panel.g, panel.b);
  int faint = 0, plain = 0;
  for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    if (icon.rgba[i + 3] != 255) continue;
    const double shown = Luma(icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]);
    ++(std::abs(shown - behind) < 100 ? faint : plain);
  }
  return {faint, plain};
}

class PanelIconsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A light theme with a dark variant, and one whose name says nothing of
    // the panel it paints dark, as Greybird paints it: light windows, and a
    // translucent dark panel.
    desktop_ = new gtk::OwnGtk(
        {{"TbDay/gtk-3.0/gtk.css", ".background { background-color: #f6f5f4; }"},
         {"TbDay/gtk-3.0/gtk-dark.css", ".background { background-color: #353535; }"},
         {"TbSlate/gtk-3.0/gtk.css",
          ".background { background-color: #f6f5f4; }"
          ".xfce4-panel.background { background-color: rgba(36, 36, 36, 0.8); }"}});
    ASSERT_TRUE(desktop_->opened);
  }
  static void TearDownTestSuite() { delete desktop_; }

  static inline gtk::OwnGtk* desktop_ = nullptr;
};

// The idle, sign-in and trouble icons on the panel that holds the tray,
// each panel as a user sets it up: every pixel of the shape stands out from
// the panel's colour, and from each a translucent panel may show.
TEST_F(PanelIconsTest, TheIconsStandOutFromThePanel) {
  // rgba(36, 36, 36, 0.8) over a black desktop and over a white one.
  const std::vector<Rgb> slate{{0x1d, 0x1d, 0x1d}, {0x50, 0x50, 0x50}};
  struct Case {
    const char* theme;
    std::optional<bool> dark_mode;
    // The colour the user gave the panel, as the panel keeps it.
    std::optional<std::array<double, 4>> background;
    std::vector<Rgb> panel;
    const char* why;
  };
  const Case cases[] = {
      {"TbSlate", false, {}, slate, "a theme that paints the panel dark, dark mode off"},
      {"TbSlate", {}, {}, slate, "a theme that paints the panel dark, no dark mode set"},
      {"Greybird", false, {}, slate, "Debian's Xfce default, dark mode off"},
      {"TbDay", true, {}, {{0x35, 0x35, 0x35}}, "dark mode, the theme's dark variant"},
      {"TbDay", false, {{0, 0, 0.5, 1}}, {{0, 0, 0x80}}, "a navy panel over a light theme"},
      {"TbSlate", true, {{1, 1, 0.88, 1}}, {{0xFF, 0xFF, 0xE0}}, "a pale yellow panel"},
  };
  std::string missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (!gtk::FindThemeSheet(c.theme)) {
      missing += std::string(" ") + c.theme;
      continue;
    }
    gtk::SettingsDaemon daemon(desktop_->display.name, c.theme);
    gtk::PanelSettings store;
    store.Set("/panels", gtk::PanelSettings::Array({1, 2}));
    store.Set("/panels/panel-1/plugin-ids", gtk::PanelSettings::Array({1, 2}));
    store.Set("/panels/panel-2/plugin-ids", gtk::PanelSettings::Array({5, 6}));
    // The other panel, white, says nothing of the tray's.
    store.Set("/panels/panel-1/background-style", g_variant_new_uint32(1));
    store.Set("/panels/panel-1/background-rgba", gtk::PanelSettings::Array({1.0, 1.0, 1.0, 1.0}));
    if (c.dark_mode) store.Set("/panels/dark-mode", g_variant_new_boolean(*c.dark_mode));
    if (c.background) {
      store.Set("/panels/panel-2/background-style", g_variant_new_uint32(1));
      const auto& [r, g, b, a] = *c.background;
      store.Set("/panels/panel-2/background-rgba", gtk::PanelSettings::Array({r, g, b, a}));
    }
    gtk::HostAs host("panel-6-systray");
    gtk::PanelTheme panel;
    // Settled once the theme, the store and the host have all been read.
    ASSERT_TRUE(gtk::PumpUntil([&] {
      return panel.Says().theme == c.theme && panel.Says().panels.size() == 2 &&
             panel.Says().host == "panel-6-systray";
    }));

    auto tray = std::make_shared<FakeTray>();
    UiQueue ui;
    BarOptions options;
    options.tray = tray;
    options.ui = &ui;
    options.panel = &panel;
    options.spawn = [](std::function<void()> fn) { fn(); };
    auto bar = Bar::New(std::move(options));
    for (const char* state : {"unknown", "disconnected", "signInNeeded"}) {
      daemon::Status status;
      status.state = state;
      bar->SetStatus(status);
      std::string shown;
      {
        std::lock_guard lock(tray->mu);
        ASSERT_FALSE(tray->icons.empty());
        shown = tray->icons.back();
      }
      for (const Rgb& panel : c.panel) {
        const auto [faint, plain] = FaintAndPlain(shown, panel);
        EXPECT_EQ(faint, 0) << state << ": pixels that hardly show on the panel";
        EXPECT_GT(plain, 10000) << state;
      }
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed:" << missing;
}

}  // namespace
}  // namespace tb::menubar
