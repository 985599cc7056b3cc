// The page handler: marks the served page with the system's name, so that its
// style sheet and script can tell the systems apart before anything is drawn.
#pragma once

#include <string_view>

#include "platform/shell/assets.h"

namespace tb::shell {

// What the page's opening "<html" becomes.
inline constexpr std::string_view kPlatformMark = "<html class=\"platform-linux\"";

// The middleware that the page's assets are served through. For "/" and
// "/index.html" it marks the first "<html" of a 200 answer and sets the
// answer's Content-Length; every other path passes as `next` left it. `next`,
// when given, sees each answer first.
Middleware platformPage(Middleware next = nullptr);

}  // namespace tb::shell
