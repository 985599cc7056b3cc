// One GET of a file over https, for the release-notes client.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace tb::releasenotes {

struct Fetched {
  int status = 0;
  std::string status_line;  // "500 Internal Server Error"
  std::string body;         // of a 200 answer only
};

// "too large": a 200 answer's body was longer than its limit.
extern const Error kTooLarge;

// Sends GET to `url` and waits, at most `limit` and never past the context's
// end. Only https is spoken and redirects come back as answers; the trust
// store is the system's, or the one SSL_CERT_FILE or SSL_CERT_DIR names.
Result<Fetched> HttpsGet(const ContextPtr& ctx, const std::string& url, std::string_view user_agent,
                         std::size_t max_body, std::chrono::milliseconds limit);

}  // namespace tb::releasenotes
