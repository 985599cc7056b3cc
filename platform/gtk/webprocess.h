// How the window's web processes run the page's scripts.
#pragma once

namespace tb::gtk {

// Has the web processes that this process starts from now on run the page's
// scripts in JavaScriptCore's interpreter (JSC_useJIT=0 in their
// environment; a user's own JSC_useJIT stays), while this process's own
// JavaScriptCore keeps the settings it would have had. Call it before the
// first web view is made.
void InterpretWebProcessScripts();

}  // namespace tb::gtk
