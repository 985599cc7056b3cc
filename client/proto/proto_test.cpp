/*
 * Tests the generated schema, the error helpers and the procedure client. The schema tests work on
 * messages alone and pin exact wire bytes, names and counts, so that a schema edit that breaks
 * compatibility shows up here. The ClientTest cases run a real channel against the development
 * service: a test queues a reply or pushes items, makes the call, then looks at both what the
 * client returned and what the service recorded. The last tests cover log routing and
 * FailingClient, which need no service.
 */
#include "client/proto/proto.h"

#include <google/protobuf/text_format.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "tools/devservice/devservice.h"

namespace tb::proto {
namespace {

using devservice::Reply;
using google::protobuf::TextFormat;

// Takes ints because values such as 0xCA do not fit a signed char in a braced list without a
// narrowing error; the cast is done here instead.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// The wire form the service expects of the fields whose encoding is easy to
// get wrong: the jump to 1001, explicit presence, the reserved gap.
TEST(Schema, EncodesAsTheServiceExpects) {
  // Field 1001 with a length-delimited value has the tag 1001 * 8 + 2 = 8010, which as a varint is
  // 0xCA 0x3E. The 0x03 after it is the length of the nested message.
  daemonpb::LoginRequest login;
  login.mutable_upstreamtoken()->set_subjecttoken("t");
  EXPECT_EQ(login.SerializeAsString(), Bytes({0xCA, 0x3E, 0x03, 0x0A, 0x01, 't'}));

  daemonpb::LoginResponse answer;
  ASSERT_TRUE(answer.ParseFromString(Bytes({0xCA, 0x3E, 0x01, 'e'})));
  EXPECT_EQ(answer.email(), "e");

  // Fields with explicit presence are written once set, even to false or to an empty string. The
  // service can then tell "set to false" from "not mentioned".
  daemonpb::LoginRequest presence;
  presence.set_rosenpassenabled(false);
  EXPECT_EQ(presence.SerializeAsString(), Bytes({0x50, 0x00}));
  daemonpb::LoginRequest empty_text;
  empty_text.set_profilename("");  // set explicitly: still written
  EXPECT_EQ(empty_text.SerializeAsString(), Bytes({0xF2, 0x01, 0x00}));

  // The tag 0x20 is field 4 as a varint; number 3 is the reserved one checked in NamesAndShapes.
  daemonpb::UpRequest up;
  up.set_async(true);
  EXPECT_EQ(up.SerializeAsString(), Bytes({0x20, 0x01}));
  EXPECT_TRUE(daemonpb::DownRequest().SerializeAsString().empty());

  // The reading side of presence: a false that was sent differs from a field that never came.
  daemonpb::GetFeaturesResponse features;
  ASSERT_TRUE(features.ParseFromString(Bytes({0x20, 0x00})));
  EXPECT_TRUE(features.has_disable_advanced_view());
  EXPECT_FALSE(features.disable_advanced_view());

  // Three kinds of zero: icmp_type tracks presence and is written, source_port does not and
  // vanishes, and the empty tcp_flags message appears with length 0. The output follows field
  // numbers, not the order of the setters.
  daemonpb::TracePacketRequest trace;
  trace.set_icmp_type(0);
  trace.set_source_port(0);
  trace.mutable_tcp_flags();
  EXPECT_EQ(trace.SerializeAsString(), Bytes({0x3A, 0x00, 0x40, 0x00}));

  daemonpb::GetLogLevelResponse level;
  level.set_level(daemonpb::TRACE);
  EXPECT_EQ(level.SerializeAsString(), Bytes({0x08, 0x07}));
  // An enum without presence is left out at its zero value, so the default response takes no
  // bytes.
  EXPECT_TRUE(daemonpb::GetLogLevelResponse().SerializeAsString().empty());

  // A negative 32-bit number travels as a ten-byte varint.
  daemonpb::CleanStateResponse cleaned;
  ASSERT_TRUE(cleaned.ParseFromString(
      Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})));
  EXPECT_EQ(cleaned.cleaned_states(), -1);

