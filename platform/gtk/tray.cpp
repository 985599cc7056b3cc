#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/files.h"
#include "base/log/log.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/iconfolder.h"

namespace tb::gtk {
namespace {

using shell::MenuItem;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr const char* kClick = "tb-click";
constexpr const char* kSelected = "tb-selected";

void OnActivate(GtkMenuItem* item, gpointer) {
  // A radio item keeps the state the menu was built with: the owner rebuilds
  // the menu when a choice takes effect. Its handler stays blocked meanwhile,
  // so putting the state back clicks nothing.
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(OnActivate), nullptr);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                   g_object_get_data(G_OBJECT(item), kSelected) != nullptr);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(OnActivate), nullptr);
  }
  auto* click = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(item), kClick));
  // A copy: the command may hand the item a new one as it runs.
  std::function<void()> run = click != nullptr ? *click : nullptr;
  if (run) run();
}

// Whether two menus have the same items in the same places, whatever they
// say: one can then become the other in place.
bool SameShape(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
  return std::ranges::equal(a, b, [](const MenuItem& x, const MenuItem& y) {
    return x.kind == y.kind && SameShape(x.children, y.children);
  });
}

// Makes the menu's item `w` say and do what `it` says, but for its submenu's
// items. Only what differs is set: each change is a message to the tray host.
void Put(GtkWidget* w, const MenuItem& it) {
  if (it.kind != MenuItem::Kind::kSeparator &&
      g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(w)), it.label.c_str()) != 0) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), it.label.c_str());
  }
  if ((gtk_widget_get_sensitive(w) != FALSE) != it.enabled) gtk_widget_set_sensitive(w, it.enabled);
  if (it.kind == MenuItem::Kind::kRadio) {
    g_object_set_data(G_OBJECT(w), kSelected, it.selected ? GINT_TO_POINTER(1) : nullptr);
    auto* check = GTK_CHECK_MENU_ITEM(w);
    if ((gtk_check_menu_item_get_active(check) != FALSE) != it.selected) {
      // Setting the state activates the item: that clicks nothing.
      g_signal_handlers_block_by_func(w, reinterpret_cast<gpointer>(OnActivate), nullptr);
      gtk_check_menu_item_set_active(check, it.selected);
      g_signal_handlers_unblock_by_func(w, reinterpret_cast<gpointer>(OnActivate), nullptr);
    }
  }
  if (it.on_click) {
    g_object_set_data_full(G_OBJECT(w), kClick, new std::function<void()>(it.on_click),
                           [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  } else {
    g_object_set_data(G_OBJECT(w), kClick, nullptr);
  }
}

// Puts `items` on the items of `menu`, which has their shape.
void Fill(GtkWidget* menu, const std::vector<MenuItem>& items) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GList* at = children;
  for (const MenuItem& it : items) {
    auto* w = GTK_WIDGET(at->data);
    Put(w, it);
    if (it.kind == MenuItem::Kind::kSubmenu) {
      Fill(gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)), it.children);
    }
    at = at->next;
  }
  g_list_free(children);
}

GtkWidget* BuildMenu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& it : items) {
    GtkWidget* w = nullptr;
    switch (it.kind) {
      case MenuItem::Kind::kSeparator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::kSubmenu:
        w = gtk_menu_item_new_with_label(it.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), BuildMenu(it.children));
        break;
      case MenuItem::Kind::kRadio:
        // Independent check items drawn as radios: the owner says which one
        // is selected, including none.
        w = gtk_check_menu_item_new_with_label(it.label.c_str());
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), TRUE);
        break;
      case MenuItem::Kind::kText:
        w = gtk_menu_item_new_with_label(it.label.c_str());
        break;
    }
    Put(w, it);
    // Connected after the state is set, so building clicks nothing.
    g_signal_connect(w, "activate", G_CALLBACK(OnActivate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The item's object path on the bus: the library puts the menu under it.
std::string ItemPath(AppIndicator* indicator) {
  GObject* server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &server, nullptr);
  if (server == nullptr) return "";
  gchar* menu = nullptr;
  g_object_get(server, "dbus-object", &menu, nullptr);
  g_object_unref(server);
  std::string path = menu != nullptr ? menu : "";
  g_free(menu);
  constexpr std::string_view kMenu = "/Menu";
  if (!path.ends_with(kMenu)) return "";
  path.resize(path.size() - kMenu.size());
  return path;
}

}  // namespace

