// For tests only: a notification server on a bus, keeping what it is sent.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/gtk/trayhost.h"

namespace tb::gtk {

// A notification server on a thread of its own: libnotify calls it blocking.
// It owns its name before its constructor returns, or says it could not.
class NotificationServer {
 public:
  struct Options {
    std::string address;  // the bus's; "" for the session bus
    bool markup = true;   // whether it says it reads markup in bodies
    // false: it takes each notification and never answers, as a server that
    // hangs, until it goes.
    bool answers = true;
  };
  struct Note {
    guint32 replaces;
    std::string app, icon, summary, body;
    std::string desktop_entry;                   // the hint, "" without one
    std::chrono::steady_clock::time_point came;  // when the server had it
  };

  NotificationServer() : NotificationServer(Options{}) {}
  explicit NotificationServer(Options options) : options_(std::move(options)) {
    thread_ = std::thread([this] { Serve(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool Owned() {
    std::lock_guard lock(mu_);
    return owned_;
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
    GDBusConnection* bus = PrivateBus(options_.address);
    if (bus != nullptr) {
      Offer(bus);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    } else {
      ReadyOnceServing(false);
      g_main_loop_run(loop_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Serves on `bus` until the loop ends.
  void Offer(GDBusConnection* bus) {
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
           GVariant* params, GDBusMethodInvocation* call,
           gpointer data) { static_cast<NotificationServer*>(data)->Answer(method, params, call); },
        nullptr,
        nullptr,
        {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    guint object =
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &kVTable, this, nullptr, nullptr);
    // Serving before the test goes on, or failing it: never queued behind
    // a server of the machine's.
    const bool owned = TakeName(bus, kName);
    ReadyOnceServing(owned);
    g_main_loop_run(loop_);
    for (GDBusMethodInvocation* call : held_) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                 "the server goes");
    }
    if (owned) ReleaseName(bus, kName);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(info);
  }

  void Answer(std::string_view method, GVariant* params, GDBusMethodInvocation* call) {
    if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call,
                                            g_variant_new("(ssss)", "double", "tests", "1", "1.2"));
    } else if (method == "GetCapabilities") {
      const gchar* caps[] = {"body", options_.markup ? "body-markup" : nullptr, nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (method == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      GVariant* hints = g_variant_get_child_value(params, 6);
      const gchar* entry = nullptr;
      g_variant_lookup(hints, "desktop-entry", "&s", &entry);
      guint32 id = 0;
      {
        std::lock_guard lock(mu_);
        notes_.push_back({replaces, app, icon, summary, body, entry ? entry : "",
                          std::chrono::steady_clock::now()});
        id = replaces != 0 ? replaces : ++next_id_;
      }
      g_variant_unref(hints);
      if (options_.answers) {
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
      } else {
        held_.push_back(call);
      }
    } else {
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  // Tells the constructor from the running loop: a quit the destructor asks
  // for before the loop runs would be lost.
  void ReadyOnceServing(bool owned) {
    taken_ = owned;
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<NotificationServer*>(data);
          self->Ready(self->taken_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(idle, g_main_loop_get_context(loop_));
    g_source_unref(idle);
  }

  void Ready(bool owned) {
    std::lock_guard lock(mu_);
    if (ready_) return;
    ready_ = true;
    owned_ = owned;
    cv_.notify_all();
  }

  static constexpr const char* kName = "org.freedesktop.Notifications";
  const Options options_;
  std::thread thread_;
  bool taken_ = false;  // the server's thread only
  GMainLoop* loop_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;  // the server's thread only
  std::mutex mu_;                             // guards what follows
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  guint32 next_id_ = 0;
  std::vector<Note> notes_;
};

}  // namespace tb::gtk
