// A small window on the platform layer: the main window's page, served from
// the program, against a few stand-in services; a tray item can show the
// window again or quit. It stands in for the program until the program exists.
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "frontend/page.h"
#include "internal/log/log.h"
#include "platform/desktop/desktop.h"
#include "platform/gtk/gtk.h"
#include "platform/shell/page.h"
#include "settings/settings.h"

namespace {

using nlohmann::json;
using namespace tb;

// Enough of the program's services for the page to start and show its frame;
// every other call fails, which the page reports on its console and survives.
void BindStandIns(shell::Services& services, const std::function<void()>& first_call) {
  services.Bind("Preferences", "Language", [first_call](const json&) -> Result<json> {
    first_call();
    return json("en");
  });
  services.Bind("Connection", "Status", [](const json&) -> Result<json> {
    return json{{"state", "disconnected"},
                {"serviceVersion", ""},
                {"server", ""},
                {"serverReachable", false},
                {"address", ""}};
  });
  services.Bind("Connection", "Activity", [](const json&) -> Result<json> { return json(""); });
  services.Bind("Profiles", "List", [](const json&) -> Result<json> {
    return json{{"profiles", json::array()}, {"problem", ""}};
  });
  services.Bind("Profiles", "TakeLink", [](const json&) -> Result<json> {
    return json{{"link", nullptr}, {"space", nullptr}, {"widget", nullptr}, {"refusal", ""}};
  });
}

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

  desktop::Opener browser;
  auto services = std::make_shared<shell::Services>();
  std::atomic<bool> ready{false};
  BindStandIns(*services, [&] {
    if (ready.exchange(true)) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - begun)
                  .count();
    log::Info("page ready after {} ms", ms);
  });
  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::platformPage());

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
  auto made = gtk::WebWindow::Create(*app, options, assets, services);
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
