#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/gtk/gtk.h"
#include "platform/gtk/pump.h"

namespace tb::gtk {
namespace {

GDBusConnection* PrivateBus() {
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto shell = Shell::Create(fmt::format("app.tarnbrook.dtest.p{}", getpid()), {});
    ASSERT_TRUE(shell) << shell.error().Text();
    shell_ = std::move(*shell).release();
    ASSERT_FALSE(shell_->Claim(0, nullptr).value().has_value());
  }
  static inline Shell* shell_ = nullptr;
};

// A tray host's side of the bus: the watcher that status items register with.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Watcher {
  std::mutex mu;
  std::string sender, item;  // who registered and what it named
  bool owned = false;
};

const GDBusInterfaceVTable kWatcherVTable = {
    [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
       GVariant* params, GDBusMethodInvocation* call, gpointer data) {
      auto* w = static_cast<Watcher*>(data);
      if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const gchar* item = nullptr;
        g_variant_get(params, "(&s)", &item);
        std::lock_guard lock(w->mu);
        w->sender = sender;
        w->item = item;
      }
      g_dbus_method_invocation_return_value(call, nullptr);
    },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
       gpointer) -> GVariant* {
      std::string_view p = property;
      if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
      if (p == "ProtocolVersion") return g_variant_new_int32(0);
      return g_variant_new_strv(nullptr, 0);
    },
    nullptr,
    {}};

struct MenuNode {
  int id;
  std::string label, type, toggle;
  bool enabled = true;
  int state = -1;
  std::vector<MenuNode> children;
};

MenuNode ParseLayout(GVariant* node) {
  MenuNode n;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &n.id, &props, &children);
  const gchar* s = nullptr;
  if (g_variant_lookup(props, "label", "&s", &s)) n.label = s;
  if (g_variant_lookup(props, "type", "&s", &s)) n.type = s;
  if (g_variant_lookup(props, "toggle-type", "&s", &s)) n.toggle = s;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) n.enabled = enabled;
  gint32 state = 0;
  if (g_variant_lookup(props, "toggle-state", "i", &state)) n.state = state;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    n.children.push_back(ParseLayout(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return n;
}

// "label" for text, "(label)" disabled, "-" separator, "* label"/"o label"
// radio selected or not, "label>" with children.
std::string Describe(const MenuNode& n) {
  std::string out;
  for (const auto& c : n.children) {
    if (!out.empty()) out += " | ";
    std::string label = c.label;
    if (c.type == "separator") {
      out += "-";
      continue;
    }
    if (c.toggle == "radio") label = (c.state == 1 ? "* " : "o ") + label;
    if (!c.enabled) label = "(" + label + ")";
    if (!c.children.empty()) label += " > [" + Describe(c) + "]";
    out += label;
  }
  return out;
}

GVariant* CallSync(GDBusConnection* bus, const std::string& dest, const std::string& path,
                   const char* iface, const char* method, GVariant* params) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (r == nullptr) {
    ADD_FAILURE() << method << ": " << err->message;
    g_error_free(err);
  }
  return r;
}

