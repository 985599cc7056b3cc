// For tests only: the desktop's settings daemon on an X server of the test's
// own, as an XSETTINGS manager that the test's process itself is.
#pragma once

#include <memory>
#include <string>

namespace tb::gtk {

// Gives every program on the display the theme named (Net/ThemeName), as a
// desktop's settings daemon does, while it lives. Being the test's own, it
// cannot end unseen nor miss a change: it serves once made, each change is
// on the server once SetTheme returns, and where this process's GTK runs on
// the same display, GTK has taken each (and, once it is gone, its end) by
// then too.
class SettingsDaemon {
 public:
  SettingsDaemon(const std::string& display, const std::string& theme);
  ~SettingsDaemon();
  SettingsDaemon(const SettingsDaemon&) = delete;
  SettingsDaemon& operator=(const SettingsDaemon&) = delete;

  void SetTheme(const std::string& theme);

 private:
  struct Owner;
  std::unique_ptr<Owner> owner_;
};

}  // namespace tb::gtk
