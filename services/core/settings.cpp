#include "services/core/settings.h"

#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "services/core/args.h"
#include "version/version.h"

namespace tb::services {

using json = nlohmann::json;

void to_json(json& j, const Versions& v) { j = json{{"app", v.app}, {"engine", v.engine}}; }

void to_json(json& j, const OpenAtLogin& o) { j = json{{"supported", o.supported}, {"on", o.on}}; }

void to_json(json& j, const UnitsView& v) {
  json quantities = json::array();
  for (const auto& q : v.quantities) {
    json list = json::array();
    for (const auto& u : q.units) list.push_back({{"id", u.id}, {"key", u.key}});
    quantities.push_back({{"quantity", q.quantity}, {"units", std::move(list)}});
  }
  j = json{{"choice", json::parse(units::ToJson(v.choice))},
           {"shown", v.shown},
           {"quantities", std::move(quantities)},
           {"metric", v.metric},
           {"us", v.us},
           {"example", json::parse(units::ToJson(v.example))}};
}

// About

Versions About::GetVersions() { return {version::ProgramVersion(), version::ProductVersion()}; }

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
  auto on = autostart_->Enabled();
  if (on) return {true, *on};
  if (on.error().Is(shell::kLoginItemUnsupported)) return {false, false};
  log::Warn("read open at login: {}", on.error());
  return {true, false};
}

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

std::string Preferences::Language(const std::vector<std::string>& computer) {
  std::string code = locales::Resolve(store_->Get().Language, computer, files_);
  if (on_language_) on_language_(code);
  return code;
}

std::string Preferences::ComputerLanguage(const std::vector<std::string>& computer) {
  return locales::Resolve("", computer, files_);
}

Result<void> Preferences::SetQuitOnClose(bool on) { return store_->SetQuitOnClose(on); }
Result<void> Preferences::SetLanguage(const std::string& code) { return store_->SetLanguage(code); }

UnitsView Preferences::Units() {
  auto choice = store_->Units();
  return {choice,
          units::Shown(choice),
          units::Quantities(),
          units::Preset("metric").value_or(units::UnitMap{}),
          units::Preset("us").value_or(units::UnitMap{}),
          units::ExampleOf(choice)};
}

Result<void> Preferences::SetUnitsSystem(const std::string& system) {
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

namespace {

// A change that answers nothing, or its failure.
Result<json> Done(const Result<void>& r) {
  if (!r) return Fail(r.error());
  return json(nullptr);
}

}  // namespace

void Register(shell::Services& s, std::shared_ptr<About> a, std::shared_ptr<Computer> c,
              std::shared_ptr<Preferences> p) {
  Bind(s, "About", "Versions", kFailCall, [a]() -> Result<json> { return a->GetVersions(); });
  Bind(s, "About", "OpenDocumentation", kFailCall,
       [a]() -> Result<json> { return a->OpenDocumentation(); });
  Bind(s, "About", "OpenPrivacy", kFailCall, [a]() -> Result<json> { return a->OpenPrivacy(); });

  Bind(s, "Computer", "GetOpenAtLogin", kFailCall,
       [c]() -> Result<json> { return c->GetOpenAtLogin(); });
  Bind<bool>(s, "Computer", "SetOpenAtLogin", kFailCall,
             [c](bool on) -> Result<json> { return c->SetOpenAtLogin(on); });

  Bind(s, "Preferences", "Get", kFailCall,
       [p]() -> Result<json> { return prefs::ToJson(p->Get()); });
  Bind(s, "Preferences", "Languages", kFailCall, [p]() -> Result<json> {
    auto list = p->Languages();
    if (!list) return Fail(list.error());
    return json(*list);
  });
  using Tags = std::vector<std::string>;
  Bind<Tags>(s, "Preferences", "Language", kFailCall,
             [p](const Tags& tags) -> Result<json> { return p->Language(tags); });
  Bind<Tags>(s, "Preferences", "ComputerLanguage", kFailCall,
             [p](const Tags& tags) -> Result<json> { return p->ComputerLanguage(tags); });
  Bind<bool>(s, "Preferences", "SetQuitOnClose", kFailCall,
             [p](bool on) -> Result<json> { return Done(p->SetQuitOnClose(on)); });
  Bind<std::string>(
      s, "Preferences", "SetLanguage", kFailCall,
      [p](const std::string& code) -> Result<json> { return Done(p->SetLanguage(code)); });
  Bind(s, "Preferences", "Units", kFailCall, [p]() -> Result<json> { return p->Units(); });
  Bind<std::string>(
      s, "Preferences", "SetUnitsSystem", kFailCall,
      [p](const std::string& system) -> Result<json> { return Done(p->SetUnitsSystem(system)); });
  Bind<std::string, std::string>(
      s, "Preferences", "SetUnit", kFailCall,
      [p](const std::string& quantity, const std::string& unit) -> Result<json> {
        return Done(p->SetUnit(quantity, unit));
      });

  Bind(s, "Licences", "List", kFailCall, []() -> Result<json> {
    auto notices = licences::List();
    if (!notices) return Fail(notices.error());
    if (!*notices) return json(nullptr);
    return json(**notices);
  });
}

}  // namespace tb::services
