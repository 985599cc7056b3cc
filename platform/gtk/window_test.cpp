#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/log/capture.h"
#include "base/testing/processes.h"
#include "platform/gtk/firstframe.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"

// Last: Xlib's macros (None, Bool) would clash with the test framework's names.
#include <gdk/gdkx.h>

namespace tb::gtk {
namespace {

using nlohmann::json;

constexpr std::string_view kPage = R"(<!doctype html>
<html><body><script>
(async () => {
  const bridge = window.tarnbrook;
  const seen = [];
  bridge.on("tarnbrook:test", (detail) => {
    seen.push(detail === undefined ? "none" : detail);
    if (detail && detail.last) bridge.call("Test", "Heard", [seen]);
  });
  const echo = await bridge.call("Test", "Echo", [1, "two", { three: [3] }]);
  let failure = "";
  try { await bridge.call("Test", "Fails"); } catch (e) { failure = e.message; }
  let forged = "";
  try {
    await window.webkit.messageHandlers.tarnbrook.postMessage(
        JSON.stringify({ token: "guess", service: "Test", method: "Echo", args: [] }));
    forged = "accepted";
  } catch (e) { forged = "refused"; }
  // Calls run side by side: the first waits for the second.
  const together = await Promise.all([bridge.call("Test", "Wait"), bridge.call("Test", "Release")]);
  await bridge.call("Test", "Ready", [echo, failure, forged, location.href, together]);
})();
</script></body></html>)";

constexpr std::string_view kSlow = R"(<!doctype html>
<html><body><script>
window.tarnbrook.call("Test", "Slow").then((r) => window.tarnbrook.call("Test", "Answered", [r]));
</script></body></html>)";

// Tells the test what it was handed back at its start; once the test
// answers, it listens for events, shows its content and reports the screen
// the test chose, as the page's frame hears its events before it renders.
// It tells the test every event it has heard, in order, at each one.
constexpr std::string_view kScreens = R"(<!doctype html>
<html><body><div id="root"></div><script>
const bridge = window.tarnbrook;
bridge.call("Test", "Started", [bridge.restored]).then((screen) => {
  const heard = [];
  bridge.on("tarnbrook:test", (detail) => {
    heard.push(detail);
    bridge.call("Test", "Heard", [heard]);
  });
  document.getElementById("root").append(document.createElement("p"));
  bridge.showing(screen);
  bridge.call("Test", "Reported");
});
</script></body></html>)";

// The root gets its content only once the test lets the call return; three
// frames after the document is read the page tells the test.
constexpr std::string_view kLate = R"(<!doctype html>
<html><body><div id="root"></div><script>
addEventListener("DOMContentLoaded", () => requestAnimationFrame(() => requestAnimationFrame(
  () => requestAnimationFrame(() => window.tarnbrook.call("Test", "Framed")))));
window.tarnbrook.call("Test", "Slow").then(() => {
  const p = document.createElement("p");
  p.textContent = "late";
  document.getElementById("root").append(p);
});
</script></body></html>)";

constexpr std::string_view kHold = R"(<!doctype html>
<html><body><script>window.tarnbrook.call("Test", "Hold");</script></body></html>)";

// Says when its document was last changed, which the answer's header alone
// tells.
constexpr std::string_view kDated = R"(<!doctype html>
<html><body><script>
window.tarnbrook.call("Test", "Ready", [Date.parse(document.lastModified)]);
</script></body></html>)";

constexpr std::string_view kLeave = R"(<!doctype html>
<html><body><a id="out" href="https://example.test/clicked">out</a>
<a id="new" href="https://example.test/popup" target="_blank">new</a></body></html>)";

