// The one request the program makes of the widget program besides the
// widgets folder: reload every widget's timeline. On this desktop it is a
// signal on the session bus, which the widget program listens to; the names
// follow the application identifier of the build settings.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Emits the reload signal and flushes the bus. There is no answer and no
// error: a bus that cannot be reached loses the request.
void tarnbrook_reload_widgets(void);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

#include "base/context/context.h"

namespace tb::spacewidgets {

// The application identifier + ".Widgets", and the same as an object path.
const std::string& ReloadInterface();
const std::string& ReloadPath();
inline constexpr std::string_view kReloadSignal = "ReloadAllTimelines";

// The same; a cancelled context ends a bus that does not answer (reaching
// it, or writing the signal out).
void ReloadWidgets(const ContextPtr& ctx);

}  // namespace tb::spacewidgets
#endif
