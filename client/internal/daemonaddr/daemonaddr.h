// How the local service's address becomes a gRPC target and dial options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/errors/errors.h"

namespace tb::daemonaddr {

inline constexpr std::string_view kMaxMsgSizeVariable = "DV_DAEMON_GRPC_MAX_MSG_SIZE";
inline constexpr std::int64_t kDefaultMaxRecvMsgSize = 16 * 1024 * 1024;
inline constexpr std::string_view kPipeTarget = "passthrough:///drovane-daemon-pipe";

// The dial options, in their order: transport security (none), the largest
// message accepted in a response, and for pipe addresses the pipe dialer's
// list of pipe paths.
struct DialOptions {
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  std::int64_t max_recv_msg_size = kDefaultMaxRecvMsgSize;
  std::optional<std::vector<std::string>> pipe_paths;

  std::size_t Count() const { return pipe_paths ? 3 : 2; }
  // The channel arguments the options amount to. gRPC takes the limit as an
  // int, so a larger limit is clamped rather than wrapped.
  grpc::ChannelArguments Arguments() const;
};

struct Dial {
  std::string target;
  DialOptions options;
};

// Never fails; reads the environment on every call.
Dial DialTarget(std::string_view address);

// The receive limit from the environment; warns about a refused value.
std::int64_t MaxRecvMsgSize();

std::vector<std::string> PipePaths(std::string_view name);

// What dialling a pipe does on this platform: always fails.
Error DialPipePaths(const std::vector<std::string>& paths);

}  // namespace tb::daemonaddr