// WebKit's processes that this test process started and that still run.
std::set<int> WebKitChildren() {
  std::set<int> found;
  for (pid_t pid : testing::ChildrenOf(getpid())) {
    auto stat = testing::StatOf(pid);
    if (stat && stat->state != 'Z' && stat->name.starts_with("WebKit")) found.insert(pid);
  }
  return found;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shell_ = TheShell(); }

  void SetUp() override {
    ASSERT_NE(shell_, nullptr);
    services_ = std::make_shared<shell::Services>();
    services_->Bind("Test", "Echo", [](const json& args) -> Result<json> { return args; });
    services_->Bind("Test", "Fails", [](const json&) -> Result<json> { return Fail("no luck"); });
    services_->Bind("Test", "Wait", [this](const json&) -> Result<json> {
      std::unique_lock lock(mu_);
      if (!released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; })) {
        return Fail("never released");
      }
      return "waited";
    });
    services_->Bind("Test", "Release", [this](const json&) -> Result<json> {
      std::lock_guard lock(mu_);
      released_ = true;
      released_cv_.notify_all();
      return "released";
    });
    services_->Bind("Test", "Slow", [this](const json&) -> Result<json> {
      std::unique_lock lock(mu_);
      slow_entered_ = true;
      released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      return "late";
    });
    // Waits for its call's context to end, as a portal read does.
    services_->Bind("Test", "Hold", [this](const ContextPtr& ctx) {
      {
        std::lock_guard lock(mu_);
        ++holding_;
      }
      bool ended = ctx->WaitFor(std::chrono::seconds(60));
      std::lock_guard lock(mu_);
      --holding_;
      if (ended) ++held_cancelled_;
      return ended;
    });
    services_->Bind("Test", "Ready", [this](const json& args) -> Result<json> {
      std::lock_guard lock(mu_);
      ready_ = args;
      return nullptr;
    });
    services_->Bind("Test", "Heard", [this](const json& args) -> Result<json> {
      std::lock_guard lock(mu_);
      heard_ = args.at(0);
      return nullptr;
    });
    services_->Bind("Test", "Answered", [this](const json&) -> Result<json> {
      std::lock_guard lock(mu_);
      ++answered_;
      return nullptr;
    });
    // Each start of the screens page is handed a screen of its own to report,
    // once the test lets it start.
    services_->Bind("Test", "Started", [this](const json& args) -> Result<json> {
      std::unique_lock lock(mu_);
      restored_.push_back(args.at(0));
      const auto screen = fmt::format("page{}", restored_.size());
      if (!released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !hold_start_; })) {
        return Fail("never let start");
      }
      return json{{"section", "settings"}, {"page", screen}};
    });
    services_->Bind("Test", "Reported", [this](const json&) -> Result<json> {
      std::lock_guard lock(mu_);
      ++reported_;
      return nullptr;
    });
  }

  // A start a failed test still holds ends before the pool is joined.
  void TearDown() override { LetStart(); }

  void LetStart() {
    std::lock_guard lock(mu_);
    hold_start_ = false;
    released_cv_.notify_all();
  }

  void Open(std::string path) {
    auto assets = std::make_shared<shell::Assets>(
        std::map<std::string, std::string_view, std::less<>>{{"index.html", kPage},
                                                             {"leave.html", kLeave},
                                                             {"slow.html", kSlow},
                                                             {"screens.html", kScreens},
                                                             {"late.html", kLate},
                                                             {"hold.html", kHold},
                                                             {"dated.html", kDated}},
        [this](const shell::AssetRequest& req, shell::AssetResponse& r) {
          std::lock_guard lock(mu_);
          served_.push_back(req.path);
          if (r.status == 200) r.headers.insert(r.headers.end(), headers_.begin(), headers_.end());
        });
    WindowOptions o;
    o.title = "Test";
    o.width = 400;
    o.height = 300;
    o.path = std::move(path);
    o.release_after = release_after_;
    o.compositing = compositing_;
    o.external = [this](const std::string& url) { external_.push_back(url); };
    o.call_context = calls_;
    if (!pool_) pool_ = std::make_unique<workers::Pool>(pool_options_);
    auto window = WebWindow::Create(*shell_, std::move(o), assets, services_, *pool_);
    ASSERT_TRUE(window) << window.error().Text();
    window_ = std::move(*window);
  }

  json Ready() {
    std::lock_guard lock(mu_);
    return ready_;
  }
  json Heard() {
    std::lock_guard lock(mu_);
    return heard_;
  }
  int Reported() {
    std::lock_guard lock(mu_);
    return reported_;
  }
  std::pair<int, int> Holding() {
    std::lock_guard lock(mu_);
    return {holding_, held_cancelled_};
  }

  static inline Shell* shell_ = nullptr;
  std::shared_ptr<shell::Services> services_;
  std::unique_ptr<WebWindow> window_;
  std::mutex mu_;
  json ready_, heard_;
  std::vector<json> restored_;
  int reported_ = 0, answered_ = 0;
  int holding_ = 0, held_cancelled_ = 0;
  ContextPtr calls_;  // the parent of the page calls' contexts
  bool released_ = false, slow_entered_ = false;
  bool hold_start_ = false;  // the screens page's start waits while it holds
  std::chrono::milliseconds release_after_ = std::chrono::seconds(60);
  std::optional<Compositing> compositing_;
  std::condition_variable released_cv_;
  std::vector<std::string> served_;
  std::vector<std::pair<std::string, std::string>> headers_;  // added to every answer
  std::vector<std::string> external_;
  // Last, so it goes first: calls still running finish before the members
  // they use go.
  workers::PoolOptions pool_options_;
  std::unique_ptr<workers::Pool> pool_;
};

