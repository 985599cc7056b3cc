// The services behind the window's settings and about pages: About,
// Computer, Preferences and Licences. They keep no state of their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/locales/locales.h"
#include "base/units/units.h"
#include "internal/licences/licences.h"
#include "internal/prefs/prefs.h"
#include "platform/shell/services.h"
#include "platform/shell/shell.h"

namespace tb::services {

// `app` is the program's own version and `engine` the product version.
struct Versions {
  std::string app;
  std::string engine;
};
void to_json(nlohmann::json& j, const Versions& v);

// `on` is false whenever `supported` is false. Supported with `on` false can also mean that the
// state could not be read.
struct OpenAtLogin {
  bool supported = false;
  bool on = false;
  bool operator==(const OpenAtLogin&) const = default;
};
void to_json(nlohmann::json& j, const OpenAtLogin& o);

// Gathers in one answer what is chosen, what that choice leads to and what could be chosen
// instead, so the page needs no further calls to draw itself.
struct UnitsView {
  units::Choice choice;
  // Keyed by quantity; empty while the system is "site".
  units::UnitMap shown;
  std::vector<units::QuantityUnits> quantities;
  units::UnitMap metric;
  units::UnitMap us;
  units::Example example;
};
void to_json(nlohmann::json& j, const UnitsView& v);

// Opens pages on one fixed host. The page can choose between the methods but cannot pass an
// address, as neither opening method takes an argument.
class About {
 public:
  // `web_host` is the maker's web site, where the documentation and privacy
  // pages live.
  About(std::shared_ptr<shell::Browser> browser, std::string web_host)
      : browser_(std::move(browser)), web_host_(std::move(web_host)) {}

  Versions GetVersions();
  std::string OpenDocumentation();
  std::string OpenPrivacy();

 private:
  std::string open(const std::string& address, std::string_view what);
  const std::shared_ptr<shell::Browser> browser_;
  const std::string web_host_;
};

class Computer {
 public:
  explicit Computer(std::shared_ptr<shell::LoginItem> autostart)
      : autostart_(std::move(autostart)) {}

  OpenAtLogin GetOpenAtLogin();
  // Answers the state found after the attempt, which may differ from `on`.
  OpenAtLogin SetOpenAtLogin(bool on);

 private:
  const std::shared_ptr<shell::LoginItem> autostart_;
};

class Preferences {
 public:
  // `on_language` may be empty; it is then skipped. The catalogues default to the embedded ones
  // and can be replaced by another set.
  Preferences(std::shared_ptr<prefs::Store> store,
              std::function<void(const std::string& code)> on_language,
              locales::FileSet catalogues = locales::Embedded())
      : store_(std::move(store)), on_language_(std::move(on_language)), files_(catalogues) {}

  prefs::Preferences Get();
  Result<std::vector<locales::Language>> Languages();
  // `computer` is the computer's list of language tags, such as "pl-PL" and "en-GB". Also reports
  // the result to on_language_, unlike ComputerLanguage.
  std::string Language(const std::vector<std::string>& computer);
  std::string ComputerLanguage(const std::vector<std::string>& computer);
  Result<void> SetQuitOnClose(bool on);
  Result<void> SetLanguage(const std::string& code);
  UnitsView Units();
  // Fails without storing anything when the system is unknown; SetUnit does the same for a unit it
  // cannot accept.
  Result<void> SetUnitsSystem(const std::string& system);
  Result<void> SetUnit(const std::string& quantity, const std::string& unit);

 private:
  const std::shared_ptr<prefs::Store> store_;
  const std::function<void(const std::string&)> on_language_;
  const locales::FileSet files_;
};

// Binds "About", "Computer", "Preferences" and "Licences" ("List" answers
// the notices the program was built with).
void Register(shell::Services& services, std::shared_ptr<About> about,
              std::shared_ptr<Computer> computer, std::shared_ptr<Preferences> preferences);

}  // namespace tb::services
