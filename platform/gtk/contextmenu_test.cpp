// The main window's right-click menu, as WebKit builds it for a real right
// click on the page and as the window then shows it.
#include "platform/gtk/contextmenu.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"

namespace tb::gtk {
namespace {

using nlohmann::json;

// Each target sits where the test clicks it: a paragraph, a text field, a
// link, an image and, below them all, the page's bare background.
constexpr std::string_view kPage = R"(<!doctype html>
<html><body style="margin:0;font:20px sans-serif">
<p id="words" style="position:absolute;left:10px;top:10px;margin:0">Some words to copy</p>
<input id="field" style="position:absolute;left:10px;top:60px;width:300px;height:30px" value="typed">
<a id="link" href="https://example.test/" style="position:absolute;left:10px;top:120px">a link</a>
<img id="image" style="position:absolute;left:10px;top:170px" width="40" height="40"
     src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='40' height='40'%3E%3Crect width='40' height='40' fill='teal'/%3E%3C/svg%3E">
<script>
addEventListener("load", () => window.tarnbrook.call("Test", "Ready"));
</script>
</body></html>)";

constexpr const char* kSeparator = "-";

std::string NameOf(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return kSeparator;
  static const std::map<WebKitContextMenuAction, std::string> names = {
      {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "back"},
      {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "forward"},
      {WEBKIT_CONTEXT_MENU_ACTION_STOP, "stop"},
      {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "reload"},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "open link"},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "open link in new window"},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "download link"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "copy link"},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "open image"},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "download image"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "copy image"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "copy image address"},
      {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "inspect"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste as plain text"},
      {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete"},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select all"},
      {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "input methods"},
      {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "unicode"},
      {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "emoji"},
      {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, "guess"},
  };
  auto action = webkit_context_menu_item_get_stock_action(item);
  auto found = names.find(action);
  return found != names.end() ? found->second : fmt::format("action {}", static_cast<int>(action));
}

std::vector<std::string> Names(WebKitContextMenu* menu) {
  std::vector<std::string> names;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    names.push_back(NameOf(static_cast<WebKitContextMenuItem*>(l->data)));
  }
  return names;
}

// A menu of stock items, as WebKit makes them; no action stands for a separator.
WebKitContextMenu* MenuOf(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions) {
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// The separators of a menu WebKit may build one day: none at either end, none
// doubled, whatever the items dropped around them.
TEST(ContextMenuItems, SeparatorsStayOnlyBetweenKeptItems) {
  constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  constexpr auto back = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
  constexpr auto reload = WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
  constexpr auto copy = WEBKIT_CONTEXT_MENU_ACTION_COPY;
  constexpr auto paste = WEBKIT_CONTEXT_MENU_ACTION_PASTE;
  constexpr auto all = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
  constexpr auto open = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
  struct Case {
    const char* name;
    std::vector<WebKitContextMenuAction> built;
    std::vector<std::string> shown;  // empty: not shown
  } cases[] = {
      {"nothing kept", {back, sep, reload}, {}},
      {"an empty menu", {}, {}},
      {"separators alone", {sep, sep}, {}},
      {"leading and trailing", {sep, copy, sep}, {"copy"}},
      {"dropped between", {copy, sep, open, sep, paste}, {"copy", kSeparator, "paste"}},
      {"doubled", {copy, sep, sep, all}, {"copy", kSeparator, "select all"}},
      {"dropped at the end", {copy, paste, sep, back, reload}, {"copy", "paste"}},
      {"dropped at the start", {open, sep, copy, sep, all}, {"copy", kSeparator, "select all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebKitContextMenu* menu = MenuOf(c.built);
    EXPECT_EQ(KeepWindowItems(menu), !c.shown.empty());
    EXPECT_EQ(Names(menu), c.shown);
    g_object_unref(menu);
  }
}

// What one right click made of the menu: WebKit's own, and the one the
// window shows (none when it shows nothing).
struct Seen {
  int menus = 0;
  std::vector<std::string> built;
  std::optional<std::vector<std::string>> shown;
};

class ContextMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shell_ = TheShell(); }

  void SetUp() override {
    ASSERT_NE(shell_, nullptr);
    auto services = std::make_shared<shell::Services>();
    services->Bind("Test", "Ready", [this](const json&) -> Result<json> {
      ready_ = true;
      return nullptr;
    });
    auto assets = std::make_shared<shell::Assets>(
        std::map<std::string, std::string_view, std::less<>>{{"index.html", kPage}});
    WindowOptions o;
    o.title = "Menu";
    o.width = 400;
    o.height = 300;
    auto window = WebWindow::Create(*shell_, std::move(o), assets, services, pool_);
    ASSERT_TRUE(window) << window.error().Text();
    window_ = std::move(*window);
    view_ = window_->View();
    ASSERT_TRUE(PumpUntil([&] { return ready_.load() && gtk_widget_get_mapped(view_); }))
        << "the page never loaded";

    // WebKit's menu, before the window's handler changes it.
    hook_ = g_signal_add_emission_hook(
        g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
        +[](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
          auto* seen = static_cast<Seen*>(data);
          ++seen->menus;
          seen->built = Names(WEBKIT_CONTEXT_MENU(g_value_get_object(&params[1])));
          seen->shown.reset();
          return TRUE;
        },
        &seen_, nullptr);
    // Connected after the window's own handler, so it runs only when that one
    // lets the menu show; it keeps the popup itself from showing.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, Seen* seen) -> gboolean {
                       seen->shown = Names(menu);
                       return TRUE;
                     }),
                     &seen_);
  }

  void TearDown() override {
    if (hook_ != 0) {
      g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), hook_);
    }
    window_.reset();
  }

  void Run(const char* script) {
    bool done = false;
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view_), script, -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &done);
    ASSERT_TRUE(PumpUntil([&] { return done; })) << script;
  }

  // A press and a release of the secondary button at a point of the view,
  // as GDK hands them over; what WebKit built and what the window showed.
  Seen RightClick(int x, int y) {
    GdkWindow* target = gtk_widget_get_window(view_);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view_)));
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);
    int before = seen_.menus;
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->button.window = GDK_WINDOW(g_object_ref(target));
      e->button.time = GDK_CURRENT_TIME;
      e->button.button = GDK_BUTTON_SECONDARY;
      e->button.x = x;
      e->button.y = y;
      e->button.x_root = origin_x + x;
      e->button.y_root = origin_y + y;
      gdk_event_set_device(e, pointer);
      gdk_event_set_source_device(e, pointer);
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
    EXPECT_TRUE(PumpUntil([&] { return seen_.menus > before; })) << "no menu at " << x << "," << y;
    return seen_;
  }

  static inline Shell* shell_ = nullptr;
  workers::Pool pool_;
  std::unique_ptr<WebWindow> window_;
  GtkWidget* view_ = nullptr;
  std::atomic<bool> ready_{false};
  Seen seen_;
  gulong hook_ = 0;
};