TEST_F(WindowTest, ThePageCallsBoundServicesAndHearsEventsInOrder) {
  Open("/");
  ASSERT_TRUE(PumpUntil([&] { return !Ready().is_null(); })) << "the page never called Ready";
  json ready = Ready();
  EXPECT_EQ(ready[0], json::parse(R"([1, "two", {"three": [3]}])"));
  EXPECT_EQ(ready[1], "no luck");
  EXPECT_EQ(ready[2], "refused") << "a message without the page's token was answered";
  EXPECT_EQ(ready[3], "tbapp://app/");
  EXPECT_EQ(ready[4], json::array({"waited", "released"}));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(served_, std::vector<std::string>{"/"});
  }

  // Emitted from another thread, some with a payload and some without.
  std::thread([&] {
    for (int i = 0; i < 40; ++i) {
      if (i % 10 == 0) {
        window_->Emit("tarnbrook:test", std::nullopt);
      } else {
        window_->Emit("tarnbrook:test", json{{"n", i}});
      }
      window_->Emit("tarnbrook:other", json{{"n", -1}});
    }
    window_->Emit("tarnbrook:test", json{{"last", true}});
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return !Heard().is_null(); })) << "the page never reported";
  json heard = Heard();
  ASSERT_EQ(heard.size(), 41u) << heard.dump();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(heard[i], (i % 10 == 0 ? json("none") : json{{"n", i}})) << i;
  }
  EXPECT_EQ(heard[40], (json{{"last", true}}));
}

// The window has the document in hand before its web process starts, so the
// page never waits for the UI thread to answer for it; an answer that says
// more than its length (a header the page reads) comes through the scheme,
// header and all.
TEST_F(WindowTest, TheDocumentGoesWithTheLoadUnlessItsAnswerCarriesHeaders) {
  Open("/");
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(served_, std::vector<std::string>{"/"}) << "the document was not taken at once";
  }
  ASSERT_TRUE(PumpUntil([&] { return !Ready().is_null(); })) << "the page never called Ready";
  EXPECT_EQ(Ready()[3], "tbapp://app/");
  window_.reset();

  headers_ = {{"Last-Modified", "Wed, 01 Jan 2020 00:00:00 GMT"}};
  {
    std::lock_guard lock(mu_);
    ready_ = nullptr;
  }
  Open("/dated.html");
  ASSERT_TRUE(PumpUntil([&] { return !Ready().is_null(); })) << "the page never called Ready";
  EXPECT_EQ(Ready()[0], 1577836800000) << "the document's header was lost";
}

