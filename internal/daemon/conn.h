// The program's one connection to the local service: every caller gets the
// same procedure client over one gRPC channel, created on first use.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "client/proto/proto.h"

namespace tb::daemon {

inline constexpr std::string_view kDefaultAddress = "unix:///var/run/tarnbrook.sock";

using ClientPtr = std::shared_ptr<proto::DaemonServiceClient>;

// Where the connection actions, the status feed and the update state get
// their client from.
class ClientSource {
 public:
  virtual ~ClientSource() = default;
  virtual Result<ClientPtr> Client() = 0;
};

// How the channel paces its reconnection attempts. The multiplier (1.6) and
// jitter (0.2) are gRPC's own and match what the service expects of a client.
struct Reconnect {
  std::chrono::milliseconds base{1000};
  std::chrono::milliseconds largest{5000};
  std::chrono::milliseconds min_connect_timeout{0};
};

class Conn : public ClientSource {
 public:
  // An empty address stands for the installed service's socket. Creates nothing.
  Conn(std::string_view addr, std::string_view user_agent, Reconnect backoff = {});
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The shared client; a failure to create it is not kept, so the next call
  // tries again.
  Result<ClientPtr> Client() override;
  // Closes the connection, if any; calls still running fail. A later Client
  // creates a new connection.
  Result<void> Close();

  const std::string& addr() const { return addr_; }
  const std::string& user_agent() const { return user_agent_; }

 private:
  std::string addr_;
  std::string user_agent_;
  Reconnect backoff_;
  std::mutex mu_;  // guards cc_ and client_
  std::shared_ptr<grpc::Channel> cc_;
  std::shared_ptr<proto::DaemonServiceClient> client_;
  std::shared_ptr<proto::ChannelClient> closer_;
};

std::unique_ptr<Conn> NewConn(std::string_view addr, std::string_view user_agent);

// "tarnbrook-desktop/" and the program's version.
std::string UserAgent();

}  // namespace tb::daemon
