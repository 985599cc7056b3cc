// One HTTPS exchange on the caller's task, for the small documents and forms
// of the sign-in: redirects are answers and never followed, only https
// leaves, the body read is bounded, and the request ends with its context.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace tb::signin::https {

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> form;   // a POST body, form-encoded; absent: GET
  std::size_t max_body = 64 * 1024;  // a longer body is cut there
  std::chrono::milliseconds limit{30000};
};

struct Answer {
  int status = 0;
  std::string body;
  bool cut = false;  // the body went on past max_body
};

// The answer of any status; a failure to exchange, the limit passing or the
// context ending is an error.
Result<Answer> Send(const ContextPtr& ctx, const Request& request);

}  // namespace tb::signin::https
