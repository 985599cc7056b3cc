#include "internal/spacewidgets/widgetreload.h"

#include <gio/gio.h>

#include "settings/settings.h"

namespace tb::spacewidgets {
namespace {

// Bus names allow letters, digits and "_" between the dots; an identifier
// with "-" (allowed in application identifiers) gets "_" there instead.
std::string BusName(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

}  // namespace

const std::string& ReloadInterface() {
  static const std::string name = BusName(settings::kAppId) + ".Widgets";
  return name;
}

const std::string& ReloadPath() {
  static const std::string path = [] {
    std::string p = "/" + BusName(settings::kAppId) + "/Widgets";
    for (char& c : p) {
      if (c == '.') c = '/';
    }
    return p;
  }();
  return path;
}

}  // namespace tb::spacewidgets

extern "C" void tarnbrook_reload_widgets(void) {
  using tb::spacewidgets::kReloadSignal;
  using tb::spacewidgets::ReloadInterface;
  using tb::spacewidgets::ReloadPath;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  std::string member(kReloadSignal);
  g_dbus_connection_emit_signal(bus, nullptr, ReloadPath().c_str(), ReloadInterface().c_str(),
                                member.c_str(), nullptr, nullptr);
  // The signal only sits in the connection's queue until it is written out;
  // at exit nothing else would write it.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}