// The item's class, made to learn when the library falls back to an icon in
// the older embedding protocol's tray, where hosts that speak no
// StatusNotifierItem show it (and this process draws its menu).
constexpr const char* kUiKey = "tb-ui";
GtkStatusIcon* (*parent_fallback)(AppIndicator*) = nullptr;
void (*parent_unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

GType IndicatorType() {
  static const GType kType = [] {
    GTypeQuery parent{};
    g_type_query(APP_INDICATOR_TYPE, &parent);
    return g_type_register_static_simple(
        APP_INDICATOR_TYPE, "TbIndicator", parent.class_size,
        [](gpointer klass, gpointer) {
          auto* c = APP_INDICATOR_CLASS(klass);
          parent_fallback = c->fallback;
          parent_unfallback = c->unfallback;
          c->fallback = [](AppIndicator* self) -> GtkStatusIcon* {
            GtkStatusIcon* icon = parent_fallback != nullptr ? parent_fallback(self) : nullptr;
            auto* ui = static_cast<IndicatorTray::Ui*>(g_object_get_data(G_OBJECT(self), kUiKey));
            if (ui != nullptr && icon != nullptr) IndicatorTray::FellBack(*ui, icon);
            return icon;
          };
          c->unfallback = [](AppIndicator* self, GtkStatusIcon* icon) {
            auto* ui = static_cast<IndicatorTray::Ui*>(g_object_get_data(G_OBJECT(self), kUiKey));
            if (ui != nullptr) IndicatorTray::Unfell(*ui);
            if (parent_unfallback != nullptr) parent_unfallback(self, icon);
          };
        },
        parent.instance_size, nullptr, static_cast<GTypeFlags>(0));
  }();
  return kType;
}

// Hosts read every property of the item again at each new icon, 13 times a
// second while connecting. The library answers those reads on the UI thread,
// so each one crossed from GDBus's thread to the UI thread and back. The last
// full answer the library gave is held instead, with the icon's name and
// description kept current, and later reads are answered from it on GDBus's
// thread. The library tells hosts of every other change with a signal; such
// a signal drops what is held, and the next read goes to the library again.
class IndicatorTray::HeldProperties {
 public:
  explicit HeldProperties(std::string path) : path_(std::move(path)) {}
  ~HeldProperties() { Hold(nullptr); }
  HeldProperties(const HeldProperties&) = delete;
  HeldProperties& operator=(const HeldProperties&) = delete;

  // Called before the library is told, so a read that the new icon's signal
  // brings finds the new name and description.
  void SetIcon(const std::string& name, const std::string& description) {
    std::lock_guard lock(mu_);
    kept_["IconName"] = name;
    kept_["IconAccessibleDesc"] = description;
    PutKept();
  }

  // The connection's filter, on GDBus's thread; `data` holds a
  // shared_ptr<HeldProperties>.
  static GDBusMessage* Filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    auto& self = **static_cast<std::shared_ptr<HeldProperties>*>(data);
    if (incoming) return self.Incoming(bus, message);
    self.Outgoing(message);
    return message;
  }

 private:
  bool IsRead(GDBusMessage* m) const {
    if (g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_path(m), path_.c_str()) != 0 ||
        g_strcmp0(g_dbus_message_get_interface(m), kPropertiesInterface) != 0 ||
        g_strcmp0(g_dbus_message_get_member(m), "GetAll") != 0) {
      return false;
    }
    GVariant* body = g_dbus_message_get_body(m);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) return false;
    const gchar* iface = nullptr;
    g_variant_get(body, "(&s)", &iface);
    return g_strcmp0(iface, kItemInterface) == 0;
  }

  GDBusMessage* Incoming(GDBusConnection* bus, GDBusMessage* m) {
    if (!IsRead(m)) return m;
    GDBusMessage* reply = nullptr;
    {
      std::lock_guard lock(mu_);
      if (!held_) {
        // Passed on; the library's answer is held as it goes out.
        asked_.emplace_back(Or(g_dbus_message_get_sender(m)), g_dbus_message_get_serial(m));
        if (asked_.size() > kAskedMax) asked_.pop_front();
        return m;
      }
      if ((g_dbus_message_get_flags(m) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
        reply = g_dbus_message_new_method_reply(m);
        // The entries the library gave stay in the form they came in, so
        // only the icon's are encoded again.
        GVariant* props =
            g_variant_new_array(G_VARIANT_TYPE("{sv}"), entries_.data(), entries_.size());
        g_dbus_message_set_body(reply, g_variant_new_tuple(&props, 1));
      }
    }
    if (reply != nullptr) {
      g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    g_object_unref(m);
    return nullptr;
  }

  void Outgoing(GDBusMessage* m) {
    std::lock_guard lock(mu_);
    switch (g_dbus_message_get_message_type(m)) {
      case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
      case G_DBUS_MESSAGE_TYPE_ERROR: {
        auto it = std::ranges::find(
            asked_, std::pair<std::string, guint32>(Or(g_dbus_message_get_destination(m)),
                                                    g_dbus_message_get_reply_serial(m)));
        if (it == asked_.end()) return;
        asked_.erase(it);
        GVariant* body = g_dbus_message_get_body(m);
        if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return;
        GVariant* props = g_variant_get_child_value(body, 0);
        Hold(props);
        g_variant_unref(props);
        return;
      }
      case G_DBUS_MESSAGE_TYPE_SIGNAL: {
        if (g_strcmp0(g_dbus_message_get_path(m), path_.c_str()) != 0) return;
        const gchar* iface = g_dbus_message_get_interface(m);
        const bool new_icon = g_strcmp0(iface, kItemInterface) == 0 &&
                              g_strcmp0(g_dbus_message_get_member(m), "NewIcon") == 0;
        if (!new_icon) Hold(nullptr);
        return;
      }
      default:
        return;
    }
  }

  // Puts the icon's name and description set last in what is held.
  void PutKept() {
    for (GVariant*& entry : entries_) {
      const gchar* key = nullptr;
      g_variant_get_child(entry, 0, "&s", &key);
      auto it = kept_.find(key);
      if (it == kept_.end()) continue;
      GVariant* kept = g_variant_ref_sink(g_variant_new_dict_entry(
          g_variant_new_string(it->first.c_str()),
          g_variant_new_variant(g_variant_new_string(it->second.c_str()))));
      g_variant_unref(entry);
      entry = kept;
    }
  }

  // Holds the entries of `props` (an a{sv}), or nothing when null.
  void Hold(GVariant* props) {
    for (GVariant* entry : entries_) g_variant_unref(entry);
    entries_.clear();
    held_ = props != nullptr;
    if (!held_) return;
    const gsize n = g_variant_n_children(props);
    for (gsize i = 0; i < n; ++i) entries_.push_back(g_variant_get_child_value(props, i));
    PutKept();
  }

  static std::string Or(const gchar* s) { return s != nullptr ? s : ""; }

  // Reads passed on whose answers are still to go out; a few at most.
  static constexpr std::size_t kAskedMax = 8;

  const std::string path_;
  std::mutex mu_;                                         // guards what follows
  std::map<std::string, std::string, std::less<>> kept_;  // the icon's, by property
  bool held_ = false;
  std::vector<GVariant*> entries_;                     // {sv}, one reference each
  std::deque<std::pair<std::string, guint32>> asked_;  // by sender and serial
};

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::Create(Shell& shell, std::string id) {
  if (!shell.OnUiThread()) return Fail("create the status item: not on the UI thread");
  auto icons = IconFolder::Create();
  if (!icons) return Fail("create the status item", icons.error());
  std::unique_ptr<IndicatorTray> tray(new IndicatorTray(shell, std::move(*icons)));
  Ui& ui = *tray->ui_;
  ui.id = std::move(id);
  ui.icon_path = tray->icons_->Path();
  MakeIndicator(ui);
  // Plain desktops have no tray host. The item still works, unseen; the
  // program stays reachable through a second launch. The watch is handed the
  // UI state, which outlives the tray until the watch is dropped on the UI
  // thread.
  ui.watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* state = static_cast<Ui*>(data);
        // The item goes to this host: whether an older tray shows it is
        // of no more interest.
        if (state->host_check != 0) g_source_remove(state->host_check);
        state->host_check = 0;
        state->remade = 0;
        CheckTaken(*state);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* state = static_cast<Ui*>(data);
        StopCheck(*state);
        // The library falls back to the older tray now, if there is one;
        // what became of the item is told once that tray had its time.
        if (state->host_check != 0) g_source_remove(state->host_check);
        state->host_check = g_timeout_add_seconds(
            kTakeWaitSeconds,
            [](gpointer data) -> gboolean {
              auto& state = *static_cast<Ui*>(data);
              state.host_check = 0;
              if (!Embedded(state) && !state.told_no_host) {
                state.told_no_host = true;
                log::Info(
                    "no tray host: the menu-bar item is not shown; launching the program again "
                    "shows its window");
              }
              return G_SOURCE_REMOVE;
            },
            state);
      },
      &ui, nullptr);
  return tray;
}

