// The user's choice of units: the systems, the quantities with their units, the two
// presets, the choice with its normalisation and changes, the value of the units
// request header and the example reading of the settings page. Nothing is
// converted here: the portals convert, told by the header.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace tb::units {

extern const Error kUnknownUnits;
extern const Error kUnknownUnit;

// A unit: the identifier stored and sent ("m3/h") and its catalogue key ("m3h").
struct Unit {
  std::string id;
  std::string key;
  bool operator==(const Unit&) const = default;
};

struct QuantityUnits {
  std::string quantity;
  std::vector<Unit> units;
};

// Quantity -> unit id.
using UnitMap = std::map<std::string, std::string>;

// The user's choice: a system ("site", "metric", "us", "custom") and, for
// "custom", a unit per quantity.
struct Choice {
  std::string system;
  UnitMap custom;
  bool operator==(const Choice&) const = default;
};

struct Example {
  std::string site_value;
  std::string site_margin;
  std::string site_unit;
  std::string value;
  std::string margin;
  std::string unit;
  bool converted = false;
};

bool Valid(std::string_view quantity, std::string_view unit);
Choice Normal(const Choice& choice);
UnitMap Shown(const Choice& choice);
// The new choice, or the error; the caller keeps its old choice on error.
Result<Choice> Choose(const Choice& choice, std::string_view system);
Result<Choice> Pick(const Choice& choice, std::string_view quantity, std::string_view unit);
std::optional<UnitMap> Preset(std::string_view system);
std::vector<QuantityUnits> Quantities();
// The "Tarnbrook-Units" header value; "" when no header is to be sent.
std::string Header(const Choice& choice);
Example ExampleOf(const Choice& choice);

// The JSON forms: {"system": ..., "custom": {...}} with "custom" left out when
// empty, and the example's keys.
std::string ToJson(const Choice& choice);
std::string ToJson(const Example& example);

}  // namespace tb::units
