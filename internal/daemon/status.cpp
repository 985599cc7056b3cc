/*
 * Turns what the service sends into the plain values and fixed words used by the rest of the
 * program. StatusFromProto builds a Status from a response, with StateOf, ServerHostOf and
 * InstantOf reading its parts, and the JSON functions write it out and read it back with the
 * expiry as RFC 3339 text. On the error side, ProblemOf has classify reduce an error to one word
 * and logs the detail. Nothing here keeps state between calls, so the functions may be called in
 * any order.
 */
#include "internal/daemon/status.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "base/weburl/weburl.h"
#include "client/desktopsdk/desktopsdk.h"
#include "client/proto/proto.h"
#include "settings/settings.h"

namespace tb::daemon {
namespace {

// The range a protobuf Timestamp may hold. It also keeps years at four digits, as FormatRFC3339
// and ParseRFC3339 need.
constexpr std::int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// The service's status words, exact and case-sensitive.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStates = {{
    {"Connected", state::kConnected},
    {"Connecting", state::kConnecting},
    {"Idle", state::kDisconnected},
    {"NeedsLogin", state::kSignInNeeded},
    {"LoginFailed", state::kSignInFailed},
    {"SessionExpired", state::kSessionExpired},
}};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Gives nullopt for text that does not parse, and may give an empty string for a URL without a
// host. Callers have to handle both, as HostOf does.
std::optional<std::string> UrlHost(std::string_view text) {
  auto url = weburl::Parse(text);
  if (!url) return std::nullopt;
  return url->Hostname();
}

std::string FormatRFC3339(const Instant& at) {
  using namespace std::chrono;
  std::int64_t days = at.seconds / 86400;
  std::int64_t rem = at.seconds % 86400;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 second,
  // days is 0 and rem is -1; this makes them -1 and 86399, which prints as 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rem / 3600,
                  rem % 3600 / 60, rem % 60);
  if (at.nanos != 0) {
    // Nine digits keep the leading zeros, then trailing zeros go: 500000000 becomes ".5" and 1000
    // becomes ".000001". The loop must stop at a digit because nanos is not zero here.
    std::string fraction = fmt::format("{:09}", at.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

// Reads only the form FormatRFC3339 writes: UTC with a capital T and Z. Offsets such as +02:00 are
// refused.
std::optional<Instant> ParseRFC3339(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS", then an optional fraction, then "Z".
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size() + 1 || text.back() != 'Z') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t n) {
    return std::stoi(std::string(text.substr(at, n)));
  };
  // Every digit position is checked before number is used, so std::stoi cannot throw on what it is
  // given.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                           day(static_cast<unsigned>(number(8, 2)))};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // ymd.ok() refuses dates that do not exist, such as 30 February. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::string_view fraction = text.substr(kShape.size(), text.size() - kShape.size() - 1);
  std::int32_t nanos = 0;
  if (!fraction.empty()) {
    // A dot and one to nine digits; a lone dot or a finer fraction is refused.
    if (fraction.size() < 2 || fraction.size() > 10 || fraction[0] != '.') return std::nullopt;
    // Runs over nine places and fills missing ones with zeros, so ".5" becomes 500000000
    // nanoseconds.
    for (std::size_t i = 1; i < 10; ++i) {
      const char c = i < fraction.size() ? fraction[i] : '0';
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      nanos = nanos * 10 + (c - '0');
    }
  }
  const std::int64_t seconds =
      sys_days{ymd}.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
  return Instant{seconds, nanos};
}

// The Status is reset first, so a missing key leaves a default and not an old value. A present key
// of the wrong type makes value() throw, except for the expiry, which is left empty when it is not
// a string or cannot be read.
void from_json(const nlohmann::json& j, Status& s) {
  s = Status{};
  s.state = j.value("state", "");
  s.service_version = j.value("serviceVersion", "");
  s.server = j.value("server", "");
  s.server_reachable = j.value("serverReachable", false);
  s.address = j.value("address", "");
  if (auto at = j.find("sessionExpiresAt"); at != j.end() && at->is_string()) {
    s.session_expires_at = ParseRFC3339(at->get<std::string>());
  }
}

void to_json(nlohmann::json& j, const Status& s) {
  j = nlohmann::json{{"state", s.state},
                     {"serviceVersion", s.service_version},
                     {"server", s.server},
                     {"serverReachable", s.server_reachable},
                     {"address", s.address}};
  // The key is left out when there is no expiry, and from_json reads its absence the same way.
  if (s.session_expires_at) j["sessionExpiresAt"] = FormatRFC3339(*s.session_expires_at);
}

// A word not in the table, including "connected" in lower case, gives kUnknown.
State StateOf(std::string_view service_word) {
  for (const auto& [word, st] : kStates) {
    if (word == service_word) return State(st);
  }
  return State(state::kUnknown);
}

// A null response is read as an empty one: the state is kUnknown, the strings are empty, the
// server is unreachable and there is no expiry. Unset nested messages read as empty too, so the
// chained getters need no checks.
Status StatusFromProto(const daemonpb::StatusResponse* response) {
  const daemonpb::StatusResponse& r =
      response != nullptr ? *response : daemonpb::StatusResponse::default_instance();
  Status s;
  s.state = StateOf(r.status());
  s.service_version = r.daemonversion();
  s.server = ServerHostOf(r.fullstatus().managementstate().url());
  s.server_reachable = r.fullstatus().managementstate().connected();
  s.address = r.fullstatus().localpeerstate().ip();
  // Presence has to be tested, because an unset Timestamp reads as zero seconds, which would pass
  // as a valid expiry in 1970.
  if (r.has_sessionexpiresat()) s.session_expires_at = InstantOf(r.sessionexpiresat());
  return s;
}

