#include <glib.h>
#include <libnotify/notify.h>

#include <cstring>

#include "platform/gtk/gtk.h"

namespace tb::gtk {

const Error& NotificationsOff() {
  static const Error off = Error::Fixed("notifications are off");
  return off;
}

DesktopNotifications::DesktopNotifications(std::string app_name) : app_name_(std::move(app_name)) {}

DesktopNotifications::~DesktopNotifications() { Stop(); }

Result<void> DesktopNotifications::Start() {
  std::lock_guard lock(mu_);
  if (started_) return {};
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
    return Fail("start notifications: libnotify cannot start");
  }
  char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
  if (!notify_get_server_info(&name, &vendor, &version, &spec)) {
    return Fail("no notification server answers");
  }
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec);
  markup_ = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup_ = true;
  }
  g_list_free_full(caps, g_free);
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
  NotifyNotification* n = nullptr;
  if (auto it = shown_.find(id); it != shown_.end()) {
    n = it->second;
    notify_notification_update(n, summary.c_str(), text.c_str(), nullptr);
  } else {
    n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    shown_.emplace(std::string(id), n);
  }
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    Error e(err->message);
    g_error_free(err);
    return Fail(e);
  }
  return {};
}

}  // namespace tb::gtk
