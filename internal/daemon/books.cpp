#include "internal/daemon/books.h"

#include "client/desktopsdk/desktopsdk.h"

namespace tb::daemon {

std::string StateFileEmails::Email(std::string_view profile_id) {
  return desktopsdk::ProfileEmail(profile_id);
}

Result<void> StateFileEmails::Forget(std::string_view profile_id) {
  return desktopsdk::ForgetProfileEmail(profile_id);
}

Result<void> StateFileEmails::SetEmail(std::string_view profile_id, std::string_view email) {
  return desktopsdk::SetProfileEmail(profile_id, email);
}

}  // namespace tb::daemon
