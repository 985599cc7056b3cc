// The procedure client of the local service: one operation per procedure of
// DaemonService, over one gRPC channel. Failures come back unchanged, as the
// call's gRPC status carried in the Error (see StatusOf); deadlines and
// cancellation come from the caller's Context. A call the program cancelled
// (its Context, or Close) fails with an Error that is also kCanceled.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "client/proto/daemonpb.h"

// The unary procedures in the schema's order: X(name, request, response).
#define TB_DAEMON_UNARY(X)                                                                       \
  X(Login, LoginRequest, LoginResponse)                                                          \
  X(WaitSSOLogin, WaitSSOLoginRequest, WaitSSOLoginResponse)                                     \
  X(Up, UpRequest, UpResponse)                                                                   \
  X(Status, StatusRequest, StatusResponse)                                                       \
  X(Down, DownRequest, DownResponse)                                                             \
  X(GetConfig, GetConfigRequest, GetConfigResponse)                                              \
  X(ListNetworks, ListNetworksRequest, ListNetworksResponse)                                     \
  X(SelectNetworks, SelectNetworksRequest, SelectNetworksResponse)                               \
  X(DeselectNetworks, SelectNetworksRequest, SelectNetworksResponse)                             \
  X(ForwardingRules, EmptyRequest, ForwardingRulesResponse)                                      \
  X(DebugBundle, DebugBundleRequest, DebugBundleResponse)                                        \
  X(GetLogLevel, GetLogLevelRequest, GetLogLevelResponse)                                        \
  X(SetLogLevel, SetLogLevelRequest, SetLogLevelResponse)                                        \
  X(ListStates, ListStatesRequest, ListStatesResponse)                                           \
  X(CleanState, CleanStateRequest, CleanStateResponse)                                           \
  X(DeleteState, DeleteStateRequest, DeleteStateResponse)                                        \
  X(SetSyncResponsePersistence, SetSyncResponsePersistenceRequest,                               \
    SetSyncResponsePersistenceResponse)                                                          \
  X(TracePacket, TracePacketRequest, TracePacketResponse)                                        \
  X(StartBundleCapture, StartBundleCaptureRequest, StartBundleCaptureResponse)                   \
  X(StopBundleCapture, StopBundleCaptureRequest, StopBundleCaptureResponse)                      \
  X(GetEvents, GetEventsRequest, GetEventsResponse)                                              \
  X(RegisterUILog, RegisterUILogRequest, RegisterUILogResponse)                                  \
  X(SwitchProfile, SwitchProfileRequest, SwitchProfileResponse)                                  \
  X(SetConfig, SetConfigRequest, SetConfigResponse)                                              \
  X(AddProfile, AddProfileRequest, AddProfileResponse)                                           \
  X(RenameProfile, RenameProfileRequest, RenameProfileResponse)                                  \
  X(RemoveProfile, RemoveProfileRequest, RemoveProfileResponse)                                  \
  X(ListProfiles, ListProfilesRequest, ListProfilesResponse)                                     \
  X(GetActiveProfile, GetActiveProfileRequest, GetActiveProfileResponse)                         \
  X(Logout, LogoutRequest, LogoutResponse)                                                       \
  X(GetFeatures, GetFeaturesRequest, GetFeaturesResponse)                                        \
  X(TriggerUpdate, TriggerUpdateRequest, TriggerUpdateResponse)                                  \
  X(GetUpdateChannel, GetUpdateChannelRequest, GetUpdateChannelResponse)                         \
  X(SetUpdateChannel, SetUpdateChannelRequest, SetUpdateChannelResponse)                         \
  X(CheckForUpdate, CheckForUpdateRequest, CheckForUpdateResponse)                               \
  X(GetPeerSSHHostKey, GetPeerSSHHostKeyRequest, GetPeerSSHHostKeyResponse)                      \
  X(RequestJWTAuth, RequestJWTAuthRequest, RequestJWTAuthResponse)                               \
  X(WaitJWTToken, WaitJWTTokenRequest, WaitJWTTokenResponse)                                     \
  X(RequestExtendAuthSession, RequestExtendAuthSessionRequest, RequestExtendAuthSessionResponse) \
  X(WaitExtendAuthSession, WaitExtendAuthSessionRequest, WaitExtendAuthSessionResponse)          \
  X(DismissSessionWarning, DismissSessionWarningRequest, DismissSessionWarningResponse)          \
  X(StartCPUProfile, StartCPUProfileRequest, StartCPUProfileResponse)                            \
  X(StopCPUProfile, StopCPUProfileRequest, StopCPUProfileResponse)                               \
  X(GetInstallerResult, InstallerResultRequest, InstallerResultResponse)

