#include "platform/gtk/paneltone.h"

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

// xfce4-panel, by its program's name. It runs its tray in a process of a
// plugin's own, which names itself "panel-<number>-<plugin>" (cut to the
// system's 15 characters) once it starts, and "wrapper-2.0" until then.
bool XfcePanel(std::string_view host) {
  if (host == "xfce4-panel" || host == "wrapper-2.0") return true;
  if (!host.starts_with("panel-")) return false;
  host.remove_prefix(6);
  const auto digits = host.find_first_not_of("0123456789");
  return digits != 0 && digits != std::string_view::npos && host[digits] == '-';
}

}  // namespace

shell::PanelTone PanelToneOf(const DesktopSays& says) {
  if (says.host == "gnome-shell") return shell::PanelTone::kDark;
  // The one GTK panel known by its host's name; others, GTK or not, may
  // draw as they like.
  if (!XfcePanel(says.host)) return shell::PanelTone::kUnknown;
  if (says.panel_dark) {
    return *says.panel_dark ? shell::PanelTone::kDark : shell::PanelTone::kLight;
  }
  if (!says.theme || !says.theme_installed) return shell::PanelTone::kUnknown;
  return NamesDark(*says.theme) ? shell::PanelTone::kDark : shell::PanelTone::kLight;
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
  const shell::PanelTone tone = PanelToneOf(says);
  if (tone_.exchange(tone) == tone) return;
  log::Debug("tray: the panel's tone is {} (host {}; theme {}{})", ToneName(tone),
             says.host.empty() ? "unknown" : says.host, says.theme ? *says.theme : "not given",
             says.theme && !says.theme_installed ? ", not installed" : "");
  std::vector<std::function<void(shell::PanelTone)>> listeners;
  {
    std::lock_guard lock(mu_);
    listeners = listeners_;
  }
  for (auto& fn : listeners) fn(tone);
}

}  // namespace tb::gtk
