// For tests only: runs the GLib main loop until a condition holds.
#pragma once

#include <glib.h>

#include <chrono>

namespace tb::gtk {

// Iterates the default main context until `done` holds; false after 30 s. A
// short timer keeps the loop waking so conditions set by other threads are seen.
template <class F>
bool PumpUntil(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

}  // namespace tb::gtk
