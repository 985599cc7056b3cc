// For tests only: runs the GLib main loop until a condition holds.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <optional>
#include <string>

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

// What a process wrote to the pipes it was started with, read while the loop
// runs (the process may be asking this one something); nothing after 30 s.
struct Output {
  std::string out, err;
};
inline std::optional<Output> Communicate(GSubprocess* proc) {
  struct State {
    bool done = false;
    Output output;
  } state;
  g_subprocess_communicate_utf8_async(
      proc, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        char *out = nullptr, *err = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, &err, nullptr);
        s->output = {out != nullptr ? out : "", err != nullptr ? err : ""};
        g_free(out);
        g_free(err);
        s->done = true;
      },
      &state);
  if (!PumpUntil([&] { return state.done; })) return std::nullopt;
  return state.output;
}

}  // namespace tb::gtk
