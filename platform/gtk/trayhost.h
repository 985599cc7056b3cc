// For tests only: a tray host's side of the session bus. It owns the watcher
// that status items register with, and reads an item's properties and menu
// the way a panel does. The bus helpers here serve every stand-in of the
// desktop's services.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk/pump.h"

namespace tb::gtk {

// A connection of its own, so the test's calls do not queue behind the
// program's; to the session bus, or to the bus at `address`.
inline GDBusConnection* PrivateBus(const std::string& address = {}) {
  char* session = address.empty()
                      ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
                      : nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      session != nullptr ? session : address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(session);
  return bus;
}

// Who holds `name` on `bus`: its program's name and pid, as far as the bus
// tells.
inline std::string HolderOf(GDBusConnection* bus, const char* name) {
  GVariant* pid = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (pid == nullptr) return "nobody the bus can name";
  guint32 id = 0;
  g_variant_get(pid, "(u)", &id);
  g_variant_unref(pid);
  std::string program = "a process";
  std::ifstream(std::filesystem::path("/proc") / std::to_string(id) / "comm") >> program;
  return program + " (pid " + std::to_string(id) + ")";
}

// Takes `name` on `bus` before it returns, or fails the test naming who
// holds it. A stand-in never queues for its name: behind a service of the
// machine's that took it first, the program under test would quietly talk to
// that service instead.
inline bool TakeName(GDBusConnection* bus, const char* name) {
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &err);
  if (reply == nullptr) {
    ADD_FAILURE() << "take " << name << ": " << err->message;
    g_error_free(err);
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != kPrimaryOwner) {
    ADD_FAILURE() << name << " is held on the test's bus by " << HolderOf(bus, name);
    return false;
  }
  return true;
}

