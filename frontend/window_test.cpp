// The built page as the program serves it: through the page handler and the
// window's own scheme, in a real WebKitGTK window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/workers/workers.h"
#include "frontend/page.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/pagecall.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"
#include "platform/shell/page.h"

namespace tb::page {
namespace {

using nlohmann::json;

// How much longer the mark makes the page: "<html" becomes the mark.
constexpr std::size_t kPlatformMarkGrowth = shell::kPlatformMark.size() - 5;

// Works on the asset table alone, with no window. Both spellings of the index must give the same
// marked page, while the loop below holds each remaining file to its embedded bytes.
TEST(ServedPage, IsTheIndexMarkedForLinux) {
  shell::Assets assets(Files(), shell::PlatformPage());
  for (const std::string path : {"/", "/index.html"}) {
    shell::AssetResponse r = assets.Serve({"GET", path});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("<!doctype html>\n<html class=\"platform-linux\" lang=\"en\">"))
        << r.body.substr(0, 80);
    EXPECT_EQ(r.body.size(), Files().at("index.html").size() + kPlatformMarkGrowth) << path;
    // The whole list is compared, so a second header fails too. The length is that of the grown
    // body, not of the embedded file.
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Content-Length", std::to_string(r.body.size())}}));
  }
  for (const auto& [path, bytes] : Files()) {
    // The index is skipped because the mark changes its body and it carries a header, both checked
    // above.
    if (path == "index.html") continue;
    shell::AssetResponse r = assets.Serve({"GET", "/" + path});
    EXPECT_EQ(r.body, bytes) << path;
    EXPECT_TRUE(r.headers.empty()) << path;
  }
}

using gtk::TheShell;

// Drives one window through a whole visit: the first page, the quiet spell before other screens
// are needed, a click to settings, and a direct fetch of the index. The callbacks below record
// what the page asked and which paths were served.
TEST(ServedPage, StartsMarkedInTheLanguageTheProgramAnswers) {
  gtk::Shell* shell = TheShell();
  ASSERT_NE(shell, nullptr);

  // Guards both lists, which the callbacks append to and the test reads. All three are declared
  // before the services, assets, pool and window, so they are destroyed after them and the
  // captured references stay valid.
  std::mutex mu;
  std::vector<json> asked;
  std::vector<std::string> served;
  auto services = std::make_shared<shell::Services>();
  services->Bind("Preferences", "Language", [&](const json& args) -> Result<json> {
    std::lock_guard lock(mu);
    asked.push_back(args);
    return json("pl");
  });
  // The hook only notes the path and leaves the response alone.
  auto assets = std::make_shared<shell::Assets>(
      Files(), shell::PlatformPage([&](const shell::AssetRequest& req, shell::AssetResponse&) {
        std::lock_guard lock(mu);
        served.push_back(req.path);
      }));
  gtk::WindowOptions options;
  options.title = "Tarnbrook";
  options.width = 1100;
  options.height = 700;
  workers::Pool pool;
  auto window = gtk::WebWindow::Create(*shell, options, assets, services, pool);
  ASSERT_TRUE(window) << window.error().Text();
  auto* view = WEBKIT_WEB_VIEW((*window)->View());

  json state;
  ASSERT_TRUE(gtk::PumpUntil([&] {
    // Parsing with exceptions off turns an unfinished or failed answer into a discarded value, so
    // the pump tries again instead of throwing.
    state = json::parse(gtk::CallPage(view, R"(return JSON.stringify({
        mark: document.documentElement.className,
        lang: document.documentElement.lang,
        nav: document.querySelector("nav")?.getAttribute("aria-label") ?? null}))"),
                        nullptr, false);
    // The object test must come first, since indexing a discarded value throws. The label stays
    // null until the page has drawn its nav.
    return state.is_object() && !state["nav"].is_null();
  })) << state.dump();
  EXPECT_EQ(state["mark"], "platform-linux");
  EXPECT_EQ(state["lang"], "pl");
  EXPECT_EQ(state["nav"], "Sekcje");
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(asked.empty());
    // The call's arguments are a list holding one list, of the shape [[...]].
    EXPECT_TRUE(asked[0].is_array() && asked[0].size() == 1 && asked[0][0].is_array())
        << asked[0].dump();
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served[0], "/");
  }

  // The other screens' scripts wait until they are shown, well after the
  // first frame, and then come through the scheme.
  auto fetched = [&](std::string_view prefix) {
    // Matches by prefix because the file names go on after the hyphen with a part that changes
    // with the build.
    std::lock_guard lock(mu);
    return std::ranges::any_of(served, [&](const std::string& p) { return p.starts_with(prefix); });
  };
  // A few frames and round trips through the scheme: time enough for a
  // fetch begun after the first frame to reach it.
  gtk::CallPage(view, R"(for (let i = 0; i < 5; i++) {
        await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
        await fetch("/index.html");
      })");
  // An absence can't be polled for, so these two checks mean something only after the frames and
  // fetches awaited above.
  EXPECT_FALSE(fetched("/assets/SettingsPages-")) << "a screen not shown was fetched";
  EXPECT_FALSE(fetched("/assets/SpacesSection-")) << "a screen not shown was fetched";
  gtk::CallPage(view, R"(document.querySelectorAll("nav button")[2].click())");
  EXPECT_TRUE(gtk::PumpUntil([&] { return fetched("/assets/SettingsPages-"); }))
      << "the settings screen was not fetched";
  // The bar moves with the screen, once its script has come.
  EXPECT_TRUE(gtk::PumpUntil([&] {
    // The script returns a string, hence the comparison with "true". Both the current button and a
    // filled main are needed, as either alone could hold before the screen is drawn.
    return gtk::CallPage(view, R"(return String(document.querySelectorAll("nav button")[2]
        .getAttribute("aria-current") === "page" && document.querySelector("main")
        .childElementCount > 0);)") == "true";
  })) << "the settings screen was not shown";

  // What the scheme hands the page for the index: marked, with its length.
  const std::string index = gtk::CallPage(view, R"(
      const r = await fetch("/index.html");
      const text = await r.text();
      return [r.status, r.headers.get("Content-Length"), text.length,
              text.slice(0, 55)].join("|");)");
  // The one length is expected twice: Content-Length counts bytes and text.length counts UTF-16
  // units, which agree only while the index is ASCII. The slice of 55 is the 16 characters of the
  // doctype line plus the 39 of the marked html tag.
  const std::size_t length = Files().at("index.html").size() + kPlatformMarkGrowth;
  EXPECT_EQ(index,
            fmt::format("200|{}|{}|<!doctype html>\n<html class=\"platform-linux\" lang=\"en\">",
                        length, length));
}