TEST_F(WindowTest, TheViewNeverLeavesItsOrigin) {
  log::Capture logs(log::Level::kDebug);
  auto refusals = [&] {
    int n = 0;
    for (const auto& e : logs.Entries()) n += e.message.starts_with("the window refused") ? 1 : 0;
    return n;
  };
  Open("/leave.html");
  auto* view = WEBKIT_WEB_VIEW(window_->View());
  ASSERT_TRUE(PumpUntil([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri) == "tbapp://app/leave.html" &&
           !webkit_web_view_is_loading(view);
  }));
  struct Step {
    std::string script;
    std::vector<std::string> external;
  } steps[] = {
      // A clicked link and a new window go to the browser instead.
      {"document.getElementById('out').click()", {"https://example.test/clicked"}},
      {"document.getElementById('new').click()",
       {"https://example.test/clicked", "https://example.test/popup"}},
      // A script cannot send the user's browser anywhere by navigating.
      {"location.href = 'https://example.test/scripted'",
       {"https://example.test/clicked", "https://example.test/popup"}},
  };
  int want = 0;
  for (const auto& step : steps) {
    ++want;
    webkit_web_view_evaluate_javascript(view, step.script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return refusals() >= want; })) << step.script;
    EXPECT_EQ(external_, step.external) << step.script;
  }
  EXPECT_STREQ(webkit_web_view_get_uri(view), "tbapp://app/leave.html");
}

TEST_F(WindowTest, TheFirstFrameWithContentIsLoggedOnce) {
  log::Capture logs(log::Level::kDebug);
  auto painted = [&] {
    int n = 0;
    for (const auto& e : logs.Entries()) n += e.message == TB_FIRST_FRAME_LOG ? 1 : 0;
    return n;
  };
  std::atomic<bool> framed{false};
  services_->Bind("Test", "Framed", [&](const json&) -> Result<json> {
    framed = true;
    return nullptr;
  });
  Open("/late.html");
  ASSERT_TRUE(PumpUntil([&] { return framed.load(); }));
  EXPECT_EQ(painted(), 0) << "frames of an empty root were taken for the page's first";
  {
    std::lock_guard lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }
  ASSERT_TRUE(PumpUntil([&] { return painted() > 0; })) << "the first frame was never logged";
  // Further frames and a script's changes log nothing more.
  framed = false;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(window_->View()),
      "document.getElementById('root').append(document.createElement('p'));"
      "requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame("
      "() => window.tarnbrook.call('Test', 'Framed'))));",
      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return framed.load(); }));
  EXPECT_EQ(painted(), 1);
}

// Cairo takes back the shared memory a paint handed the X server only once
// Xlib has heard that the server read it. After a paint of the whole window
// nothing it sent may be left unheard, or the next such paint (at start, the
// page's frames after the window's background) takes a second block of the
// window's size, which the window then keeps.
TEST_F(WindowTest, ThePaintOfTheWholeWindowIsReadByTheServerBeforeTheNext) {
  Open("/");
  ASSERT_TRUE(PumpUntil([&] { return !Ready().is_null(); }));
  GtkWidget* win = GTK_WIDGET(window_->NativeHandle());
  GdkDisplay* display = gtk_widget_get_display(win);
  if (!GDK_IS_X11_DISPLAY(display)) GTEST_SKIP() << "the window is not drawn through X";
  struct Seen {
    Display* x;
    int frames = 0;
    bool unheard = false;
  } seen{GDK_DISPLAY_XDISPLAY(display)};
  // After the window's own handler: it was connected when the window was
  // realized.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(win);
  gulong after = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Seen* s) {
                                    ++s->frames;
                                    s->unheard =
                                        LastKnownRequestProcessed(s->x) + 1 < NextRequest(s->x);
                                  }),
                                  &seen);
  gtk_widget_queue_draw(win);
  ASSERT_TRUE(PumpUntil([&] { return seen.frames > 0; }));
  g_signal_handler_disconnect(clock, after);
  EXPECT_FALSE(seen.unheard) << "the paint's requests were still unheard after it";
}

// The window process chose before GTK started and set GTK and WebKit up to
// match: the view follows that choice, whatever a new look at the render
// nodes would say now.
TEST_F(WindowTest, TheViewCompositesAsTheProcessChose) {
  for (bool accelerated : {true, false}) {
    compositing_ = Compositing{accelerated, "the process chose"};
    Open("/");
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(window_->View()));
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings) !=
                  WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
              accelerated);
    window_.reset();
  }
}

