#include "widgets/program/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "widgets/program/samples.h"

// Last: Xlib's macros (None, Status, Bool...) would reach into the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace tbw {
namespace {

using samples::kNow;
using samples::SampleFolder;

TEST(HostWords, ReloadSignalIsNamedAfterTheApplication) {
  EXPECT_EQ(ReloadInterface(), "app.tarnbrook.desktop.Widgets");
  EXPECT_EQ(ReloadPath(), "/app/tarnbrook/desktop/Widgets");
  EXPECT_STREQ(kReloadSignal, "ReloadAllTimelines");
}

TEST(HostWords, OnlyTheWidgetSpaceLinkOpens) {
  EXPECT_TRUE(Openable("tarnbrook://widget-space"));
  EXPECT_TRUE(Openable("tarnbrook://widget-space?profile=p1&url=https://h/s"));
  for (const char* other :
       {"", "tarnbrook://widget-spaces", "tarnbrook://settings", "https://example.com",
        "file:///etc/passwd", "tarnbrook://widget-space/../x"}) {
    EXPECT_FALSE(Openable(other)) << other;
  }
}

TEST(HostWords, InstanceFilesRoundTripAndBadOnesAreRefused) {
  Instance in{"a.json",
              {WidgetKind::kSpace, WidgetSize::kLarge, "p1 h/s", WidgetLook::kVibrant},
              10,
              20,
              true};
  auto back = DecodeInstance("a.json", EncodeInstance(in));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->request.kind, WidgetKind::kSpace);
  EXPECT_EQ(back->request.size, WidgetSize::kLarge);
  EXPECT_EQ(back->request.space, "p1 h/s");
  EXPECT_EQ(back->request.look, WidgetLook::kVibrant);
  EXPECT_EQ(back->dark, true);
  EXPECT_EQ(back->x, 10);
  EXPECT_EQ(back->y, 20);
  for (const char* bad : {"", "[]", R"({"kind":"clock"})", R"({"kind":"space","look":"neon"})",
                          R"({"kind":"space","scheme":"sepia"})"}) {
    EXPECT_FALSE(DecodeInstance("b.json", bad)) << bad;
  }
  auto plain = DecodeInstance("c.json", R"({"kind":"my-spaces","x":1e300})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->request.size, WidgetSize::kMedium);
  EXPECT_FALSE(plain->x);
  EXPECT_FALSE(plain->dark);  // follows the desktop
}

// Runs the main loop until `done` holds or the events stop coming for long.
bool RunUntil(const std::function<bool()>& done) {
  bool expired = false;
  const guint guard = g_timeout_add_seconds(
      10,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  return done();
}

// A press of `button` on a widget window's drawing, where the list's header
// and the space's face both link.
void Press(GtkWindow* window, guint button) {
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(window));
  GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
  e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
  e->button.button = button;
  e->button.x = 80;
  e->button.y = 20;
  gtk_widget_event(area, e);
  gdk_event_free(e);
}

class HostWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    folder_.State("p1");
    folder_.Keep(kKey, "Tank");
    folder_.Read(kKey, samples::GlassHeadline(40, 2));
    host_folder_ = folder_.root() + "/host";
    ASSERT_TRUE(
        WriteInstance(host_folder_, {"one.json", {WidgetKind::kSpace, WidgetSize::kSmall}}));
    ASSERT_TRUE(
        WriteInstance(host_folder_, {"two.json", {WidgetKind::kMySpaces, WidgetSize::kLarge}}));
  }
  static constexpr SpaceKey kKey{"p1", "portal.example", "tank"};
  SampleFolder folder_;
  std::string host_folder_;
};

