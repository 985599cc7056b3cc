#include "platform/gtk/paneltone.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/log/log.h"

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

// A colour the user gave the panel. Where it is translucent the desktop
// behind shows through: it decides only where it has the same tone over
// black and over white.
PanelTone ColourTone(const std::array<double, 4>& rgba) {
  auto over = [&](double behind) {
    auto mix = [&](double c) { return c * rgba[3] + behind * (1 - rgba[3]); };
    return Luminance(mix(rgba[0]), mix(rgba[1]), mix(rgba[2])) < kDarkBelow ? PanelTone::kDark
                                                                            : PanelTone::kLight;
  };
  const PanelTone black = over(0), white = over(1);
  return black == white ? black : PanelTone::kUnknown;
}

// A panel that draws with the theme the settings daemon names. GTK draws a
// theme it cannot find as its own default, which is light, dark variant or
// not; the panel's dark mode asks GTK for the theme's dark variant, which it
// draws only where the theme has one. Neither the desktop's colour-scheme
// nor GTK's own dark preference is the panel's: xfce4-panel follows its own
// setting, and XSETTINGS carries no dark preference.
Decision ThemeTone(const DesktopSays& says) {
  if (!says.theme) return {PanelTone::kUnknown, "no theme given"};
  if (!says.theme_installed) {
    return {PanelTone::kLight,
            fmt::format("GTK's default theme for {}, not installed", *says.theme)};
  }
  if (says.panel_dark == true && says.theme_has_dark) {
    return {PanelTone::kDark, fmt::format("dark mode, with {}'s dark variant", *says.theme)};
  }
  return {NamesDark(*says.theme) ? PanelTone::kDark : PanelTone::kLight,
          fmt::format("the theme {}, dark mode {}", *says.theme,
                      !says.panel_dark   ? "unset"
                      : *says.panel_dark ? "on"
                                         : "off")};
}

// One of xfce4-panel's panels: the background the user gave it, if any, is
// its word.
Decision PanelOwnTone(int number, const XfcePanelSays& panel, const DesktopSays& says) {
  switch (panel.background_style.value_or(0)) {
    case 0:
      return ThemeTone(says);
    case 1:
      if (!panel.background) {
        return {PanelTone::kUnknown, fmt::format("panel {}'s colour, not given", number)};
      }
      return {ColourTone(*panel.background),
              fmt::format("panel {}'s colour {:.3f} {:.3f} {:.3f} {:.3f}", number,
                          (*panel.background)[0], (*panel.background)[1], (*panel.background)[2],
                          (*panel.background)[3])};
    case 2:
      return {PanelTone::kUnknown, fmt::format("panel {}'s image", number)};
    default:
      return {PanelTone::kUnknown,
              fmt::format("panel {}'s background of an unknown style", number)};
  }
}

Decision DecideTone(const DesktopSays& says) {
  if (says.host == "gnome-shell") return {PanelTone::kDark, "GNOME Shell's top bar"};
  // The one GTK panel known by its host's name; others, GTK or not, may
  // draw as they like.
  std::optional<int> plugin;
  if (!XfcePanel(says.host, plugin)) return {PanelTone::kUnknown, "no panel that tells its look"};
  if (says.panels.empty()) return ThemeTone(says);
  if (plugin) {
    for (const auto& [number, panel] : says.panels) {
      if (std::ranges::find(panel.plugin_ids, *plugin) != panel.plugin_ids.end()) {
        return PanelOwnTone(number, panel, says);
      }
    }
  }
  // Which panel holds the tray is not known: the panels' tone where they
  // all have the same.
  std::optional<Decision> all;
  for (const auto& [number, panel] : says.panels) {
    Decision one = PanelOwnTone(number, panel, says);
    if (all && all->tone != one.tone) {
      return {PanelTone::kUnknown, "the panels differ, and which holds the tray is not known"};
    }
    if (!all) all = std::move(one);
  }
  all->why = "every panel alike: " + all->why;
  return *all;
}

}  // namespace

shell::PanelTone PanelToneOf(const DesktopSays& says) { return DecideTone(says).tone; }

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
  const Decision decision = DecideTone(says);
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
