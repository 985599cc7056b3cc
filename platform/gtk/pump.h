// For tests only: runs the GLib main loop until a condition holds.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Iterates the default main context for `time`.
inline void PumpFor(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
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

// Runs this test program's tests that `filter` names in a process of its
// own, whose whole environment is `env` ("NAME=value" each): whether it ended
// well, and what it printed.
struct SelfRun {
  bool ok = false;
  std::string said;
};
inline SelfRun RunSelf(std::string_view filter, std::vector<std::string> env) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter_flag = "--gtest_filter=" + std::string(filter);
  const char* argv[] = {self.c_str(), filter_flag.c_str(), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), envp.data(), G_SPAWN_DEFAULT, nullptr,
                    nullptr, &out, &err, &status, &error)) {
    SelfRun run{.ok = false, .said = error->message};
    g_error_free(error);
    return run;
  }
  SelfRun run{.ok = g_spawn_check_wait_status(status, nullptr) != FALSE,
              .said = std::string(out != nullptr ? out : "") + (err != nullptr ? err : "")};
  g_free(out);
  g_free(err);
  return run;
}

}  // namespace tb::gtk
