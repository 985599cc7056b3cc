// For tests only: an X server of the test's own, and desktop parts on it (a
// tray host; the settings daemon is in xsettings.h) and on the session bus
// (the portal, xfce4-panel's settings store), so that what they change
// reaches no other test sharing the display the tests run under.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/testing/testing.h"
#include "platform/gtk/pump.h"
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

// GTK opened on an X server of its own, with themes in a data folder of its
// own. One a test program, as GTK opens one display.
class OwnGtk {
 public:
  // A theme's style sheet, by its path in the themes folder
  // ("Name/gtk-3.0/gtk.css"), and what it holds (nothing, by default).
  struct Sheet {
    Sheet(const char* path, const char* css = "\n") : path(path), css(css) {}
    const char* path;
    const char* css;
  };

  explicit OwnGtk(std::initializer_list<Sheet> sheets) {
    if (display.name.empty()) {
      ADD_FAILURE() << "Xvfb did not start";
      return;
    }
    const std::filesystem::path themes = std::filesystem::path(data.path()) / "themes";
    for (const Sheet& sheet : sheets) {
      std::filesystem::create_directories((themes / sheet.path).parent_path());
      std::ofstream(themes / sheet.path) << sheet.css;
    }
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    setenv("DISPLAY", display.name.c_str(), 1);
    opened = gtk_init_check(nullptr, nullptr);
    EXPECT_TRUE(opened) << "GTK did not open the display";
  }
  ~OwnGtk() {
    // Closed first: GDK ends the process when its server goes.
    if (opened) gdk_display_close(gdk_display_get_default());
  }
  OwnGtk(const OwnGtk&) = delete;
  OwnGtk& operator=(const OwnGtk&) = delete;

  OwnDisplay display;
  testing::TempDir data;
  bool opened = false;
};

// This process stands for a tray host of the name given, while it lives:
// the host is known by its program's name.
class HostAs {
 public:
  explicit HostAs(const char* name) {
    EXPECT_EQ(prctl(PR_GET_NAME, was_), 0);
    EXPECT_EQ(prctl(PR_SET_NAME, name), 0);
    bus_ = PrivateBus();
    owned_ = TakeName(bus_, kName);
  }
  ~HostAs() {
    if (owned_) ReleaseName(bus_, kName);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    prctl(PR_SET_NAME, was_);
  }
  HostAs(const HostAs&) = delete;
  HostAs& operator=(const HostAs&) = delete;

 private:
  static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
  char was_[17] = {};
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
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
    owned_ = TakeName(bus_, kName);
  }
  ~FakePortal() {
    if (owned_) ReleaseName(bus_, kName);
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
  static constexpr const char* kName = "org.freedesktop.portal.Desktop";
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
  guint object_ = 0;
  bool owned_ = false;
};

// xfconfd, the settings store that keeps xfce4-panel's settings, started by
// the test on its session bus with a folder of its own, in the place of the
// one the bus would start for the first call; ended with the test, so the
// next finds none of its settings.
class PanelSettings {
 public:
  // Pumps the loop until the store serves.
  PanelSettings() {
    GKeyFile* service = g_key_file_new();
    gchar* exec = nullptr;
    if (g_key_file_load_from_data_dirs(service, "dbus-1/services/org.xfce.Xfconf.service", nullptr,
                                       G_KEY_FILE_NONE, nullptr)) {
      exec = g_key_file_get_string(service, "D-BUS Service", "Exec", nullptr);
    }
    g_key_file_unref(service);
    gchar** argv = nullptr;
    if (exec == nullptr || !g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      ADD_FAILURE() << "xfconfd is not installed";
      g_free(exec);
      return;
    }
    g_free(exec);
    store_ = std::make_unique<Started>(std::vector<std::string>(argv, argv + g_strv_length(argv)),
                                       std::vector<std::string>{"XDG_CONFIG_HOME", folder_.path()});
    g_strfreev(argv);
    bus_ = PrivateBus();
    bool serving = false;
    const guint watch = g_bus_watch_name_on_connection(
        bus_, "org.xfce.Xfconf", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          *static_cast<bool*>(data) = true;
        },
        nullptr, &serving, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return serving; })) << "xfconfd never took its name";
    g_bus_unwatch_name(watch);
  }
  ~PanelSettings() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  PanelSettings(const PanelSettings&) = delete;
  PanelSettings& operator=(const PanelSettings&) = delete;

  // Sets a property of xfce4-panel's channel, as the panel's preferences do.
  void Set(const char* property, GVariant* value) {
    Call("SetProperty", g_variant_new("(ssv)", "xfce4-panel", property, value));
  }
  // Removes a property and those under it.
  void Reset(const char* property) {
    Call("ResetProperty", g_variant_new("(ssb)", "xfce4-panel", property, TRUE));
  }
  // An array of the store's (av) of ints, doubles or uint16s.
  template <class T>
  static GVariant* Array(std::initializer_list<T> items) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
    for (T item : items) {
      if constexpr (std::is_same_v<T, double>) {
        g_variant_builder_add(&b, "v", g_variant_new_double(item));
      } else if constexpr (std::is_same_v<T, guint16>) {
        g_variant_builder_add(&b, "v", g_variant_new_uint16(item));
      } else {
        g_variant_builder_add(&b, "v", g_variant_new_int32(item));
      }
    }
    return g_variant_builder_end(&b);
  }

 private:
  void Call(const char* method, GVariant* params) {
    if (bus_ == nullptr) return;
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", method, params, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &err);
    if (r == nullptr) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
      return;
    }
    g_variant_unref(r);
  }

  testing::TempDir folder_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<Started> store_;
};

}  // namespace tb::gtk
