// The program's place among the desktop's running applications. Linux has no
// Dock and no activation policy: a hidden main window leaves the taskbar, and
// a shown one is presented, brought to the front with the launcher's
// activation token where one is known.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace tb::dock {

class Dock {
 public:
  // `ui` outlives the dock; the window is held by the work posted for it.
  Dock(shell::Dispatcher& ui, std::shared_ptr<shell::Window> window)
      : ui_(&ui), window_(std::move(window)) {}

  // Both post to the UI thread and return at once, from any thread; the
  // changes happen in the order they were asked for.
  void Hide();
  void Show(std::string_view activation_token = {});

 private:
  shell::Dispatcher* ui_;
  std::shared_ptr<shell::Window> window_;
};

}  // namespace tb::dock
