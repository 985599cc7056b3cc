// How the window's web processes run the page's scripts.
#pragma once

#include "platform/gtk/compositing.h"

namespace tb::gtk {

// The heap, in bytes, from which the web processes' JavaScriptCore first
// collects (JSC_largeHeapSize in their environment).
inline constexpr char kWebProcessHeapSize[] = "4194304";

// Has the web processes that this process starts from now on run the page's
// scripts in JavaScriptCore's interpreter (JSC_useJIT=0 in their
// environment) and first collect their heap at kWebProcessHeapSize (a
// user's own JSC_useJIT and JSC_largeHeapSize stay), while this process's
// own JavaScriptCore keeps the settings it would have had. Call it before
// the first web view is made.
void InterpretWebProcessScripts();

// Readies this process to show the main window's page, as the window process
// does before GTK starts: InterpretWebProcessScripts and PrepareCompositing,
// whose choice it gives back for the window.
Compositing PrepareWindowProcess();

}  // namespace tb::gtk
