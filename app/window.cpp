#include "app/window.h"

#include "internal/log/log.h"

namespace tb::app {

gtk::WindowOptions MainWindowOptions(std::shared_ptr<shell::Browser> browser) {
  gtk::WindowOptions options;
  options.title = "Tarnbrook";
  options.width = 1280;
  options.height = 800;
  options.min_width = 1000;
  options.min_height = 640;
  options.background[0] = 14;
  options.background[1] = 17;
  options.background[2] = 20;
  options.external = [browser = std::move(browser)](const std::string& url) {
    if (auto r = browser->Open(url); !r) log::Warn("open a page: {}", r.error().Text());
  };
  return options;
}

}  // namespace tb::app
