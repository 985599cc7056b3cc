#include "platform/gtk/desktopwatch.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string_view>

namespace tb::gtk {
namespace {

// A bus call's answer, or null where it failed; false where it was
// cancelled, when whoever asked may be gone.
bool CallAnswered(GObject* bus, GAsyncResult* result, GVariant** reply) {
  GError* err = nullptr;
  *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &err);
  if (*reply != nullptr) return true;
  const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_error_free(err);
  return !cancelled;
}

// Cancels the call `cancel` was made for, if any, and forgets it.
void CancelCall(GCancellable*& cancel) {
  if (cancel == nullptr) return;
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  cancel = nullptr;
}

constexpr int kReadTimeoutMs = 5000;

std::optional<shell::PanelTone> PortalScheme(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(value)) {
    case 1:
      return shell::PanelTone::kDark;
    case 2:
      return shell::PanelTone::kLight;
    default:
      return shell::PanelTone::kUnknown;
  }
}

}  // namespace

bool NamesDark(const std::string& theme) {
  std::string lower(theme);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower.find("dark") != std::string::npos || lower.find("inverse") != std::string::npos;
}

// A setting that a service on the session bus keeps: read when the service
// appears, followed through its change signal while it stays, forgotten
// when it goes. The service is never started for it.
struct DesktopWatch::Watch {
  struct Spec {
    const char* name;     // the service's bus name
    const char* path;     // its object
    const char* iface;    // its interface
    const char* read;     // method (ss) -> (v) that reads a setting
    const char* changed;  // signal (ssv): the setting's new value
    const char* removed;  // signal (ss): the setting is gone; may be null
    const char* group;    // the two names of the setting
    const char* key;
    // Every setting under `key` ("key/..."), not the one: `read` answers
    // them all (a{sv}), and a change to any of them reads them again.
    bool tree = false;
  };

  // `set` gets the setting's value (with `tree`, the settings'), or null
  // when there is none: once the service is known to be absent, or has
  // answered.
  Watch(Spec spec, std::function<void(GVariant*)> set) : spec(spec), set(std::move(set)) {
    name_watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, spec.name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
          static_cast<Watch*>(data)->Appeared(bus, owner);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<Watch*>(data);
          self->Drop();
          self->set(nullptr);
        },
        this, nullptr);
  }
  ~Watch() {
    g_bus_unwatch_name(name_watch);
    Drop();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void Appeared(GDBusConnection* connection, const gchar* owner) {
    Drop();
    bus = G_DBUS_CONNECTION(g_object_ref(connection));
    auto on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* member, GVariant* params, gpointer data) {
      auto* self = static_cast<Watch*>(data);
      const gchar* group = nullptr;
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) {
        g_variant_get(params, "(&s&sv)", &group, &key, &value);
      } else if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)")) &&
                 g_strcmp0(member, self->spec.removed) == 0) {
        g_variant_get(params, "(&s&s)", &group, &key);
      } else {
        return;
      }
      if (g_strcmp0(group, self->spec.group) == 0) {
        if (!self->spec.tree && g_strcmp0(key, self->spec.key) == 0) self->set(value);
        if (self->spec.tree && self->Under(key)) self->Read();
      }
      if (value != nullptr) g_variant_unref(value);
    };
    for (auto [member, id] :
         {std::pair{spec.changed, &changed}, std::pair{spec.removed, &removed}}) {
      if (member == nullptr) continue;
      *id =
          g_dbus_connection_signal_subscribe(bus, owner, spec.iface, member, spec.path, spec.group,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
    sender = owner;
    Read();
  }

  bool Under(std::string_view key) const {
    const std::string_view base = spec.key;
    return key.starts_with(base) && (key.size() == base.size() || key[base.size()] == '/');
  }

  // Reads the setting, or all of the tree again; an answer still awaited is
  // no longer wanted.
  void Read() {
    CancelCall(cancel);
    cancel = g_cancellable_new();
    g_dbus_connection_call(
        bus, sender.c_str(), spec.path, spec.iface, spec.read,
        g_variant_new("(ss)", spec.group, spec.key), G_VARIANT_TYPE(spec.tree ? "(a{sv})" : "(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GVariant* reply = nullptr;
          if (!CallAnswered(source, result, &reply)) return;
          auto* self = static_cast<Watch*>(data);
          if (reply == nullptr) {
            self->set(nullptr);
            return;
          }
          GVariant* value = g_variant_get_child_value(reply, 0);
          // The portal's older reading method wraps the value once more.
          while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
            GVariant* inner = g_variant_get_variant(value);
            g_variant_unref(value);
            value = inner;
          }
          self->set(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        },
        this);
  }

  void Drop() {
    CancelCall(cancel);
    for (unsigned* id : {&changed, &removed}) {
      if (*id != 0) g_dbus_connection_signal_unsubscribe(bus, *id);
      *id = 0;
    }
    if (bus != nullptr) g_object_unref(bus);
    bus = nullptr;
  }

  const Spec spec;
  const std::function<void(GVariant*)> set;
  unsigned name_watch = 0;
  GDBusConnection* bus = nullptr;
  std::string sender;  // the service's unique name
  unsigned changed = 0, removed = 0;
  GCancellable* cancel = nullptr;
};

