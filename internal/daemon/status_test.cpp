/*
 * Pins down how service answers and failures become the words the program shows. The first tests
 * need no service: they build StatusResponse messages from protobuf text, or records by hand, and
 * check StatusFromProto, the host reading, the timestamps and the JSON form. The ClassifyTest
 * cases run real gRPC calls against a scripted devservice, so the errors they classify have passed
 * through the client as in production. Each of those tests scripts a reply, makes the call that
 * fetches it, and hands the resulting error to classify, IsUnreachable or ProblemOf.
 */
#include "internal/daemon/status.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "internal/daemon/conn.h"
#include "internal/daemon/updates.h"
#include "settings/settings.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;
using grpc::StatusCode;

// Builds a response from protobuf text format, where a field left out stays unset. The check is
// not fatal: after a typo in the text the test is marked failed but runs on with whatever was
// read.
daemonpb::StatusResponse Parse(const std::string& text) {
  daemonpb::StatusResponse r;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &r)) << text;
  return r;
}

// Matching is exact, letter case included: "NeedsLogin" is signInNeeded while "needslogin" is
// unknown. The empty word and one outside the list also read as unknown rather than as an error.
TEST(Status, StateWords) {
  for (auto [word, state] :
       std::vector<std::pair<std::string, std::string>>{{"Connected", "connected"},
                                                        {"Connecting", "connecting"},
                                                        {"Idle", "disconnected"},
                                                        {"NeedsLogin", "signInNeeded"},
                                                        {"LoginFailed", "signInFailed"},
                                                        {"SessionExpired", "sessionExpired"},
                                                        {"needslogin", "unknown"},
                                                        {"", "unknown"},
                                                        {"Paused", "unknown"}}) {
    EXPECT_EQ(StateOf(word), state) << word;
  }
}

TEST(Status, FromProto) {
  // A null response is legal input and gives state "unknown", not an empty state word.
  Status empty = StatusFromProto(nullptr);
  EXPECT_EQ(empty.state, "unknown");
  EXPECT_EQ(empty.server, "");
  EXPECT_FALSE(empty.server_reachable);

  // The management URL is cut down to its host: scheme and port 33073 go, the capitals stay. The
  // peer address is passed on whole, with its "/16".
  auto full = Parse(
      "status: 'Connected' daemonVersion: '0.81.4' "
      "fullStatus { managementState { URL: 'https://Manage.Example.test:33073' connected: true } "
      "localPeerState { IP: '100.90.1.2/16' } }");
  Status s = StatusFromProto(&full);
  EXPECT_EQ(s, (Status{.state = "connected",
                       .service_version = "0.81.4",
                       .server = "Manage.Example.test",
                       .server_reachable = true,
                       .address = "100.90.1.2/16"}));

  // Without fullStatus the nested messages read as their protobuf defaults, so the address is
  // empty.
  auto bare = Parse("status: 'Idle'");
  EXPECT_EQ(StatusFromProto(&bare).address, "");
}

TEST(Status, ServerHosts) {
  std::string upstream = "https://" + std::string(settings::kUpstreamHost);
  // Three outcomes share this table. Blank text and the upstream host, with or without a port and
  // whatever the scheme's letter case, count as no server and give "". A URL that parses gives its
  // bare host, without user, port, path or brackets. Text without a host ("m.example.test" reads
  // as a path) or that does not parse (port "port", escape "%zz", no scheme before "://") comes
  // back unchanged.
  for (auto [address, host] : std::vector<std::pair<std::string, std::string>>{
           {"https://m.example.test:443", "m.example.test"},
           {"https://[fd00::1]:443/x", "fd00::1"},
           {"https://user@m.example.test/path", "m.example.test"},
           {"", ""},
           {"   ", ""},
           {upstream, ""},
           {upstream + ":443", ""},
           {"HTTPS://" + std::string(settings::kUpstreamHost) + "/", ""},
           {"m.example.test", "m.example.test"},
           {"https://m.example.test:port", "https://m.example.test:port"},
           {"https://%zz", "https://%zz"},
           {"://x", "://x"}}) {
    EXPECT_EQ(ServerHostOf(address), host) << address;
  }
}

