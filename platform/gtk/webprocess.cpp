#include "platform/gtk/webprocess.h"

#include <jsc/jsc.h>

#include <cstdlib>

#include "base/ownenv/ownenv.h"

namespace tb::gtk {

void InterpretWebProcessScripts() {
  // JavaScriptCore reads its settings from the environment once, when first
  // used. Without its compilers it also runs the heap in its small-memory
  // mode, which returns freed memory to the system within 5 ms: in the web
  // process that is the page's memory, but in this one it makes the heap's
  // scavenger wake a dozen times after every update the page draws, for
  // memory this process hardly has. Reading a setting here settles this
  // process's own before the variable is set for the web processes.
  gboolean jit = FALSE;
  jsc_options_get_boolean(JSC_OPTIONS_USE_JIT, &jit);
  ownenv::Set("JSC_useJIT", "0", /*overwrite=*/false);
  // A page's heap may grow to 32 MiB before its first full collection, so
  // the garbage of the page's start-up stays with the web process long
  // after. The page lives in about 6 MiB: collecting from 4 MiB on leaves
  // about 1 MiB less behind, and later collections still wait for the heap
  // to double.
  ownenv::Set("JSC_largeHeapSize", kWebProcessHeapSize, /*overwrite=*/false);
}

Compositing PrepareWindowProcess() {
  InterpretWebProcessScripts();
  return PrepareCompositing();
}

}  // namespace tb::gtk