DesktopWatch::DesktopWatch(Words words, std::function<void()> changed, unsigned settle_limit_ms)
    : words_(words), changed_(std::move(changed)) {
  // Either words have a source on the bus, which answers later.
  settle_timer_ = g_timeout_add_once(
      settle_limit_ms,
      [](gpointer data) {
        auto* self = static_cast<DesktopWatch*>(data);
        self->settle_timer_ = 0;
        self->changed_();
      },
      this);
  if (const char* forced = g_getenv("GTK_THEME"); forced != nullptr && *forced != '\0') {
    says_.forced_theme = forced;
  }
  GtkSettings* settings = gtk_settings_get_default();
  gtk_handler_ = g_signal_connect(settings, "notify", G_CALLBACK(GtkChanged), this);
  ReadGtk();

  if (words_ == Words::kPage) {
    // A schema that is not installed would abort the process.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(
                                                      source, "org.gnome.desktop.interface", TRUE)
                                                : nullptr;
    if (schema != nullptr && g_settings_schema_has_key(schema, "color-scheme")) {
      gnome_ = g_settings_new_full(schema, nullptr, nullptr);
      gnome_handler_ =
          g_signal_connect(gnome_, "changed::color-scheme", G_CALLBACK(GnomeChanged), this);
      ReadGnomeScheme();
    }
    if (schema != nullptr) g_settings_schema_unref(schema);

    portal_answered_ = false;
    portal_ = std::make_unique<Watch>(
        Watch::Spec{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                    "org.freedesktop.portal.Settings", "Read", "SettingChanged", nullptr,
                    "org.freedesktop.appearance", "color-scheme"},
        [this](GVariant* value) {
          says_.portal_scheme = PortalScheme(value);
          Answered(portal_answered_);
          changed_();
        });
  } else {
    xfconf_answered_ = false;
    // The panels' settings, with which panel holds the tray, as one reading:
    // a change to any of them is read with the others.
    xfconf_ = std::make_unique<Watch>(
        Watch::Spec{"org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetAllProperties",
                    "PropertyChanged", "PropertyRemoved", "xfce4-panel", "/panels", true},
        [this](GVariant* properties) {
          XfceSays xfce = ReadXfcePanels(properties);
          says_.panel_dark = xfce.dark_mode;
          says_.panels = std::move(xfce.panels);
          Answered(xfconf_answered_);
          changed_();
        });
    host_answered_ = false;
    host_watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
          static_cast<DesktopWatch*>(data)->ReadHost(bus, owner);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<DesktopWatch*>(data);
          CancelCall(self->host_read_);
          self->says_.host.clear();
          self->Answered(self->host_answered_);
          self->changed_();
        },
        this, nullptr);
  }
}