TEST_F(HostWindows, ShowsAWindowPerInstanceAndRedrawsOnTheReloadSignal) {
  std::vector<std::string> opened;
  Host host({.folder = host_folder_,
             .clock = [] { return kNow; },
             .open = [&](const std::string& link) { opened.push_back(link); },
             .store = [&] { return folder_.store(); }});
  std::ostringstream err;
  const bool bus = host.Start(err);
  EXPECT_EQ(host.windows(), 2u);
  int shown = 0;
  std::vector<GtkWindow*> windows;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    ++shown;
    windows.push_back(w);
    EXPECT_FALSE(gtk_window_get_decorated(w));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(w));
  }
  g_list_free(tops);
  EXPECT_EQ(shown, 2);
  // A tap on each: the space widget opens its space, the list its header's bare link.
  for (GtkWindow* w : windows) Press(w, GDK_BUTTON_PRIMARY);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{
                        "tarnbrook://widget-space",
                        "tarnbrook://widget-space?profile=p1&url=https://portal.example/tank"}));
  // A change of the desktop's appearance draws every widget again.
  const int before_dark = host.refreshes();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(host.refreshes(), before_dark + 2);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  if (!bus) GTEST_SKIP() << "no session bus: " << err.str();
  const int before = host.refreshes();
  std::ostringstream send_err;
  ASSERT_EQ(SendReload(send_err), 0) << send_err.str();
  EXPECT_TRUE(RunUntil([&] { return host.refreshes() >= before + 2; }));
}

// The shown windows of a type: the widget windows, or the choosers.
std::vector<GtkWindow*> Shown(GType type) {
  std::vector<GtkWindow*> shown;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      shown.push_back(GTK_WINDOW(l->data));
    }
  }
  g_list_free(tops);
  return shown;
}

std::multiset<std::string> ShownTitles() {
  std::multiset<std::string> titles;
  for (GtkWindow* w : Shown(GTK_TYPE_WINDOW)) titles.insert(gtk_window_get_title(w));
  return titles;
}

// A window manager tells the widgets apart by their titles, from each other
// and from the program's window ("Tarnbrook"), as a person tells them apart
// by what they show.
TEST_F(HostWindows, EachWindowIsTitledByWhatItShows) {
  ASSERT_TRUE(WriteInstance(
      host_folder_, {"three.json", {WidgetKind::kSpace, WidgetSize::kSmall, "p1 gone.example/x"}}));
  Host host({.folder = host_folder_,
             .clock = [] { return kNow; },
             .store = [&] { return folder_.store(); }});
  std::ostringstream err;
  host.Start(err);
  ASSERT_EQ(host.windows(), 3u);
  // The first kept space, the list, and a chosen space that is no longer kept.
  EXPECT_EQ(ShownTitles(), (std::multiset<std::string>{"Tank", "My spaces", "Space"}));

  // A renamed space and another language show at the next drawing.
  folder_.Keep(kKey, "North tank");
  folder_.State("p1", "es");
  host.RefreshAll();
  EXPECT_EQ(ShownTitles(), (std::multiset<std::string>{"North tank", "Mis espacios", "Espacio"}));
}

TEST_F(HostWindows, AFileThatDoesNotDecodeIsSkippedAndTold) {
  std::ofstream(host_folder_ + "/bad.json") << "{";
  Host host({.folder = host_folder_,
             .clock = [] { return kNow; },
             .store = [&] { return folder_.store(); }});
  std::ostringstream err;
  host.Start(err);
  EXPECT_EQ(host.windows(), 2u);
  EXPECT_NE(err.str().find("bad.json"), std::string::npos);
}

GtkWindow* ShownTitled(const std::string& title) {
  for (GtkWindow* w : Shown(GTK_TYPE_WINDOW)) {
    if (gtk_window_get_title(w) == title) return w;
  }
  return nullptr;
}

// The open chooser's list of spaces.
GtkComboBox* ChoicesOf(GtkWindow* chooser) {
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(chooser))));
  GtkComboBox* choices = nullptr;
  for (GList* l = children; l; l = l->next) {
    if (GTK_IS_COMBO_BOX(l->data)) choices = GTK_COMBO_BOX(l->data);
  }
  g_list_free(children);
  return choices;
}

