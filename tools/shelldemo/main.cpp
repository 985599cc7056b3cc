// A small window on the platform layer: the page, served from the program,
// calls one bound service and listens for events; a tray item can show the
// window again or quit. It stands in for the program until the program exists.
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "internal/log/log.h"
#include "platform/desktop/desktop.h"
#include "platform/gtk/gtk.h"
#include "settings/settings.h"

namespace {

using nlohmann::json;
using namespace tb;

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Shell demo</title><style>
  body { background: #0E1114; color: #F2F0EB; font: 15px sans-serif; margin: 48px; }
  h1 { font-size: 22px; font-weight: 600; }
  button { background: #F07A3A; border: 0; border-radius: 6px; color: #111417;
           font: inherit; padding: 8px 16px; cursor: pointer; }
  pre { background: #111417; border: 1px solid #2a2f35; border-radius: 6px; padding: 12px;
        white-space: pre-wrap; }
  a { color: #F07A3A; }
</style></head><body>
<h1>Tarnbrook shell demo</h1>
<p>This page is served by the program and calls its bound service <code>Demo.Greet</code>.</p>
<p><button id="greet">Call Demo.Greet</button>
   <a href="https://example.com/">a web page opens in the browser</a></p>
<pre id="answer">…</pre>
<h2>Events</h2>
<pre id="events">none yet: start the demo again to forward a launch</pre>
<script>
  const bridge = window.tarnbrook;
  const answer = document.getElementById("answer");
  const events = document.getElementById("events");
  let calls = 0;
  async function greet() {
    try {
      const reply = await bridge.call("Demo", "Greet", [++calls]);
      answer.textContent = JSON.stringify(reply, null, 2);
    } catch (e) {
      answer.textContent = "could not greet: " + e.message;
    }
  }
  document.getElementById("greet").addEventListener("click", greet);
  bridge.on("tarnbrook:second-launch", (launch) => {
    events.textContent = "second launch with " + JSON.stringify(launch.args);
  });
  greet();
</script></body></html>)";

// A disc in the signal orange, as the tray's icon.
std::string IconPng() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0xF0 / 255.0, 0x7A / 255.0, 0x3A / 255.0);
  cairo_arc(cr, 32, 32, 26, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int size) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), size);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  const auto begun = std::chrono::steady_clock::now();
  gtk::WebWindow* window = nullptr;
  gtk::Shell* app = nullptr;
  gtk::AppHooks hooks;
  hooks.shutdown = [] { log::Info("shutting down"); };
  hooks.error = [](const Error& err, bool fatal) {
    log::Error("{}{}", fatal ? "Tarnbrook has to close: " : "", err.Text());
  };
  hooks.second_launch = [&](shell::SecondLaunch launch) {
    if (window == nullptr) return;
    window->Show();
    window->Focus(launch.activation_token);
    window->Emit("tarnbrook:second-launch", json{{"args", launch.args}});
  };
  auto shell =
      gtk::Shell::Create(fmt::format("{}.shelldemo", settings::kAppId), hooks, "tarnbrook");
  if (!shell) {
    log::Error("{}", shell.error().Text());
    return 1;
  }
  app = shell->get();
  auto claimed = app->Claim(argc, argv);
  if (!claimed) {
    log::Error("Tarnbrook has to close: {}", claimed.error().Text());
    return 1;
  }
  if (*claimed) return **claimed;  // the running demo took our arguments

  desktop::SystemHost host;
  desktop::Opener browser;
  gtk::AnimationSetting motion;
  auto services = std::make_shared<shell::Services>();
  std::atomic<bool> ready{false};
  services->Bind("Demo", "Greet", [&](const json& args) -> Result<json> {
    if (!ready.exchange(true)) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begun)
                    .count();
      log::Info("page ready after {} ms", ms);
    }
    return json{{"greeting", fmt::format("Hello, {}", host.UserName().value_or("stranger"))},
                {"call", args.empty() ? json(nullptr) : args.at(0)},
                {"executable", host.ExecutablePath().value_or("")},
                {"reducedMotion", motion.Reduced()}};
  });
  auto assets = std::make_shared<shell::Assets>(
      std::map<std::string, std::string_view, std::less<>>{{"index.html", kPage}});

  // The page's calls run here; declared after everything they use, so it
  // goes (finishing the calls still running) before any of it.
  workers::Pool pool;

  gtk::WindowOptions options;
  options.title = "Tarnbrook";
  options.width = 1280;
  options.height = 800;
  options.min_width = 1000;
  options.min_height = 640;
  options.background[0] = 14;
  options.background[1] = 17;
  options.background[2] = 20;
  options.external = [&](const std::string& url) {
    if (auto r = browser.Open(url); !r) log::Warn("open a page: {}", r.error().Text());
  };
  auto made = gtk::WebWindow::Create(*app, options, assets, services, pool);
  if (!made) {
    log::Error("Tarnbrook has to close: {}", made.error().Text());
    return 1;
  }
  window = made->get();
  window->SetCloseHook([&] {
    app->Post([&] { app->Quit(); });
    return true;
  });

  auto tray = gtk::IndicatorTray::Create(*app, fmt::format("{}.shelldemo", settings::kAppId));
  if (tray) {
    (*tray)->SetTitle("Tarnbrook shell demo");
    if (auto r = (*tray)->SetIcon(IconPng()); !r) log::Warn("{}", r.error().Text());
    (*tray)->SetMenu({shell::MenuItem::Disabled("Shell demo"), shell::MenuItem::Separator(),
                      shell::MenuItem::Text("Open Tarnbrook",
                                            [&] {
                                              window->Show();
                                              window->Focus();
                                            }),
                      shell::MenuItem::Separator(),
                      shell::MenuItem::Text("Quit Tarnbrook", [&] { app->Quit(); })});
  } else {
    log::Warn("no tray item: {}", tray.error().Text());
  }

  int code = app->Run();
  if (tray) tray->reset();
  made->reset();
  return code;
}
