// The main window's page takes the desktop's dark colours and its wish for
// less motion, at start and as they change while it runs: the real page in
// the main window, in a process readied as the window process readies
// itself, drawn in software as on a computer without a GPU (where the page
// once stayed light and animated whatever the desktop said). GTK reads
// GTK_THEME and its settings file once a process, so each desktop starts a
// process of its own.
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
#include "platform/gtk/pump.h"
#include "platform/gtk/webprocess.h"
#include "platform/shell/page.h"

namespace tb::app {
namespace {

using nlohmann::json;

// The child's side names the file its findings go to.
constexpr const char* kOutVariable = "TB_APPEARANCE_TEST_OUT";

// What the page sees, as its style sheets and hooks see it: the background
// its theme gives, whether a style sheet's rule for reduced motion applies,
// its queries' matches and the values their last change events carried (null
// before any came); `loaded` once the page's own style sheet applies.
constexpr const char* kReadPage = R"JS((() => {
  if (!window.tbQueries) {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync("@media (prefers-reduced-motion: reduce) { html { --tb-still: 1; } }");
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    window.tbQueries = {
      dark: matchMedia("(prefers-color-scheme: dark)"),
      reduce: matchMedia("(prefers-reduced-motion: reduce)"),
    };
    window.tbHeard = { dark: null, reduce: null };
    for (const [name, query] of Object.entries(window.tbQueries)) {
      query.addEventListener("change", (e) => { window.tbHeard[name] = e.matches; });
    }
  }
  const root = getComputedStyle(document.documentElement);
  return JSON.stringify({
    loaded: root.getPropertyValue("--bg").trim() !== "",
    dark: window.tbQueries.dark.matches,
    reduce: window.tbQueries.reduce.matches,
    still: root.getPropertyValue("--tb-still").trim() === "1",
    background: getComputedStyle(document.body).backgroundColor,
    heard: window.tbHeard,
  });
})())JS";

std::string Rgb(const unsigned char* rgb) {
  return fmt::format("rgb({}, {}, {})", rgb[0], rgb[1], rgb[2]);
}

