// The service targets gRPC C++ would refuse.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace tb::daemon {

// gRPC C++ accepts any target and hands back a channel that never connects, so
// that every call fails with UNKNOWN "Failed to create ... client channel". The
// forms it refuses (its own resolvers' rules: a socket path over 107 bytes, an
// ipv4: or ipv6: list that does not read as addresses with ports, ...) are
// told apart here, before dialling.
Result<void> CheckTarget(std::string_view target);

}  // namespace tb::daemon
