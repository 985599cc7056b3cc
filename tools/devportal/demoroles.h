// The demo organisation's roles document, as the demo host serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/devportal/devportal.h"

namespace tb::devportal {

// The sample roles document: two roles, one with a demo space.
std::string SampleDemoRoles();

// The roles document for its path, on any host; nullopt for other requests.
std::optional<Reply> DemoRoles(const Recorded& request);

// "host:443:127.0.0.1:port": a libcurl connect-to entry that sends requests
// for the host's https address to the portal.
std::string ConnectTo(const Portal& portal, std::string_view host);

}  // namespace tb::devportal
