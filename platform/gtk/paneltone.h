// The tone of the panel that shows the status item, from what the desktop
// says. Linux trays do not tint icons for their panel, and the resident
// process's own GTK theme is an empty one (MakeSettingsWithTheme), so
// neither the icons nor the process's theme can tell.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/desktopwatch.h"
#include "platform/shell/shell.h"

namespace tb::gtk {

// A colour: red, green, blue as sRGB, and opacity, each from 0 to 1.
using Rgba = std::array<double, 4>;

// What the GTK theme `name` paints xfce4-panel's panel with, in its dark
// variant or its plain one, as GTK's style machinery reads its style sheet:
// its solid colour, or none where the sheet gives an image or a gradient. A
// variant the theme lacks is its plain sheet, and a theme GTK cannot find
// GTK's default, as where GTK styles the panel. On the UI thread.
std::optional<Rgba> ThemePanelColour(const std::string& name, bool dark);
using ThemeReader = std::function<std::optional<Rgba>(const std::string& name, bool dark)>;

// The panel's tone, from what is known of the panel itself. GNOME Shell's
// top bar is dark. xfce4-panel's panel that holds the tray (by the plugin
// its host process is named for; every panel where they agree, when that
// cannot be told): a background colour the user gave it by its lightness,
// an image unknown; else what the theme the settings daemon names paints
// the panel with (`read`), in the variant the panel's dark mode asks for: a
// solid colour by its lightness, anything else unknown. Any other host (a
// Qt panel, whatever GTK's settings say; a host that cannot be told; none)
// says nothing of its tone: unknown, for icons that read on any background.
shell::PanelTone PanelToneOf(const DesktopSays& says, const ThemeReader& read = ThemePanelColour);

// The panel's tone, live, from the desktop's words as DesktopWatch follows
// them on the UI thread.
class PanelTheme final : public shell::Panel {
 public:
  // On the UI thread. The bus's answers come later, on the loop.
  PanelTheme();
  // On the UI thread.
  ~PanelTheme() override = default;
  PanelTheme(const PanelTheme&) = delete;
  PanelTheme& operator=(const PanelTheme&) = delete;

  // From any thread.
  shell::PanelTone Tone() override { return tone_; }
  void OnChange(std::function<void(shell::PanelTone tone)> fn) override;

  // What the desktop said last; UI thread only.
  const DesktopSays& Says() const { return watch_->Says(); }

 private:
  // Decides again from what was said, telling the listeners of a change.
  void Decide();

  std::atomic<shell::PanelTone> tone_{shell::PanelTone::kUnknown};
  std::mutex mu_;  // guards the listeners
  std::vector<std::function<void(shell::PanelTone)>> listeners_;
  // What the theme named last paints, by variant (true: dark), read once
  // each: reading a theme's sheet takes a while.
  std::string painted_theme_;
  std::map<bool, std::optional<Rgba>> painted_;
  // Last: it calls Decide until it goes.
  std::unique_ptr<DesktopWatch> watch_;
};

}  // namespace tb::gtk
