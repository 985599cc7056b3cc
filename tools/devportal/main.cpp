// tarnbrook-devportal: the development portal as a program, for the demo.
// Prints where its authority's certificate is, which port it serves, the
// port of its forwarding proxy when one is asked for and the sample spaces'
// addresses, then serves them until it is interrupted.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/devportal/devportal.h"
#include "tools/devportal/proxy.h"

int main(int argc, char** argv) {
  tb::devportal::Options options;
  std::string ca_out;
  int proxy_port = -1;  // no proxy
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--bind" && has_value) {
      options.bind = argv[++i];
    } else if (arg == "--http2") {
      options.http2 = true;
    } else if (arg == "--plain") {
      options.plain = true;
    } else if (arg == "--ca-out" && has_value) {
      ca_out = argv[++i];
    } else if (arg == "--proxy-port" && has_value) {
      proxy_port = std::atoi(argv[++i]);
    } else {
      fmt::print(stderr,
                 "usage: tarnbrook-devportal [--bind ADDRESS] [--port N] [--http2 | --plain] "
                 "[--ca-out FILE] [--proxy-port N]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  auto portal = tb::devportal::Portal::Start(options);
  if (!portal) {
    fmt::print(stderr, "{}\n", portal.error());
    return 1;
  }
  std::string ca = (*portal)->ca_file();
  if (!ca_out.empty()) {
    std::error_code ec;
    std::filesystem::copy_file(ca, ca_out, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      fmt::print(stderr, "devportal: cannot write {}: {}\n", ca_out, ec.message());
      return 1;
    }
    ca = ca_out;
  }
  // Each request on standard error, as the development service shows its calls.
  (*portal)->SetHandler(
      [](const tb::devportal::Recorded& r) -> std::optional<tb::devportal::Reply> {
        fmt::print(stderr, "{} {} {}\n", r.method, r.host, r.path);
        return std::nullopt;
      });
  std::unique_ptr<tb::devportal::Proxy> proxy;
  if (proxy_port >= 0) {
    auto started =
        tb::devportal::Proxy::Start({.port = proxy_port, .portal_port = (*portal)->port()});
    if (!started) {
      fmt::print(stderr, "{}\n", started.error());
      return 1;
    }
    proxy = std::move(*started);
    fmt::print("proxy={}\n", proxy->port());
  }
  for (const auto& address : tb::devportal::SampleAddresses()) fmt::print("space={}\n", address);
  for (const auto& entry : (*portal)->ResolveEntries()) fmt::print("resolve={}\n", entry);
  // Last: whoever waits for this line finds the others printed.
  fmt::print("ca={}\nport={}\n", ca, (*portal)->port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  if (proxy) proxy->Stop();
  (*portal)->Stop();
  return 0;
}
