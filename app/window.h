// The main window as the program opens it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/gtk.h"
#include "platform/shell/shell.h"

namespace tb::app {

// The page's own background, light and dark (its index.html), which the
// window and the view start in so that nothing else shows before the page.
inline constexpr unsigned char kLightBackground[3] = {0xf2, 0xf0, 0xeb};
inline constexpr unsigned char kDarkBackground[3] = {0x0e, 0x11, 0x14};

// Offers a page to the browser, warning when it cannot.
std::function<void(const std::string& url)> OpenWith(std::shared_ptr<shell::Browser> browser);

// Its title, sizes, backgrounds and the computer's languages, with the pages
// it will not show itself offered to `external`; the page starts in `look`.
gtk::WindowOptions MainWindowOptions(std::function<void(const std::string& url)> external,
                                     gtk::Look look);

}  // namespace tb::app
