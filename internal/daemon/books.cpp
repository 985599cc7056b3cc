/*
 * Forwards each e-mail operation to the desktop SDK's per-profile functions with the stored
 * folder, and hands their results back unchanged.
 */
#include "internal/daemon/books.h"

#include "client/desktopsdk/desktopsdk.h"

namespace tb::daemon {

std::string StateFileEmails::Email(std::string_view profile_id) {
  return desktopsdk::ProfileEmail(folder_, profile_id);
}

Result<void> StateFileEmails::Forget(std::string_view profile_id) {
  return desktopsdk::ForgetProfileEmail(folder_, profile_id);
}

Result<void> StateFileEmails::SetEmail(std::string_view profile_id, std::string_view email) {
  return desktopsdk::SetProfileEmail(folder_, profile_id, email);
}

}  // namespace tb::daemon
