// The main window showing the real page, for measuring what releasing its
// view gives back. SIGUSR1 hides the window, SIGUSR2 shows it; each step is
// announced on standard error ("page ready", "released", "page ready"
// again), and SIGTERM ends the program.
//
//   window_release_host [release delay in ms, default 1000]
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "frontend/page.h"
#include "platform/gtk/gtk.h"
#include "platform/shell/page.h"

namespace {

using nlohmann::json;
using namespace tb;

void Say(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  long delay_ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  auto shell = gtk::Shell::Create(fmt::format("app.tarnbrook.windowbench.p{}", getpid()), {});
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().Text().c_str());
    return 1;
  }
  gtk::Shell* app = shell->get();
  if (auto claimed = app->Claim(0, nullptr); !claimed || claimed->has_value()) return 1;

  // The page starts with the language alone; every other call fails, which
  // it survives. Each start of the page asks it once.
  auto services = std::make_shared<shell::Services>();
  services->Bind("Preferences", "Language", [app](const json&) -> Result<json> {
    app->Post([] { Say("page ready"); });
    return json("en");
  });
  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::PlatformPage());
  workers::Pool pool;
  gtk::WindowOptions options;
  options.width = 1280;
  options.height = 800;
  options.release_after = std::chrono::milliseconds(delay_ms);
  auto window = gtk::WebWindow::Create(*app, options, assets, services, pool);
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().Text().c_str());
    return 1;
  }
  struct Host {
    gtk::WebWindow* window;
    unsigned watch = 0;
  } host{window->get()};

  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<Host*>(data);
        h->window->Hide();
        // The release is the window's own business: look until it is done.
        if (h->watch == 0) {
          h->watch = g_timeout_add(
              20,
              [](gpointer data) -> gboolean {
                auto* h = static_cast<Host*>(data);
                if (h->window->View() != nullptr) return G_SOURCE_CONTINUE;
                Say("released");
                h->watch = 0;
                return G_SOURCE_REMOVE;
              },
              h);
        }
        return G_SOURCE_CONTINUE;
      },
      &host);
  g_unix_signal_add(
      SIGUSR2,
      [](gpointer data) -> gboolean {
        static_cast<Host*>(data)->window->Show();
        return G_SOURCE_CONTINUE;
      },
      &host);
  int code = app->Run();
  window->reset();
  return code;
}
