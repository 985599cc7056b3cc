#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/gtk/gtk.h"

namespace tb::gtk {

const Error& NotificationsOff() {
  static const Error kOff = Error::Fixed("notifications are off");
  return kOff;
}

DesktopNotifications::DesktopNotifications(std::string app_name, std::string app_id)
    : app_name_(std::move(app_name)), app_id_(std::move(app_id)) {}

DesktopNotifications::~DesktopNotifications() { Stop(); }

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// A call that waits for its answer as long as the bus lets it (GDBus's
// default, 25 s).
constexpr int kBusWait = -1;

Result<GDBusConnection*> SessionBus(GCancellable* cancellable) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &err);
  if (bus == nullptr) {
    Error cause(err->message);
    g_error_free(err);
    return Fail("no session bus", cause);
  }
  return bus;
}

// Whether the server reads markup in bodies. Asked over the bus here rather
// than through libnotify, whose calls wait for the bus's own time-out and
// cannot be cancelled.
Result<bool> ServerMarkup(GDBusConnection* bus, GCancellable* cancellable, int wait_ms) {
  GVariant* caps = g_dbus_connection_call_sync(
      bus, kServer, kPath, kServer, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, wait_ms, cancellable, nullptr);
  if (caps == nullptr) return Fail("no notification server answers");
  bool markup = false;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(caps, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &cap)) {
    if (std::strcmp(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(caps);
  return markup;
}

// The body as the server reads it: a server that reads markup would take
// our text for it.
std::string BodyFor(bool markup, std::string_view body) {
  if (!markup) return std::string(body);
  g_autofree char* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
  return escaped;
}

}  // namespace

Result<void> DesktopNotifications::Start(const ContextPtr& ctx) {
  {
    std::lock_guard lock(mu_);
    if (started_) return {};
  }
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
    return Fail("start notifications: libnotify cannot start");
  }
  // Held by the done callback too, which may run on another thread after
  // this one has gone on.
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
  auto woken = ctx->OnDone([cancellable] { g_cancellable_cancel(cancellable.get()); });
  auto bus = SessionBus(cancellable.get());
  Result<bool> markup = bus ? ServerMarkup(*bus, cancellable.get(), kBusWait) : Fail(bus.error());
  ctx->Remove(woken);
  if (bus) g_object_unref(*bus);
  if (!markup) return Fail(markup.error());
  std::lock_guard lock(mu_);
  markup_ = *markup;
  started_ = true;
  return {};
}

void DesktopNotifications::Stop() {
  std::lock_guard lock(mu_);
  for (auto& [id, n] : shown_) g_object_unref(n);
  shown_.clear();
  started_ = false;
}

Result<bool> DesktopNotifications::Authorize() {
  std::lock_guard lock(mu_);
  if (!started_) return Fail(NotificationsOff());
  return true;
}

Result<void> DesktopNotifications::Show(std::string_view id, std::string_view title,
                                        std::string_view body) {
  std::lock_guard one_at_a_time(show_mu_);
  NotifyNotification* n = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!started_) return Fail(NotificationsOff());
    std::string summary(title);
    const std::string text = BodyFor(markup_, body);
    if (auto it = shown_.find(id); it != shown_.end()) {
      n = it->second;
      notify_notification_update(n, summary.c_str(), text.c_str(), app_id_.c_str());
    } else {
      n = notify_notification_new(summary.c_str(), text.c_str(), app_id_.c_str());
      // Without it libnotify names the single-instance identifier, which no
      // installed entry carries.
      notify_notification_set_hint_string(n, "desktop-entry", app_id_.c_str());
      shown_.emplace(std::string(id), n);
    }
    // Ours while the server is asked, outside the lock: a slow server holds
    // up no Stop or Authorize, and a Stop meanwhile frees nothing it uses.
    g_object_ref(n);
  }
  std::unique_ptr<NotifyNotification, decltype(&g_object_unref)> held(n, g_object_unref);
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    Error e(err->message);
    g_error_free(err);
    return Fail(e);
  }
  return {};
}

Result<void> NotifyAtEnd(const std::string& app_name, const std::string& app_id,
                         std::string_view title, std::string_view body,
                         std::chrono::milliseconds within) {
  // Each call waits no longer than the time left, by a time-out of its own;
  // the deadline cancels what has none (reaching the bus). The connection is
  // the process's shared one, left open: the tray item, the single-instance
  // name and the keyring go on using it while the program ends.
  const auto until = std::chrono::steady_clock::now() + within;
  auto left = [until] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(ms.count(), 1, G_MAXINT));
  };
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), within);
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
  auto woken = ctx->OnDone([cancellable] { g_cancellable_cancel(cancellable.get()); });
  auto told = [&]() -> Result<void> {
    auto bus = SessionBus(cancellable.get());
    if (!bus) return Fail(bus.error());
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> held(*bus, g_object_unref);
    auto markup = ServerMarkup(*bus, cancellable.get(), left());
    if (!markup) return Fail(markup.error());
    const std::string summary(title), text = BodyFor(*markup, body);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The installed entry, which a server finds the program by; the
    // single-instance identifier names none.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
    GError* err = nullptr;
    GVariant* id = g_dbus_connection_call_sync(
        *bus, kServer, kPath, kServer, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, app_id.c_str(), summary.c_str(),
                      text.c_str(), nullptr, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, left(), cancellable.get(), &err);
    if (id == nullptr) {
      Error e(err->message);
      g_error_free(err);
      return Fail(e);
    }
    g_variant_unref(id);
    return {};
  }();
  ctx->Remove(woken);
  const bool ran_out = ctx->Done() || std::chrono::steady_clock::now() >= until;
  cancel();
  if (!told && ran_out) {
    return Fail(fmt::format("the notification server did not answer within {} ms", within.count()));
  }
  return told;
}

}  // namespace tb::gtk
