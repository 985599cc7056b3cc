// The main window as the program opens it.
#pragma once

#include <memory>

#include "platform/gtk/gtk.h"
#include "platform/shell/shell.h"

namespace tb::app {

// Its title, sizes, background and the computer's languages, with the pages
// it will not show itself offered to `browser`.
gtk::WindowOptions MainWindowOptions(std::shared_ptr<shell::Browser> browser);

}  // namespace tb::app
