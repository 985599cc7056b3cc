/*
 * Turns a received text into a record or a refusal, stores it under the lock, then notifies.
 * Reading, the known test and the notification all run with the lock free, so either callback may
 * call back into the inbox without deadlock.
 */
#include "internal/links/inbox.h"

#include "base/log/log.h"

namespace tb::links {

void Inbox::SetKnown(Known known) {
  std::lock_guard lock(mu_);
  known_ = std::move(known);
}

void Inbox::Receive(std::string_view text) {
  if (!Is(text)) return;
  Pending next;
  if (auto read = Read(text); read) {
    next = std::move(*read);
    if (next.widget) log::Info("a desktop widget's link received");
    if (next.space) log::Info("link to open a space received");
    if (next.link) log::Info("link to add a profile received");
  } else {
    next.refusal = RefusalOf(read.error());
    log::Warn("link refused: {}", Word(next.refusal));
    log::Debug("link: {}", read.error());
  }
  if (next.widget && !next.widget->profile_id.empty()) {
    Known known;
    {
      std::lock_guard lock(mu_);
      // A copy, so that SetKnown may replace the stored function while this one still runs.
      known = known_;
    }
    // The test takes the remembered spaces' own lock, so it runs outside ours.
    if (!known || !known(next.widget->profile_id, next.widget->host, next.widget->slug)) {
      log::Info("a widget's link to a space this computer does not list: the Spaces list opens");
      // Resets the whole record, so nothing of the unlisted space reaches the window.
      next.widget = WidgetSpace{};
    }
  }
  {
    std::lock_guard lock(mu_);
    pending_ = std::move(next);
  }
  if (notify_) notify_();
}

Pending Inbox::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, Pending{});
}

}  // namespace tb::links
