/*
 * Puts a desktop notification service behind two flags: a successful start sets available_,
 * without which requests and shows end early, and the first request sets asked_, which turns later
 * ones away. Background starts and permission requests run on the task group, while a show runs on
 * its caller's thread.
 */
#include "internal/notify/notify.h"

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "base/threads/threads.h"

namespace tb::notify {

Notifier::Notifier(std::shared_ptr<shell::Notifications> inner) : inner_(std::move(inner)) {}

Notifier::~Notifier() { Close(); }

void Notifier::Close() {
  // Cancelled first, because the group waits for its running tasks and a start may be blocked on
  // this context.
  closing_.second();
  tasks_.Close();
}

void Notifier::StartInBackground() {
  tasks_.Spawn([this] {
    threads::Name("tb-notifystart");
    (void)ServiceStartup();
  });
}

Result<void> Notifier::ServiceStartup() {
  if (auto r = inner_->Start(closing_.first); !r) {
    log::Warn("notifications are off: {}", r.error().Text());
    return {};
  }
  available_.store(true);
  return {};
}

Result<void> Notifier::ServiceShutdown() {
  if (available_.load()) inner_->Stop();
  return {};
}

void Notifier::Ask() {
  // Availability is tested first, so a call made too early leaves asked_ false and a later one can
  // still ask.
  if (!available_.load() || asked_.exchange(true)) return;
  tasks_.Spawn([inner = inner_] {
    threads::Name("tb-notifyask");
    auto allowed = inner->Authorize();
    if (!allowed) {
      log::Debug("ask to notify: {}", allowed.error().Text());
    } else if (!*allowed) {
      log::Info("notifications are not allowed for Tarnbrook");
    }
  });
}

void Notifier::Show(std::string_view id, std::string_view title, std::string_view body) {
  if (!available_.load()) {
    log::Debug("notifications are off: {} not shown", Quote(id));
    return;
  }
  if (auto r = inner_->Show(id, title, body); !r) {
    log::Warn("show a notification: {}", r.error().Text());
  }
}

}  // namespace tb::notify