void IndicatorTray::FellBack(Ui& ui, GtkStatusIcon* icon) {
  Unfell(ui);
  ui.status_icon = GTK_STATUS_ICON(g_object_ref(icon));
  // The menu is this process's own window now: it takes the desktop's look.
  if (!ui.desktop_theme) {
    ui.desktop_theme = true;
    UseDesktopTheme();
  }
  PutTooltip(ui);
  PutStatusIcon(ui);
  ui.embedded_handler = g_signal_connect(icon, "notify::embedded",
                                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                           TellEmbedded(*static_cast<Ui*>(data));
                                         }),
                                         &ui);
  TellEmbedded(ui);
}

void IndicatorTray::Unfell(Ui& ui) {
  if (ui.status_icon == nullptr) return;
  g_signal_handler_disconnect(ui.status_icon, ui.embedded_handler);
  ui.embedded_handler = 0;
  g_object_unref(ui.status_icon);
  ui.status_icon = nullptr;
}

bool IndicatorTray::Embedded(const Ui& ui) {
  if (ui.status_icon == nullptr) return false;
  gboolean embedded = FALSE;
  g_object_get(ui.status_icon, "embedded", &embedded, nullptr);
  return embedded != FALSE;
}

void IndicatorTray::TellEmbedded(Ui& ui) {
  if (!Embedded(ui) || ui.told_embedded) return;
  ui.told_embedded = true;
  log::Info(
      "no status-notifier tray host: the menu-bar item is shown as an icon in the older "
      "system tray, whose menu the program draws");
}