  // Declaration order is not number order; the wire only knows numbers.
  daemonpb::FullStatus full;
  ASSERT_TRUE(full.ParseFromString(Bytes({0x40, 0x02, 0x3A, 0x00})));
  EXPECT_EQ(full.GetReflection()->GetInt32(
                full, full.GetDescriptor()->FindFieldByName("NumberOfForwardingRules")),
            2);
  // A nested message of length zero still counts as one element of the repeated field.
  EXPECT_EQ(full.events_size(), 1);
}

// Checks the schema through its descriptors. The wire names must stay "daemon" although the C++
// namespace is daemonpb, because method paths and type names are built from them.
TEST(Schema, NamesAndShapes) {
  const auto* file = daemonpb::LoginRequest::descriptor()->file();
  EXPECT_EQ(file->name(), "daemon.proto");
  EXPECT_EQ(file->package(), "daemon");
  // ASSERT rather than EXPECT: the indexed lookups below are valid only with this count.
  ASSERT_EQ(file->dependency_count(), 3);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/descriptor.proto");
  EXPECT_EQ(file->dependency(1)->name(), "google/protobuf/timestamp.proto");
  EXPECT_EQ(file->dependency(2)->name(), "google/protobuf/duration.proto");
  EXPECT_EQ(file->enum_type_count(), 2);
  EXPECT_EQ(file->message_type_count(), 112);

  const auto* service = file->FindServiceByName("DaemonService");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->full_name(), "daemon.DaemonService");
  // The 44 procedures of TB_DAEMON_UNARY and the 4 of TB_DAEMON_STREAMS. A procedure added to the
  // schema needs a line in one of those lists as well as a new count here.
  EXPECT_EQ(service->method_count(), 48);
  int streams = 0;
  for (int i = 0; i < service->method_count(); ++i) {
    EXPECT_FALSE(service->method(i)->client_streaming());
    if (service->method(i)->server_streaming()) ++streams;
  }
  EXPECT_EQ(streams, 4);
  EXPECT_TRUE(service->FindMethodByName("ForwardingRules")->options().deprecated());

  EXPECT_EQ(daemonpb::LoginRequest::descriptor()->field_count(), 44);
  EXPECT_EQ(daemonpb::PortInfo::Range::descriptor()->full_name(), "daemon.PortInfo.Range");
  EXPECT_EQ(daemonpb::SystemEvent::descriptor()->FindFieldByName("metadata")->is_map(), true);
  // A reserved number cannot be given to a new field, so old data under 3 is never misread.
  const auto* up = daemonpb::UpRequest::descriptor();
  ASSERT_EQ(up->reserved_range_count(), 1);
  EXPECT_EQ(up->reserved_range(0)->start, 3);
  // The two fields differ on purpose: the first can report "not sent", while in the second an
  // empty string and an absent value look the same.
  EXPECT_EQ(daemonpb::GetFeaturesResponse::descriptor()
                ->FindFieldByName("disable_advanced_view")
                ->has_presence(),
            true);
  EXPECT_EQ(
      daemonpb::GetConfigRequest::descriptor()->FindFieldByName("profileName")->has_presence(),
      false);
  EXPECT_EQ(daemonpb::LoginRequest::descriptor()->FindFieldByName("dns_labels")->json_name(),
            "dnsLabels");
}

TEST(Schema, OpenEnumsAndUnknownFieldsSurvive) {
  // LogLevel 9 and a field 99 the schema does not know, from a newer service.
  std::string wire = Bytes({0x08, 0x09, 0x98, 0x06, 0x05});
  daemonpb::GetLogLevelResponse level;
  ASSERT_TRUE(level.ParseFromString(wire));
  EXPECT_EQ(static_cast<int>(level.level()), 9);
  // A value without a name falls back to its digits, so a level from a newer service can still be
  // shown.
  EXPECT_EQ(EnumText(level.level()), "9");
  EXPECT_EQ(EnumText(daemonpb::TRACE), "TRACE");
  EXPECT_EQ(EnumText(daemonpb::SystemEvent::CRITICAL), "CRITICAL");
  // Serialising again gives the same bytes, so both the unnamed enum value and the unknown field
  // were kept.
  EXPECT_EQ(level.SerializeAsString(), wire);
}

