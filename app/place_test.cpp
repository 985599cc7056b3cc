// The main window comes back where the user left it, and as large: the real
// window process, driven by the program's own side of it (WindowProcess), on
// X servers of the test's own, each with a real window manager that places
// new windows itself and frames them (openbox, metacity and xfwm4, each its
// own way). The user moves and resizes the window as a pager or a drag does
// (through the window manager), closes it, and shows it again: from the
// same window process, and from a new one after the first ended, on the
// same screen or on a smaller one.
#include "platform/gtk/place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/windowprocess.h"
#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"
#include "platform/gtk/xdesktop.h"

// Last: Xlib's macros would rename GoogleTest's names.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace tb::gtk {
// A rectangle as a failure shows it.
void PrintTo(const Rect& r, std::ostream* out) {
  *out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}
}  // namespace tb::gtk

namespace tb::app {
namespace {

using gtk::Rect;
using nlohmann::json;

// The window's minimum size, as the program opens it.
constexpr int kMinWidth = 1000, kMinHeight = 640;

// Windows come and go while the test reads them: a read of one that has
// gone is no failure of the test's.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// A window manager that places new windows itself and frames them, as the
// test starts it.
struct Manager {
  friend void PrintTo(const Manager& m, std::ostream* out) { *out << m.name; }
  const char* name;
  std::vector<std::string> argv;
  // xfwm4 reads its settings from xfconfd, and ends where none serves.
  bool needs_settings = false;
  // metacity keeps a window that a pager moves wholly on the screen.
  bool keeps_on_screen = false;
};

const Manager kOpenbox{.name = "openbox", .argv = {"openbox", "--sm-disable"}};
const Manager kMetacity{.name = "metacity",
                        .argv = {"metacity", "--sm-disable", "--compositor=none"},
                        .keeps_on_screen = true};
const Manager kXfwm4{.name = "xfwm4",
                     .argv = {"xfwm4", "--sm-client-disable", "--compositor=off"},
                     .needs_settings = true};

// An X server of the test's own with a window manager managing it, and the
// test's connection to it. Every map of a frame is followed, with where the
// frame was as it mapped.
class Desktop {
 public:
  Desktop(const std::string& size, const Manager& manager)
      : manager_(manager.name), display_(size) {
    if (display_.name.empty()) return;
    // Before the window manager: an X server whose last client leaves
    // resets, and refuses connections meanwhile, as a manager's first ones
    // may come and go.
    x_ = XOpenDisplay(display_.name.c_str());
    if (x_ == nullptr) return;
    XSetErrorHandler(IgnoreXErrors);
    XSelectInput(x_, Root(), SubstructureNotifyMask);
    // What it says goes to a file, read should it not take the screen.
    std::vector<std::string> argv{"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", dir_ / "wm.log"};
    argv.insert(argv.end(), manager.argv.begin(), manager.argv.end());
    wm_.emplace(argv, std::vector<std::string>{"DISPLAY", display_.name, "XDG_CONFIG_HOME",
                                               dir_ / "config", "XDG_CACHE_HOME", dir_ / "cache"});
  }
  ~Desktop() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& name() const { return display_.name; }
  // Whether the test reaches its X server.
  bool Connected() const { return x_ != nullptr; }
  // What the window manager said, and whether it still runs.
  std::string Said() const {
    std::ifstream in(dir_ / "wm.log");
    std::string said{std::istreambuf_iterator<char>(in), {}};
    const bool runs =
        wm_ && wm_->get() != nullptr && g_subprocess_get_identifier(wm_->get()) != nullptr;
    std::string owner = "no X connection";
    if (x_ != nullptr) {
      owner = XGetSelectionOwner(x_, XInternAtom(x_, "WM_S0", False)) != 0
                  ? "the screen's manager selection owned"
                  : "the screen's manager selection not owned";
    }
    return manager_ + " on " + name() + " (" + owner + "): " + said +
           (runs ? "(it runs)" : "(it has ended)");
  }

  // Whether the window manager has taken the screen.
  bool Managed() { return x_ != nullptr && !Property(Root(), "_NET_SUPPORTING_WM_CHECK").empty(); }

