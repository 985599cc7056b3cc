// The main window's page takes the desktop's look (dark colours, less
// motion) as the program decides it from the desktop's words: before its
// first paint, and as the words change while it runs. The real page in the
// main window, in a process readied as the window process readies itself,
// drawn in software as on a computer without a GPU, on an X server of its
// own (with a settings daemon where the desktop has one) and the test's bus
// (with a portal where the desktop has one). GTK reads GTK_THEME and its
// settings file once a process, so each desktop starts a process of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window.h"
#include "base/files/files.h"
#include "base/testing/testing.h"
#include "frontend/page.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/look.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"
#include "platform/gtk/webprocess.h"
#include "platform/gtk/xdesktop.h"
#include "platform/gtk/xsettings.h"
#include "platform/shell/page.h"

namespace tb::app {
namespace {

using nlohmann::json;

// The child's side names the file its findings go to.
constexpr const char* kOutVariable = "TB_APPEARANCE_TEST_OUT";

// What the page sees, as its style sheets and hooks see it: the look on its
// root element, the background its theme gives, whether a style sheet's rule
// for less motion applies, and the values its last change notices carried
// (null before any came); `loaded` once the page's own style sheet applies.
constexpr const char* kReadPage = R"JS((() => {
  const root = document.documentElement;
  if (!window.tbHeard) {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(':where(:root[data-motion="reduce"]) body { --tb-still: 1; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    window.tbHeard = { dark: null, reduce: null };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.attributeName === "data-scheme") window.tbHeard.dark = root.dataset.scheme === "dark";
        if (r.attributeName === "data-motion") window.tbHeard.reduce = root.dataset.motion === "reduce";
      }
    }).observe(root, { attributes: true, attributeFilter: ["data-scheme", "data-motion"] });
  }
  const style = getComputedStyle(root);
  const body = getComputedStyle(document.body);
  return JSON.stringify({
    loaded: style.getPropertyValue("--bg").trim() !== "",
    dark: root.dataset.scheme === "dark",
    reduce: root.dataset.motion === "reduce",
    still: body.getPropertyValue("--tb-still").trim() === "1",
    background: body.backgroundColor,
    heard: window.tbHeard,
  });
})())JS";

std::string Rgb(const unsigned char* rgb) {
  return fmt::format("rgb({}, {}, {})", rgb[0], rgb[1], rgb[2]);
}

// What the document had of its look as it started, and the background of its
// first frame: put in after the program's own scripts, so it runs after them.
constexpr const char* kRecordFirstFrame = R"JS((() => {
  const root = document.documentElement;
  window.tbFirst = { scheme: root ? (root.dataset.scheme ?? null) : "no root yet" };
  requestAnimationFrame(() => {
    window.tbFirst.background = getComputedStyle(document.documentElement).backgroundColor;
  });
})();)JS";

// What `script` gives as JSON text, once it has answered; null if it never
// did.
json Evaluate(WebKitWebView* view, const char* script) {
  struct Answer {
    bool done = false;
    json value;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        a->done = true;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value == nullptr) return;
        char* text = jsc_value_to_string(value);
        a->value = json::parse(text, nullptr, false);
        g_free(text);
        g_object_unref(value);
      },
      &answer);
  if (!gtk::PumpUntil([&] { return answer.done; })) return nullptr;
  return answer.value.is_discarded() ? json(nullptr) : answer.value;
}

// The window's own background, as GTK paints it around and before the page.
std::string WindowBackground(GtkWidget* window) {
  GdkRGBA* color = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL,
                        "background-color", &color, nullptr);
  const unsigned char rgb[3] = {static_cast<unsigned char>(color->red * 255 + 0.5),
                                static_cast<unsigned char>(color->green * 255 + 0.5),
                                static_cast<unsigned char>(color->blue * 255 + 0.5)};
  gdk_rgba_free(color);
  return Rgb(rgb);
}

// What turns the desktop's dark preference over and back: GTK's setting (as
// a settings daemon or the settings file changes it), or the portal's.
enum class DarkTurn { kGtkPreference, kPortal };

// A desktop the page is shown on.
struct Desktop {
  const char* name;
  std::map<std::string, std::string> env;
  std::string settings_file;                // gtk-3.0/settings.ini, none when empty
  std::optional<std::string> daemon_theme;  // a settings daemon naming it
  std::optional<guint32> portal_scheme;     // a portal preferring it (1 dark, 2 light)
  bool dark, reduce;                        // at start
  DarkTurn dark_turn;
  // Whether the turn darkens or lightens the page: a preference cannot
  // lighten a theme that is dark itself.
  bool turn_counts;
};

