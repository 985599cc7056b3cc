// How the main window's page looks, as the program decides it from the
// desktop's words and hands it to the page: at its start, before its first
// paint, and on every change. The page follows what it is handed, so
// nothing rests on which of the desktop's settings the web engine happens
// to watch.
#pragma once

#include <functional>
#include <memory>

#include "platform/gtk/desktopwatch.h"

namespace tb::gtk {

struct Look {
  bool dark = false;    // the page's dark colours
  bool reduce = false;  // less motion
  bool operator==(const Look&) const = default;
};

// The page's look, from the most particular word to the most general: a
// theme GTK_THEME names (which GTK loads whatever else is said); then a
// colour-scheme preference, the portal's before GNOME's settings; then GTK's
// theme and its dark preference. Less motion where animations are off.
Look LookOf(const DesktopSays& says);

// The page's look, live, on the UI thread.
class DesktopLook {
 public:
  // On the UI thread; the first readings of the bus come later, on the loop,
  // within `settle_limit_ms` (DesktopWatch).
  explicit DesktopLook(unsigned settle_limit_ms = DesktopWatch::kSettleLimitMs);
  DesktopLook(const DesktopLook&) = delete;
  DesktopLook& operator=(const DesktopLook&) = delete;

  // UI thread only.
  Look Current() const { return look_; }
  const DesktopSays& Says() const { return watch_->Says(); }
  // Runs `fn` once the first readings are in (at once if they are), so
  // that a page first painted then is painted as the desktop asks.
  void WhenSettled(std::function<void()> fn);
  // Called with each new look once settled.
  void OnChange(std::function<void(Look look)> fn);

 private:
  void Changed();

  Look look_;
  std::vector<std::function<void()>> settled_;
  std::vector<std::function<void(Look)>> listeners_;
  // Last: it calls Changed until it goes.
  std::unique_ptr<DesktopWatch> watch_;
};

}  // namespace tb::gtk