TEST_F(DesktopTest, TheTrayItemsMenuIsReadableAndClickableOverTheBus) {
  Watcher watcher;
  GDBusConnection* host = PrivateBus();
  ASSERT_NE(host, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  guint object =
      g_dbus_connection_register_object(host, "/StatusNotifierWatcher", info->interfaces[0],
                                        &kWatcherVTable, &watcher, nullptr, nullptr);
  guint name = g_bus_own_name_on_connection(
      host, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* w = static_cast<Watcher*>(data);
        std::lock_guard lock(w->mu);
        w->owned = true;
      },
      nullptr, &watcher, nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(watcher.mu);
    return watcher.owned;
  }));

  auto tray = IndicatorTray::Create(*shell_, "tarnbrook-test-tray");
  ASSERT_TRUE(tray) << tray.error().Text();
  std::vector<std::string> clicks;
  auto click = [&](std::string what) { return [&clicks, what] { clicks.push_back(what); }; };
  (*tray)->SetTitle("Tarnbrook");
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n rest of the image";
  ASSERT_TRUE((*tray)->SetIcon(kPng));
  EXPECT_FALSE((*tray)->SetIcon("GIF89a")) << "bytes that are no PNG image were taken";
  (*tray)->SetMenu({
      shell::MenuItem::Disabled("Connected"),
      shell::MenuItem::Text("Disconnect", click("disconnect")),
      shell::MenuItem::Separator(),
      shell::MenuItem::Submenu(
          "Work",
          {shell::MenuItem::Radio("Home", false, click("home")),
           shell::MenuItem::Radio("Work", true, click("work")), shell::MenuItem::Separator(),
           shell::MenuItem::Text("Manage profiles…", click("manage"))}),
      shell::MenuItem::Separator(),
      shell::MenuItem::Text("Quit <b>Tarnbrook</b>", click("quit")),
  });
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(watcher.mu);
    return !watcher.item.empty();
  })) << "the item never registered with the watcher";

  std::string dest, path;
  {
    std::lock_guard lock(watcher.mu);
    dest = watcher.sender;
    path = watcher.item.starts_with("/") ? watcher.item : "/StatusNotifierItem";
    if (!watcher.item.starts_with("/")) dest = watcher.item;
  }
  // The checks make blocking calls; the UI thread keeps serving the item.
  std::atomic<bool> done{false};
  std::string menu_before, menu_after, title, icon_name, icon_path;
  std::thread client([&] {
    GDBusConnection* bus = PrivateBus();
    auto prop = [&](const char* p) -> std::string {
      GVariant* r = CallSync(bus, dest, path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", p));
      if (r == nullptr) return "";
      GVariant* v = nullptr;
      g_variant_get(r, "(v)", &v);
      std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                                g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                            ? g_variant_get_string(v, nullptr)
                            : "";
      g_variant_unref(v);
      g_variant_unref(r);
      return out;
    };
    title = prop("Title");
    icon_name = prop("IconName");
    icon_path = prop("IconThemePath");
    std::string menu_path = prop("Menu");
    auto layout = [&]() -> MenuNode {
      GVariant* r = CallSync(bus, dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      if (r == nullptr) return {};
      guint revision = 0;
      GVariant* root = nullptr;
      g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
      MenuNode n = ParseLayout(root);
      g_variant_unref(root);
      g_variant_unref(r);
      return n;
    };
    MenuNode menu = layout();
    menu_before = Describe(menu);
    // Click "Disconnect", then the radio item "Home" in the submenu.
    auto clickItem = [&](int id) {
      GVariant* r = CallSync(bus, dest, menu_path, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
      if (r != nullptr) g_variant_unref(r);
    };
    if (menu.children.size() == 6 && menu.children[3].children.size() == 4) {
      clickItem(menu.children[1].id);
      clickItem(menu.children[3].children[0].id);
    }
    menu_after = Describe(layout());
    g_object_unref(bus);
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  client.join();
  ASSERT_TRUE(PumpUntil([&] { return clicks.size() >= 2; }));

  EXPECT_EQ(menu_before,
            "(Connected) | Disconnect | - | Work > [o Home | * Work | - | Manage profiles…] | - | "
            "Quit <b>Tarnbrook</b>");
  EXPECT_EQ(clicks, (std::vector<std::string>{"disconnect", "home"}));
  // A radio click leaves the choice to the owner, who rebuilds the menu.
  EXPECT_EQ(menu_after, menu_before);
  EXPECT_EQ(title, "Tarnbrook");
  EXPECT_EQ(icon_name, "icon-1");
  EXPECT_TRUE(std::filesystem::exists(icon_path + "/icon-1.png")) << icon_path;

  ASSERT_TRUE((*tray)->SetIcon(kPng));
  ASSERT_TRUE((*tray)->SetIcon(kPng));
  EXPECT_FALSE(std::filesystem::exists(icon_path + "/icon-1.png")) << "old icons pile up";
  EXPECT_TRUE(std::filesystem::exists(icon_path + "/icon-3.png"));
  tray->reset();
  EXPECT_FALSE(std::filesystem::exists(icon_path)) << "the icon folder outlived the item";

  g_bus_unown_name(name);
  g_dbus_connection_unregister_object(host, object);
  g_dbus_node_info_unref(info);
  g_object_unref(host);
}

// A notification server on a thread of its own: libnotify calls it blocking.
class NotificationServer {
 public:
  struct Note {
    guint32 replaces;
    std::string summary, body;
  };

  NotificationServer() {
    thread_ = std::thread([this] { Serve(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<Note> Notes() {
    std::lock_guard lock(mu_);
    return notes_;
  }

 private:
  void Serve() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* bus = PrivateBus();
    static constexpr const char* kXml = R"(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
          <arg type="u" direction="out"/>
        </method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
        <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
      </interface></node>)";
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
          auto* self = static_cast<NotificationServer*>(data);
          std::string_view m = method;
          if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                call, g_variant_new("(ssss)", "double", "tests", "1", "1.2"));
          } else if (m == "GetCapabilities") {
            const gchar* caps[] = {"body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
          } else if (m == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            g_variant_get_child(params, 0, "&s", &app);
            g_variant_get_child(params, 1, "u", &replaces);
            g_variant_get_child(params, 2, "&s", &icon);
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            std::lock_guard lock(self->mu_);
            self->notes_.push_back({replaces, summary, body});
            guint32 id = replaces != 0 ? replaces : ++self->next_id_;
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
          } else {
            g_dbus_method_invocation_return_value(call, nullptr);
          }
        },
        nullptr,
        nullptr,
        {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    guint object =
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &kVTable, this, nullptr, nullptr);
    guint name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<NotificationServer*>(data);
          std::lock_guard lock(self->mu_);
          self->ready_ = true;
          self->cv_.notify_all();
        },
        nullptr, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(info);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  guint32 next_id_ = 0;
  std::vector<Note> notes_;
};

TEST_F(DesktopTest, NotificationsAreOffWithoutAServer) {
  DesktopNotifications notes("Tarnbrook");
  auto started = notes.Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "no notification server answers");
  auto shown = notes.Show("demo-ended", "Title", "Body");
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().Is(NotificationsOff()));
  EXPECT_EQ(shown.error().Text(), "notifications are off");
}

TEST_F(DesktopTest, NotificationsReachTheServerAndReplaceBySameIdentifier) {
  NotificationServer server;
  DesktopNotifications notes("Tarnbrook");
  ASSERT_TRUE(notes.Start());
  EXPECT_TRUE(notes.Authorize().value());
  ASSERT_TRUE(notes.Show("demo-ended", "Your demo has ended", "Open <Tarnbrook> & start again."));
  ASSERT_TRUE(notes.Show("demo-ended", "Your demo has ended", "Again."));
  ASSERT_TRUE(notes.Show("other", "Other", "Text"));
  auto got = server.Notes();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].replaces, 0u);
  EXPECT_EQ(got[0].summary, "Your demo has ended");
  // The server reads markup in bodies: ours arrives as text.
  EXPECT_EQ(got[0].body, "Open &lt;Tarnbrook&gt; &amp; start again.");
  EXPECT_EQ(got[1].replaces, 1u) << "the same identifier did not replace the first";
  EXPECT_EQ(got[1].body, "Again.");
  EXPECT_EQ(got[2].replaces, 0u);
  notes.Stop();
}