  // The window the window manager manages that is on the screen.
  std::optional<Window> Shown() {
    Follow();
    for (long client : Property(Root(), "_NET_CLIENT_LIST")) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x_, client, &attributes) && attributes.map_state == IsViewable) {
        return static_cast<Window>(client);
      }
    }
    return std::nullopt;
  }

  // Whether the window manager manages `client`.
  bool Manages(Window client) {
    return std::ranges::count(Property(Root(), "_NET_CLIENT_LIST"), static_cast<long>(client)) > 0;
  }

  // The frame's outer rectangle on the screen, with the window's own size.
  struct Seen {
    Rect frame;
    int width = 0, height = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen See(Window client) {
    Follow();
    Seen seen;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (XGetGeometry(x_, client, &root, &x, &y, &w, &h, &border, &depth)) {
      seen.width = static_cast<int>(w);
      seen.height = static_cast<int>(h);
    }
    if (XGetGeometry(x_, FrameOf(client), &root, &x, &y, &w, &h, &border, &depth)) {
      seen.frame = {x, y, static_cast<int>(w + 2 * border), static_cast<int>(h + 2 * border)};
    }
    return seen;
  }

  // Where the frame around `client` was as it was last mapped.
  std::optional<Rect> MappedAt(Window client) {
    Follow();
    auto it = mapped_at_.find(FrameOf(client));
    if (it == mapped_at_.end()) return std::nullopt;
    return it->second;
  }

  // What a pager (or the user's drag) asks of the window manager: the frame's
  // corner to (x, y) and the window's own size to width by height.
  void MoveResize(Window client, const Rect& to) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = client;
    e.xclient.message_type = XInternAtom(x_, "_NET_MOVERESIZE_WINDOW", False);
    e.xclient.format = 32;
    // North-west gravity, all four values given, asked for by the user.
    e.xclient.data.l[0] = NorthWestGravity | (0xf << 8) | (2 << 12);
    e.xclient.data.l[1] = to.x;
    e.xclient.data.l[2] = to.y;
    e.xclient.data.l[3] = to.width;
    e.xclient.data.l[4] = to.height;
    XSendEvent(x_, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x_);
  }

  // The close button of the window manager's frame.
  void Close(Window client) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = client;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, client, False, NoEventMask, &e);
    XFlush(x_);
  }

  // What the frame's maximize button asks for, or its undoing.
  void SetMaximized(Window client, bool maximized) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = client;
    e.xclient.message_type = XInternAtom(x_, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = maximized ? 1 : 0;  // add, or remove
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(x_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(x_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[3] = 2;  // asked for by the user
    XSendEvent(x_, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x_);
  }

  // Whether the window manager shows the window maximized both ways.
  bool Maximized(Window client) {
    Follow();
    const auto state = Property(client, "_NET_WM_STATE");
    auto has = [&](const char* name) {
      return std::ranges::count(state, static_cast<long>(XInternAtom(x_, name, False))) > 0;
    };
    return has("_NET_WM_STATE_MAXIMIZED_HORZ") && has("_NET_WM_STATE_MAXIMIZED_VERT");
  }

  // The work area of the screen, as the window manager gives it.
  Rect Workarea() {
    auto area = Property(Root(), "_NET_WORKAREA");
    if (area.size() < 4) return {};
    return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
            static_cast<int>(area[3])};
  }

 private:
  Window Root() const { return DefaultRootWindow(x_); }

  std::vector<long> Property(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(x_, window, XInternAtom(x_, name, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const long* longs = reinterpret_cast<const long*>(data);
      values.assign(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return values;
  }

  // The window manager's frame around `client`: its ancestor that is a
  // child of the root.
  Window FrameOf(Window client) {
    Window at = client;
    for (;;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_, at, &root, &parent, &children, &count)) return client;
      if (children != nullptr) XFree(children);
      if (parent == root || parent == 0) return at;
      at = parent;
    }
  }

  // Reads the root's children's changes: where each was as it mapped.
  void Follow() {
    while (XPending(x_) > 0) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == CreateNotify) {
        last_[e.xcreatewindow.window] = {e.xcreatewindow.x, e.xcreatewindow.y,
                                         e.xcreatewindow.width, e.xcreatewindow.height};
      } else if (e.type == ConfigureNotify && e.xconfigure.event == Root()) {
        last_[e.xconfigure.window] = {e.xconfigure.x, e.xconfigure.y, e.xconfigure.width,
                                      e.xconfigure.height};
      } else if (e.type == MapNotify && e.xmap.event == Root()) {
        if (auto it = last_.find(e.xmap.window); it != last_.end()) {
          mapped_at_[e.xmap.window] = it->second;
        }
      }
    }
  }

  std::string manager_;
  testing::TempDir dir_;
  gtk::OwnDisplay display_;
  std::optional<gtk::Started> wm_;
  Display* x_ = nullptr;
  std::map<Window, Rect> last_, mapped_at_;
};