class Chooser : public HostWindows {
 protected:
  void SetUp() override {
    HostWindows::SetUp();
    if (IsSkipped()) return;
    folder_.Keep(kWell, "Well");
    host_ = std::make_unique<Host>(HostConfig{.folder = host_folder_,
                                              .clock = [] { return kNow; },
                                              .store = [this] { return folder_.store(); }});
    std::ostringstream err;
    host_->Start(err);
    widget_ = ShownTitled("Tank");
    ASSERT_TRUE(widget_);
  }
  // A right click on the space widget; the one chooser shown then, if one is.
  GtkWindow* OpenChooser() {
    Press(widget_, GDK_BUTTON_SECONDARY);
    const auto choosers = Shown(GTK_TYPE_DIALOG);
    return choosers.size() == 1 ? choosers[0] : nullptr;
  }
  std::optional<std::string> SpaceInFile() {
    std::ifstream f(host_folder_ + "/one.json");
    std::stringstream bytes;
    bytes << f.rdbuf();
    auto in = DecodeInstance("one.json", bytes.str());
    return in ? in->request.space : std::nullopt;
  }
  static constexpr SpaceKey kWell{"p1", "portal.example", "well"};
  std::unique_ptr<Host> host_;
  GtkWindow* widget_ = nullptr;
};

// A right click on a space widget opens the chooser without holding the host's
// loop; its OK writes the chosen space to the widget's file and draws it.
TEST_F(Chooser, OkWritesTheChosenSpaceAndDrawsIt) {
  GtkWindow* chooser = OpenChooser();
  ASSERT_TRUE(chooser);
  GtkComboBox* choices = ChoicesOf(chooser);
  ASSERT_TRUE(choices);
  // No space chosen yet: the empty entry, then each kept space.
  EXPECT_STREQ(gtk_combo_box_get_active_id(choices), "");
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(choices), nullptr), 3);
  // A second right click brings the same chooser forward.
  EXPECT_EQ(OpenChooser(), chooser);

  const int before = host_->refreshes();
  ASSERT_TRUE(gtk_combo_box_set_active_id(choices, kWell.id().c_str()));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_OK);
  EXPECT_TRUE(Shown(GTK_TYPE_DIALOG).empty());
  EXPECT_EQ(SpaceInFile(), kWell.id());
  EXPECT_EQ(host_->refreshes(), before + 1);
  EXPECT_EQ(ShownTitles(), (std::multiset<std::string>{"Well", "My spaces"}));

  // The empty entry forgets the choice: the widget shows the first kept space again.
  chooser = OpenChooser();
  ASSERT_TRUE(chooser);
  EXPECT_STREQ(gtk_combo_box_get_active_id(ChoicesOf(chooser)), kWell.id().c_str());
  ASSERT_TRUE(gtk_combo_box_set_active_id(ChoicesOf(chooser), ""));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_OK);
  EXPECT_EQ(SpaceInFile(), std::nullopt);
  EXPECT_EQ(ShownTitles(), (std::multiset<std::string>{"Tank", "My spaces"}));
}

