/*
 * Turns what the desktop says into the page's look and passes on its changes. The watch calls
 * Changed, which works the look out afresh with LookOf and stores it before any callback runs, so
 * Current already agrees with what a callback is told. Those waiting for the first readings run
 * before the listeners.
 */
#include "platform/gtk/look.h"

#include "base/log/log.h"

namespace tb::gtk {

Look LookOf(const DesktopSays& says) {
  Look look;
  look.reduce = !says.animations;
  if (says.forced_theme) {
    look.dark = NamesDark(*says.forced_theme);
    return look;
  }
  for (const auto& scheme : {says.portal_scheme, says.gnome_scheme}) {
    // An absent source and one without a preference both pass the choice on: portal kUnknown, then
    // GNOME kDark, gives dark.
    if (scheme && *scheme != shell::PanelTone::kUnknown) {
      look.dark = *scheme == shell::PanelTone::kDark;
      return look;
    }
  }
  look.dark = says.prefer_dark || NamesDark(says.gtk_theme);
  return look;
}

DesktopLook::DesktopLook(unsigned settle_limit_ms)
    : watch_(std::make_unique<DesktopWatch>(
          DesktopWatch::Words::kPage, [this] { Changed(); }, settle_limit_ms)) {
  // Set here, not in the initializer list: look_ is declared before watch_, so it is initialized
  // before there is a watch to ask.
  look_ = LookOf(watch_->Says());
}

void DesktopLook::WhenSettled(std::function<void()> fn) {
  if (watch_->Settled()) return fn();
  settled_.push_back(std::move(fn));
}

void DesktopLook::OnChange(std::function<void(Look)> fn) { listeners_.push_back(std::move(fn)); }

void DesktopLook::Changed() {
  if (!watch_) return;
  const Look look = LookOf(watch_->Says());
  const bool changed = look != look_;
  look_ = look;
  if (watch_->Settled() && !settled_.empty()) {
    log::Debug("window: the page is {}{}", look.dark ? "dark" : "light",
               look.reduce ? ", with less motion" : "");
    // Moved out first, so that each runs once even if one of them leads back into Changed.
    auto waiting = std::move(settled_);
    settled_.clear();
    for (auto& fn : waiting) fn();
  }
  if (!changed) return;
  log::Debug("window: the page is now {}{}", look.dark ? "dark" : "light",
             look.reduce ? ", with less motion" : "");
  // A copy: a listener may add another.
  auto listeners = listeners_;
  for (auto& fn : listeners) fn(look);
}

}  // namespace tb::gtk
