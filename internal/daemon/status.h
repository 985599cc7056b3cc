// The words every face of the program shows: the connection's Status with its
// State, the Activity of a connection attempt, and the Problem word that an
// operation answers instead of an error, with the one routine that turns a
// failed service call into a problem word and a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "client/proto/daemonpb.h"

namespace tb::daemon {

// The connection state word.
using State = std::string;
namespace state {
inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kConnecting = "connecting";
inline constexpr std::string_view kDisconnected = "disconnected";
inline constexpr std::string_view kSignInNeeded = "signInNeeded";
inline constexpr std::string_view kSignInFailed = "signInFailed";
inline constexpr std::string_view kSessionExpired = "sessionExpired";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kServiceUnavailable = "serviceUnavailable";
}  // namespace state

// What a connection attempt is doing; "" when none runs.
using Activity = std::string;
namespace activity {
inline constexpr std::string_view kIdle = "";
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kSigningIn = "signingIn";
inline constexpr std::string_view kSigningInMicrosoft = "signingInMicrosoft";
}  // namespace activity

// Why an operation failed; "" on success.
using Problem = std::string;
namespace problem {
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kTimedOut = "timedOut";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kLocked = "locked";
inline constexpr std::string_view kNameTaken = "nameTaken";
inline constexpr std::string_view kActiveProfile = "activeProfile";
inline constexpr std::string_view kDefaultProfile = "defaultProfile";
inline constexpr std::string_view kNotAllowed = "notAllowed";
inline constexpr std::string_view kServerRefused = "serverRefused";
inline constexpr std::string_view kServiceUnavailable = "serviceUnavailable";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kBrowser = "browser";
inline constexpr std::string_view kMicrosoft = "microsoft";
inline constexpr std::string_view kDemoRole = "demoRole";
inline constexpr std::string_view kDemoRoleGone = "demoRoleGone";
inline constexpr std::string_view kDemoTooNew = "demoTooNew";
inline constexpr std::string_view kDemoRoles = "demoRoles";
inline constexpr std::string_view kDemoServer = "demoServer";
inline constexpr std::string_view kInvalidServer = "invalidServer";
inline constexpr std::string_view kUpdateFailed = "updateFailed";
inline constexpr std::string_view kUpdateCheckFailed = "updateCheckFailed";
}  // namespace problem

// An instant as the service's timestamps carry it, years 1 to 9999.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  bool operator==(const Instant&) const = default;
};

// RFC 3339 in UTC; a fraction only when there is one, without trailing zeros.
std::string FormatRFC3339(const Instant& at);
// Reads what FormatRFC3339 writes (UTC, "Z", up to nine fraction digits);
// nullopt for anything else.
std::optional<Instant> ParseRFC3339(std::string_view text);

struct Status {
  std::string state;  // a State word
  std::string service_version;
  std::string server;
  bool server_reachable = false;
  std::string address;
  std::optional<Instant> session_expires_at;
  bool operator==(const Status&) const = default;
};

// Every key always, but "sessionExpiresAt" only when present.
void to_json(nlohmann::json& j, const Status& s);
// The record back from its JSON form: a missing key, or an expiry that does
// not read, leaves the field empty; a key of the wrong type throws the JSON
// library's type error.
void from_json(const nlohmann::json& j, Status& s);

// The service's status word as a State; a word not known reads "unknown".
State StateOf(std::string_view service_word);

Status StatusFromProto(const daemonpb::StatusResponse* response);

// A timestamp of the service that is valid and not the zero time.
std::optional<Instant> InstantOf(const google::protobuf::Timestamp& ts);
std::chrono::system_clock::time_point TimeOf(const Instant& at);

// The host of a management address, without port or IPv6 brackets, letter
// case kept; the text itself when it has no host or does not parse.
std::string HostOf(std::string_view address);
// "" when the address counts as no server, else HostOf.
std::string ServerHostOf(std::string_view address);
// The host of a URL (without port or IPv6 brackets) read the way the
// service's own tools read one: a scheme, then "//" and an authority. nullopt
// when the text does not parse; "" when it has no host (a bare name reads as
// a path).
std::optional<std::string> UrlHost(std::string_view text);

// Blank, or a URL on the upstream project's public management host.
bool ServerUnset(std::string_view address);

// Whether the error means the service cannot be reached: any error that is no
// gRPC status (a failed dial, the end of a stream), UNAVAILABLE, or a
// CANCELLED that is not the program's own cancellation.
bool IsUnreachable(const std::optional<Error>& err);

// Whether a status carries the service's administrator detail.
bool NeedsAdministrator(const grpc::Status& status);

Problem classify(const Error& err);
// "" without an error; otherwise the word, after one log line: debug
// "<label>: cancelled", or warn "<label>: <error>".
Problem ProblemOf(std::string_view label, const std::optional<Error>& err);

}  // namespace tb::daemon