TEST_F(DesktopTest, TheClipboardHoldsTheText) {
  SystemClipboard clipboard(*shell_);
  const std::string text = "https://example.test/sign-in?code=a b ✓";
  ASSERT_TRUE(clipboard.SetText(text));
  // xclip asks this process for the text: the loop keeps running meanwhile.
  GError* err = nullptr;
  GSubprocess* xclip = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, "xclip", "-o",
                                        "-selection", "clipboard", nullptr);
  ASSERT_NE(xclip, nullptr) << err->message;
  struct Out {
    bool done = false;
    std::string text;
  } out;
  g_subprocess_communicate_utf8_async(
      xclip, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        char* stdout_text = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &stdout_text, nullptr,
                                                 nullptr)) {
          o->text = stdout_text != nullptr ? stdout_text : "";
        }
        g_free(stdout_text);
        o->done = true;
      },
      &out);
  ASSERT_TRUE(PumpUntil([&] { return out.done; }));
  g_object_unref(xclip);
  EXPECT_EQ(out.text, text);
}

TEST_F(DesktopTest, ReducedMotionFollowsTheAnimationSetting) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  AnimationSetting motion;
  EXPECT_FALSE(motion.Reduced());
  std::vector<bool> changes;
  motion.OnChange([&](bool reduced) { changes.push_back(reduced); });
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(motion.Reduced());
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);  // no change, no call
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  EXPECT_FALSE(motion.Reduced());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tb::gtk
