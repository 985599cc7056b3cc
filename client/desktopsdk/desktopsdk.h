// What the service SDK offers the desktop program: the service's dial target,
// the per-profile e-mail state files and the server-unset test.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "client/internal/daemonaddr/daemonaddr.h"

namespace tb::desktopsdk {

// Exactly what daemonaddr::DialTarget returns.
daemonaddr::Dial DaemonDialTarget(std::string_view address);

// The per-profile state files lie in `folder`, the program's configuration
// folder ("" when it could not be found: nothing is read or written).
// The e-mail remembered for the profile, "" when there is none or anything fails.
std::string ProfileEmail(std::string_view folder, std::string_view profile_id);
Result<void> SetProfileEmail(std::string_view folder, std::string_view profile_id,
                             std::string_view email);
// A missing file counts as removed.
Result<void> ForgetProfileEmail(std::string_view folder, std::string_view profile_id);

// 1 to 64 bytes of Unicode letters, Unicode decimal digits, "_" or "-".
bool ValidProfileID(std::string_view id);

// Whether a profile's management address counts as no server at all: a blank
// text, or a URL whose host is the upstream project's public management host
// (any letter case, any port). A bare host name without a scheme reads as a
// path, so it never counts as unset.
bool IsServerUnset(std::string_view address);

// The state file's bytes for an e-mail: four-space JSON, no final newline.
std::string EncodeProfileState(std::string_view email);

}  // namespace tb::desktopsdk