// Gives back a name TakeName took, before the caller's objects go.
inline void ReleaseName(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

// A node of an item's menu as the panel sees it.
struct MenuNode {
  int id = 0;
  std::string label, type, toggle;
  bool enabled = true;
  int state = -1;
  std::vector<MenuNode> children;
};

inline MenuNode ParseLayout(GVariant* node) {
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
// radio selected or not, "label > [...]" with children.
inline std::string Describe(const MenuNode& n) {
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

// The reply of a blocking call, or null with `err` set.
inline GVariant* TryCall(GDBusConnection* bus, const std::string& dest, const std::string& path,
                         const char* iface, const char* method, GVariant* params, GError** err) {
  return g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params,
                                     nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, err);
}

// The same, failing the test when the call fails.
inline GVariant* CallSync(GDBusConnection* bus, const std::string& dest, const std::string& path,
                          const char* iface, const char* method, GVariant* params) {
  GError* err = nullptr;
  GVariant* r = TryCall(bus, dest, path, iface, method, params, &err);
  if (r == nullptr) {
    ADD_FAILURE() << method << ": " << err->message;
    g_error_free(err);
  }
  return r;
}

// The watcher, owned on a private connection while alive.
class TrayHost {
 public:
  TrayHost() {
    bus_ = PrivateBus();
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    object_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], VTable(), this, nullptr, nullptr);
    owned = TakeName(bus_, kName);
  }
  ~TrayHost() {
    if (owned) ReleaseName(bus_, kName);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The first registration of the item made with `id` is answered with an
  // error, as by a host still starting.
  void RefuseOnce(std::string_view id) {
    std::lock_guard lock(mu_);
    refuse_ = PathOf(id);
  }

  // Pumps until the item made with `id` has registered, or one made again
  // for it (items left from earlier tests register with any new host too);
  // false if none does.
  bool WaitForItem(std::string_view id) {
    const std::string want = PathOf(id);
    return PumpUntil([&] {
      std::lock_guard lock(mu_);
      for (const auto& [sender, item] : items_) {
        if (item.starts_with(want)) {
          sender_ = sender;
          item_ = item;
          return true;
        }
      }
      return false;
    });
  }
  // The bus name and object path of the item found by WaitForItem.
  void Item(std::string& dest, std::string& path) {
    std::lock_guard lock(mu_);
    dest = sender_;
    path = item_;
  }

  bool owned = false;

 private:
  static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherXml = R"(<node>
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

  // Where the library puts the item made with `id`.
  static std::string PathOf(std::string_view id) {
    std::string path = "/org/ayatana/NotificationItem/";
    for (char c : id) path += c == '-' ? '_' : c;
    return path;
  }

  static const GDBusInterfaceVTable* VTable() {
    static const GDBusInterfaceVTable kVtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
          auto* self = static_cast<TrayHost*>(data);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* item = nullptr;
            g_variant_get(params, "(&s)", &item);
            std::lock_guard lock(self->mu_);
            if (!self->refuse_.empty() && std::string_view(item) == self->refuse_) {
              self->refuse_.clear();
              g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                         "the host is not ready");
              return;
            }
            self->items_.emplace_back(sender, item);
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer) -> GVariant* {
          std::string_view p = property;
          if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    return &kVtable;
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> items_;  // who registered, and what
  std::string sender_, item_;                               // the one waited for
  std::string refuse_;                                      // the item to refuse once
};

// Reads an item as a panel does, with blocking calls: use it off the UI
// thread, which keeps serving the item.
class TrayReader {
 public:
  TrayReader(std::string dest, std::string path)
      : bus_(PrivateBus()), dest_(std::move(dest)), path_(std::move(path)) {}
  ~TrayReader() { g_object_unref(bus_); }
  TrayReader(const TrayReader&) = delete;
  TrayReader& operator=(const TrayReader&) = delete;

  // A property of the item: strings and object paths as they are, other
  // values in GVariant's text form; "" when it has none.
  std::string Prop(const char* name) {
    GVariant* r = CallSync(bus_, dest_, path_, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (r == nullptr) return "";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string out = Text(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }
  // Every property of the item in one read, as a panel reads them at each
  // new icon; `timeout_ms` bounds the wait.
  std::map<std::string, std::string> All(int timeout_ms = 10000) {
    std::map<std::string, std::string> out;
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, dest_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
    if (r == nullptr) {
      ADD_FAILURE() << "GetAll: " << err->message;
      g_error_free(err);
      return out;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(a{sv})", &iter);
    const gchar* key = nullptr;
    GVariant* v = nullptr;
    while (g_variant_iter_next(iter, "{&sv}", &key, &v)) {
      out[key] = Text(v);
      g_variant_unref(v);
    }
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
  }
  // The library puts the menu on the bus once it has a connection of its
  // own, which can be after the item registered: it is waited for.
  MenuNode Layout() {
    GVariant* r = nullptr;
    for (int tries = 0; r == nullptr; ++tries) {
      GError* err = nullptr;
      r = TryCall(bus_, dest_, MenuPath(), "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &err);
      if (r != nullptr) break;
      const bool absent = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                          g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
      if (!absent || tries == 500) {
        ADD_FAILURE() << "GetLayout: " << err->message;
        g_error_free(err);
        return {};
      }
      g_error_free(err);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    MenuNode n = ParseLayout(root);
    g_variant_unref(root);
    g_variant_unref(r);
    return n;
  }
  void Click(int id) {
    GVariant* r = CallSync(bus_, dest_, MenuPath(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r != nullptr) g_variant_unref(r);
  }
  // Reads the menu, from another thread while the UI thread keeps serving the
  // item, until it reads as `want`; what it read last.
  std::string LayoutUntil(const std::string& want) {
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader([&] {
      for (int tries = 0; tries < 500; ++tries) {
        got = Describe(Layout());
        if (got == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      done = true;
    });
    PumpUntil([&] { return done.load(); });
    reader.join();
    return got;
  }
  const std::string& MenuPath() {
    if (menu_path_.empty()) menu_path_ = Prop("Menu");
    return menu_path_;
  }

 private:
  static std::string Text(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
      return g_variant_get_string(v, nullptr);
    }
    gchar* text = g_variant_print(v, FALSE);
    std::string out = text;
    g_free(text);
    return out;
  }
  GDBusConnection* bus_;
  std::string dest_, path_, menu_path_;
};

// Counts the new layouts an item's menu announces (LayoutUpdated), after
// each of which a host reads the whole menu again, on a connection of its
// own; changes to items in place are not counted. Made on the UI thread.
class LayoutCounter {
 public:
  LayoutCounter(std::string dest, std::string menu_path)
      : bus_(PrivateBus()), seen_(std::make_shared<Seen>(std::move(dest), std::move(menu_path))) {
    // Counted as they arrive, on GDBus's thread, where a filter may still run
    // after it is removed: it keeps its own reference to what it counts. The
    // subscription asks the bus for them; a call to the bus after it returns
    // once the bus has taken that.
    filter_ = g_dbus_connection_add_filter(
        bus_, Filter, new std::shared_ptr<Seen>(seen_),
        [](gpointer data) { delete static_cast<std::shared_ptr<Seen>*>(data); });
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, seen_->dest.c_str(), kMenuInterface, "LayoutUpdated", seen_->path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer) {},
        nullptr, nullptr);
    GVariant* id = CallSync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "GetId", nullptr);
    if (id != nullptr) g_variant_unref(id);
  }
  ~LayoutCounter() {
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
  }
  LayoutCounter(const LayoutCounter&) = delete;
  LayoutCounter& operator=(const LayoutCounter&) = delete;

  // How many have been heard of those the item announced up to now: the UI
  // thread first runs what it has ready (the menu's library announces a
  // layout when idle), then the item answers a ping, which reaches here
  // after what it sent before.
  int Heard() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    GVariant* pong = CallSync(bus_, seen_->dest, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr);
    if (pong != nullptr) g_variant_unref(pong);
    return seen_->heard.load();
  }

 private:
  static constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

  struct Seen {
    Seen(std::string d, std::string p) : dest(std::move(d)), path(std::move(p)) {}
    const std::string dest, path;
    std::atomic<int> heard{0};
  };

  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer data) {
    Seen& seen = **static_cast<std::shared_ptr<Seen>*>(data);
    if (incoming && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
        g_strcmp0(g_dbus_message_get_sender(m), seen.dest.c_str()) == 0 &&
        g_strcmp0(g_dbus_message_get_path(m), seen.path.c_str()) == 0 &&
        g_strcmp0(g_dbus_message_get_interface(m), kMenuInterface) == 0 &&
        g_strcmp0(g_dbus_message_get_member(m), "LayoutUpdated") == 0) {
      ++seen.heard;
    }
    return m;
  }

  GDBusConnection* bus_;
  std::shared_ptr<Seen> seen_;
  guint filter_ = 0, subscription_ = 0;
};

}  // namespace tb::gtk
