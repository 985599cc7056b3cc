/*
 * Builds the middleware that marks the index page and sets its length, and the script that gives
 * the page its bridge object. The two are independent of each other.
 */
#include "platform/shell/page.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/quote/quote.h"

namespace tb::shell {

Middleware PlatformPage(Middleware next) {
  return [next = std::move(next)](const AssetRequest& request, AssetResponse& response) {
    // `next` goes first, so that the mark and the length below apply to the body it leaves.
    if (next) next(request, response);
    if (request.path != "/" && request.path != "/index.html") return;
    if (response.status == 200) {
      if (const auto at = response.body.find("<html"); at != std::string::npos) {
        response.body.replace(at, std::string_view("<html").size(), kPlatformMark);
      }
    }
    // Drops the header in any letter case before adding it, so an older length from `next` cannot
    // remain beside the new one.
    std::erase_if(response.headers,
                  [](const auto& h) { return EqualFoldAscii(h.first, "Content-Length"); });
    response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  };
}

// Doubled braces are fmt's escape for single ones; the texts put in are not scanned for braces.
std::string BridgeScript(std::string_view prelude, std::string_view call) {
  return fmt::format(R"JS((() => {{
{}
  const bridge = {{
    {},
    on(name, handler) {{
      const listener = (e) => handler(e.detail === null ? undefined : e.detail);
      window.addEventListener(name, listener);
      return () => window.removeEventListener(name, listener);
    }},
  }};
  Object.defineProperty(window, "tarnbrook", {{ value: Object.freeze(bridge) }});
}})();
)JS",
                     prelude, call);
}

}  // namespace tb::shell