// The library names the icon to GTK's icon theme, which lists the icon
// folder when it loads and looks again only at a lookup some seconds after
// its last look, and then only if the folder's time, kept in whole seconds,
// has moved on: a picture written since shows as GTK's missing image for
// seconds, or for good when it was written in the second of the last look
// and nothing is written after it. Asking the theme to look again reads every
// icon theme anew and still misses such a picture. So the older tray's icon
// is handed the picture's file, each time after the library named it and
// before the tray draws it.
void IndicatorTray::PutStatusIcon(Ui& ui) {
  if (ui.status_icon == nullptr || ui.icon.empty()) return;
  GFile* file = g_file_new_for_path(files::Join(ui.icon_path, ui.icon + ".png").c_str());
  GIcon* icon = g_file_icon_new(file);
  g_object_set(ui.status_icon, "gicon", icon, nullptr);
  g_object_unref(icon);
  g_object_unref(file);
}

void IndicatorTray::PutTooltip(Ui& ui) {
  // The older tray has no description of its own: a screen reader speaks
  // the icon's title and tooltip.
  std::string tip = ui.title;
  if (!tip.empty() && !ui.description.empty()) tip += "\n";
  tip += ui.description;
  g_object_set(ui.status_icon, "tooltip-text", tip.c_str(), nullptr);
}

// The library watches for the host and fetches its bus connection at once,
// each on its own. When the host's arrival is told first, as it can be on a
// busy machine, the library asks the host with no connection and never
// registers the item. Nothing else makes it ask again, so an item the host
// has not taken after a while is made anew.
void IndicatorTray::CheckTaken(Ui& ui) {
  StopCheck(ui);
  ui.check = g_timeout_add_seconds(
      kTakeWaitSeconds,
      [](gpointer data) -> gboolean {
        auto& state = *static_cast<Ui*>(data);
        state.check = 0;
        if (state.taken || state.indicator == nullptr || state.remade >= kRemakeMax) {
          return G_SOURCE_REMOVE;
        }
        ++state.remade;
        log::Warn("the tray host has not taken the menu-bar item; making it again");
        DropIndicator(state);
        MakeIndicator(state);
        CheckTaken(state);
        return G_SOURCE_REMOVE;
      },
      &ui);
}

