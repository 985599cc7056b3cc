// The status item where the tray speaks only the older embedding protocol
// (no StatusNotifierItem watcher on the bus): the library shows an icon
// there, and this process draws its menu. GTK makes its settings and opens
// its display once a process: the tests share one X server of their own, and
// each starts a tray on it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/xdesktop.h"
#include "platform/gtk/xsettings.h"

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

// A picture of one colour, as PNG bytes.
std::string Png(std::uint32_t rgb, int size = 22) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgb << 8 | 0xff);
  gchar* bytes = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &length, "png", nullptr, nullptr);
  std::string png(bytes, length);
  g_free(bytes);
  g_object_unref(pixbuf);
  return png;
}

class OlderTray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<OwnDisplay>();
    ASSERT_FALSE(display_->name.empty()) << "Xvfb did not start";
    data_ = std::make_unique<testing::TempDir>();
    auto theme = [&](const char* name, const char* css) {
      auto folder = std::filesystem::path(data_->path()) / "themes" / name / "gtk-3.0";
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "gtk.css") << css;
    };
    theme("TbResident", "\n");
    theme("TbDesktop", "menuitem { color: rgb(1, 2, 3); }\n");
    themes_ = std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", data_->path());
    screen_ = std::make_unique<testing::ScopedEnv>("DISPLAY", display_->name);
    daemon_ = std::make_unique<SettingsDaemon>(display_->name, "TbDesktop");

    // As the resident process starts: its own empty theme, while the desktop
    // names another.
    auto shell = Shell::Create(fmt::format("app.tarnbrook.oldtray.p{}", getpid()), {});
    ASSERT_TRUE(shell) << shell.error().Text();
    shell_ = std::move(*shell);
    MakeSettingsWithTheme("TbResident");
    ASSERT_FALSE(shell_->Claim(0, nullptr).value().has_value());
    gchar* named = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &named, nullptr);
    desktop_theme_ = named != nullptr ? named : "";
    g_free(named);
    // Before any item fell back: the process takes the desktop's theme then,
    // once.
    menu_before_ = MenuTextColour();
  }

  void SetUp() override { ASSERT_NE(shell_, nullptr) << "the test's desktop did not start"; }

  static void TearDownTestSuite() {
    shell_.reset();
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
    daemon_.reset();
    screen_.reset();
    themes_.reset();
    data_.reset();
    display_.reset();
  }

  // A tray on the test's display, as the desktop runs it.
  static std::unique_ptr<Started> StartTray() {
    return std::make_unique<Started>(
        std::vector<std::string>{"trayer", "--edge", "top", "--widthtype", "request", "--height",
                                 "24"},
        std::vector<std::string>{"DISPLAY", display_->name});
  }

  static inline std::unique_ptr<OwnDisplay> display_;
  static inline std::unique_ptr<testing::TempDir> data_;
  static inline std::unique_ptr<testing::ScopedEnv> themes_, screen_;
  static inline std::unique_ptr<SettingsDaemon> daemon_;
  static inline std::unique_ptr<Shell> shell_;
  static inline std::string desktop_theme_, menu_before_;
};

constexpr std::string_view kShownThere =
    "no status-notifier tray host: the menu-bar item is shown as an icon in the older system "
    "tray, whose menu the program draws";

TEST_F(OlderTray, TheItemShowsThereWithAMenuInTheDesktopsThemeAndTheLogSaysSo) {
  ASSERT_EQ(desktop_theme_, "TbDesktop") << "the settings daemon gave no theme";
  ASSERT_NE(menu_before_, "1,2,3") << "the desktop's theme before the item fell back";

  auto tray = StartTray();
  log::Capture capture(log::Level::kInfo);
  auto item = IndicatorTray::Create(*shell_, "tarnbrook-test-oldtray");
  ASSERT_TRUE(item) << item.error().Text();
  (*item)->SetTitle("Tarnbrook");
  (*item)->SetDescription("Not connected");
  ASSERT_TRUE((*item)->SetIcon(Png(0x202020)));
  (*item)->SetMenu({shell::MenuItem::Disabled("Not connected"), shell::MenuItem::Separator(),
                    shell::MenuItem::Text("Quit Tarnbrook", [] {})});

  ASSERT_TRUE(PumpUntil([&] { return capture.Logged(log::Level::kInfo, kShownThere); }))
      << "the item never showed in the older tray";
  EXPECT_EQ(MenuTextColour(), "1,2,3")
      << "the menu the process draws is not in the desktop's theme";

  // Past the time the item has to show somewhere, nothing says it does not.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(capture.Has("no tray host")) << "the log says the item is not shown";
}