// WebKit builds a browser's menu for each spot of the page; the window shows
// what a desktop program's window offers there, and nothing where that is
// nothing.
TEST_F(ContextMenuTest, ARightClickShowsWhatADesktopWindowOffers) {
  constexpr const char* kNoSelection = "getSelection().removeAllRanges()";
  struct Case {
    const char* name;
    const char* script;  // run before the click
    int x, y;
    std::vector<std::string> built;  // some of what WebKit builds there
    std::optional<std::vector<std::string>> shown;
  } cases[] = {
      {"the bare page", kNoSelection, 300, 260, {"back", "forward", "stop", "reload"}, {}},
      {"a link", kNoSelection, 30, 132, {"open link", "download link", "copy link"}, {}},
      {"an image", kNoSelection, 30, 190, {"open image", "download image", "copy image"}, {}},
      // WebKit adds an item that copies a link to the page with the text
      // marked: one of its own, which the window has never heard of.
      {"a selection",
       "getSelection().selectAllChildren(document.getElementById('words'))",
       40,
       20,
       {"copy", fmt::format("action {}", static_cast<int>(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM))},
       std::vector<std::string>{"copy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.script);
    Seen seen = RightClick(c.x, c.y);
    for (const auto& item : c.built) {
      EXPECT_NE(std::ranges::find(seen.built, item), seen.built.end())
          << item << " is not in WebKit's menu " << ::testing::PrintToString(seen.built);
    }
    EXPECT_EQ(seen.shown, c.shown) << "built: " << ::testing::PrintToString(seen.built);
  }

  // In a text field everything WebKit offers fits: the editing items, then
  // whatever it has for typing (emoji, unicode control characters, input
  // methods).
  Run(kNoSelection);
  Seen seen = RightClick(50, 75);
  ASSERT_TRUE(seen.shown) << "the menu was not shown";
  EXPECT_EQ(*seen.shown, seen.built);
  const std::vector<std::string> editing = {"cut",    "copy",     "paste",
                                            "delete", kSeparator, "select all"};
  EXPECT_TRUE(seen.shown->size() >= editing.size() &&
              std::equal(editing.begin(), editing.end(), seen.shown->begin()))
      << ::testing::PrintToString(*seen.shown);
}

}  // namespace
}  // namespace tb::gtk
