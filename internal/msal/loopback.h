// The one-answer listener on 127.0.0.1 that the browser is sent back to.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/weburl/weburl.h"

namespace tb::msal {

class Loopback {
 public:
  // Listens on a free port of 127.0.0.1.
  static Result<std::unique_ptr<Loopback>> Open();
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  int port() const { return port_; }

  // The query of the first request for "/", answered with a short page
  // telling the user to return to the program; other paths are answered 404
  // and waited past. The listener is closed when it returns: after that one
  // answer, once ctx ends (kCanceled or kDeadlineExceeded), or on failure.
  Result<weburl::Values> Wait(const ContextPtr& ctx, std::chrono::milliseconds answer_limit);

 private:
  Loopback(int fd, int port) : fd_(fd), port_(port) {}
  void Close();
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tb::msal