// Gives nullopt for a timestamp out of range, and also for the very first instant of year 1, which
// is taken to mean that no time was set.
std::optional<Instant> InstantOf(const google::protobuf::Timestamp& ts) {
  bool valid = ts.seconds() >= kMinSeconds && ts.seconds() <= kMaxSeconds && ts.nanos() >= 0 &&
               ts.nanos() <= 999'999'999;
  bool zero = ts.seconds() == kMinSeconds && ts.nanos() == 0;
  if (!valid || zero) return std::nullopt;
  return Instant{ts.seconds(), ts.nanos()};
}

std::chrono::system_clock::time_point TimeOf(const Instant& at) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(at.seconds) + nanoseconds(at.nanos)));
}

// Text with no readable host is returned unchanged, so something recognisable can still be shown.
std::string HostOf(std::string_view address) {
  auto host = UrlHost(address);
  if (!host || host->empty()) return std::string(address);
  return *host;
}

bool ServerUnset(std::string_view address) { return desktopsdk::IsServerUnset(address); }

// The unset check comes first, because an address that counts as unset may still be a URL with a
// host.
std::string ServerHostOf(std::string_view address) {
  if (ServerUnset(address)) return "";
  return HostOf(address);
}

// An error without a gRPC status counts as unreachable here, although classify calls the same
// error kFailed.
bool IsUnreachable(const std::optional<Error>& err) {
  if (!err) return false;
  const grpc::Status* status = proto::StatusOf(*err);
  if (status == nullptr) return true;
  // A CANCELLED the program did not ask for is the service going away.
  return status->error_code() == grpc::StatusCode::UNAVAILABLE ||
         (status->error_code() == grpc::StatusCode::CANCELLED && !err->Is(kCanceled));
}

// Both the reason and the domain must match in one ErrorInfo. Details of other types, or ones that
// do not unpack, are passed over.
bool NeedsAdministrator(const grpc::Status& status) {
  for (const auto& detail : proto::StatusDetails(status)) {
    if (!detail.Is<google::rpc::ErrorInfo>()) continue;
    google::rpc::ErrorInfo info;
    if (!detail.UnpackTo(&info)) continue;
    if (info.reason() == "PRIVILEGE_REQUIRED" && info.domain() == settings::kErrorDomain) {
      return true;
    }
  }
  return false;
}

Problem classify(const Error& err) {
  // Tested before the gRPC code, so that a cancellation by the program is kept apart from a
  // CANCELLED sent by the service.
  if (err.Is(kCanceled)) return Problem(problem::kCancelled);
  if (err.Is(kDeadlineExceeded)) return Problem(problem::kTimedOut);
  const grpc::Status* status = proto::StatusOf(err);
  if (status == nullptr) return Problem(problem::kFailed);
  // A status passed on as it came reads by its own message; a wrapped one by
  // the whole text around it.
  std::string message = AsciiLower(err.Cause() ? err.Text() : status->error_message());
  // The text is matched before the code because it says more: PERMISSION_DENIED with "update
  // settings are disabled" is kLocked, not kServerRefused. The message has been lowercased, so
  // phrases added here must be in lower case.
  if (Contains(message, "update settings are disabled") || Contains(message, "managed by mdm") ||
      Contains(message, "profiles are disabled")) {
    return Problem(problem::kLocked);
  }
  if (Contains(message, "profile already exists")) return Problem(problem::kNameTaken);
  if (Contains(message, "cannot remove active profile")) return Problem(problem::kActiveProfile);
  if (Contains(message, "cannot remove default profile")) return Problem(problem::kDefaultProfile);
  switch (status->error_code()) {
    case grpc::StatusCode::CANCELLED:
      // The program's own cancellation was taken above: this one came from
      // the service, which is going away (shutting down, for instance).
      return Problem(problem::kServiceUnavailable);
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return Problem(problem::kTimedOut);
    case grpc::StatusCode::PERMISSION_DENIED:
      return Problem(NeedsAdministrator(*status) ? problem::kNotAllowed : problem::kServerRefused);
    case grpc::StatusCode::UNAVAILABLE:
      return Problem(problem::kServiceUnavailable);
    case grpc::StatusCode::UNAUTHENTICATED:
      return Problem(problem::kRefused);
    default:
      // Codes without a case of their own are judged by their text, so a sign-in failure reported
      // under a general code still gives kRefused.
      if (Contains(message, "sso") || Contains(message, "login") || Contains(message, "token")) {
        return Problem(problem::kRefused);
      }
      return Problem(problem::kFailed);
  }
}

// An empty word means there was no error, which is what callers test for. The caller gets only the
// word; the full error goes to the log, as a warning unless the program cancelled the call itself.
Problem ProblemOf(std::string_view label, const std::optional<Error>& err) {
  if (!err) return "";
  Problem word = classify(*err);
  if (word == problem::kCancelled) {
    log::Debug("{}: cancelled", label);
  } else {
    log::Warn("{}: {}", label, *err);
  }
  return word;
}

}  // namespace tb::daemon
