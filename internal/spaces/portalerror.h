// The one error of portal requests. It travels as the payload of a tb::Error
// whose text is "space: <code>[ (<status>)][: <cause>]", so callers decide by
// the code alone (CodeOf) and read the portal's refusal from the record.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "internal/spaces/instant.h"

namespace tb::spaces {

// The code words of a failed portal request.
namespace code {
inline constexpr std::string_view kBadRequest = "bad_request";
inline constexpr std::string_view kSignIn = "sign_in";
inline constexpr std::string_view kTermsRequired = "terms_required";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kUnreachable = "unreachable";
inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::string_view kTooNew = "too_new";
}  // namespace code

struct PortalError {
  std::string code;
  int status = 0;              // 0 when no answer came or nothing was sent
  std::string message;         // the portal's "message", shortened by Sentence
  std::string reason;          // the portal's "reason" word as sent
  std::string terms_path;      // only when it passes ValidPath
  std::string private_origin;  // only for a 404 "public_address", at most 2048 bytes
  Instant ended_at{};          // zero unless "access_ended"
  std::chrono::seconds retry_after{0};
  std::optional<Error> cause;  // the underlying failure of "unreachable"

  bool AccessEnded() const { return reason == "access_ended"; }
  std::string Text() const;
  // The tb::Error that carries this record.
  Error AsError() const { return Error::WithPayload(Text(), *this, cause); }
};

// The record carried by `err` or by an error it wraps; null for any other error.
const PortalError* AsPortalError(const Error& err);
// The code of the portal error that `err` is or wraps; "unreachable" for any other.
std::string CodeOf(const Error& err);

}  // namespace tb::spaces
