// tarnbrook-devportal: the development portal as a program, for the demo.
// Prints where its authority's certificate is and which port it serves, then
// serves the sample spaces until it is interrupted.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/devportal/devportal.h"

int main(int argc, char** argv) {
  tb::devportal::Options options;
  std::string ca_out;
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
    } else {
      fmt::print(stderr,
                 "usage: tarnbrook-devportal [--bind ADDRESS] [--port N] [--http2 | --plain] "
                 "[--ca-out FILE]\n");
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
  fmt::print("ca={}\nport={}\n", ca, (*portal)->port());
  for (const auto& entry : (*portal)->ResolveEntries()) fmt::print("resolve={}\n", entry);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  (*portal)->Stop();
  return 0;
}