DesktopWatch::~DesktopWatch() {
  if (settle_timer_ != 0) g_source_remove(settle_timer_);
  if (host_watch_ != 0) g_bus_unwatch_name(host_watch_);
  CancelCall(host_read_);
  portal_.reset();
  xfconf_.reset();
  if (gnome_ != nullptr) {
    g_signal_handler_disconnect(gnome_, gnome_handler_);
    g_object_unref(gnome_);
  }
  g_signal_handler_disconnect(gtk_settings_get_default(), gtk_handler_);
}

void DesktopWatch::Answered(bool& answered) {
  answered = true;
  if (settle_timer_ != 0 && portal_answered_ && xfconf_answered_ && host_answered_) {
    g_source_remove(settle_timer_);
    settle_timer_ = 0;
  }
}

void DesktopWatch::ReadHost(GDBusConnection* bus, const char* owner) {
  CancelCall(host_read_);
  host_read_ = g_cancellable_new();
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", owner), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, host_read_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GVariant* reply = nullptr;
        if (!CallAnswered(source, result, &reply)) return;
        auto* self = static_cast<DesktopWatch*>(data);
        // The host's program by its name, as the system gives it: a process
        // of this user's session, which the bus names by its pid.
        std::string name;
        if (reply != nullptr) {
          guint32 pid = 0;
          g_variant_get(reply, "(u)", &pid);
          g_variant_unref(reply);
          gchar* comm = nullptr;
          const std::string path = "/proc/" + std::to_string(pid) + "/comm";
          if (g_file_get_contents(path.c_str(), &comm, nullptr, nullptr)) name = g_strchomp(comm);
          g_free(comm);
        }
        self->says_.host = name;
        self->Answered(self->host_answered_);
        self->changed_();
      },
      this);
}

void DesktopWatch::ReadGtk() {
  GtkSettings* settings = gtk_settings_get_default();
  gchar* name = nullptr;
  gboolean prefer_dark = FALSE, animations = TRUE;
  g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-enable-animations", &animations, nullptr);
  says_.gtk_theme = name != nullptr ? name : "";
  g_free(name);
  says_.prefer_dark = prefer_dark != FALSE;
  says_.animations = animations != FALSE;
  if (words_ != Words::kPanel) return;

  // GDK answers only for what the settings daemon gives: GTK's settings
  // would name a theme (its default, or its settings file's) even with no
  // daemon at all.
  says_.theme.reset();
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  if (gdk_screen_get_setting(gdk_screen_get_default(), "gtk-theme-name", &value)) {
    const gchar* daemon = g_value_get_string(&value);
    if (daemon != nullptr && *daemon != '\0') says_.theme = daemon;
  }
  g_value_unset(&value);
}

void DesktopWatch::ReadGnomeScheme() {
  gchar* scheme = g_settings_get_string(gnome_, "color-scheme");
  const std::string_view s = scheme != nullptr ? scheme : "";
  says_.gnome_scheme = s == "prefer-dark"    ? shell::PanelTone::kDark
                       : s == "prefer-light" ? shell::PanelTone::kLight
                                             : shell::PanelTone::kUnknown;
  g_free(scheme);
}

void DesktopWatch::GtkChanged(void*, void* pspec, DesktopWatch* self) {
  const char* name = g_param_spec_get_name(static_cast<GParamSpec*>(pspec));
  if (g_strcmp0(name, "gtk-theme-name") != 0 &&
      g_strcmp0(name, "gtk-application-prefer-dark-theme") != 0 &&
      g_strcmp0(name, "gtk-enable-animations") != 0) {
    return;
  }
  self->ReadGtk();
  self->changed_();
}

void DesktopWatch::GnomeChanged(GSettings*, const char*, DesktopWatch* self) {
  self->ReadGnomeScheme();
  self->changed_();
}

}  // namespace tb::gtk