TEST(Schema, LaterMapEntryAndOneOfMemberWin) {
  daemonpb::SystemEvent event;
  // metadata {a: x}, then {a: y}.
  ASSERT_TRUE(event.ParseFromString(Bytes({0x3A, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, 'x',  //
                                           0x3A, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, 'y'})));
  EXPECT_EQ(event.metadata().at("a"), "y");

  // Both members of the oneof are on the wire, a plain number and then a range. The later one
  // replaces the earlier, so only the range is left.
  daemonpb::PortInfo port;
  ASSERT_TRUE(port.ParseFromString(Bytes({0x08, 0x00, 0x12, 0x02, 0x08, 0x05})));
  EXPECT_EQ(port.portSelection_case(), daemonpb::PortInfo::kRange);
  EXPECT_EQ(port.range().start(), 5u);
}

// Covers the path of an error from a status to its text and back to its details, without a
// channel.
TEST(Errors, StatusTextAndDetails) {
  google::rpc::ErrorInfo info;
  info.set_reason("PRIVILEGE_REQUIRED");
  info.set_domain("example.test");
  // Only the details are filled in. StatusDetails reads nothing else from this message; the code
  // and text come from the grpc::Status around it.
  google::rpc::Status rich;
  rich.add_details()->PackFrom(info);
  grpc::Status status(grpc::StatusCode::PERMISSION_DENIED, "needs root", rich.SerializeAsString());

  Error err = StatusError(status);
  EXPECT_EQ(err.Text(), "rpc error: code = PermissionDenied desc = needs root");
  // Wrapping adds context but must not hide the status: StatusOf looks through it. An error that
  // never had a status gives null, which callers have to expect.
  Error wrapped = Error::Wrap("switch profile", err);
  ASSERT_NE(StatusOf(wrapped), nullptr);
  EXPECT_EQ(StatusOf(wrapped)->error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(StatusOf(Error("plain")), nullptr);

  auto details = StatusDetails(status);
  ASSERT_EQ(details.size(), 1u);
  google::rpc::ErrorInfo back;
  ASSERT_TRUE(details[0].UnpackTo(&back));
  EXPECT_EQ(back.reason(), "PRIVILEGE_REQUIRED");

  EXPECT_EQ(CodeName(grpc::StatusCode::UNAVAILABLE), "Unavailable");
  EXPECT_EQ(CodeName(static_cast<grpc::StatusCode>(42)), "Code(42)");
}

// A client on a real channel to the development service.
class ClientTest : public ::testing::Test {
 protected:
  // ASSERT stops the fixture here if the service does not start, so the test bodies do not run
  // against a dead address.
  void SetUp() override {
    ASSERT_TRUE(service.Start());
    channel_ = grpc::CreateChannel(service.Address(), grpc::InsecureChannelCredentials());
    client = NewDaemonServiceClient(channel_);
  }

  // The order of the members matters: the service's socket path is built from dir_, and
  // destruction runs backwards, so the client and channel go before the service and the directory
  // goes last.
  testing::TempDir dir_;
  devservice::Service service{{.socket_path = dir_ / "service.sock"}};
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<ChannelClient> client;
};

// A text that does not parse marks the test as failed but still returns a message, so the caller
// needs no check of its own.
template <class M>
M Text(const std::string& text) {
  M m;
  EXPECT_TRUE(TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Every procedure the program calls carries its request to the service and
// its answer back, byte for byte.
TEST_F(ClientTest, CalledProceduresRoundTrip) {
  std::vector<std::pair<std::string, std::function<void()>>> cases;
// Stores one closure per procedure. The reply is queued before the call is made, since the unary
// call blocks until it is answered. An ASSERT inside the closure leaves only that closure, so one
// failing procedure does not keep the later ones from running.
#define ROUND_TRIP(name, req, resp, request_text, response_text)             \
  cases.emplace_back(#name, [this] {                                         \
    auto request = Text<daemonpb::req>(request_text);                        \
    auto want = Text<daemonpb::resp>(response_text);                         \
    service.Once(#name, Reply::With(want));                                  \
    auto got = client->name(Context::Background(), request);                 \
    ASSERT_TRUE(got) << got.error().Text();                                  \
    EXPECT_EQ(got->SerializeAsString(), want.SerializeAsString());           \
    auto call = service.WaitFinished(#name, 1);                              \
    ASSERT_TRUE(call) << call.error().Text();                                \
    EXPECT_EQ(call->request, request.SerializeAsString());                   \
    EXPECT_EQ(call->request_type, daemonpb::req::descriptor()->full_name()); \
  });
  // An empty text stands for a message with no fields set, which must make the trip too.
  ROUND_TRIP(Login, LoginRequest, LoginResponse,
             "isUnixDesktopClient: true username: 'ann' profileName: 'p1' hint: 'a@b.test'",
             "needsSSOLogin: true userCode: 'C' verificationURIComplete: 'https://x.test/c'")
  ROUND_TRIP(WaitSSOLogin, WaitSSOLoginRequest, WaitSSOLoginResponse, "userCode: 'C'",
             "email: 'a@b.test'")
  ROUND_TRIP(Up, UpRequest, UpResponse, "profileName: 'p1' async: true", "")
  ROUND_TRIP(Status, StatusRequest, StatusResponse, "getFullPeerStatus: true",
             "status: 'Connected' daemonVersion: '1.2' "
             "fullStatus { managementState { URL: 'https://m.test:443' connected: true } } "
             "sessionExpiresAt { seconds: 1700000000 }")
  ROUND_TRIP(Down, DownRequest, DownResponse, "", "")
  ROUND_TRIP(GetConfig, GetConfigRequest, GetConfigResponse, "profileName: 'p1' username: 'ann'",
             "managementUrl: 'https://m.test'")
  ROUND_TRIP(SwitchProfile, SwitchProfileRequest, SwitchProfileResponse, "profileName: 'p2'",
             "id: 'p2'")
  ROUND_TRIP(SetConfig, SetConfigRequest, SetConfigResponse,
             "username: 'ann' profileName: 'p2' managementUrl: 'https://n.test'", "")
  ROUND_TRIP(AddProfile, AddProfileRequest, AddProfileResponse, "profileName: 'Work'", "id: 'w'")
  ROUND_TRIP(RemoveProfile, RemoveProfileRequest, RemoveProfileResponse, "profileName: 'w'",
             "id: 'w'")
  ROUND_TRIP(ListProfiles, ListProfilesRequest, ListProfilesResponse, "username: 'ann'",
             "profiles { name: 'Home' is_active: true id: 'h' } profiles { name: 'w' }")
  ROUND_TRIP(GetActiveProfile, GetActiveProfileRequest, GetActiveProfileResponse, "",
             "profileName: 'Home' id: 'h'")
  ROUND_TRIP(Logout, LogoutRequest, LogoutResponse, "profileName: 'h'", "")
  ROUND_TRIP(GetFeatures, GetFeaturesRequest, GetFeaturesResponse, "",
             "disable_profiles: true disable_advanced_view: false")
  ROUND_TRIP(TriggerUpdate, TriggerUpdateRequest, TriggerUpdateResponse, "",
             "success: false errorMsg: 'disk full'")
  ROUND_TRIP(GetUpdateChannel, GetUpdateChannelRequest, GetUpdateChannelResponse, "",
             "channel: 'rc'")
  ROUND_TRIP(SetUpdateChannel, SetUpdateChannelRequest, SetUpdateChannelResponse,
             "channel: 'stable'", "")
  ROUND_TRIP(CheckForUpdate, CheckForUpdateRequest, CheckForUpdateResponse, "", "version: '0.90.0'")
  ROUND_TRIP(RequestExtendAuthSession, RequestExtendAuthSessionRequest,
             RequestExtendAuthSessionResponse, "hint: 'a@b.test' hasGraphicalSession: true",
             "verificationURI: 'https://x.test' userCode: 'U' deviceCode: 'D' expiresIn: 60")
  ROUND_TRIP(WaitExtendAuthSession, WaitExtendAuthSessionRequest, WaitExtendAuthSessionResponse,
             "deviceCode: 'D' userCode: 'U'", "sessionExpiresAt { seconds: 1800000000 }")
#undef ROUND_TRIP
  for (auto& [name, run] : cases) {
    // Failures are reported from shared macro code, so the trace adds the procedure's name.
    SCOPED_TRACE(name);
    run();
  }
}

TEST_F(ClientTest, StreamsCarryItemsThenTheirEnd) {
  auto ctx = Context::Background();
  daemonpb::StatusRequest request;
  request.set_getfullpeerstatus(true);
  service.SetStatusPush(false);
  auto status = client->SubscribeStatus(ctx, request);
  ASSERT_TRUE(status);
  auto events = client->SubscribeEvents(ctx, {});
  ASSERT_TRUE(events);
  // Opening a stream returns before the service has necessarily taken it up. Waiting for the
  // subscriber makes sure there is somebody to push to.
  ASSERT_TRUE(service.WaitSubscribers("SubscribeStatus", 1));
  ASSERT_TRUE(service.WaitSubscribers("SubscribeEvents", 1));

  service.Push("SubscribeStatus", Text<daemonpb::StatusResponse>("status: 'Connecting'"));
  daemonpb::SystemEvent event;
  (*event.mutable_metadata())["new_version_available"] = "0.90.0";
  service.Push("SubscribeEvents", event);

  // The two streams are read separately although they share a channel: each has its own call and
  // yields only its own items.
  auto first = (*status)->Recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status(), "Connecting");
  auto got = (*events)->Recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->metadata().at("new_version_available"), "0.90.0");

  // One stream ends normally and the other with a status, to show that Recv keeps the two outcomes
  // apart.
  service.End("SubscribeStatus");
  service.End("SubscribeEvents", grpc::Status(grpc::StatusCode::INTERNAL, "gone"));
  auto end = (*status)->Recv();
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(kEndOfStream));
  EXPECT_EQ(StatusOf(end.error()), nullptr);
  auto failed = (*events)->Recv();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "rpc error: code = Internal desc = gone");
  // The end stays the end.
  EXPECT_TRUE((*status)->Recv().error().Is(kEndOfStream));
}