const Desktop kDesktops[] = {
    {"a light desktop that animates", {}, "", {}, {}, false, false, DarkTurn::kGtkPreference, true},
    {"GTK_THEME names a dark variant",
     {{"GTK_THEME", "Adwaita:dark"}},
     "",
     {},
     {},
     true,
     false,
     DarkTurn::kGtkPreference,
     false},
    {"the settings daemon names a dark theme",
     {},
     "",
     "Adwaita-dark",
     {},
     true,
     false,
     DarkTurn::kGtkPreference,
     false},
    {"the settings prefer dark and no animations",
     {},
     "[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-enable-animations=0\n",
     {},
     {},
     true,
     true,
     DarkTurn::kGtkPreference,
     true},
    {"the portal prefers dark, the settings daemon names a light theme",
     {},
     "",
     "Adwaita",
     1,
     true,
     false,
     DarkTurn::kPortal,
     true},
};

// The child's side: which desktop it shows, and the file its findings go to.
constexpr const char* kDesktopVariable = "TB_APPEARANCE_TEST_DESKTOP";

// In a process of its own, started by the test below in the desktop's
// environment: the program's main window and page, as the window process
// opens them once the desktop's first words are in. Reads what the page saw
// of its first frame, and what it sees at start and after each turn (the
// animations, the dark preference, and both back); each time once the page
// agrees with the program's look, or after a while. Writes what it read.
TEST(AppearanceChild, ReadsWhatThePageSees) {
  const char* out = std::getenv(kOutVariable);
  const char* which = std::getenv(kDesktopVariable);
  if (out == nullptr || which == nullptr) {
    GTEST_SKIP() << "started by AppearanceTest in an environment of its own";
  }
  const Desktop& desktop = kDesktops[std::stoul(which)];
  // The desktop's portal is there before anything of GTK's could ask for
  // one.
  std::optional<gtk::FakePortal> portal;
  if (desktop.portal_scheme) portal.emplace(*desktop.portal_scheme);
  const gtk::Compositing compositing = gtk::PrepareWindowProcess();
  ASSERT_FALSE(compositing.accelerated) << compositing.why;
  gtk::Shell* shell = gtk::TheShell();
  ASSERT_NE(shell, nullptr);

  gtk::DesktopLook look;
  bool settled = false;
  look.WhenSettled([&] { settled = true; });
  ASSERT_TRUE(gtk::PumpUntil([&] { return settled; }));
  auto options = MainWindowOptions(nullptr, look.Current());
  options.compositing = compositing;
  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::PlatformPage());
  workers::Pool pool;
  auto window = gtk::WebWindow::Create(*shell, std::move(options), assets,
                                       std::make_shared<shell::Services>(), pool);
  ASSERT_TRUE(window) << window.error().Text();
  look.OnChange([&](gtk::Look now) { (*window)->SetLook(now); });
  auto* view = WEBKIT_WEB_VIEW((*window)->View());
  WebKitUserScript* record =
      webkit_user_script_new(kRecordFirstFrame, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), record);
  webkit_user_script_unref(record);
  auto* native = static_cast<GtkWidget*>((*window)->NativeHandle());

  // Waits a little, the loop running.
  auto pause = [] {
    bool waited = false;
    g_timeout_add_once(
        50, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &waited);
    gtk::PumpUntil([&] { return waited; });
  };
  // The wait for agreement starts once the page's style sheet applies.
  auto read = [&] {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (true) {
      json seen = Evaluate(view, kReadPage);
      const bool loaded = seen.is_object() && seen["loaded"] == true;
      if (!loaded) deadline = std::min(give_up, Clock::now() + std::chrono::seconds(10));
      const gtk::Look want = look.Current();
      if (loaded && seen["dark"] == want.dark && seen["reduce"] == want.reduce &&
          seen["still"] == want.reduce) {
        seen["window"] = WindowBackground(native);
        return seen;
      }
      if (Clock::now() > deadline) return seen;
      pause();
    }
  };
  json steps = json::array({read()});
  // WebKit may paint a page first well after it has loaded (nothing while
  // the window is not yet on screen): its first frame is read before any
  // turn, so that it is the desktop's look at start that it shows.
  json first;
  for (int i = 0; i < 600; ++i) {
    first = Evaluate(view, "JSON.stringify(window.tbFirst ?? null)");
    if (first.is_object() && first.contains("background")) break;
    pause();
  }
  GtkSettings* settings = gtk_settings_get_default();
  auto toggle = [&](const char* setting) {
    gboolean on = FALSE;
    g_object_get(settings, setting, &on, nullptr);
    g_object_set(settings, setting, !on, nullptr);
  };
  auto turn_dark = [&] {
    if (desktop.dark_turn == DarkTurn::kPortal) {
      const guint32 next = portal->Scheme() == 1 ? 0 : 1;
      portal->Set(next);
      // The portal's signal comes over the bus: the page agrees with the
      // look of before until the program has heard it.
      const auto heard = next == 1 ? shell::PanelTone::kDark : shell::PanelTone::kUnknown;
      ASSERT_TRUE(gtk::PumpUntil([&] { return look.Says().portal_scheme == heard; }));
    } else {
      toggle("gtk-application-prefer-dark-theme");
    }
  };
  for (int i = 0; i < 2; ++i) {
    toggle("gtk-enable-animations");
    steps.push_back(read());
    turn_dark();
    steps.push_back(read());
  }
  std::ofstream(out) << json{{"first", first}, {"steps", steps}}.dump();
}

