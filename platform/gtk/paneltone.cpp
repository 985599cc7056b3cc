#include "platform/gtk/paneltone.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/log/log.h"
#include "platform/gtk/themesheet.h"

namespace tb::gtk {
namespace {

const char* ToneName(shell::PanelTone tone) {
  switch (tone) {
    case shell::PanelTone::kLight:
      return "light";
    case shell::PanelTone::kDark:
      return "dark";
    case shell::PanelTone::kUnknown:
      break;
  }
  return "unknown";
}

using shell::PanelTone;

// A tone, and what decided it, for the log.
struct Decision {
  PanelTone tone;
  std::string why;
};

// xfce4-panel, by its program's name. It runs its tray in a process of a
// plugin's own, which names itself "panel-<number>-<plugin>" (cut to the
// system's 15 characters) once it starts, and "wrapper-2.0" until then:
// `plugin` gets the number where the name tells it.
bool XfcePanel(std::string_view host, std::optional<int>& plugin) {
  plugin.reset();
  if (host == "xfce4-panel" || host == "wrapper-2.0") return true;
  if (!host.starts_with("panel-")) return false;
  host.remove_prefix(6);
  if (host.empty() || !g_ascii_isdigit(host.front())) return false;
  int number = 0;
  const auto [end, err] = std::from_chars(host.data(), host.data() + host.size(), number);
  if (err != std::errc() || end == host.data() + host.size() || *end != '-') return false;
  plugin = number;
  return true;
}

// The relative luminance of an sRGB colour, as contrast ratios take it.
double Luminance(double r, double g, double b) {
  auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The icons are white for a dark panel and black for a light one, so a
// panel is dark where white stands out from it more than black does: their
// contrast ratios, 1.05 / (L + 0.05) and (L + 0.05) / 0.05, meet at
// L = sqrt(1.05 * 0.05) - 0.05.
constexpr double kDarkBelow = 0.17913;

// A colour the panel is painted with, by the user or by the theme. Where it
// is translucent (Greybird's rgba(36, 36, 36, 0.8)), the desktop behind
// shows through, which nothing tells: it decides only where it has the same
// tone over black and over white, as Greybird's has; one that reads either
// way is unknown, for icons that read on any background.
PanelTone ColourTone(const Rgba& rgba) {
  auto over = [&](double behind) {
    auto mix = [&](double c) { return c * rgba[3] + behind * (1 - rgba[3]); };
    return Luminance(mix(rgba[0]), mix(rgba[1]), mix(rgba[2])) < kDarkBelow ? PanelTone::kDark
                                                                            : PanelTone::kLight;
  };
  const PanelTone black = over(0), white = over(1);
  return black == white ? black : PanelTone::kUnknown;
}

std::string Channels(const Rgba& rgba) {
  return fmt::format("{:.3f} {:.3f} {:.3f} {:.3f}", rgba[0], rgba[1], rgba[2], rgba[3]);
}

// A panel that draws with the theme the settings daemon names: what the
// theme's sheet paints it with, in the dark variant where the panel's dark
// mode asks for it. Neither the desktop's colour-scheme nor GTK's own dark
// preference is the panel's: xfce4-panel follows its own setting, and
// XSETTINGS carries no dark preference.
Decision ThemeTone(const DesktopSays& says, const ThemeReader& read) {
  if (!says.theme) return {PanelTone::kUnknown, "no theme given"};
  const bool dark = says.panel_dark == true;
  const std::string variant = dark ? " (dark mode: its dark variant)" : "";
  const auto colour = read(*says.theme, dark);
  if (!colour) {
    return {PanelTone::kUnknown, fmt::format("the theme {}{} paints the panel with no solid colour",
                                             *says.theme, variant)};
  }
  return {ColourTone(*colour), fmt::format("the theme {}{} paints the panel {}", *says.theme,
                                           variant, Channels(*colour))};
}

// One of xfce4-panel's panels: the background the user gave it, if any, is
// its word.
Decision PanelOwnTone(int number, const XfcePanelSays& panel, const DesktopSays& says,
                      const ThemeReader& read) {
  switch (panel.background_style.value_or(0)) {
    case 0:
      return ThemeTone(says, read);
    case 1:
      if (!panel.background) {
        return {PanelTone::kUnknown, fmt::format("panel {}'s colour, not given", number)};
      }
      return {ColourTone(*panel.background),
              fmt::format("panel {}'s colour {}", number, Channels(*panel.background))};
    case 2:
      return {PanelTone::kUnknown, fmt::format("panel {}'s image", number)};
    default:
      return {PanelTone::kUnknown,
              fmt::format("panel {}'s background of an unknown style", number)};
  }
}

Decision DecideTone(const DesktopSays& says, const ThemeReader& read) {
  if (says.host == "gnome-shell") return {PanelTone::kDark, "GNOME Shell's top bar"};
  // The one GTK panel known by its host's name; others, GTK or not, may
  // draw as they like.
  std::optional<int> plugin;
  if (!XfcePanel(says.host, plugin)) return {PanelTone::kUnknown, "no panel that tells its look"};
  if (says.panels.empty()) return ThemeTone(says, read);
  if (plugin) {
    for (const auto& [number, panel] : says.panels) {
      if (std::ranges::find(panel.plugin_ids, *plugin) != panel.plugin_ids.end()) {
        return PanelOwnTone(number, panel, says, read);
      }
    }
  }
  // Which panel holds the tray is not known: the panels' tone where they
  // all have the same.
  std::optional<Decision> all;
  for (const auto& [number, panel] : says.panels) {
    Decision one = PanelOwnTone(number, panel, says, read);
    if (all && all->tone != one.tone) {
      return {PanelTone::kUnknown, "the panels differ, and which holds the tray is not known"};
    }
    if (!all) all = std::move(one);
  }
  all->why = "every panel alike: " + all->why;
  return *all;
}

}  // namespace

std::optional<Rgba> ThemePanelColour(const std::string& name, bool dark) {
  const ThemeSheet sheet(name, dark ? "dark" : "");
  // xfce4-panel's window, as the themes its users have select it: a window,
  // with GTK's class for a window's background and the classes xfce4-panel
  // and panel (Greybird and Materia paint `.xfce4-panel.background`, Arc
  // `.xfce4-panel.panel`, Numix `.xfce4-panel`).
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_set_object_name(path, 0, "window");
  for (const char* style_class : {"background", "xfce4-panel", "panel"}) {
    gtk_widget_path_iter_add_class(path, 0, style_class);
  }
  GtkStyleContext* style = gtk_style_context_new();
  gtk_style_context_set_path(style, path);
  gtk_widget_path_unref(path);
  // Every style context takes the screen's sheets too: the process's own
  // theme (the desktop's, once the settings daemon has named another) and
  // the user's own sheet. Under the theme's sheet every property is unset,
  // so that what the theme leaves unsaid is CSS's first value, not the
  // process's theme's; the user's own sheet, which styles the panel as
  // well, stays above both.
  GtkCssProvider* unset = gtk_css_provider_new();
  gtk_css_provider_load_from_data(unset, "* { all: unset; }", -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(unset),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
  g_object_unref(unset);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(sheet.Provider()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The panel never holds the focus: GTK draws its window as one in the
  // backdrop.
  constexpr GtkStateFlags kState = GTK_STATE_FLAG_BACKDROP;
  gtk_style_context_set_state(style, kState);
  GdkRGBA* colour = nullptr;
  cairo_pattern_t* image = nullptr;
  gtk_style_context_get(style, kState, "background-color", &colour, "background-image", &image,
                        nullptr);
  std::optional<Rgba> solid;
  if (image == nullptr && colour != nullptr) {
    solid = Rgba{colour->red, colour->green, colour->blue, colour->alpha};
  }
  if (image != nullptr) cairo_pattern_destroy(image);
  if (colour != nullptr) gdk_rgba_free(colour);
  g_object_unref(style);
  return solid;
}

shell::PanelTone PanelToneOf(const DesktopSays& says, const ThemeReader& read) {
  return DecideTone(says, read).tone;
}

PanelTheme::PanelTheme()
    : watch_(std::make_unique<DesktopWatch>(DesktopWatch::Words::kPanel, [this] { Decide(); })) {
  Decide();
}

void PanelTheme::OnChange(std::function<void(shell::PanelTone)> fn) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(fn));
}

void PanelTheme::Decide() {
  // The watch may tell of a change while it is being made.
  if (!watch_) return;
  const DesktopSays& says = watch_->Says();
  const Decision decision = DecideTone(says, [this](const std::string& name, bool dark) {
    if (name != painted_theme_) {
      painted_.clear();
      painted_theme_ = name;
    }
    auto it = painted_.find(dark);
    if (it == painted_.end()) it = painted_.emplace(dark, ThemePanelColour(name, dark)).first;
    return it->second;
  });
  const shell::PanelTone tone = decision.tone;
  if (tone_.exchange(tone) == tone) return;
  log::Debug("tray: the panel's tone is {} (host {}: {})", ToneName(tone),
             says.host.empty() ? "unknown" : says.host, decision.why);
  std::vector<std::function<void(shell::PanelTone)>> listeners;
  {
    std::lock_guard lock(mu_);
    listeners = listeners_;
  }
  for (auto& fn : listeners) fn(tone);
}

}  // namespace tb::gtk