// The item's icon as the tray shows it: the pixels the X server shows where
// the tray embedded the icon's window, and how often that window has drawn.
class ShownIcon {
 public:
  // Pumps until GTK's icon for the older tray has been embedded and has
  // drawn once.
  ShownIcon() {
    PumpUntil([&] {
      if (icon_ == nullptr) Find();
      return found();
    });
  }
  ~ShownIcon() {
    if (icon_ == nullptr) return;
    g_signal_handler_disconnect(icon_, handler_);
    g_object_unref(icon_);
  }
  ShownIcon(const ShownIcon&) = delete;
  ShownIcon& operator=(const ShownIcon&) = delete;

  bool found() const { return icon_ != nullptr && draws_ > 0; }
  int draws() const { return draws_; }

  // Whether the middle half of the icon, where the picture lies at any size
  // a tray gives, is all of the colour `rgb`; what it shows when not.
  ::testing::AssertionResult Shows(std::uint32_t rgb) const {
    GdkWindow* window = gtk_widget_get_window(icon_);
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    const int w = gdk_window_get_width(window), h = gdk_window_get_height(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
    if (shot == nullptr) return ::testing::AssertionFailure() << "no pixels of the icon";
    const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
    const guchar* px = gdk_pixbuf_read_pixels(shot);
    std::map<std::uint32_t, int> seen;
    for (int r = h / 4; r < h - h / 4; ++r) {
      for (int c = w / 4; c < w - w / 4; ++c) {
        const guchar* p = px + r * stride + c * n;
        ++seen[std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]];
      }
    }
    g_object_unref(shot);
    if (seen.size() == 1 && seen.begin()->first == rgb) return ::testing::AssertionSuccess();
    auto most = std::ranges::max_element(seen, {}, [](const auto& e) { return e.second; });
    return ::testing::AssertionFailure() << fmt::format(
               "shows mostly #{:06x} ({} colours), not #{:06x}", most->first, seen.size(), rgb);
  }

 private:
  // GTK's icon for the older tray is a window of the process's own,
  // embedded in the tray's.
  void Find() {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr && icon_ == nullptr; l = l->next) {
      auto* w = GTK_WIDGET(l->data);
      if (g_strcmp0(G_OBJECT_TYPE_NAME(w), "GtkTrayIcon") == 0 && gtk_widget_get_mapped(w)) {
        icon_ = GTK_WIDGET(g_object_ref(w));
      }
    }
    g_list_free(all);
    if (icon_ == nullptr) return;
    handler_ =
        g_signal_connect_after(icon_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                                 ++*static_cast<int*>(data);
                                 return FALSE;
                               }),
                               &draws_);
    gtk_widget_queue_draw(icon_);
  }

  GtkWidget* icon_ = nullptr;
  unsigned long handler_ = 0;
  int draws_ = 0;
};

TEST_F(OlderTray, EachPictureShowsFromTheFirstFrameAfterItIsSet) {
  auto tray = StartTray();
  log::Capture capture(log::Level::kInfo);
  auto item = IndicatorTray::Create(*shell_, "tarnbrook-test-oldtray-pictures");
  ASSERT_TRUE(item) << item.error().Text();
  (*item)->SetTitle("Tarnbrook");
  constexpr std::uint32_t kFirst = 0x3060c0;
  ASSERT_TRUE((*item)->SetIcon(Png(kFirst, 366)));
  ASSERT_TRUE(PumpUntil([&] { return capture.Logged(log::Level::kInfo, kShownThere); }))
      << "the item never showed in the older tray";
  ShownIcon shown;
  ASSERT_TRUE(shown.found()) << "the tray never drew the item's icon";
  EXPECT_TRUE(shown.Shows(kFirst)) << "the first picture";

  // The pictures of the states, as large as the glass's fixed images, each
  // new to the folder when set, and one shown before; then an animation
  // whose frames were all written before it plays, as the bar plays one.
  struct Step {
    std::string what;
    std::uint32_t rgb;
    int size;
    bool prepared = false;
  };
  std::vector<Step> steps = {
      {"sign-in", 0xc03090, 366},
      {"trouble", 0xe0a020, 366},
      {"idle", 0x20a060, 366},
      {"sign-in again", 0xc03090, 366},
  };
  for (std::uint32_t frame = 0; frame < 16; ++frame) {
    steps.push_back(
        {fmt::format("connecting frame {}", frame), 0x400000u + frame * 0x0a0c03u, 72, true});
  }
  for (const Step& step : steps) {
    if (step.prepared) {
      ASSERT_TRUE((*item)->PrepareIcon(Png(step.rgb, step.size)));
    }
  }
  // The tray may take its time to draw, but its first drawing after the
  // change is the new picture, not GTK's missing image.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int draws = shown.draws();
    ASSERT_TRUE((*item)->SetIcon(Png(step.rgb, step.size)));
    ASSERT_TRUE(PumpUntil([&] { return shown.draws() > draws; })) << "the tray never drew it";
    EXPECT_TRUE(shown.Shows(step.rgb));
  }
}

}  // namespace
}  // namespace tb::gtk