TEST(AppearanceTest, ThePageFollowsTheDesktopFromItsFirstFrameAndAsItChanges) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const std::string light = Rgb(kLightBackground), dark = Rgb(kDarkBackground);
  for (std::size_t d = 0; d < std::size(kDesktops); ++d) {
    const Desktop& c = kDesktops[d];
    SCOPED_TRACE(c.name);
    gtk::OwnDisplay display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    std::optional<gtk::SettingsDaemon> daemon;
    if (c.daemon_theme) daemon.emplace(display.name, *c.daemon_theme);
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "config/gtk-3.0");
    if (!c.settings_file.empty())
      std::ofstream(dir / "config/gtk-3.0/settings.ini") << c.settings_file;
    std::map<std::string, std::string> set = c.env;
    set[kOutVariable] = dir / "seen.json";
    set[kDesktopVariable] = std::to_string(d);
    set["XDG_CONFIG_HOME"] = dir / "config";
    set["DISPLAY"] = display.name;
    // Drawn in software whatever the computer has.
    set["LIBGL_ALWAYS_SOFTWARE"] = "1";
    auto env = testing::EnvironmentWith({set.begin(), set.end()},
                                        [](std::string_view name) { return name == "GTK_THEME"; });
    auto run = gtk::RunSelf("AppearanceChild.*", std::move(env));
    ASSERT_TRUE(run.ok) << run.said;
    auto found = files::ReadFile(dir / "seen.json");
    ASSERT_TRUE(found) << run.said;
    json seen = json::parse(*found);

    // The look was the document's as it started, and its first frame had
    // the look's background: nothing of another colour showed first.
    EXPECT_EQ(seen["first"]["scheme"], c.dark ? "dark" : "light") << seen["first"].dump();
    EXPECT_EQ(seen["first"]["background"], c.dark ? dark : light) << seen["first"].dump();
    // What the page should see at start and after each turn.
    struct Look {
      bool dark, reduce;
    };
    const bool turned_dark = c.turn_counts ? !c.dark : c.dark;
    const Look want[] = {{c.dark, c.reduce},
                         {c.dark, !c.reduce},
                         {turned_dark, !c.reduce},
                         {turned_dark, c.reduce},
                         {c.dark, c.reduce}};
    const char* turns[] = {"the animations", "the dark preference", "the animations back",
                           "the dark preference back"};
    ASSERT_EQ(seen["steps"].size(), std::size(want)) << seen.dump();
    for (std::size_t i = 0; i < std::size(want); ++i) {
      SCOPED_TRACE(i == 0 ? std::string("at start") : fmt::format("after {}", turns[i - 1]));
      const json& step = seen["steps"][i];
      ASSERT_TRUE(step.is_object()) << "the page never answered";
      EXPECT_EQ(step["dark"], want[i].dark) << step.dump();
      EXPECT_EQ(step["reduce"], want[i].reduce) << step.dump();
      EXPECT_EQ(step["still"], want[i].reduce) << step.dump();
      EXPECT_EQ(step["background"], want[i].dark ? dark : light) << step.dump();
      EXPECT_EQ(step["window"], want[i].dark ? dark : light) << step.dump();
      if (i == 0) continue;
      // The page's hooks hear a change as it comes.
      if (want[i].dark != want[i - 1].dark) {
        EXPECT_EQ(step["heard"]["dark"], want[i].dark);
      }
      if (want[i].reduce != want[i - 1].reduce) {
        EXPECT_EQ(step["heard"]["reduce"], want[i].reduce);
      }
    }
  }
}

}  // namespace
}  // namespace tb::app