void IndicatorTray::StopCheck(Ui& ui) {
  if (ui.check != 0) g_source_remove(ui.check);
  ui.check = 0;
}

void IndicatorTray::MakeIndicator(Ui& ui) {
  ui.taken = false;
  // An item that was never taken may stay on the bus, kept by the library:
  // each new one gets a path of its own.
  const std::string id = ui.made == 0 ? ui.id : fmt::format("{}-{}", ui.id, ui.made + 1);
  ++ui.made;
  ui.indicator = APP_INDICATOR(g_object_new(IndicatorType(), "id", id.c_str(), "category",
                                            "ApplicationStatus", "icon-name", "", nullptr));
  g_object_set_data(G_OBJECT(ui.indicator), kUiKey, &ui);
  g_signal_connect(ui.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean taken, gpointer data) {
                     static_cast<Ui*>(data)->taken = taken != FALSE;
                   }),
                   &ui);
  // After the library's own handlers, which name the icon to the older tray's
  // icon whatever was connected first.
  auto put =
      G_CALLBACK(+[](AppIndicator*, gpointer data) { PutStatusIcon(*static_cast<Ui*>(data)); });
  g_signal_connect_after(ui.indicator, APP_INDICATOR_SIGNAL_NEW_ICON, put, &ui);
  g_signal_connect_after(ui.indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON, put, &ui);
  g_signal_connect_after(ui.indicator, APP_INDICATOR_SIGNAL_NEW_STATUS,
                         G_CALLBACK(+[](AppIndicator*, const gchar*, gpointer data) {
                           PutStatusIcon(*static_cast<Ui*>(data));
                         }),
                         &ui);
  app_indicator_set_icon_theme_path(ui.indicator, ui.icon_path.c_str());
  // An item made again gets a menu of its own: the library may still hold the
  // old item, and the old item its menu.
  NewMenu(ui);
  if (!ui.title.empty()) app_indicator_set_title(ui.indicator, ui.title.c_str());
  if (!ui.icon.empty()) {
    app_indicator_set_icon_full(ui.indicator, ui.icon.c_str(), ui.description.c_str());
  }
  app_indicator_set_status(ui.indicator, APP_INDICATOR_STATUS_ACTIVE);

  // Without a session bus the library answers alone.
  std::string path = ItemPath(ui.indicator);
  if (path.empty()) return;
  if (ui.bus == nullptr) ui.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (ui.bus == nullptr) return;
  ui.held = std::make_shared<HeldProperties>(std::move(path));
  if (!ui.icon.empty()) ui.held->SetIcon(ui.icon, ui.description);
  // A filter may still be running on GDBus's thread after it is removed: it
  // keeps its own reference, dropped when GDBus is done with it.
  ui.filter = g_dbus_connection_add_filter(
      ui.bus, HeldProperties::Filter, new std::shared_ptr<HeldProperties>(ui.held),
      [](gpointer data) { delete static_cast<std::shared_ptr<HeldProperties>*>(data); });
}

