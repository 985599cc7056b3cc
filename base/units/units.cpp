#include "base/units/units.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/quote/quote.h"

namespace tb::units {

const Error kUnknownUnits = Error::Fixed("unknown units");
const Error kUnknownUnit = Error::Fixed("unknown unit");

namespace {

const std::vector<QuantityUnits>& Table() {
  static const std::vector<QuantityUnits> kTable = {
      {"temperature", {{"degC", "degC"}, {"degF", "degF"}, {"K", "K"}}},
      {"pressure", {{"bar", "bar"}, {"kPa", "kPa"}, {"MPa", "MPa"}, {"psi", "psi"}}},
      {"flow", {{"m3/h", "m3h"}, {"L/min", "Lmin"}, {"gal/min", "galmin"}, {"bbl/d", "bbld"}}},
      {"volume", {{"m3", "m3"}, {"L", "L"}, {"gal", "gal"}, {"bbl", "bbl"}}},
      {"mass", {{"kg", "kg"}, {"t", "t"}, {"lb", "lb"}}},
      {"length", {{"m", "m"}, {"mm", "mm"}, {"ft", "ft"}, {"in", "in"}}},
      {"vibration", {{"mm/s", "mms"}, {"in/s", "ins"}}},
      {"energy", {{"kWh", "kWh"}, {"MWh", "MWh"}, {"MMBtu", "MMBtu"}}},
  };
  return kTable;
}

const UnitMap& MetricPreset() {
  static const UnitMap kPreset = {{"temperature", "degC"}, {"pressure", "bar"}, {"flow", "m3/h"},
                                  {"volume", "m3"},        {"mass", "kg"},      {"length", "m"},
                                  {"vibration", "mm/s"},   {"energy", "MWh"}};
  return kPreset;
}

const UnitMap& UsPreset() {
  static const UnitMap kPreset = {{"temperature", "degF"}, {"pressure", "psi"}, {"flow", "gal/min"},
                                  {"volume", "gal"},       {"mass", "lb"},      {"length", "ft"},
                                  {"vibration", "in/s"},   {"energy", "MMBtu"}};
  return kPreset;
}

Choice CustomOf(const UnitMap& units) { return Normal(Choice{"custom", units}); }

// Tenths of a unit, rounded half up, as text with one decimal.
std::string Tenths(double tenths) { return fmt::format("{:.1f}", std::floor(tenths + 0.5) / 10); }

}  // namespace

bool Valid(std::string_view quantity, std::string_view unit) {
  for (const auto& q : Table()) {
    if (q.quantity != quantity) continue;
    for (const auto& u : q.units) {
      if (u.id == unit) return true;
    }
  }
  return false;
}

Choice Normal(const Choice& choice) {
  if (choice.system == "us" || choice.system == "metric") return Choice{choice.system, {}};
  if (choice.system == "custom") {
    Choice out{"custom", {}};
    for (const auto& [q, u] : choice.custom) {
      if (Valid(q, u)) out.custom.emplace(q, u);
    }
    return out;
  }
  return Choice{"site", {}};
}

UnitMap Shown(const Choice& choice) {
  Choice c = Normal(choice);
  if (c.system == "custom") return c.custom;
  if (auto preset = Preset(c.system)) return *preset;
  return {};
}

Result<Choice> Choose(const Choice& choice, std::string_view system) {
  if (system == "site" || system == "metric" || system == "us") {
    return Choice{std::string(system), {}};
  }
  if (system == "custom") {
    Choice c = Normal(choice);
    if (c.system == "custom") return c;
    return CustomOf(Shown(c));
  }
  return Fail(
      Error::WithCause(fmt::format("{}: {}", kUnknownUnits.Text(), Quote(system)), kUnknownUnits));
}

Result<Choice> Pick(const Choice& choice, std::string_view quantity, std::string_view unit) {
  if (!Valid(quantity, unit)) {
    return Fail(Error::WithCause(
        fmt::format("{}: {} {}", kUnknownUnit.Text(), quantity, Quote(unit)), kUnknownUnit));
  }
  UnitMap shown = Shown(choice);
  shown[std::string(quantity)] = std::string(unit);
  return CustomOf(shown);
}

std::optional<UnitMap> Preset(std::string_view system) {
  if (system == "metric") return MetricPreset();
  if (system == "us") return UsPreset();
  return std::nullopt;
}

std::vector<QuantityUnits> Quantities() { return Table(); }

std::string Header(const Choice& choice) {
  Choice c = Normal(choice);
  if (c.system == "metric" || c.system == "us") return c.system;
  if (c.system != "custom" || c.custom.empty()) return "";
  std::string out = "custom";
  for (const auto& q : Table()) {
    auto it = c.custom.find(q.quantity);
    if (it == c.custom.end()) continue;
    out += "; " + q.quantity + "=" + it->second;
  }
  return out;
}

Example ExampleOf(const Choice& choice) {
  Example e;
  e.site_value = e.value = Tenths(1381);
  e.site_margin = e.margin = Tenths(269);
  e.site_unit = e.unit = "degC";
  UnitMap shown = Shown(choice);
  auto it = shown.find("temperature");
  if (it != shown.end() && it->second == "K") {
    e.value = Tenths(4112.5);
    e.margin = Tenths(269);
    e.unit = "K";
  } else if (it != shown.end() && it->second == "degF") {
    e.value = Tenths(2805.8);
    e.margin = Tenths(484.2);
    e.unit = "degF";
  }
  e.converted = e.unit != e.site_unit;
  return e;
}

std::string ToJson(const Choice& choice) {
  nlohmann::ordered_json j;
  j["system"] = choice.system;
  if (!choice.custom.empty()) j["custom"] = choice.custom;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ToJson(const Example& e) {
  nlohmann::ordered_json j;
  j["siteValue"] = e.site_value;
  j["siteMargin"] = e.site_margin;
  j["siteUnit"] = e.site_unit;
  j["value"] = e.value;
  j["margin"] = e.margin;
  j["unit"] = e.unit;
  j["converted"] = e.converted;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tb::units
