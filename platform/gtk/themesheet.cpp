#include "platform/gtk/themesheet.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <vector>

namespace tb::gtk {
namespace {

// The theme GTK styles with where it cannot find the one named.
constexpr const char* kGtkDefault = "Adwaita";

}  // namespace

std::optional<SheetPlace> FindThemeSheet(const std::string& name, const std::string& variant) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  const std::string file = variant.empty() ? "gtk.css" : "gtk-" + variant + ".css";
  const std::string builtin = "/org/gtk/libgtk/theme/" + name + "/" + file;
  if (g_resources_get_info(builtin.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                           nullptr)) {
    return SheetPlace{builtin, true};
  }
  // Where GTK looks, in its order; a theme's sheet sits in gtk-3.0 or in the
  // folder of a later even minor version up to GTK's own, the latest first.
  std::vector<std::filesystem::path> roots{std::filesystem::path(g_get_user_data_dir()) / "themes",
                                           std::filesystem::path(g_get_home_dir()) / ".themes"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    roots.push_back(std::filesystem::path(*dir) / "themes");
  }
  std::error_code err;
  for (const auto& root : roots) {
    for (int minor = static_cast<int>(gtk_get_minor_version()) & ~1; minor >= 0; minor -= 2) {
      const auto sheet = root / name / ("gtk-3." + std::to_string(minor)) / file;
      if (std::filesystem::is_regular_file(sheet, err)) return SheetPlace{sheet.string(), false};
    }
  }
  return std::nullopt;
}

ThemeSheet::ThemeSheet(const std::string& name, const std::string& variant)
    : provider_(gtk_css_provider_new()) {
  // A theme's own mistakes are its own: what GTK could read of it stands,
  // as when GTK styles with it, and nothing is said.
  g_signal_connect(provider_, "parsing-error",
                   G_CALLBACK(+[](GtkCssProvider*, GtkCssSection*, GError*, gpointer) {}), nullptr);
  auto place = FindThemeSheet(name, variant);
  if (!place && !variant.empty()) place = FindThemeSheet(name);
  if (!place) place = FindThemeSheet(kGtkDefault);
  if (!place) return;
  if (place->resource) {
    gtk_css_provider_load_from_resource(provider_, place->path.c_str());
    return;
  }
  // Themes (Arc, Numix) keep their sheets in a bundle beside the one GTK
  // loads, which imports them from it.
  const auto bundle = std::filesystem::path(place->path).parent_path() / "gtk.gresource";
  bundle_ = g_resource_load(bundle.c_str(), nullptr);
  if (bundle_ != nullptr) g_resources_register(bundle_);
  gtk_css_provider_load_from_path(provider_, place->path.c_str(), nullptr);
}

ThemeSheet::~ThemeSheet() {
  g_object_unref(provider_);
  if (bundle_ != nullptr) {
    g_resources_unregister(bundle_);
    g_resource_unref(bundle_);
  }
}

}  // namespace tb::gtk