// A stream that ends with OK before any item still opens successfully; the end is seen in the
// first Recv and is not a failure of the call.
TEST_F(ClientTest, StreamEndedAtOnceReportsEndOfStream) {
  service.Once("SubscribeEvents", Reply::Error(grpc::StatusCode::OK, ""));
  auto stream = client->SubscribeEvents(Context::Background(), {});
  ASSERT_TRUE(stream);
  auto first = (*stream)->Recv();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(kEndOfStream));
}

TEST_F(ClientTest, FailuresComeBackUnchanged) {
  google::rpc::ErrorInfo info;
  info.set_reason("PRIVILEGE_REQUIRED");
  info.set_domain("example.test");
  // The details travel in the call's trailing metadata, so this also proves that the client does
  // not lose them when it builds the Error.
  service.Once("SwitchProfile",
               Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "not root", {info}));
  auto got = client->SwitchProfile(Context::Background(), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "rpc error: code = PermissionDenied desc = not root");
  const grpc::Status* status = StatusOf(got.error());
  ASSERT_NE(status, nullptr);
  auto details = StatusDetails(*status);
  ASSERT_EQ(details.size(), 1u);
  google::rpc::ErrorInfo back;
  ASSERT_TRUE(details[0].UnpackTo(&back));
  EXPECT_EQ(back.domain(), "example.test");
}

