// For tests only: an X server of the test's own, and desktop parts on it (a
// settings daemon, a tray) and on the session bus (the portal), so that what
// they change reaches no other test sharing the display the tests run under.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/testing.h"
#include "platform/gtk/trayhost.h"

namespace tb::gtk {

// A process the test started, ended (SIGTERM to its own pid) and reaped when
// it goes.
class Started {
 public:
  Started(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
          GSubprocessFlags flags = G_SUBPROCESS_FLAGS_NONE) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
    for (size_t i = 0; i + 1 < env.size(); i += 2) {
      g_subprocess_launcher_setenv(launcher, env[i].c_str(), env[i + 1].c_str(), TRUE);
    }
    std::vector<const gchar*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* err = nullptr;
    proc_ = g_subprocess_launcher_spawnv(launcher, args.data(), &err);
    g_object_unref(launcher);
    if (proc_ == nullptr) {
      ADD_FAILURE() << "start " << argv[0] << ": " << err->message;
      g_error_free(err);
    }
  }
  ~Started() {
    if (proc_ == nullptr) return;
    g_subprocess_send_signal(proc_, SIGTERM);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(proc_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void Signal(int sig) {
    if (proc_ != nullptr) g_subprocess_send_signal(proc_, sig);
  }
  GSubprocess* get() const { return proc_; }

 private:
  GSubprocess* proc_ = nullptr;
};

// An Xvfb server on a display number it picks itself, its screen `size`
// ("WIDTHxHEIGHT").
class OwnDisplay {
 public:
  explicit OwnDisplay(const std::string& size = "640x480")
      : server_({"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"}, {},
                G_SUBPROCESS_FLAGS_STDOUT_PIPE) {
    if (server_.get() == nullptr) return;
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(server_.get()));
    gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
    if (line != nullptr && *line != '\0') name = std::string(":") + line;
    g_free(line);
    g_object_unref(in);
  }
  std::string name;  // empty when the server did not start

 private:
  Started server_;
};

// xsettingsd giving the theme named, as a desktop's settings daemon does.
class SettingsDaemon {
 public:
  SettingsDaemon(const std::string& display, const std::string& theme)
      : folder_(), config_(folder_.path() + "/xsettingsd.conf") {
    Write(theme);
    daemon_ = std::make_unique<Started>(std::vector<std::string>{"xsettingsd", "-c", config_},
                                        std::vector<std::string>{"DISPLAY", display},
                                        G_SUBPROCESS_FLAGS_STDERR_PIPE);
    if (daemon_->get() == nullptr) return;
    // Serving once it says so: a display opened from then on has the
    // settings at once.
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stderr_pipe(daemon_->get()));
    // Left open: a daemon writing to a closed pipe would end.
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(in), FALSE);
    for (;;) {
      gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
      if (line == nullptr) break;
      const bool serving = std::string_view(line).find("Took ownership") != std::string_view::npos;
      g_free(line);
      if (serving) break;
    }
    g_object_unref(in);
  }
  // Gives another theme: the daemon reads its settings again on a hang-up.
  void SetTheme(const std::string& theme) {
    Write(theme);
    daemon_->Signal(SIGHUP);
  }

 private:
  void Write(const std::string& theme) {
    std::ofstream(config_) << "Net/ThemeName \"" << theme << "\"\n";
  }
  testing::TempDir folder_;
  std::string config_;
  std::unique_ptr<Started> daemon_;
};

// A portal's settings, as the desktop's portal answers them.
class FakePortal {
 public:
  explicit FakePortal(guint32 scheme) : scheme_(scheme) {
    bus_ = PrivateBus();
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
          const gchar* group = nullptr;
          const gchar* key = nullptr;
          g_variant_get(params, "(&s&s)", &group, &key);
          if (g_strcmp0(group, "org.freedesktop.appearance") != 0 ||
              g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(
                call, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
          }
          // The older method's answer: the value in a variant of its own.
          guint32 scheme = static_cast<FakePortal*>(data)->scheme_;
          g_dbus_method_invocation_return_value(
              call, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop",
                                          info_->interfaces[0], &kVtable, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.portal.Desktop",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
  }
  ~FakePortal() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  guint32 Scheme() const { return scheme_; }
  void Set(guint32 scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
  }

 private:
  static constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";
  guint32 scheme_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0, name_ = 0;
};

}  // namespace tb::gtk
