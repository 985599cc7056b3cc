/*
 * Builds the roles document anew as indented JSON text on each call and wraps it in a plain 200
 * reply. The portal asks DemoRoles after its scripts, its handler and the sample spaces, so an
 * answer from one of those replaces this document.
 */
#include "tools/devportal/demoroles.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tb::devportal {

std::string SampleDemoRoles() {
  using Json = nlohmann::json;
  // In nlohmann's brace lists an object results only when every element is a two-element list
  // starting with a string. So "space" becomes an object, while "sees" and "notIncluded" become
  // arrays of strings.
  Json operator_role = {
      {"id", "operator"},
      {"title", "Site operator"},
      {"subtitle", "Harlow Fuels, north tank farm"},
      {"summary", "Runs the tank farm day to day: levels, pumps and the alarms that wake people."},
      {"sees", {"Tank levels and trends", "Pump states", "Alarms"}},
      {"notIncluded", {"Billing", "Other suppliers' sites"}},
      {"symbol", "gauge"},
      {"setupKey", "DEMO-OPERATOR-0000-1111"},
      {"space",
       {{"url", "https://portal.tarnbrook.test/north-tank-farm"},
        {"token", "demo-space-key-operator-0123456789"}}},
  };
  // This role has no "notIncluded" key, and its "space" is an explicit null.
  Json supplier_role = {
      {"id", "supplier"},
      {"title", "Fuel supplier"},
      {"subtitle", "Deliveries for three customers"},
      {"summary", "Plans deliveries from the levels its customers share."},
      {"sees", {"Shared levels"}},
      {"symbol", "shippingbox"},
      {"setupKey", "DEMO-SUPPLIER-2222-3333"},
      {"space", nullptr},
  };
  return Json{{"version", 1},
              {"tenant", "North Basin Energy"},
              {"sessionMinutes", 60},
              {"roles", {operator_role, supplier_role}}}
      .dump(2);
}

std::optional<Reply> DemoRoles(const Recorded& r) {
  if (r.method != "GET" || r.path != "/.well-known/tarnbrook-demo.json") return std::nullopt;
  return Reply{200, {{"Content-Type", "application/json"}}, SampleDemoRoles()};
}

std::string ConnectTo(const Portal& portal, std::string_view host) {
  return fmt::format("{}:443:127.0.0.1:{}", host, portal.port());
}

}  // namespace tb::devportal
