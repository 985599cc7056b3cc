#include "app/window.h"

#include <algorithm>

#include "base/locales/locales.h"
#include "base/log/log.h"

namespace tb::app {

std::function<void(const std::string& url)> OpenWith(std::shared_ptr<shell::Browser> browser) {
  return [browser = std::move(browser)](const std::string& url) {
    if (auto r = browser->Open(url); !r) log::Warn("open a page: {}", r.error().Text());
  };
}

gtk::WindowOptions MainWindowOptions(std::function<void(const std::string& url)> external,
                                     gtk::Look look) {
  gtk::WindowOptions options;
  options.title = "Tarnbrook";
  options.width = 1280;
  options.height = 800;
  options.min_width = 1000;
  options.min_height = 640;
  options.look = look;
  std::copy(kLightBackground, kLightBackground + 3, options.background);
  options.dark_background = {kDarkBackground[0], kDarkBackground[1], kDarkBackground[2], 255};
  // The languages the user set, read as gettext reads them (LANGUAGE,
  // LC_MESSAGES), for the page to report to the resolution that the tray,
  // the widgets and the portals follow. WebKit shows a page only the first
  // of its languages, so the first one a catalogue has goes in front: the
  // page then resolves what the whole list would.
  options.languages = locales::ComputerLanguages();
  auto served = std::ranges::find_if(options.languages, [](const std::string& language) {
    return locales::match(language).has_value();
  });
  if (served != options.languages.end()) {
    std::rotate(options.languages.begin(), served, std::next(served));
  }
  options.external = std::move(external);
  return options;
}

}  // namespace tb::app