TEST_F(ClientTest, UnknownFieldsAndEnumNumbersCrossTheWire) {
  std::string wire = Bytes({0x08, 0x09, 0x98, 0x06, 0x05});
  // The reply is given as raw bytes, since the point is content the schema has no names for.
  service.Once("GetLogLevel", Reply::Raw(wire));
  auto got = client->GetLogLevel(Context::Background(), {});
  ASSERT_TRUE(got);
  EXPECT_EQ(EnumText(got->level()), "9");
  EXPECT_EQ(got->SerializeAsString(), wire);
}

TEST_F(ClientTest, ContextCancellationReachesTheService) {
  auto gate = std::make_shared<devservice::Gate>();
  // Nothing in this test opens the gate, so the held call can end only through the cancellation.
  service.Once("WaitSSOLogin", Reply::With(daemonpb::WaitSSOLoginResponse()).HeldBy(gate));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread canceller([&, cancel = cancel] {
    // Cancelling before the service has seen the call could end it on the client's side alone, and
    // the service would then have nothing to record.
    ASSERT_TRUE(service.WaitCall("WaitSSOLogin", 1));
    cancel();
  });
  auto got = client->WaitSSOLogin(ctx, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(StatusOf(got.error())->error_code(), grpc::StatusCode::CANCELLED);
  // Both readings must hold: the gRPC status for callers that look at codes, and kCanceled for
  // those that ask whether the program itself stopped the call.
  EXPECT_TRUE(got.error().Is(kCanceled));
  auto call = service.WaitFinished("WaitSSOLogin", 1);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->cancelled);

  // The same code sent by the service is no cancellation of ours.
  service.Once("WaitSSOLogin", Reply::Error(grpc::StatusCode::CANCELLED, "shutting down"));
  // The background Context is not cancelled and the client is not closed, so CallScope::Failed
  // takes the plain branch although the code is the same CANCELLED.
  auto theirs = client->WaitSSOLogin(Context::Background(), {});
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().Text(), "rpc error: code = Canceled desc = shutting down");
  EXPECT_FALSE(theirs.error().Is(kCanceled));
}

