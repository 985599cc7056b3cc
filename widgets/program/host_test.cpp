#include "widgets/program/host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "widgets/program/samples.h"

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
  for (GtkWindow* w : windows) {
    GtkWidget* area = gtk_bin_get_child(GTK_BIN(w));
    GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    e->button.button = GDK_BUTTON_PRIMARY;
    e->button.x = 80;
    e->button.y = 20;
    gtk_widget_event(area, e);
    gdk_event_free(e);
  }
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

std::multiset<std::string> ShownTitles() {
  std::multiset<std::string> titles;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w))) titles.insert(gtk_window_get_title(w));
  }
  g_list_free(tops);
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

}  // namespace
}  // namespace tbw
