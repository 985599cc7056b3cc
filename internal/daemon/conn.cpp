#include "internal/daemon/conn.h"

#include "client/desktopsdk/desktopsdk.h"
#include "internal/daemon/target.h"
#include "version/version.h"

namespace tb::daemon {

Conn::Conn(std::string_view addr, std::string_view user_agent, Reconnect backoff)
    : addr_(addr.empty() ? std::string(kDefaultAddress) : std::string(addr)),
      user_agent_(user_agent),
      backoff_(backoff) {
  proto::RouteGrpcLogs();
}

Conn::~Conn() { (void)Close(); }

Result<ClientPtr> Conn::Client() {
  std::lock_guard lock(mu_);
  if (client_) return client_;
  daemonaddr::Dial dial = desktopsdk::DaemonDialTarget(addr_);
  if (dial.options.pipe_paths) {
    // Creating the connection succeeds; every attempt to use it fails the way
    // a refused pipe dial does.
    Error refused = daemonaddr::DialPipePaths(*dial.options.pipe_paths);
    auto client = std::make_shared<proto::FailingClient>(
        grpc::Status(grpc::StatusCode::UNAVAILABLE,
                     fmt::format("connection error: desc = \"transport: error while dialing: {}\"",
                                 refused.Text())));
    client_ = client;
    return client_;
  }
  if (auto ok = CheckTarget(dial.target); !ok) {
    // No service can be reached there: callers read it as one that is away.
    return Fail(Error::WithPayload(fmt::format("dial service: {}", ok.error().Text()),
                                   grpc::Status(grpc::StatusCode::UNAVAILABLE, ok.error().Text()),
                                   ok.error()));
  }
  grpc::ChannelArguments args = dial.options.Arguments();
  args.SetUserAgentPrefix(user_agent_);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, static_cast<int>(backoff_.base.count()));
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, static_cast<int>(backoff_.largest.count()));
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS,
              static_cast<int>(backoff_.min_connect_timeout.count()));
  // The service runs on this machine: there is no bandwidth-delay product to
  // probe for, and each probe's ping and timers wake gRPC's timer threads
  // after every call, most of an idle program's wake-ups.
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  auto channel = grpc::CreateCustomChannel(dial.target, dial.options.credentials, args);
  if (!channel) return Fail("dial service: the channel could not be created");
  auto client = proto::NewDaemonServiceClient(channel);
  cc_ = std::move(channel);
  closer_ = client;
  client_ = std::move(client);
  return client_;
}

Result<void> Conn::Close() {
  std::shared_ptr<proto::ChannelClient> closer;
  {
    std::lock_guard lock(mu_);
    closer = std::move(closer_);
    cc_.reset();
    client_.reset();
    closer_.reset();
  }
  if (closer) closer->Close();
  return {};
}

std::unique_ptr<Conn> NewConn(std::string_view addr, std::string_view user_agent) {
  return std::make_unique<Conn>(addr, user_agent);
}

std::string UserAgent() { return "tarnbrook-desktop/" + version::ProgramVersion(); }

}  // namespace tb::daemon
