// A forwarding HTTP CONNECT proxy for the demo. The program finds the
// portal's host names through the system's name service, which does not know
// them; started with https_proxy naming this proxy, its requests for those
// names are tunnelled to the portal on this computer, and requests for any
// other host (a browser started from the demo inherits the environment) to
// that host. It listens on 127.0.0.1 only; the program never starts it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "tools/devportal/devportal.h"

namespace tb::devportal {

struct ProxyOptions {
  int port = 0;         // 0: any free port
  int portal_port = 0;  // where tunnels to `hosts` go, on 127.0.0.1
  // Compared ignoring case and one trailing dot; the port asked for does not matter.
  std::vector<std::string> hosts = kHosts;
  // How long a tunnel to another host may take to connect.
  std::chrono::milliseconds connect_limit = std::chrono::seconds(10);
};

class Proxy {
 public:
  static Result<std::unique_ptr<Proxy>> Start(ProxyOptions options);
  // Stops, closing every tunnel.
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  int port() const { return port_; }
  // Closes the listener and every tunnel, and waits for their threads.
  void Stop();

  class Impl;

 private:
  Proxy(std::unique_ptr<Impl> impl, int port);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tb::devportal
