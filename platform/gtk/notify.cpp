#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>
#include <libnotify/notify.h>

#include <atomic>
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

// Whether the server reads markup in bodies. Asked over the bus here rather
// than through libnotify, whose calls wait for the bus's own time-out and
// cannot be cancelled.
Result<bool> ServerMarkup(GCancellable* cancellable) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &err);
  if (bus == nullptr) {
    Error cause(err->message);
    g_error_free(err);
    return Fail("no session bus", cause);
  }
  GVariant* caps = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr);
  g_object_unref(bus);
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
  auto markup = ServerMarkup(cancellable.get());
  ctx->Remove(woken);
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
    // A server that reads markup in the body would take our text for it.
    std::string text(body);
    if (markup_) {
      char* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
      text = escaped;
      g_free(escaped);
    }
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
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), within);
  const Error late(
      fmt::format("the notification server did not answer within {} ms", within.count()));
  DesktopNotifications notes(app_name, app_id);
  if (auto started = notes.Start(ctx); !started) {
    const bool ran_out = ctx->Done();
    cancel();
    return Fail(ran_out ? late : started.error());
  }
  // libnotify waits for the server's answer as long as the bus lets a call
  // wait (25 s) and takes nothing that would cancel it: closing the
  // connection it calls over, the process's shared one, ends the wait.
  std::shared_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                       [](GDBusConnection* c) {
                                         if (c != nullptr) g_object_unref(c);
                                       });
  auto cut = std::make_shared<std::atomic<bool>>(false);
  auto closing = ctx->OnDone([bus, cut] {
    cut->store(true);
    if (bus) g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
  });
  auto shown = notes.Show("at-end", title, body);
  ctx->Remove(closing);
  cancel();
  if (!shown && cut->load()) return Fail(late);
  return shown;
}

}  // namespace tb::gtk
