#include "internal/spacewidgets/widgetreload.h"

#include <gio/gio.h>

#include <memory>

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

void Reload(GCancellable* cancellable) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
  if (bus == nullptr) return;
  std::string member(kReloadSignal);
  g_dbus_connection_emit_signal(bus, nullptr, ReloadPath().c_str(), ReloadInterface().c_str(),
                                member.c_str(), nullptr, nullptr);
  // The signal only sits in the connection's queue until it is written out;
  // at exit nothing else would write it.
  g_dbus_connection_flush_sync(bus, cancellable, nullptr);
  g_object_unref(bus);
}

}  // namespace

void ReloadWidgets(const ContextPtr& ctx) {
  // Held by the done callback too, which may run on another thread while
  // this one has finished.
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
  auto registration = ctx->OnDone([cancellable] { g_cancellable_cancel(cancellable.get()); });
  Reload(cancellable.get());
  ctx->Remove(registration);
}

const std::string& ReloadInterface() {
  static const std::string kName = BusName(settings::kAppId) + ".Widgets";
  return kName;
}

const std::string& ReloadPath() {
  static const std::string kPath = [] {
    std::string p = "/" + BusName(settings::kAppId) + "/Widgets";
    for (char& c : p) {
      if (c == '.') c = '/';
    }
    return p;
  }();
  return kPath;
}

}  // namespace tb::spacewidgets

extern "C" void tarnbrook_reload_widgets(void) { tb::spacewidgets::Reload(nullptr); }
