/*
 * Answers the settings and about pages by asking the browser, the login item, the preference store
 * and the unit and language tables afresh on each call. Failures take one of three forms: a word
 * for a page that did not open, a logged warning with a fallback record for open at login, and a
 * failed Result for preferences and licences. Register binds the methods under the names the page
 * uses, and the to_json functions shape the records it receives.
 */
#include "services/core/settings.h"

#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "version/version.h"

namespace tb::services {

using Json = nlohmann::json;

void to_json(Json& j, const Versions& v) { j = Json{{"app", v.app}, {"engine", v.engine}}; }

void to_json(Json& j, const OpenAtLogin& o) { j = Json{{"supported", o.supported}, {"on", o.on}}; }

// The choice and the example come from units::ToJson as text and are parsed back, so that they
// nest as objects; put in directly they would reach the page as quoted strings.
void to_json(Json& j, const UnitsView& v) {
  Json quantities = Json::array();
  for (const auto& q : v.quantities) {
    Json list = Json::array();
    for (const auto& u : q.units) list.push_back({{"id", u.id}, {"key", u.key}});
    quantities.push_back({{"quantity", q.quantity}, {"units", std::move(list)}});
  }
  j = Json{{"choice", Json::parse(units::ToJson(v.choice))},
           {"shown", v.shown},
           {"quantities", std::move(quantities)},
           {"metric", v.metric},
           {"us", v.us},
           {"example", Json::parse(units::ToJson(v.example))}};
}

// About

Versions About::GetVersions() { return {version::ProgramVersion(), version::ProductVersion()}; }

// Answers an empty word when the page opened and "browser" when it did not. The reason goes to the
// log only, where `what` names the page.
std::string About::open(const std::string& address, std::string_view what) {
  if (auto r = browser_->Open(address); !r) {
    log::Warn("open the {} page: {}", what, r.error());
    return "browser";
  }
  return "";
}

std::string About::OpenDocumentation() {
  return open("https://" + web_host_ + "/docs", "documentation");
}

std::string About::OpenPrivacy() { return open("https://" + web_host_ + "/privacy", "privacy"); }

// Computer

OpenAtLogin Computer::GetOpenAtLogin() {
  // A login item that is unsupported is a normal state of the computer and is not logged. Another
  // read error is logged and answered as supported but off.
  auto on = autostart_->Enabled();
  if (on) return {true, *on};
  if (on.error().Is(shell::kLoginItemUnsupported)) return {false, false};
  log::Warn("read open at login: {}", on.error());
  return {true, false};
}

// The answer is read back after the write, not taken from `on`. If turning it on fails while it
// was off, the page gets supported true and on false, so its switch falls back to the real state.
OpenAtLogin Computer::SetOpenAtLogin(bool on) {
  if (auto r = autostart_->SetEnabled(on); !r) {
    log::Warn("set open at login to {}: {}", on, r.error());
  }
  return GetOpenAtLogin();
}

// Preferences

prefs::Preferences Preferences::Get() { return store_->Get(); }

Result<std::vector<locales::Language>> Preferences::Languages() {
  return locales::Languages(files_);
}

// The stored language goes ahead of the computer's list: with "es" stored, a computer that asks
// for "pl-PL" still gets "es". The callback, if one was given, is told the result on each call,
// changed or not.
std::string Preferences::Language(const std::vector<std::string>& computer) {
  std::string code = locales::Resolve(store_->Get().language, computer, files_);
  if (on_language_) on_language_(code);
  return code;
}

// Passing an empty stored language makes the computer's list decide, which shows what following
// the computer would give. The callback is left out because nothing is being switched.
std::string Preferences::ComputerLanguage(const std::vector<std::string>& computer) {
  return locales::Resolve("", computer, files_);
}

Result<void> Preferences::SetQuitOnClose(bool on) { return store_->SetQuitOnClose(on); }
Result<void> Preferences::SetLanguage(const std::string& code) { return store_->SetLanguage(code); }

UnitsView Preferences::Units() {
  // Read once, so that the choice, the shown units and the example in one answer agree.
  auto choice = store_->Units();
  return {choice,
          units::Shown(choice),
          units::Quantities(),
          units::Preset("metric").value_or(units::UnitMap{}),
          units::Preset("us").value_or(units::UnitMap{}),
          units::ExampleOf(choice)};
}

Result<void> Preferences::SetUnitsSystem(const std::string& system) {
  // The next choice is worked out first and stored only if it is valid; an unknown system leaves
  // the stored one untouched.
  auto next = units::Choose(store_->Units(), system);
  if (!next) return Fail(next.error());
  return store_->SetUnits(*next);
}

Result<void> Preferences::SetUnit(const std::string& quantity, const std::string& unit) {
  auto next = units::Pick(store_->Units(), quantity, unit);
  if (!next) return Fail(next.error());
  return store_->SetUnits(*next);
}

// Registration

void Register(shell::Services& s, std::shared_ptr<About> a, std::shared_ptr<Computer> c,
              std::shared_ptr<Preferences> p) {
  // Each binding holds its own shared pointer, so the services live at least as long as the
  // registry keeps the functions.
  s.Bind("About", "Versions", [a] { return a->GetVersions(); });
  s.Bind("About", "OpenDocumentation", [a] { return a->OpenDocumentation(); });
  s.Bind("About", "OpenPrivacy", [a] { return a->OpenPrivacy(); });

  s.Bind("Computer", "GetOpenAtLogin", [c] { return c->GetOpenAtLogin(); });
  s.Bind("Computer", "SetOpenAtLogin", [c](bool on) { return c->SetOpenAtLogin(on); });

  s.Bind("Preferences", "Get", [p] { return prefs::ToJson(p->Get()); });
  s.Bind("Preferences", "Languages", [p] { return p->Languages(); });
  using Tags = std::vector<std::string>;
  s.Bind("Preferences", "Language", [p](const Tags& tags) { return p->Language(tags); });
  s.Bind("Preferences", "ComputerLanguage",
         [p](const Tags& tags) { return p->ComputerLanguage(tags); });
  s.Bind("Preferences", "SetQuitOnClose", [p](bool on) { return p->SetQuitOnClose(on); });
  s.Bind("Preferences", "SetLanguage",
         [p](const std::string& code) { return p->SetLanguage(code); });
  s.Bind("Preferences", "Units", [p] { return p->Units(); });
  s.Bind("Preferences", "SetUnitsSystem",
         [p](const std::string& system) { return p->SetUnitsSystem(system); });
  s.Bind("Preferences", "SetUnit", [p](const std::string& quantity, const std::string& unit) {
    return p->SetUnit(quantity, unit);
  });

  s.Bind("Licences", "List", []() -> Result<Json> {
    // Three outcomes: an error becomes a failed call, no notices becomes null, and otherwise the
    // page gets the list.
    auto notices = licences::List();
    if (!notices) return Fail(notices.error());
    if (!*notices) return Json(nullptr);
    return Json(**notices);
  });
}

}  // namespace tb::services
