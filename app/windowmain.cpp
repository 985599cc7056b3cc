// tarnbrook-window: the main window's process. The resident program starts
// it with one end of a socket pair handed over (app/windowprocess.h) and
// ends it by closing that end; it hosts the GTK window and the web view and
// carries the page's calls, its events and the window commands over the
// socket. The services all run in the resident process; this one reads
// none of the user's files. Started any other way it refuses to run.
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/window.h"
#include "app/windowcalls.h"
#include "app/windowprocess.h"
#include "base/log/log.h"
#include "frontend/page.h"
#include "platform/gtk/channel.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/webprocess.h"
#include "platform/shell/page.h"
#include "settings/settings.h"

namespace {

using namespace tb;
using nlohmann::json;

// Commands may wait this many for a window still being made.
constexpr std::size_t kMaxEarly = 1024;

// The socket the resident process handed over, or -1: the named descriptor
// must be a connected stream socket whose other end is our parent.
int HandedSocket() {
  const char* named = std::getenv(app::kWindowSocketVariable);
  if (named == nullptr) return -1;
  std::string text = named;
  unsetenv(app::kWindowSocketVariable);  // WebKit's processes do not get it
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (ec != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return -1;
  ucred peer{};
  len = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid != getppid()) {
    return -1;
  }
  return fd;
}

// What the resident process asks of the window; false for anything that is
// not one of its messages.
bool Obey(const json& m, gtk::WebWindow& window, app::SocketCalls& calls) {
  auto pair = [&](const char* key, auto fn) {
    const auto& v = m[key];
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer()) {
      return false;
    }
    fn(v[0].get<int>(), v[1].get<int>());
    return true;
  };
  if (m.contains("event") && m.size() == 2 && m.contains("payload") && m["event"].is_string()) {
    const auto& payload = m["payload"];
    window.Emit(m["event"].get<std::string>(),
                payload.is_null() ? std::nullopt : std::optional<json>(payload));
    return true;
  }
  if (m.contains("answer") && m.size() == 2 && m["answer"].is_number_unsigned() &&
      m.contains("reply") && m["reply"].is_string()) {
    calls.Answer(m["answer"].get<std::uint64_t>(), m["reply"].get<std::string>());
    return true;
  }
  if (m.size() != 1) return false;
  if (m.contains("show")) {
    window.Show();
  } else if (m.contains("hide")) {
    window.Hide();
  } else if (m.contains("present") && m["present"].is_string()) {
    window.Show();
    window.Focus(m["present"].get<std::string>());
  } else if (m.contains("title") && m["title"].is_string()) {
    window.SetTitle(m["title"].get<std::string>());
  } else if (m.contains("size")) {
    return pair("size", [&](int w, int h) { window.SetSize(w, h); });
  } else if (m.contains("minSize")) {
    return pair("minSize", [&](int w, int h) { window.SetMinSize(w, h); });
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  int fd = HandedSocket();
  if (fd < 0) {
    std::fputs("tarnbrook-window is a part of Tarnbrook, which starts it itself.\n", stderr);
    return 2;
  }

  // The page is a few screens of forms and lists, whose scripts run on
  // events: JavaScriptCore's interpreter runs them with no difference to be
  // seen, and the web process is spared the compilers' code and profiles,
  // about a sixth of what it holds. This process starts no processes but
  // WebKit's: links open from the resident process, with the user's
  // environment. Without a GPU the page is drawn without accelerated
  // compositing, and GL set up in this process would serve nothing.
  const gtk::Compositing compositing = gtk::PrepareWindowProcess();

  std::unique_ptr<gtk::WebWindow> window;
  std::shared_ptr<gtk::Channel> channel;
  gtk::AppHooks hooks;
  // The resident process decides when the window goes: it closes the socket.
  hooks.should_quit = [] { return true; };
  hooks.error = [](const Error& err, bool fatal) {
    if (fatal) {
      log::Error("window: {}", err.Text());
    } else {
      log::Warn("window: {}", err.Text());
    }
  };
  auto made = gtk::Shell::Create(fmt::format("{}.window", settings::kAppId), hooks, "tarnbrook",
                                 /*unique=*/false);
  if (!made) {
    log::Error("window: {}", made.error().Text());
    return 1;
  }
  gtk::Shell* shell = made->get();
  char name[] = "tarnbrook-window";
  char* argv[] = {name, nullptr};
  if (auto claimed = shell->Claim(1, argv); !claimed) {
    log::Error("window: {}", claimed.error().Text());
    return 1;
  }

  auto calls = std::make_shared<app::SocketCalls>(*shell);
  auto assets = std::make_shared<shell::Assets>(page::Files(), shell::PlatformPage());
  // Read while the resident process starts: its start message usually
  // finds the desktop's words in.
  gtk::DesktopLook look;
  look.OnChange([&window](gtk::Look now) {
    if (window) window->SetLook(now);
  });
  auto end = [shell](const std::string& why) {
    log::Debug("window: {}; the window process ends", why);
    shell->Quit();
  };
  // The window, made from the start message once the desktop's first words
  // are in, so that its page paints as the desktop asks from its first frame.
  std::vector<json> waiting;  // what came after the start, before the window
  auto open = [&](const json& start) {
    if (auto level = log::ParseLevel(start.value("logLevel", "info"))) log::SetLevel(*level);
    auto options = app::MainWindowOptions(
        [&channel](const std::string& url) {
          if (channel && !channel->Send({{"open", url}})) {
            log::Warn("window: a page's address is too long to open");
          }
        },
        look.Current());
    options.shown = start.value("shown", true);
    if (auto place = start.find("place"); place != start.end()) {
      options.place = gtk::PlaceFromJson(*place);
      if (!options.place) return end("the resident process sent a place that is none");
    }
    options.on_place = [&channel](const gtk::Place& place) {
      if (channel) channel->Send({{"place", gtk::ToJson(place)}});
    };
    options.screen = start.value("screen", json(nullptr)).dump();
    options.release_after = std::nullopt;
    options.hold_first = true;
    options.compositing = compositing;
    options.on_screen = [&channel](const std::string& screen) {
      if (channel && !channel->Send({{"screen", json::parse(screen, nullptr, false)}})) {
        log::Warn("window: the page's screen report is too large to send");
      }
    };
    auto created = gtk::WebWindow::Create(*shell, std::move(options), assets, calls);
    if (!created) return end(created.error().Text());
    window = std::move(*created);
    window->SetCloseHook([&channel] {
      // The resident process decides: it hides the window or quits.
      if (channel) channel->Send({{"close", true}});
      return false;
    });
    auto early = std::move(waiting);
    waiting.clear();
    for (const json& m : early) {
      if (!Obey(m, *window, *calls)) return end("the resident process sent what is no command");
    }
  };
  bool started = false;
  auto message = [&](json m) {
    if (!started) {
      // The first message starts the window; nothing comes before it.
      auto start = m.find("start");
      if (m.size() != 1 || start == m.end() || !start->is_object()) {
        return end("the first message is not the start");
      }
      started = true;
      look.WhenSettled([&open, start = *start] { open(start); });
      return;
    }
    if (!window) {
      if (waiting.size() >= kMaxEarly) return end("the window is slow to start");
      waiting.push_back(std::move(m));
      return;
    }
    if (!Obey(m, *window, *calls)) end("the resident process sent what is no command");
  };
  channel = gtk::Channel::Open(fd, {.in = app::kToWindow, .out = app::kFromWindow},
                               {.message = message, .ended = end});
  calls->SetChannel(channel);

  int code = shell->Run();
  channel->Close();
  calls->SetChannel(nullptr);
  window.reset();
  return code;
}