// The page's reading, once its script has answered; null if it never did.
json ReadPage(WebKitWebView* view) {
  struct Answer {
    bool done = false;
    json value;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, kReadPage, -1, nullptr, nullptr, nullptr,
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

// The settings the child turns over and back, one at a time, as a settings
// daemon changes them: animations first (which WebKit alone left unread),
// then the dark preference.
constexpr const char* kTurns[] = {"gtk-enable-animations", "gtk-application-prefer-dark-theme",
                                  "gtk-enable-animations", "gtk-application-prefer-dark-theme"};

// In a process of its own, started by the test below in the desktop's
// environment: the program's main window and page, as the window process
// opens them. Reads what the page sees at start and after each of kTurns;
// each time once the page agrees with the desktop as the program reads it,
// or after a while. Writes what it read.
TEST(AppearanceChild, ReadsWhatThePageSees) {
  const char* out = std::getenv(kOutVariable);
  if (out == nullptr) GTEST_SKIP() << "started by AppearanceTest in an environment of its own";
  const gtk::Compositing compositing = gtk::PrepareWindowProcess();
  ASSERT_FALSE(compositing.accelerated) << compositing.why;
  // Left to the process's end, as in the program.
  auto shell = gtk::Shell::Create(fmt::format("app.tarnbrook.looktest.p{}", getpid()), {});
  ASSERT_TRUE(shell) << shell.error().Text();
  ASSERT_FALSE((*shell)->Claim(0, nullptr).value().has_value());

  gtk::ThemeSetting theme;
  gtk::AnimationSetting motion;
  auto options = MainWindowOptions(nullptr, theme.Dark());
  options.compositing = compositing;
  const std::string window_background = Rgb(options.background);
  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::PlatformPage());
  workers::Pool pool;
  auto window = gtk::WebWindow::Create(**shell, std::move(options), assets,
                                       std::make_shared<shell::Services>(), pool);
  ASSERT_TRUE(window) << window.error().Text();
  auto* view = WEBKIT_WEB_VIEW((*window)->View());

  // The wait for agreement starts once the page's style sheet applies.
  auto read = [&] {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (true) {
      json seen = ReadPage(view);
      const bool loaded = seen.is_object() && seen["loaded"] == true;
      if (!loaded) deadline = std::min(give_up, Clock::now() + std::chrono::seconds(10));
      if (loaded && seen["dark"] == theme.Dark() && seen["reduce"] == motion.Reduced() &&
          seen["still"] == motion.Reduced()) {
        return seen;
      }
      if (Clock::now() > deadline) return seen;
      bool waited = false;
      g_timeout_add_once(
          50, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &waited);
      gtk::PumpUntil([&] { return waited; });
    }
  };
  json steps = json::array({read()});
  GtkSettings* settings = gtk_settings_get_default();
  for (const char* turn : kTurns) {
    gboolean on = FALSE;
    g_object_get(settings, turn, &on, nullptr);
    g_object_set(settings, turn, !on, nullptr);
    steps.push_back(read());
  }
  std::ofstream(out) << json{{"window", window_background}, {"steps", steps}}.dump();
  (void)shell->release();
}

TEST(AppearanceTest, ThePageFollowsTheDesktopAtStartAndAsItChanges) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const std::string light = Rgb(kLightBackground), dark = Rgb(kDarkBackground);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string settings_file;  // gtk-3.0/settings.ini, none when empty
    bool dark, reduce;          // at start
    // Whether the dark preference darkens or lightens the page: it cannot
    // lighten a theme that is dark itself.
    bool preference_counts;
  };
  const Case cases[] = {
      {"a light desktop that animates", {}, "", false, false, true},
      {"GTK_THEME names a dark variant", {{"GTK_THEME", "Adwaita:dark"}}, "", true, false, false},
      {"the settings name a dark theme, as a settings daemon does",
       {},
       "[Settings]\ngtk-theme-name=Adwaita-dark\n",
       true,
       false,
       false},
      {"the settings prefer dark and no animations",
       {},
       "[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-enable-animations=0\n",
       true,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "config/gtk-3.0");
    if (!c.settings_file.empty())
      std::ofstream(dir / "config/gtk-3.0/settings.ini") << c.settings_file;
    std::map<std::string, std::string> set = c.env;
    set[kOutVariable] = dir / "seen.json";
    set["XDG_CONFIG_HOME"] = dir / "config";
    // Drawn in software whatever the computer has.
    set["LIBGL_ALWAYS_SOFTWARE"] = "1";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry = *e;
      std::string name(entry.substr(0, entry.find('=')));
      if (name != "GTK_THEME" && !set.contains(name)) env.emplace_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    auto run = gtk::RunSelf("AppearanceChild.*", std::move(env));
    ASSERT_TRUE(run.ok) << run.said;
    auto found = files::ReadFile(dir / "seen.json");
    ASSERT_TRUE(found) << run.said;
    json seen = json::parse(*found);

    // Nothing of another colour shows before the page paints.
    EXPECT_EQ(seen["window"], c.dark ? dark : light);
    // What the page should see at start and after each of kTurns.
    struct Look {
      bool dark, reduce;
    };
    const bool turned_dark = c.preference_counts ? !c.dark : c.dark;
    const Look want[] = {{c.dark, c.reduce},
                         {c.dark, !c.reduce},
                         {turned_dark, !c.reduce},
                         {turned_dark, c.reduce},
                         {c.dark, c.reduce}};
    ASSERT_EQ(seen["steps"].size(), std::size(want)) << seen.dump();
    for (std::size_t i = 0; i < std::size(want); ++i) {
      SCOPED_TRACE(i == 0 ? std::string("at start")
                          : fmt::format("after turning {}", kTurns[i - 1]));
      const json& step = seen["steps"][i];
      ASSERT_TRUE(step.is_object()) << "the page never answered";
      EXPECT_EQ(step["dark"], want[i].dark) << step.dump();
      EXPECT_EQ(step["reduce"], want[i].reduce) << step.dump();
      EXPECT_EQ(step["still"], want[i].reduce) << step.dump();
      EXPECT_EQ(step["background"], want[i].dark ? dark : light) << step.dump();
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