// The places the program heard of, in order.
std::vector<gtk::Place> Heard(const log::Capture& logs) {
  constexpr std::string_view kSays = "window: the window was left at ";
  std::vector<gtk::Place> places;
  for (const auto& entry : logs.Entries()) {
    if (!entry.message.starts_with(kSays)) continue;
    auto place =
        gtk::PlaceFromJson(json::parse(entry.message.substr(kSays.size()), nullptr, false));
    if (place) places.push_back(*place);
  }
  return places;
}

std::string Said(const std::vector<gtk::Place>& places) {
  std::string said = "the program heard of:";
  for (const auto& place : places) said += " " + gtk::ToJson(place).dump();
  return said;
}

int Ended(const log::Capture& logs) {
  int ended = 0;
  for (const auto& entry : logs.Entries()) {
    if (entry.message.starts_with("window: the window process ended")) ++ended;
  }
  return ended;
}

// The window is back, on `desktop`, where it was `left`: exactly, or within
// the work area, as large as it was where the screen has room. It mapped
// there, rather than at the window manager's place and then moved.
void ExpectBack(Desktop& desktop, const Desktop::Seen& left, bool kept) {
  std::optional<Window> client;
  ASSERT_TRUE(gtk::PumpUntil([&] { return (client = desktop.Shown()).has_value(); }))
      << "the window did not show again";
  Desktop::Seen back;
  // The window manager has settled it once the window's size is the one it
  // asked for: a frame is made before the window inside it is resized.
  gtk::PumpUntil([&] {
    back = desktop.See(*client);
    return kept ? back == left : back.width > 0;
  });
  if (kept) {
    EXPECT_EQ(back.frame, left.frame);
    EXPECT_EQ(back.width, left.width);
    EXPECT_EQ(back.height, left.height);
  } else {
    const Rect area = desktop.Workarea();
    const int extra_width = back.frame.width - back.width;
    const int extra_height = back.frame.height - back.height;
    // As near where it was as the work area lets it be.
    EXPECT_EQ(back.frame.x,
              std::max(area.x, std::min(left.frame.x, area.x + area.width - back.frame.width)));
    EXPECT_EQ(back.frame.y,
              std::max(area.y, std::min(left.frame.y, area.y + area.height - back.frame.height)));
    EXPECT_LE(back.frame.x + back.frame.width, area.x + area.width);
    EXPECT_LE(back.frame.y + back.frame.height, area.y + area.height);
    EXPECT_EQ(back.width, std::max(kMinWidth, std::min(left.width, area.width - extra_width)));
    EXPECT_EQ(back.height, std::max(kMinHeight, std::min(left.height, area.height - extra_height)));
  }
  auto mapped = desktop.MappedAt(*client);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->x, back.frame.x) << "the window mapped elsewhere, then moved";
  EXPECT_EQ(mapped->y, back.frame.y) << "the window mapped elsewhere, then moved";
}

// Closes the window shown on `desktop`, as its frame's close button does.
void CloseShown(Desktop& desktop) {
  auto client = desktop.Shown();
  ASSERT_TRUE(client.has_value());
  desktop.Close(*client);
  // Until the window manager has let it go, as a user's pause before the
  // next show gives it time to: a window shown again before that is taken
  // back as the window manager last had it, whatever it asks for.
  ASSERT_TRUE(gtk::PumpUntil([&] { return !desktop.Manages(*client); }))
      << "the window did not close";
}

struct Case {
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
  const char* name;
  const char* screen;
  Rect to;  // the frame's corner, and the window's own size
  // The screen the window process after the first opens on; none: the same.
  const char* next_screen = nullptr;
  // Whether the window comes back exactly as it was left, by the same
  // window process and by the next; otherwise it comes back within the
  // screen, as large as it was where the screen has room.
  bool kept = true, kept_next = true;
};

