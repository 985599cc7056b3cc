// The tone of the panel that shows the status item, from what the desktop
// says. Linux trays do not tint icons for their panel, and the resident
// process's own GTK theme is an empty one (MakeSettingsWithTheme), so
// neither the icons nor the process's theme can tell.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GSettings GSettings;

namespace tb::gtk {

// What the desktop said last, source by source; none where a source is
// absent or said nothing.
struct DesktopSays {
  // The panel's own dark mode, where the desktop keeps one apart from the
  // theme (xfce4-panel's, in its settings store).
  std::optional<bool> panel_dark;
  // The desktop's colour-scheme preference through the freedesktop portal
  // (org.freedesktop.appearance color-scheme), then as GNOME's interface
  // settings keep it (org.gnome.desktop.interface color-scheme); kUnknown
  // for "no preference".
  std::optional<shell::PanelTone> portal_scheme;
  std::optional<shell::PanelTone> gnome_scheme;
  // The GTK theme the settings daemon gives (XSETTINGS Net/ThemeName, or
  // what GDK reads in its place on Wayland), and whether it is installed.
  std::optional<std::string> theme;
  bool theme_installed = false;
  // The status-notifier host is GNOME Shell, whose top bar is dark whatever
  // the theme or the colour scheme says.
  bool shell_host = false;
  bool operator==(const DesktopSays&) const = default;
};

// The panel's tone, from the most particular word to the most general: the
// panel's own dark mode when on, or GNOME Shell's top bar; then a
// colour-scheme preference, the
// portal's before GNOME's settings; then the theme's name, when the theme
// is installed (a name that GTK cannot load gives its default, light,
// theme to a GTK panel and says nothing of another). Unknown otherwise.
shell::PanelTone PanelToneOf(const DesktopSays& says);

// Whether GTK finds a theme of that name: built into it, or with a GTK 3
// style sheet in one of the folders where GTK looks for themes.
bool ThemeInstalled(const std::string& name);

// The panel's tone, live. Reads the sources on the UI thread and follows
// each: the settings daemon's theme through GTK's settings, GNOME's
// settings when their schema is installed, and the portal and the panel's
// settings store while each is on the session bus (neither is started for
// the asking).
class PanelTheme final : public shell::Panel {
 public:
  // On the UI thread. The bus's answers come later, on the loop.
  PanelTheme();
  // On the UI thread.
  ~PanelTheme() override;
  PanelTheme(const PanelTheme&) = delete;
  PanelTheme& operator=(const PanelTheme&) = delete;

  // From any thread.
  shell::PanelTone Tone() override { return tone_; }
  void OnChange(std::function<void(shell::PanelTone tone)> fn) override;

  // What the desktop said last; UI thread only.
  const DesktopSays& Says() const { return says_; }

 private:
  struct Watch;
  void ReadTheme();
  void ReadGnomeScheme();
  // Asks which program the status-notifier host `owner` is.
  void ReadHost(GDBusConnection* bus, const char* owner);
  void DropHost();
  // Decides again from what was said, telling the listeners of a change.
  void Decide();
  static void ThemeChanged(void* settings, void* pspec, PanelTheme* self);
  static void GnomeChanged(GSettings* settings, const char* key, PanelTheme* self);

  DesktopSays says_;
  std::atomic<shell::PanelTone> tone_{shell::PanelTone::kUnknown};
  unsigned long theme_handler_ = 0;
  GSettings* gnome_ = nullptr;
  unsigned long gnome_handler_ = 0;
  std::unique_ptr<Watch> portal_, xfconf_;
  unsigned host_watch_ = 0;
  GCancellable* host_read_ = nullptr;
  std::mutex mu_;  // guards the listeners
  std::vector<std::function<void(shell::PanelTone)>> listeners_;
};

}  // namespace tb::gtk