// Hiding the window long enough drops its view, and showing it makes another; the section must
// survive that.
TEST(ServedPage, OpensOnTheSameSectionAfterTheWindowLetItGo) {
  gtk::Shell* shell = TheShell();
  ASSERT_NE(shell, nullptr);
  // Only the language is answered: the frame carries on without the rest.
  auto services = std::make_shared<shell::Services>();
  services->Bind("Preferences", "Language", [](const json&) -> Result<json> { return "en"; });
  auto assets = std::make_shared<shell::Assets>(Files(), shell::PlatformPage());
  gtk::WindowOptions options;
  options.release_after = std::chrono::milliseconds(20);
  workers::Pool pool;
  auto window = gtk::WebWindow::Create(*shell, options, assets, services, pool);
  ASSERT_TRUE(window) << window.error().Text();

  auto current = [&] {
    // The view is asked for on each call, because the one from before the release is gone
    // afterwards.
    auto* view = WEBKIT_WEB_VIEW((*window)->View());
    // findIndex gives -1 while no button is current, such as before the nav is drawn.
    return gtk::CallPage(view, R"(const nav = [...document.querySelectorAll("nav button")];
        return String(nav.findIndex((b) => b.getAttribute("aria-current") === "page"));)");
  };
  ASSERT_TRUE(gtk::PumpUntil([&] { return current() == "0"; })) << "no connection section";
  // Moves off section 0, where the page starts, so that coming back on 2 can't be mere default.
  gtk::CallPage(WEBKIT_WEB_VIEW((*window)->View()),
                R"(document.querySelectorAll("nav button")[2].click())");
  ASSERT_TRUE(gtk::PumpUntil([&] { return current() == "2"; })) << "settings did not open";

  (*window)->Hide();
  // Showing the window before the view is gone would test nothing but the old page.
  ASSERT_TRUE(gtk::PumpUntil([&] { return (*window)->View() == nullptr; }));
  (*window)->Show();
  ASSERT_NE((*window)->View(), nullptr);
  std::string section;
  // Stops at the first section reported rather than waiting for "2", so a page that opens
  // elsewhere and then jumps still fails.
  ASSERT_TRUE(gtk::PumpUntil([&] { return (section = current()) != "-1"; }));
  EXPECT_EQ(section, "2") << "the page came back on another section";
}

}  // namespace
}  // namespace tb::page