TEST(Status, SessionExpiryAndJSON) {
  // -62135596800 is 0001-01-01T00:00:00Z, the zero time, which means no expiry.
  auto zero = Parse("sessionExpiresAt { seconds: -62135596800 }");
  EXPECT_FALSE(StatusFromProto(&zero).session_expires_at);
  // Nanos may reach 999999999; this is one more, so the timestamp is invalid and is dropped.
  auto bad = Parse("sessionExpiresAt { seconds: 1 nanos: 1000000000 }");
  EXPECT_FALSE(StatusFromProto(&bad).session_expires_at);
  // A timestamp that is present but empty is second 0, the epoch, and is a real expiry. Only an
  // absent, invalid or zero time gives none.
  auto epoch = Parse("sessionExpiresAt { }");
  ASSERT_TRUE(StatusFromProto(&epoch).session_expires_at);

  Status s = StatusFromProto(&epoch);
  // The exact text can be compared because nlohmann::json keeps object keys sorted by name.
  EXPECT_EQ(nlohmann::json(s).dump(),
            R"({"address":"","server":"","serverReachable":false,"serviceVersion":"",)"
            R"("sessionExpiresAt":"1970-01-01T00:00:00Z","state":"unknown"})");
  s.session_expires_at.reset();
  EXPECT_FALSE(nlohmann::json(s).contains("sessionExpiresAt"));

  // 120000000 ns is .120000000, written as .12 once the trailing zeros go. The next two lines try
  // the ends of the range: the last nanosecond of year 9999 and one second after the zero time.
  EXPECT_EQ(FormatRFC3339({1700000000, 120000000}), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(FormatRFC3339({253402300799, 999999999}), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339({-62135596799, 0}), "0001-01-01T00:00:01Z");
}

// What the relay reads back from an event: the record the feed sent.
TEST(Status, ReadsBackItsJSONForm) {
  Status full{"connected", "0.81.4",     "vpn.example",
              true,        "100.64.0.1", Instant{1700000000, 120000000}};
  // The three records cover every field set, nearly every field empty, and an expiry in year 1
  // with all nine fraction digits, where lost precision or a wrong sign would show.
  for (const Status& s : {full, Status{.state = "unknown"},
                          Status{.session_expires_at = Instant{-62135596799, 999999999}}}) {
    EXPECT_EQ(nlohmann::json(s).get<Status>(), s) << nlohmann::json(s).dump();
  }
  // A partial record leaves the rest empty; an expiry that does not read is none.
  auto partial = nlohmann::json{{"state", "connecting"}, {"sessionExpiresAt", "soon"}};
  EXPECT_EQ(partial.get<Status>(), Status{.state = "connecting"});
  // One defect each: no zone, a day that February lacks, a point without digits, ten fraction
  // digits, a space for the "T", and an offset instead of "Z".
  for (std::string bad :
       {"2023-11-14T22:13:20", "2023-02-30T00:00:00Z", "2023-11-14T22:13:20.Z",
        "2023-11-14T22:13:20.1234567890Z", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20+01:00"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
  EXPECT_EQ(ParseRFC3339("1970-01-01T00:00:00.5Z"), (Instant{0, 500000000}));

  Update u{"1.2.3", true, false};
  EXPECT_EQ(nlohmann::json(u).get<Update>(), u);
}

// Makes the detail that a status can carry beside its message. Reason and domain are both
// parameters because the classification depends on the pair.
google::rpc::ErrorInfo Info(std::string reason, std::string domain) {
  google::rpc::ErrorInfo info;
  info.set_reason(reason);
  info.set_domain(domain);
  return info;
}

// Failures as they come back from a real service.
class ClassifyTest : public ::testing::Test {
 protected:
  // The service has to be listening before a client is asked for; if Start fails, the assertion
  // leaves SetUp and the test body does not run.
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    client_ = *conn_.Client();
  }
  // Scripts one reply and spends it on one call. SwitchProfile is only the vehicle: the code,
  // message and details of the reply decide the outcome.
  Error FailWith(Reply reply) {
    service_.Once("SwitchProfile", std::move(reply));
    auto got = client_->SwitchProfile(Context::Background(), {});
    EXPECT_FALSE(got);
    return got.error();
  }
  // A held call that the program cancels.
  Error CancelledByUs() {
    auto gate = std::make_shared<devservice::Gate>();
    service_.Once("SwitchProfile", Reply::With(daemonpb::SwitchProfileResponse()).HeldBy(gate));
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // The expected count is taken when the lambda is built, before the call below: after one
    // earlier SwitchProfile, n is 2. The thread cancels only once the service has seen that call,
    // so the cancellation hits a call in flight. The jthread joins when the function returns,
    // which keeps the captured references valid.
    std::jthread canceller([&, cancel = cancel, n = service_.Calls("SwitchProfile").size() + 1] {
      EXPECT_TRUE(service_.WaitCall("SwitchProfile", static_cast<int>(n)));
      cancel();
    });
    auto got = client_->SwitchProfile(ctx, {});
    EXPECT_FALSE(got);
    return got.error();
  }

  // Declaration order matters: the service needs the directory for its socket and the connection
  // needs the service's address. Destruction runs the other way round.
  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  Conn conn_{service_.Address(), "test"};
  ClientPtr client_;
};

TEST_F(ClassifyTest, ServiceFailures) {
  std::string domain(settings::kErrorDomain);
  struct Case {
    StatusCode code;
    std::string message;
    std::vector<google::rpc::ErrorInfo> details;
    std::string word;
  };
  // Known phrases in the message outrank the code: UNAVAILABLE with "profile already exists" is
  // nameTaken, not serviceUnavailable. PRIVILEGE_REQUIRED counts only under the service's own
  // error domain, at whatever position among the details; under another domain the same status is
  // serverRefused.
  for (const Case& c : std::vector<Case>{
           {StatusCode::FAILED_PRECONDITION, "Update settings are disabled", {}, "locked"},
           {StatusCode::PERMISSION_DENIED, "profiles are disabled by your admin", {}, "locked"},
           {StatusCode::INTERNAL, "config managed by MDM", {}, "locked"},
           {StatusCode::UNAVAILABLE, "profile already exists", {}, "nameTaken"},
           {StatusCode::FAILED_PRECONDITION, "cannot remove active profile", {}, "activeProfile"},
           {StatusCode::FAILED_PRECONDITION, "cannot remove default profile", {}, "defaultProfile"},
           // Only the program's own cancellation is "cancelled" (below).
           {StatusCode::CANCELLED, "server is shutting down", {}, "serviceUnavailable"},
           {StatusCode::DEADLINE_EXCEEDED, "x", {}, "timedOut"},
           {StatusCode::PERMISSION_DENIED, "x", {Info("PRIVILEGE_REQUIRED", domain)}, "notAllowed"},
           {StatusCode::PERMISSION_DENIED,
            "x",
            {Info("OTHER", domain), Info("PRIVILEGE_REQUIRED", domain)},
            "notAllowed"},
           {StatusCode::PERMISSION_DENIED,
            "x",
            {Info("PRIVILEGE_REQUIRED", "other.example")},
            "serverRefused"},
           {StatusCode::PERMISSION_DENIED, "x", {}, "serverRefused"},
           {StatusCode::UNAVAILABLE, "connection refused", {}, "serviceUnavailable"},
           {StatusCode::UNAUTHENTICATED, "anything", {}, "refused"},
           {StatusCode::UNKNOWN, "SSO flow failed", {}, "refused"},
           {StatusCode::UNKNOWN, "relogin needed", {}, "refused"},
           {StatusCode::INVALID_ARGUMENT, "bad token", {}, "refused"},
           {StatusCode::INTERNAL, "disk full", {}, "failed"},
       }) {
    Error err = FailWith(Reply::Error(c.code, c.message, c.details));
    EXPECT_EQ(classify(err), c.word) << c.message;
  }
}

TEST_F(ClassifyTest, ContextsPlainErrorsAndWrapping) {
  // The gate is not opened in this test, so only the 20 ms deadline can end the call.
  auto gate = std::make_shared<devservice::Gate>();
  service_.Always("Down", Reply::With(daemonpb::DownResponse()).HeldBy(gate));
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto late = client_->Down(ctx, {});
  cancel();
  ASSERT_FALSE(late);
  EXPECT_EQ(classify(late.error()), "timedOut");

  // The two functions part ways here: an error without a gRPC status is unreachable to
  // IsUnreachable, yet classify calls it plain "failed".
  EXPECT_EQ(classify(Error("dial service: empty target")), "failed");
  EXPECT_TRUE(IsUnreachable(Error("dial service: empty target")));
  EXPECT_FALSE(IsUnreachable(std::nullopt));

  // The cancellation is still recognised beneath a wrapper's text.
  EXPECT_EQ(classify(Error::Wrap("x", kCanceled)), "cancelled");
  // Cancelled by the program, or by a service going away.
  Error ours = CancelledByUs();
  // Both errors carry the code CANCELLED, so the code alone cannot tell them apart; the words
  // checked below must differ all the same.
  EXPECT_EQ(proto::StatusOf(ours)->error_code(), StatusCode::CANCELLED);
  EXPECT_EQ(classify(ours), "cancelled");
  EXPECT_FALSE(IsUnreachable(ours));
  Error theirs = FailWith(Reply::Error(StatusCode::CANCELLED, "server is shutting down"));
  EXPECT_EQ(classify(theirs), "serviceUnavailable");
  EXPECT_TRUE(IsUnreachable(theirs));
  // A wrapped status reads by the whole text: the wrapper's words count too.
  Error status = FailWith(Reply::Error(StatusCode::INTERNAL, "boom"));
  EXPECT_FALSE(IsUnreachable(status));
  // "boom" holds no known phrase, so "login" in the wrapper makes this "refused". Wording a
  // wrapper can therefore change the problem word.
  EXPECT_EQ(classify(Error::Wrap("login step", status)), "refused");
  EXPECT_EQ(classify(Error::Wrap("profiles are disabled", status)), "locked");
}

TEST_F(ClassifyTest, ProblemOfWritesOneLine) {
  // Capturing starts before the first call, so the count of two below also proves that success
  // writes nothing.
  log::Capture capture;
  EXPECT_EQ(ProblemOf("switch profile", std::nullopt), "");
  EXPECT_TRUE(capture.Entries().empty());

  Error cancelled = CancelledByUs();
  EXPECT_EQ(ProblemOf("switch profile", cancelled), "cancelled");
  Error refused = FailWith(Reply::Error(StatusCode::UNAVAILABLE, "connection refused"));
  EXPECT_EQ(ProblemOf("sign in", refused), "serviceUnavailable");
  auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 2u);
  // The program's own cancellation stays at debug level and omits the gRPC text; the other failure
  // is a warning with the code and description.
  EXPECT_EQ(entries[0].level, log::Level::kDebug);
  EXPECT_EQ(entries[0].message, "switch profile: cancelled");
  EXPECT_EQ(entries[1].level, log::Level::kWarn);
  EXPECT_EQ(entries[1].message, "sign in: rpc error: code = Unavailable desc = connection refused");
}

}  // namespace
}  // namespace tb::daemon
