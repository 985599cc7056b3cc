#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "base/log/log.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/iconfolder.h"

namespace tb::gtk {
namespace {

using shell::MenuItem;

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
  if (click != nullptr && *click) (*click)();
}

GtkWidget* BuildMenu(std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (MenuItem& it : items) {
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
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.selected);
        if (it.selected) g_object_set_data(G_OBJECT(w), kSelected, GINT_TO_POINTER(1));
        break;
      case MenuItem::Kind::kText:
        w = gtk_menu_item_new_with_label(it.label.c_str());
        break;
    }
    gtk_widget_set_sensitive(w, it.enabled);
    if (it.on_click) {
      g_object_set_data_full(G_OBJECT(w), kClick, new std::function<void()>(std::move(it.on_click)),
                             [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    // Connected after the state is set, so building clicks nothing.
    g_signal_connect(w, "activate", G_CALLBACK(OnActivate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::Create(Shell& shell, std::string id) {
  if (!shell.OnUiThread()) return Fail("create the status item: not on the UI thread");
  auto icons = IconFolder::Create();
  if (!icons) return Fail("create the status item", icons.error());
  std::unique_ptr<IndicatorTray> tray(new IndicatorTray(shell, std::move(*icons)));
  Ui& ui = *tray->ui_;
  ui.indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(ui.indicator, tray->icons_->Path().c_str());
  // The tray keeps its own reference to each menu, so it decides when one goes.
  ui.menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  app_indicator_set_menu(ui.indicator, GTK_MENU(ui.menu));
  app_indicator_set_status(ui.indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Plain desktops have no tray host. The item still works, unseen; the
  // program stays reachable through a second launch. The watch is handed the
  // UI state, which outlives the tray until the watch is dropped on the UI
  // thread.
  ui.watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* state = static_cast<Ui*>(data);
        if (state->told_no_host) return;
        state->told_no_host = true;
        log::Info(
            "no tray host: the menu-bar item is not shown; launching the program again "
            "shows its window");
      },
      &ui, nullptr);
  return tray;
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
    if (ui.indicator != nullptr) {
      app_indicator_set_status(ui.indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(ui.indicator);
      ui.indicator = nullptr;
    }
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
    if (ui.indicator != nullptr) app_indicator_set_icon_full(ui.indicator, name.c_str(), "");
  });
  return {};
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
    if (ui.indicator != nullptr) app_indicator_set_title(ui.indicator, title.c_str());
  });
}

void IndicatorTray::SetMenu(std::vector<shell::MenuItem> items) {
  OnUi([items = std::move(items)](Ui& ui) mutable {
    if (ui.indicator == nullptr) return;
    GtkWidget* old = ui.menu;
    ui.menu = GTK_WIDGET(g_object_ref_sink(BuildMenu(items)));
    app_indicator_set_menu(ui.indicator, GTK_MENU(ui.menu));
    if (old != nullptr) {
      gtk_widget_destroy(old);
      g_object_unref(old);
    }
  });
}

}  // namespace tb::gtk