TEST_F(ClientTest, ContextDeadlineBecomesTheCallDeadline) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(30));
  ASSERT_TRUE(client->Down(ctx, {}));
  // The call has already returned, so this late cancel has no call left to affect.
  cancel();
  auto call = service.WaitFinished("Down", 1);
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->deadline.has_value());
  auto left = *call->deadline - call->started;
  // The lower bound leaves two seconds of the 30 for delay between making the Context and the
  // service's start of the call.
  EXPECT_GT(left, std::chrono::seconds(28));
  EXPECT_LE(left, std::chrono::seconds(31));  // the wire rounds timeouts up

  ASSERT_TRUE(client->GetFeatures(Context::Background(), {}));
  // Without a deadline in the Context none is sent, rather than some default.
  EXPECT_FALSE(service.WaitFinished("GetFeatures", 1)->deadline.has_value());

  auto gate = std::make_shared<devservice::Gate>();
  // The reply is held back and the gate stays shut, so the 50 ms limit is what ends the call. The
  // code must be DEADLINE_EXCEEDED: the Context's own callback stays out of the way when the
  // deadline is the cause.
  service.Once("Logout", Reply::With(daemonpb::LogoutResponse()).HeldBy(gate));
  auto [short_ctx, short_cancel] =
      Context::WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  auto late = client->Logout(short_ctx, {});
  short_cancel();
  ASSERT_FALSE(late);
  EXPECT_EQ(StatusOf(late.error())->error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

// The background Context takes no part here, so the kCanceled results can come only from Close.
TEST_F(ClientTest, CloseEndsRunningCallsAndStreams) {
  auto stream = client->SubscribeEvents(Context::Background(), {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE(service.WaitSubscribers("SubscribeEvents", 1));
  client->Close();
  // The stream object survives Close and must still be read to learn its end: the read fails,
  // Finish gives CANCELLED, and the recorded attempt turns that into kCanceled.
  auto got = (*stream)->Recv();
  ASSERT_FALSE(got);
  EXPECT_EQ(StatusOf(got.error())->error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(got.error().Is(kCanceled));
  // A later call is refused when it tries to register, so it fails the same way without reaching
  // the service.
  auto later = client->Down(Context::Background(), {});
  ASSERT_FALSE(later);
  EXPECT_EQ(StatusOf(later.error())->error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(later.error().Is(kCanceled));
}

TEST(GrpcLogs, GoThroughOurLogger) {
  RouteGrpcLogs();
  grpc_init();  // gRPC drops its lines until it is initialised, as any channel does
  // Capturing starts after initialisation, so lines written by gRPC while starting up are not part
  // of it.
  log::Capture capture;
  // The handler receives the text already formatted, so "%d" has become 7 before the "grpc: "
  // prefix is added.
  gpr_log(GPR_ERROR, "subchannel %d failed", 7);
  grpc_shutdown();
  EXPECT_TRUE(capture.Logged(log::Level::kError, "grpc: subchannel 7 failed"));
}

TEST(FailingClient, FailsEveryCallAndStream) {
  FailingClient client(grpc::Status(grpc::StatusCode::UNAVAILABLE, "no"));
  EXPECT_EQ(StatusOf(client.Login(Context::Background(), {}).error())->error_code(),
            grpc::StatusCode::UNAVAILABLE);
  // For a stream procedure the failure comes from opening it, not from a first Recv, unlike a
  // stream that a real channel has begun.
  EXPECT_FALSE(client.SubscribeStatus(Context::Background(), {}));
}

}  // namespace
}  // namespace tb::proto
