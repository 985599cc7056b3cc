/*
 * Queues window changes for the UI thread, copying the token because the caller's view may end
 * before the work runs.
 */
#include "internal/dock/dock.h"

namespace tb::dock {

void Dock::Hide() {
  ui_->Post([window = window_] { window->Hide(); });
}

void Dock::Show(std::string_view activation_token) {
  ui_->Post([window = window_, token = std::string(activation_token)] {
    window->Show();
    window->Focus(token);
  });
}

}  // namespace tb::dock