// The window's application is the test process's own, as the program's is;
// its window processes show on the desktops each test starts, under the
// window manager the test is given.
class PlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
    shell_ = gtk::TheShell();
    ASSERT_NE(shell_, nullptr);
  }
  // Ends the window process while its desktop is still up.
  void TearDown() override {
    if (!window_) return;
    const int ended = Ended(logs_);
    const bool running = running_;
    window_.reset();
    if (running) {
      EXPECT_TRUE(gtk::PumpUntil([&] { return Ended(logs_) > ended; }))
          << "the window process did not end";
    }
  }

  // A desktop of `size` under `manager`, up (or a failure said); the
  // manager's settings store beside it where it needs one. An X server
  // that names its display and then takes no connection on it, as one now
  // and then does on a machine busy with many others, is given up for a new
  // one, a few times.
  std::unique_ptr<Desktop> Up(const std::string& size, const Manager& manager) {
    if (manager.needs_settings && !settings_) settings_.emplace();
    std::string said;
    for (int tries = 0; tries < 3; ++tries) {
      auto desktop = std::make_unique<Desktop>(size, manager);
      if (desktop->Connected() && gtk::PumpUntil([&] { return desktop->Managed(); })) {
        return desktop;
      }
      said += desktop->Said() + "\n";
      if (desktop->Connected()) break;
    }
    ADD_FAILURE() << "the X server or its window manager did not start\n" << said;
    return nullptr;
  }

  // Window processes start on `desktop` from now on, their windows `scale`
  // times as large (GDK_SCALE): each pixel of theirs `scale` of the screen's.
  void MoveTo(Desktop& desktop, int scale = 1) {
    desktop_ = &desktop;
    scale_ = scale;
    display_.reset();
    display_.emplace("DISPLAY", desktop.name());
    gdk_scale_.reset();
    if (scale != 1) gdk_scale_.emplace("GDK_SCALE", std::to_string(scale));
  }

  // Shows the window as the program does: the first time where the window
  // manager puts it.
  Window Show() {
    if (!window_) {
      window_ = WindowProcess::Create({.shell = shell_,
                                       .program = TB_WINDOW_PROGRAM,
                                       .log_level = "debug",
                                       .end_after = std::chrono::milliseconds(200)});
    }
    window_->Show();
    running_ = true;
    std::optional<Window> client;
    EXPECT_TRUE(gtk::PumpUntil([&] { return (client = desktop_->Shown()).has_value(); }))
        << "the window did not show";
    return client.value_or(0);
  }

  // The user puts the window at `to`; once the window process has seen it
  // there and told the program, what the window manager shows.
  Desktop::Seen LeaveAt(Window client, const Rect& to) {
    desktop_->MoveResize(client, to);
    Desktop::Seen left;
    EXPECT_TRUE(gtk::PumpUntil([&] {
      left = desktop_->See(client);
      return left.frame.x == to.x && left.frame.y == to.y && left.width == to.width &&
             left.height == to.height;
    })) << "the window manager left the window at "
        << ::testing::PrintToString(left.frame) << ", " << left.width << "x" << left.height;
    HeardOf([&](const gtk::Place& place) { return Is(place, left, false); });
    return left;
  }

  // Whether the program heard of the window `seen` on the screen, `maximized`
  // or not.
  bool Is(const gtk::Place& place, const Desktop::Seen& seen, bool maximized) const {
    return place.maximized == maximized && place.x && place.y &&
           *place.x * scale_ == seen.frame.x && *place.y * scale_ == seen.frame.y &&
           place.width * scale_ == seen.width && place.height * scale_ == seen.height;
  }

  // Waits for the program to hear of a place that `is` the one awaited.
  template <class F>
  void HeardOf(F is) {
    std::vector<gtk::Place> heard;
    EXPECT_TRUE(gtk::PumpUntil([&] {
      heard = Heard(logs_);
      return !heard.empty() && is(heard.back());
    })) << Said(heard);
  }

  // Closes the window, as its frame's close button does; `end`: and waits
  // for its window process to end.
  void Close(bool end) {
    const int ended = Ended(logs_);
    CloseShown(*desktop_);
    if (!end) return;
    EXPECT_TRUE(gtk::PumpUntil([&] { return Ended(logs_) > ended; }))
        << "the window process did not end";
    running_ = false;
  }

  gtk::Shell* shell_ = nullptr;
  log::Capture logs_{log::Level::kDebug};
  // xfconfd, where xfwm4 reads its settings (none set: its own defaults);
  // outlives every desktop whose window manager reads it.
  std::optional<gtk::PanelSettings> settings_;
  Desktop* desktop_ = nullptr;
  int scale_ = 1;
  std::optional<testing::ScopedEnv> display_, gdk_scale_;
  std::shared_ptr<WindowProcess> window_;
  bool running_ = false;
};

