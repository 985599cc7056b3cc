// The page handler: marks the served page with the system's name, so that its
// style sheet and script can tell the systems apart before anything is drawn.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/assets.h"

namespace tb::shell {

// What the page's opening "<html" becomes.
inline constexpr std::string_view kPlatformMark = "<html class=\"platform-linux\"";

// The middleware that the page's assets are served through. For "/" and
// "/index.html" it marks the first "<html" of a 200 answer and sets the
// answer's Content-Length; every other path passes as `next` left it. `next`,
// when given, sees each answer first.
Middleware PlatformPage(Middleware next = nullptr);

// The script that defines the page's `window.tarnbrook` before the page's own
// scripts run, as every host of the page defines it. `prelude` runs first in
// the script's closure (what `call` needs: its channel, the token); `call` is
// the host's own method definition, `call(service, method, args = []) {...}`,
// whose promise gives the answer's value or rejects with its error, followed
// by any further members of the host's own, comma-separated. `on`
// listens for the events the host dispatches on the window as DOM events with
// the payload as detail, null for none.
std::string BridgeScript(std::string_view prelude, std::string_view call);

}  // namespace tb::shell
