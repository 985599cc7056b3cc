// What the desktop says of its look, word by word, as its documented
// sources say it: GTK_THEME, GTK's settings (the settings daemon's), the
// freedesktop portal's appearance settings, GNOME's interface settings, and
// for the tray the panel's own words. The main window's page and the tray
// decide from it, each by its own rule (LookOf, PanelToneOf).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/xfcepanels.h"
#include "platform/shell/shell.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GSettings GSettings;

namespace tb::gtk {

// What the desktop said last, source by source; none where a source is
// absent or said nothing.
struct DesktopSays {
  // The theme GTK_THEME names: GTK loads it whatever its settings say.
  std::optional<std::string> forced_theme;
  // The theme GTK's settings name without GTK_THEME (the settings daemon's,
  // else GTK's settings file's, else GTK's default), and whether they ask
  // for its dark variant (gtk-application-prefer-dark-theme).
  std::string gtk_theme;
  bool prefer_dark = false;
  // gtk-enable-animations: false where the desktop asks for less motion.
  bool animations = true;
  // The desktop's colour-scheme preference through the freedesktop portal
  // (org.freedesktop.appearance color-scheme), then as GNOME's interface
  // settings keep it (org.gnome.desktop.interface color-scheme); kUnknown
  // for "no preference".
  std::optional<shell::PanelTone> portal_scheme;
  std::optional<shell::PanelTone> gnome_scheme;

  // The panel's words, read only for the tray.
  // The GTK theme the settings daemon gives (XSETTINGS Net/ThemeName, or
  // what GDK reads in its place on Wayland): what a GTK panel on the same
  // display draws with.
  std::optional<std::string> theme;
  // xfce4-panel's own settings, its dark mode and its panels, as
  // ReadXfcePanels reads them from its settings store.
  std::optional<bool> panel_dark;
  std::map<int, XfcePanelSays> panels;
  // The program that hosts the status items (the owner of the
  // status-notifier watcher's name), by the name the system gives its
  // process; empty where there is none or it cannot be told.
  std::string host;
};

// Whether a theme's name says it is dark ("Adwaita-dark", "Adwaita:dark",
// "Mint-Y-Dark-Aqua"; GTK's high-contrast dark theme is the inverse one).
bool NamesDark(const std::string& theme);

// Follows the desktop's words on the UI thread: GTK_THEME once, GTK's
// settings through their change notices, GNOME's settings when their schema
// is installed, and the services on the session bus (the portal; for the
// panel, xfce4-panel's settings store and the status-notifier host) while
// each is there. None of them is started for the asking.
class DesktopWatch {
 public:
  enum class Words { kPage, kPanel };
  // On the UI thread; reads what it can at once. The bus's answers come
  // later, on the loop. `changed` is called on the UI thread after each word
  // a source says (which may repeat what it said before: whoever decides
  // from the words tells a change), and once when settled. `settle_limit_ms`
  // bounds how long the first readings may take (tests that prove what
  // settles the watch give it longer than a loaded machine could need).
  DesktopWatch(Words words, std::function<void()> changed,
               unsigned settle_limit_ms = kSettleLimitMs);
  ~DesktopWatch();
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  // UI thread only.
  const DesktopSays& Says() const { return says_; }
  // Whether every source has answered once (or the settle limit has passed):
  // what is said from then on is a change, not a first reading.
  bool Settled() const { return settle_timer_ == 0; }

  // How long the first readings may take before what is known stands: the
  // window waits that long at most before its first paint.
  static constexpr unsigned kSettleLimitMs = 1000;

 private:
  struct Watch;
  void ReadGtk();
  void ReadGnomeScheme();
  // Asks which program the status-notifier host `owner` is.
  void ReadHost(GDBusConnection* bus, const char* owner);
  // A source has answered: once all have, the watch is settled.
  void Answered(bool& answered);

  static void GtkChanged(void* settings, void* pspec, DesktopWatch* self);
  static void GnomeChanged(GSettings* settings, const char* key, DesktopWatch* self);

  const Words words_;
  const std::function<void()> changed_;
  DesktopSays says_;
  // Each source's first answer, true for a source not followed; the settling
  // timer runs until all have answered or the settle limit has passed.
  bool portal_answered_ = true, xfconf_answered_ = true, host_answered_ = true;
  unsigned settle_timer_ = 0;
  unsigned long gtk_handler_ = 0;
  GSettings* gnome_ = nullptr;
  unsigned long gnome_handler_ = 0;
  std::unique_ptr<Watch> portal_, xfconf_;
  unsigned host_watch_ = 0;
  GCancellable* host_read_ = nullptr;
};

}  // namespace tb::gtk