// The server-streaming procedures in the schema's order.
#define TB_DAEMON_STREAMS(X)                          \
  X(SubscribeStatus, StatusRequest, StatusResponse)   \
  X(StartCapture, StartCaptureRequest, CapturePacket) \
  X(SubscribeEvents, SubscribeRequest, SystemEvent)   \
  X(ExposeService, ExposeServiceRequest, ExposeServiceEvent)

namespace tb::proto {

// The result of Recv once the service has ended a stream normally.
extern const Error kEndOfStream;

// One server stream. Recv yields the next message, kEndOfStream after the
// service's normal end, or the call's failure. Destroying the stream cancels
// the call if it still runs.
template <class R>
class ClientStream {
 public:
  virtual ~ClientStream() = default;
  virtual Result<R> Recv() = 0;
};

template <class R>
using StreamPtr = std::unique_ptr<ClientStream<R>>;

class DaemonServiceClient {
 public:
  virtual ~DaemonServiceClient() = default;

#define TB_DECLARE_UNARY(name, req, resp) \
  virtual Result<daemonpb::resp> name(const ContextPtr& ctx, const daemonpb::req& request) = 0;
#define TB_DECLARE_STREAM(name, req, resp)                              \
  virtual Result<StreamPtr<daemonpb::resp>> name(const ContextPtr& ctx, \
                                                 const daemonpb::req& request) = 0;
  TB_DAEMON_UNARY(TB_DECLARE_UNARY)
  TB_DAEMON_STREAMS(TB_DECLARE_STREAM)
#undef TB_DECLARE_UNARY
#undef TB_DECLARE_STREAM
};

// A client whose every call and stream fails with one status. Test fakes
// derive from it and override only the procedures they answer.
class FailingClient : public DaemonServiceClient {
 public:
  explicit FailingClient(grpc::Status status) : status_(std::move(status)) {}

#define TB_FAIL_UNARY(name, req, resp) \
  Result<daemonpb::resp> name(const ContextPtr&, const daemonpb::req&) override { return Fail(); }
#define TB_FAIL_STREAM(name, req, resp)                                                      \
  Result<StreamPtr<daemonpb::resp>> name(const ContextPtr&, const daemonpb::req&) override { \
    return Fail();                                                                           \
  }
  TB_DAEMON_UNARY(TB_FAIL_UNARY)
  TB_DAEMON_STREAMS(TB_FAIL_STREAM)
#undef TB_FAIL_UNARY
#undef TB_FAIL_STREAM

 private:
  std::unexpected<Error> Fail() const;
  grpc::Status status_;
};

// The client over a channel. Close cancels the calls and streams still running
// and makes every later call fail.
class ChannelClient : public DaemonServiceClient {
 public:
  virtual void Close() = 0;
};

// Keeps the channel and nothing else; does no input or output.
std::shared_ptr<ChannelClient> NewDaemonServiceClient(std::shared_ptr<grpc::Channel> channel);

// The Error of a failed call: its text is "rpc error: code = <Code> desc = <message>".
Error StatusError(const grpc::Status& status);
// The gRPC status an error is or wraps, or null.
const grpc::Status* StatusOf(const Error& err);
// "Unavailable", "PermissionDenied", ...; "Code(n)" for a number without a name.
std::string CodeName(grpc::StatusCode code);
// The details of a status, decoded from its binary google.rpc.Status form.
std::vector<google::protobuf::Any> StatusDetails(const grpc::Status& status);

// The name of an enum value, or its decimal digits when the number has none.
std::string EnumText(const google::protobuf::EnumDescriptor* descriptor, int number);
template <class E>
std::string EnumText(E value) {
  return EnumText(google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

// Sends gRPC's own log lines through the program's logger. Idempotent.
void RouteGrpcLogs();

}  // namespace tb::proto