// The chooser speaks the language the program chose, its buttons too.
TEST_F(Chooser, SpeaksTheProgramsLanguage) {
  struct Case {
    const char *language, *title, *cancel, *ok;
  } cases[] = {
      {"en", "Space", "_Cancel", "_OK"},
      {"es", "Espacio", "_Cancelar", "_Aceptar"},
      {"pl", "Przestrzeń", "_Anuluj", "_OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    folder_.State("p1", c.language);
    GtkWindow* chooser = OpenChooser();
    ASSERT_TRUE(chooser);
    auto label = [&](int response) -> std::string {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
      return button ? gtk_button_get_label(GTK_BUTTON(button)) : "(none)";
    };
    EXPECT_STREQ(gtk_window_get_title(chooser), c.title);
    EXPECT_EQ(label(GTK_RESPONSE_CANCEL), c.cancel);
    EXPECT_EQ(label(GTK_RESPONSE_OK), c.ok);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  }
}

// Every other way out closes the chooser and leaves the widget as it was.
TEST_F(Chooser, CancelAndClosingChangeNothing) {
  const std::vector<std::pair<const char*, void (*)(GtkWindow*)>> ways = {
      {"cancel", [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); }},
      // What the Escape key is bound to.
      {"escape", [](GtkWindow* w) { g_signal_emit_by_name(w, "close"); }},
      {"window manager", [](GtkWindow* w) { gtk_window_close(w); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    GtkWindow* chooser = OpenChooser();
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(gtk_combo_box_set_active_id(ChoicesOf(chooser), kWell.id().c_str()));
    const int before = host_->refreshes();
    way(chooser);
    // The window manager's close arrives as an event.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(Shown(GTK_TYPE_DIALOG).empty());
    EXPECT_EQ(SpaceInFile(), std::nullopt);
    EXPECT_EQ(host_->refreshes(), before);
  }
}

// The chooser belongs to its widget's window: when the host (and so the
// window) goes, the chooser goes with it and none of its handlers runs later.
TEST_F(Chooser, GoesWithItsWindow) {
  ASSERT_TRUE(OpenChooser());
  host_.reset();
  EXPECT_TRUE(Shown(GTK_TYPE_DIALOG).empty());
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(SpaceInFile(), std::nullopt);
}

// The widget program as the desktop session runs it, under the test's display:
// its windows found (by the pid on them) and clicked through the X server as a
// person's pointer does, and its end asked for with a signal as the session
// manager asks at logout. Every process signalled is the one this test started.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (!display_) GTEST_SKIP() << "no display";
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      GTEST_SKIP() << "the X server has no XTEST";
    }
  }
  void TearDown() override {
    Stop();
    if (display_) XCloseDisplay(display_);
  }

  // Starts `run` with the test's environment but for `set` (a value, or
  // nothing to leave the name out), its standard error into `err_file`.
  void Start(const std::map<std::string, std::optional<std::string>>& set,
             const std::string& err_file = "/dev/null") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!set.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : set) {
      if (value) env.push_back(name + "=" + *value);
    }
    std::vector<std::string> args{TBW_PROGRAM, "run"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const int spawned =
        posix_spawn(&pid_, TBW_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  // The mapped top-level window of the program with this title, once it shows one.
  std::optional<::Window> WaitForShown(const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto w = FindShown(title)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // The program's mapped top-level windows by title (the window manager's
  // pid property names the process that made each).
  std::map<std::string, ::Window> Shown() {
    std::map<std::string, ::Window> shown;
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      return shown;
    }
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      const bool ours =
          XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &left, &data) == Success &&
          data && format == 32 && items == 1 &&
          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid_;
      if (data) XFree(data);
      char* name = nullptr;
      if (ours && XFetchName(display_, children[i], &name) && name) {
        shown[name] = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return shown;
  }

  std::optional<::Window> FindShown(const std::string& title) {
    const auto shown = Shown();
    auto it = shown.find(title);
    if (it == shown.end()) return std::nullopt;
    return it->second;
  }

  void RightClick(::Window window) {
    // With no window manager to keep it there, a window mapped later may lie above it.
    XRaiseWindow(display_, window);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 20, 20, &x, &y, &child);
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 3, True, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, CurrentTime);
    XSync(display_, False);
  }

  // The program's wait status once it ended within `limit`; the titles of
  // the windows it showed meanwhile go to `shown`.
  std::optional<int> WaitForEnd(std::chrono::milliseconds limit,
                                std::set<std::string>* shown = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (shown) {
        for (const auto& [title, window] : Shown()) shown->insert(title);
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  Display* display_ = nullptr;
  pid_t pid_ = 0;
};

class RunningHost : public ProgramRun {
 protected:
  void SetUp() override {
    ProgramRun::SetUp();
    if (IsSkipped()) return;
    folder_.State("p1");
    folder_.Keep({"p1", "portal.example", "tank"}, "Tank");
    // In a corner of the screen, away from the windows that suites run beside
    // this one open on the same display.
    ASSERT_TRUE(WriteInstance(folder_.root() + "/tarnbrook-widgets",
                              {"space.json", {WidgetKind::kSpace, WidgetSize::kSmall}, 1000, 800}));
  }
  void Start() { ProgramRun::Start({{"XDG_CONFIG_HOME", folder_.root()}}); }

  samples::SampleFolder folder_;
};

// At logout the session manager asks with SIGTERM (a terminal with SIGINT); a
// program still asking the user which space to show must end all the same, as
// it does otherwise.
TEST_F(RunningHost, EndsOnTheSignalWhileItsChooserIsOpen) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Start();
    const auto widget = WaitForShown("Tank");
    ASSERT_TRUE(widget) << "the widget window never showed";
    RightClick(*widget);
    ASSERT_TRUE(WaitForShown("Space")) << "the chooser never opened";
    ASSERT_EQ(kill(pid_, signal), 0);
    const auto status = WaitForEnd(std::chrono::seconds(3));
    ASSERT_TRUE(status) << "still running 3 s after the signal";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

// Every file and folder under `root`, by its path from there.
std::set<std::string> Listing(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out.insert(std::filesystem::relative(it->path(), root).string());
  }
  return out;
}