void IndicatorTray::DropIndicator(Ui& ui) {
  if (ui.filter != 0) g_dbus_connection_remove_filter(ui.bus, ui.filter);
  ui.filter = 0;
  ui.held = nullptr;
  if (ui.indicator == nullptr) return;
  Unfell(ui);
  g_object_set_data(G_OBJECT(ui.indicator), kUiKey, nullptr);
  g_signal_handlers_disconnect_by_data(ui.indicator, &ui);
  app_indicator_set_status(ui.indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(ui.indicator);
  ui.indicator = nullptr;
}

IndicatorTray::IndicatorTray(Shell& shell, std::unique_ptr<IconFolder> icons)
    : shell_(shell), icons_(std::move(icons)) {}

void IndicatorTray::OnUi(std::function<void(Ui&)> fn) {
  if (shell_.OnUiThread()) {
    fn(*ui_);
    return;
  }
  shell_.Post([ui = ui_, fn = std::move(fn)] { fn(*ui); });
}

IndicatorTray::~IndicatorTray() {
  OnUi([](Ui& ui) {
    if (ui.watch != 0) g_bus_unwatch_name(ui.watch);
    ui.watch = 0;
    StopCheck(ui);
    if (ui.host_check != 0) g_source_remove(ui.host_check);
    ui.host_check = 0;
    if (ui.menu_due != 0) g_source_remove(ui.menu_due);
    ui.menu_due = 0;
    DropIndicator(ui);
    if (ui.bus != nullptr) g_object_unref(ui.bus);
    ui.bus = nullptr;
    if (ui.menu != nullptr) {
      gtk_widget_destroy(ui.menu);
      g_object_unref(ui.menu);
      ui.menu = nullptr;
    }
  });
}

Result<void> IndicatorTray::SetIcon(std::string_view png) {
  auto name = PutIcon(png);
  if (!name) return Fail("set the status icon", name.error());
  OnUi([name = std::move(*name)](Ui& ui) {
    if (ui.indicator == nullptr) return;
    ui.icon = name;
    PutIcon(ui);
  });
  return {};
}

void IndicatorTray::SetDescription(std::string_view text) {
  OnUi([text = std::string(text)](Ui& ui) {
    if (ui.indicator == nullptr || ui.description == text) return;
    ui.description = text;
    PutIcon(ui);
  });
}

void IndicatorTray::PutIcon(Ui& ui) {
  if (ui.status_icon != nullptr) PutTooltip(ui);
  // The description goes with an icon: the first one takes it.
  if (ui.icon.empty()) return;
  if (ui.held != nullptr) ui.held->SetIcon(ui.icon, ui.description);
  app_indicator_set_icon_full(ui.indicator, ui.icon.c_str(), ui.description.c_str());
}

Result<void> IndicatorTray::PrepareIcon(std::string_view png) {
  if (auto name = PutIcon(png); !name) return Fail("prepare a status icon", name.error());
  return {};
}

Result<std::string> IndicatorTray::PutIcon(std::string_view png) {
  if (!png.starts_with("\x89PNG\r\n\x1a\n")) return Fail("not a PNG image");
  return icons_->Put(png);
}

void IndicatorTray::SetTitle(std::string_view title) {
  OnUi([title = std::string(title)](Ui& ui) {
    if (ui.indicator == nullptr) return;
    ui.title = title;
    app_indicator_set_title(ui.indicator, ui.title.c_str());
    if (ui.status_icon != nullptr) PutTooltip(ui);
  });
}

void IndicatorTray::SetMenu(std::vector<shell::MenuItem> items) {
  OnUi([items = std::move(items)](Ui& ui) mutable {
    if (ui.indicator == nullptr) return;
    ui.items = std::move(items);
    // A menu already due takes these items when it is put.
    if (ui.menu_due == 0) PutMenu(ui);
  });
}

// A host reads the whole menu again at each new layout, and one that has to
// read two within milliseconds can break: the menu changes in place where its
// items stay, and a new one follows the last one no sooner than kLayoutGap.
// Until a host has taken the item, none reads its menu.
void IndicatorTray::PutMenu(Ui& ui) {
  if (ui.menu != nullptr && SameShape(ui.shown, ui.items)) {
    Fill(ui.menu, ui.items);
    ui.shown = ui.items;
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(ui.replaced + kLayoutGap -
                                                                 std::chrono::steady_clock::now());
  if (ui.menu == nullptr || !ui.taken || wait.count() <= 0) {
    NewMenu(ui);
    return;
  }
  ui.menu_due = g_timeout_add(
      static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto& state = *static_cast<Ui*>(data);
        state.menu_due = 0;
        PutMenu(state);
        return G_SOURCE_REMOVE;
      },
      &ui);
}

void IndicatorTray::NewMenu(Ui& ui) {
  if (ui.menu_due != 0) g_source_remove(ui.menu_due);
  ui.menu_due = 0;
  GtkWidget* old = ui.menu;
  // The tray keeps its own reference to each menu, so it decides when one goes.
  ui.menu = GTK_WIDGET(g_object_ref_sink(BuildMenu(ui.items)));
  ui.shown = ui.items;
  ui.replaced = std::chrono::steady_clock::now();
  app_indicator_set_menu(ui.indicator, GTK_MENU(ui.menu));
  if (old != nullptr) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
}

}  // namespace tb::gtk