TEST_F(WindowTest, CloseHookDecidesAndTheWindowCanBeHiddenAndShown) {
  Open("/");
  auto* win = GTK_WINDOW(window_->NativeHandle());
  ASSERT_NE(win, nullptr);
  int asked = 0;
  bool allow = false;
  window_->SetCloseHook([&] {
    ++asked;
    return allow;
  });
  gtk_window_close(win);
  ASSERT_TRUE(PumpUntil([&] { return asked == 1; }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win))) << "a refused close closed the window";

  window_->Hide();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(win)));
  // From another thread Show is posted; it returns without waiting.
  std::thread([&] { window_->Show(); }).join();
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(win)); }));
  window_->SetTitle("Renamed");
  EXPECT_STREQ(gtk_window_get_title(win), "Renamed");

  allow = true;
  gtk_window_close(win);
  ASSERT_TRUE(PumpUntil([&] { return window_->NativeHandle() == nullptr; }));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(window_->Emit("tarnbrook:test", std::nullopt)) << "a closed window took an event";
}

TEST_F(WindowTest, DestroyingTheWindowWaitsForNoCallAndDropsTheLateAnswer) {
  // One worker, so that work queued after the call runs after it.
  pool_options_.threads = 1;
  Open("/slow.html");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu_);
    return slow_entered_;
  }));
  // The call still runs: the window goes at once all the same.
  window_.reset();
  {
    std::lock_guard lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }
  // The answer, queued for the UI thread before this, finds no page to go to.
  bool later = false;
  ASSERT_TRUE(pool_->Submit([&] { shell_->Post([&] { later = true; }); }));
  ASSERT_TRUE(PumpUntil([&] { return later; }));
}

TEST_F(WindowTest, ACallThatCannotBeQueuedIsAnsweredWithAFailure) {
  pool_options_ = {.threads = 1, .queue_limit = 1};
  Open("/slow.html");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu_);
    return slow_entered_;
  }));
  // The only worker is held: the first call waits in the queue, the second
  // finds it full.
  auto* view = WEBKIT_WEB_VIEW(window_->View());
  webkit_web_view_evaluate_javascript(view, R"JS((async () => {
    const bridge = window.tarnbrook;
    bridge.call("Test", "Echo", [1]);
    try { await bridge.call("Test", "Echo", [2]); document.title = "answered"; }
    catch (e) { document.title = e.message; }
  })();)JS",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    const char* title = webkit_web_view_get_title(view);
    return title != nullptr && *title != '\0';
  }));
  EXPECT_STREQ(webkit_web_view_get_title(view), "call Test.Echo: the program is busy");
  std::lock_guard lock(mu_);
  released_ = true;
  released_cv_.notify_all();
}

TEST_F(WindowTest, AWindowHiddenPastItsDelayReleasesItsPageAndShowsItAgain) {
  release_after_ = std::chrono::milliseconds(50);
  std::set<int> before = WebKitChildren();
  Open("/screens.html");
  ASSERT_TRUE(PumpUntil([&] { return Reported() == 1; }));
  std::set<int> ours;
  for (int pid : WebKitChildren()) {
    if (!before.contains(pid)) ours.insert(pid);
  }
  // A web process and a network process.
  ASSERT_GE(ours.size(), 2u);
  auto* win = GTK_WINDOW(window_->NativeHandle());
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);

  window_->Hide();
  ASSERT_TRUE(PumpUntil([&] { return window_->View() == nullptr; }));
  ASSERT_TRUE(PumpUntil([&] {
    std::set<int> now = WebKitChildren();
    return std::none_of(ours.begin(), ours.end(), [&](int pid) { return now.contains(pid); });
  })) << "WebKit's processes outlived the view";
  // Nothing goes to a released page.
  EXPECT_TRUE(window_->Emit("tarnbrook:test", json{{"while", "released"}}));
  bool delivered = false;
  shell_->Post([&] { delivered = true; });
  ASSERT_TRUE(PumpUntil([&] { return delivered; }));

  {
    std::lock_guard lock(mu_);
    hold_start_ = true;
  }
  window_->Show();
  ASSERT_NE(window_->View(), nullptr);
  EXPECT_EQ(window_->NativeHandle(), win) << "the window was replaced";
  // Events sent at any moment after showing reach the new page, in order:
  // before its document is there, while its script runs but does not listen
  // yet, and once it has started.
  window_->Emit("tarnbrook:test", json{{"n", 1}});
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu_);
    return restored_.size() == 2;
  }));
  window_->Emit("tarnbrook:test", json{{"n", 2}});
  bool posted = false;
  shell_->Post([&] { posted = true; });
  ASSERT_TRUE(PumpUntil([&] { return posted; }));
  LetStart();
  ASSERT_TRUE(PumpUntil([&] { return Reported() == 2; }));
  window_->Emit("tarnbrook:test", json{{"n", 3}});
  ASSERT_TRUE(PumpUntil([&] { return Heard().size() == 3; })) << Heard().dump();
  EXPECT_EQ(Heard(), json::parse(R"([{"n": 1}, {"n": 2}, {"n": 3}])"));
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(restored_.size(), 2u);
    EXPECT_EQ(restored_[0], nullptr) << "the first page was handed a screen";
    EXPECT_EQ(restored_[1], (json{{"section", "settings"}, {"page", "page1"}}));
  }
  EXPECT_EQ(Reported(), 2);
  int now_width = 0, now_height = 0;
  gtk_window_get_size(win, &now_width, &now_height);
  EXPECT_EQ(now_width, width);
  EXPECT_EQ(now_height, height);
}

