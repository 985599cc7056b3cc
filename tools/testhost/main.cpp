// tarnbrook-testhost: the program's services behind loopback HTTP, for the
// page's browser tests. It builds the program's core as the program does
// (no window, no menu-bar item), serves the page the program embeds with a
// bridge of its own, and prints one JSON line when ready:
//   {"url": the address to open first, "origin", "token", "folder"}
// then one line for each page it was asked to open in the browser (none is
// opened) and each text put on the clipboard:
//   {"opened": URL}   {"copied": TEXT}
// It ends when its standard input ends, or on SIGINT or SIGTERM. The
// program's folders (configuration, data, cache, state, home) are under
// --folder, or under a temporary folder removed at the end.
#include <fmt/format.h>
#include <signal.h>
#include <sys/poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core.h"
#include "base/log/log.h"
#include "base/workers/workers.h"
#include "frontend/page.h"
#include "internal/msal/msal.h"
#include "internal/spaces/address.h"
#include "platform/desktop/desktop.h"
#include "platform/shell/page.h"
#include "settings/settings.h"
#include "tools/testhost/server.h"
#include "tools/testhost/streams.h"

namespace {

using namespace tb;
using nlohmann::json;

constexpr const char* kUsage =
    "usage: tarnbrook-testhost --daemon-addr ADDRESS [--folder DIR]\n"
    "         [--spaces-insecure-host HOST] [--resolve HOST:PORT:ADDRESS]... [--portal-ca FILE]\n"
    "         [--log-level LEVEL]\n";

struct Options {
  std::string daemon_addr;
  std::string folder;
  std::string insecure_host;
  std::vector<std::string> resolve;
  std::string portal_ca;
  std::string log_level = "info";
};

std::mutex out_mu;

void Print(const json& line) {
  std::lock_guard lock(out_mu);
  std::fputs((line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The program's folders under `folder`, set before any thread starts.
bool UseFolders(const std::string& folder) {
  for (auto [variable, name] : {std::pair{"HOME", "home"},
                                {"XDG_CONFIG_HOME", "config"},
                                {"XDG_DATA_HOME", "data"},
                                {"XDG_CACHE_HOME", "cache"},
                                {"XDG_STATE_HOME", "state"}}) {
    auto path = std::filesystem::path(folder) / name;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
      fmt::print(stderr, "testhost: cannot make {}: {}\n", path.string(), ec.message());
      return false;
    }
    setenv(variable, path.c_str(), 1);
  }
  return true;
}

// Waits until standard input ends or SIGINT or SIGTERM arrives.
void WaitForEnd(int signals) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
  char buf[256];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0 && read(STDIN_FILENO, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--daemon-addr" && has_value) {
      o.daemon_addr = argv[++i];
    } else if (arg == "--folder" && has_value) {
      o.folder = argv[++i];
    } else if (arg == "--spaces-insecure-host" && has_value) {
      o.insecure_host = argv[++i];
    } else if (arg == "--resolve" && has_value) {
      o.resolve.emplace_back(argv[++i]);
    } else if (arg == "--portal-ca" && has_value) {
      o.portal_ca = argv[++i];
    } else if (arg == "--log-level" && has_value) {
      o.log_level = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (o.daemon_addr.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto level = log::ParseLevel(o.log_level);
  if (!level) {
    fmt::print(stderr, "testhost: --log-level: {}\n", level.error().Text());
    return 2;
  }
  log::SetLevel(*level);
  auto rules = spaces::NewRules(o.insecure_host);
  if (!rules) {
    fmt::print(stderr, "testhost: --spaces-insecure-host: {}\n", rules.error().Text());
    return 2;
  }
  auto token = testhost::NewToken();
  if (!token) {
    fmt::print(stderr, "testhost: {}\n", token.error().Text());
    return 1;
  }

  bool own_folder = o.folder.empty();
  if (own_folder) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnbrook-testhost-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
      fmt::print(stderr, "testhost: cannot make a temporary folder\n");
      return 1;
    }
    o.folder = pattern;
  }
  if (!UseFolders(o.folder)) return 1;
  // The portal's test authority, for this process alone.
  if (!o.portal_ca.empty()) setenv("SSL_CERT_FILE", o.portal_ca.c_str(), 1);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  const std::string version = settings::kProgramVersion.empty()
                                  ? std::string(settings::kProductVersion)
                                  : std::string(settings::kProgramVersion);
  auto streams = std::make_shared<testhost::Streams>();
  // The browser opener checks addresses as the program's does, then records
  // them instead of opening a browser.
  auto browser = std::make_shared<desktop::Opener>([](const std::string& url) -> Result<void> {
    Print({{"opened", url}});
    return {};
  });

  app::CoreOptions core_options;
  core_options.daemon_addr = o.daemon_addr;
  core_options.version = version;
  core_options.rules = *rules;
  core_options.window = streams;
  core_options.relay = streams;  // no menu-bar item to show them on the way
  core_options.browser = browser;
  core_options.copy_text = [](const std::string& text) {
    Print({{"copied", text}});
    return true;
  };
  core_options.link_notice = [streams] { streams->Emit("tarnbrook:link", std::nullopt); };
  auto microsoft = std::make_shared<msal::Source>(msal::Config{
      .open = [browser](const std::string& url) { return browser->Open(url); },
      .window = [] { return true; },
  });
  core_options.microsoft = microsoft;
  auto core = app::Core::Build(std::move(core_options));
  if (!o.resolve.empty()) core->portal->SetResolveForTesting(o.resolve);
  core->RegisterSettings(
      std::make_shared<desktop::Autostart>(core->program_folder, std::string(settings::kAppId),
                                           "Tarnbrook", desktop::ThisProgramCommand("tarnbrook")),
      nullptr);

  auto assets =
      std::make_shared<shell::Assets>(page::Files(), shell::PlatformPage(testhost::WithBridge()));
  int code = 0;
  {
    // The page's calls run here; it goes, finishing the calls still
    // running, before the core does.
    workers::Pool pool;
    auto server = testhost::Server::Start({.services = core->services,
                                           .assets = assets,
                                           .pool = &pool,
                                           .streams = streams,
                                           .token = *token,
                                           .call_context = core->token});
    if (!server) {
      fmt::print(stderr, "testhost: {}\n", server.error().Text());
      code = 1;
    } else {
      core->Start();
      Print({{"url", (*server)->PageAddress()},
             {"origin", (*server)->Origin()},
             {"token", *token},
             {"folder", o.folder}});
      WaitForEnd(signal_fd);
      (*server)->Stop();
    }
    core->Stop();
    microsoft->Close();
  }
  core.reset();
  if (own_folder) {
    std::error_code ec;
    std::filesystem::remove_all(o.folder, ec);
  }
  return code;
}