class PlaceTableTest : public PlaceTest,
                       public ::testing::WithParamInterface<std::tuple<Manager, Case>> {};

TEST_P(PlaceTableTest, TheWindowComesBackWhereItWasLeft) {
  const auto& [manager, c] = GetParam();
  if (!c.kept && manager.keeps_on_screen) {
    GTEST_SKIP() << manager.name << " leaves no window partly off the screen";
  }
  auto first = Up(c.screen, manager);
  ASSERT_NE(first, nullptr);
  MoveTo(*first);
  const Window client = Show();
  ASSERT_NE(client, 0u);
  const Desktop::Seen left = LeaveAt(client, c.to);
  ASSERT_FALSE(HasFailure());
  {
    SCOPED_TRACE("the same window process shows it again");
    Close(/*end=*/false);
    Show();
    ExpectBack(*first, left, c.kept);
    EXPECT_EQ(Ended(logs_), 0);
  }
  // Outlives the window process that shows on it.
  std::unique_ptr<Desktop> next;
  {
    SCOPED_TRACE("a new window process shows it");
    Close(/*end=*/true);
    if (c.next_screen != nullptr) {
      next = Up(c.next_screen, manager);
      ASSERT_NE(next, nullptr);
      MoveTo(*next);
    }
    Show();
    ExpectBack(*desktop_, left, c.kept_next);
  }
  TearDown();  // before the desktops go
}

// Maximized, the window comes back maximized, and leaves that for exactly
// where it was before: from the same window process and from new ones, round
// after round, never a pixel off; at GDK_SCALE=2 too, where xfwm4's borders
// are an odd number of the screen's pixels.
class MaximizedTest : public PlaceTest,
                      public ::testing::WithParamInterface<std::tuple<Manager, int>> {};

TEST_P(MaximizedTest, ComesBackMaximizedOverWhereItWas) {
  const auto& [manager, scale] = GetParam();
  auto desktop = Up(std::to_string(1600 * scale) + "x" + std::to_string(1200 * scale), manager);
  ASSERT_NE(desktop, nullptr);
  MoveTo(*desktop, scale);
  Window client = Show();
  ASSERT_NE(client, 0u);
  const Desktop::Seen left = LeaveAt(client, {315 * scale, 249 * scale, 1100 * scale, 700 * scale});
  for (bool end : {false, true, true, true}) {
    SCOPED_TRACE(end ? "a new window process" : "the same window process");
    desktop->SetMaximized(client, true);
    HeardOf([&](const gtk::Place& place) { return Is(place, left, true); });
    Close(end);
    client = Show();
    EXPECT_TRUE(gtk::PumpUntil([&] { return desktop->Maximized(client); }))
        << "the window did not come back maximized";
    desktop->SetMaximized(client, false);
    Desktop::Seen back;
    EXPECT_TRUE(gtk::PumpUntil([&] { return (back = desktop->See(client)) == left; }))
        << ::testing::PrintToString(back.frame) << ", " << back.width << "x" << back.height;
    // Once the program knows, so that the next round's maximize is news.
    HeardOf([&](const gtk::Place& place) { return Is(place, left, false); });
    if (HasFailure()) break;
  }
  TearDown();  // before the desktop goes
}

const Manager kManagers[] = {kOpenbox, kMetacity, kXfwm4};

std::string Named(const Manager& manager) { return manager.name; }

INSTANTIATE_TEST_SUITE_P(Managers, MaximizedTest,
                         ::testing::Combine(::testing::ValuesIn(kManagers),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                           return Named(std::get<0>(info.param)) + "_Scale" +
                                  std::to_string(std::get<1>(info.param));
                         });

const Case kCases[] = {
    {.name = "MovedAndResized", .screen = "1600x1200", .to = {420, 160, 1100, 700}},
    {.name = "MovedOnly", .screen = "1600x1200", .to = {142, 110, 1280, 800}},
    {.name = "PartlyOffTheScreen",
     .screen = "1600x1200",
     .to = {900, 800, 1100, 700},
     .kept = false,
     .kept_next = false},
    // The monitor it was on has gone: the next start has a smaller screen.
    {.name = "OnASmallerScreenNext",
     .screen = "1600x1200",
     .to = {380, 380, 1010, 650},
     .next_screen = "1024x768",
     .kept_next = false},
};

INSTANTIATE_TEST_SUITE_P(Screens, PlaceTableTest,
                         ::testing::Combine(::testing::ValuesIn(kManagers),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return Named(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tb::app