TEST_F(WindowTest, AQuickHideAndShowKeepsThePage) {
  Open("/screens.html");
  ASSERT_TRUE(PumpUntil([&] { return Reported() == 1; }));
  GtkWidget* view = window_->View();
  window_->Hide();
  window_->Show();
  EXPECT_EQ(window_->View(), view);
  window_->Emit("tarnbrook:test", json{{"n", 1}});
  ASSERT_TRUE(PumpUntil([&] { return !Heard().is_null(); }));
  std::lock_guard lock(mu_);
  EXPECT_EQ(restored_.size(), 1u) << "the page was loaded again";
}

TEST_F(WindowTest, ALateAnswerToAReleasedPageIsDropped) {
  log::Capture logs(log::Level::kDebug);
  release_after_ = std::chrono::milliseconds(0);
  Open("/slow.html");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu_);
    return slow_entered_;
  }));
  window_->Hide();
  ASSERT_TRUE(PumpUntil([&] { return window_->View() == nullptr; }));
  {
    std::lock_guard lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : logs.Entries()) {
      if (e.message == "dropped the answer to Test.Slow: the page that asked is gone") return true;
    }
    return false;
  }));
  // The page shown again calls as the first did, and is answered.
  window_->Show();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu_);
    return answered_ == 1;
  }));
}

// A call still running when the view is released is cancelled with it, and
// the page shown again calls under a context of its own.
TEST_F(WindowTest, ReleasingTheViewCancelsItsCallsStillRunning) {
  release_after_ = std::chrono::milliseconds(0);
  Open("/hold.html");
  ASSERT_TRUE(PumpUntil([&] { return Holding() == std::pair(1, 0); }));
  window_->Hide();
  ASSERT_TRUE(PumpUntil([&] { return window_->View() == nullptr; }));
  ASSERT_TRUE(PumpUntil([&] { return Holding() == std::pair(0, 1); }))
      << "the released view's call still runs";
  window_->Show();
  ASSERT_TRUE(PumpUntil([&] { return Holding() == std::pair(1, 1); }));
  // Closing the window ends it too.
  window_.reset();
  ASSERT_TRUE(PumpUntil([&] { return Holding() == std::pair(0, 2); }));
}

// The program's quit cancels the token every view's calls descend from.
TEST_F(WindowTest, CancellingTheProgramsTokenCancelsThePagesCalls) {
  auto [token, quit] = Context::WithCancel(Context::Background());
  calls_ = token;
  Open("/hold.html");
  ASSERT_TRUE(PumpUntil([&] { return Holding() == std::pair(1, 0); }));
  quit();
  ASSERT_TRUE(PumpUntil([&] { return Holding() == std::pair(0, 1); }))
      << "the page's call outlived the program's token";
  EXPECT_NE(window_->View(), nullptr);
}

}  // namespace
}  // namespace tb::gtk