// The session starts the program at every login of every user of the
// computer (its autostart entry is the system's). Only a user of the desktop
// program, whose configuration folder it made, gets widgets, and the first
// time their default layout; for anyone else it ends at once, shows and
// writes nothing and says nothing. The configuration folder is found as the
// desktop program finds it, from XDG_CONFIG_HOME or else the home.
TEST_F(ProgramRun, ShowsWidgetsOnlyToUsersOfTheDesktopProgram) {
  struct Case {
    const char* name;
    bool xdg;            // XDG_CONFIG_HOME is <set-up>/config; else unset
    const char* made;    // the desktop program's folder, from the set-up; or none
    const char* layout;  // where the widgets' layout goes, for a user; else none
  } cases[] = {
      {"XDG_CONFIG_HOME, no program folder", true, nullptr, nullptr},
      {"HOME only, no program folder", false, nullptr, nullptr},
      {"XDG_CONFIG_HOME, the program folder only in the home's", true, "home/.config/tarnbrook",
       nullptr},
      {"XDG_CONFIG_HOME, the program folder there", true, "config/tarnbrook",
       "config/tarnbrook-widgets"},
      {"HOME only, the program folder there", false, "home/.config/tarnbrook",
       "home/.config/tarnbrook-widgets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    samples::SampleFolder scratch;
    const std::filesystem::path setup = scratch.root() + "/setup";
    std::filesystem::create_directories(setup / "config");
    std::filesystem::create_directories(setup / "home/.config");
    if (c.made) std::filesystem::create_directories(setup / c.made);
    const auto before = Listing(setup);
    const std::string err_file = scratch.root() + "/err.log";
    Start({{"HOME", (setup / "home").string()},
           {"XDG_CONFIG_HOME",
            c.xdg ? std::optional<std::string>((setup / "config").string()) : std::nullopt},
           {"G_MESSAGES_DEBUG", std::nullopt}},
          err_file);
    if (!c.layout) {
      std::set<std::string> shown;
      const auto status = WaitForEnd(std::chrono::seconds(10), &shown);
      EXPECT_TRUE(status) << "still running 10 s after its start";
      EXPECT_TRUE(!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) << *status;
      EXPECT_TRUE(shown.empty()) << "it showed " << *shown.begin();
      Stop();
      EXPECT_EQ(Listing(setup), before);
      std::ifstream err(err_file);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "");
      continue;
    }
    // A first start: a space widget and the list, as the page's steps say.
    EXPECT_TRUE(WaitForShown("Space")) << "no space widget";
    EXPECT_TRUE(WaitForShown("My spaces")) << "no list";
    EXPECT_TRUE(std::filesystem::exists(setup / c.layout / "space.json"));
    EXPECT_TRUE(std::filesystem::exists(setup / c.layout / "my-spaces.json"));
    EXPECT_TRUE(std::filesystem::is_empty(setup / c.made));
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    const auto status = WaitForEnd(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "still running 10 s after the signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
}

}  // namespace
}  // namespace tbw
