// The session extension of Actions: a fresh browser sign-in that gives the
// connected session a new end without disconnecting.
#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "client/proto/proto.h"
#include "internal/daemon/actions.h"

namespace tb::daemon {
namespace {

using Clock = std::chrono::system_clock;

// Only the program's own cancellation or a passed deadline: a CANCELLED the
// service sends by itself means it went away, which is a failure.
bool IsCancelled(const Error& err) {
  // A deadline can pass in three places: the overall limit, the session's end or the sign-in
  // page's lifetime. With a page valid for 30 seconds and nobody signing in, the outcome is
  // therefore cancelled, not failed.
  if (err.Is(kCanceled) || err.Is(kDeadlineExceeded)) return true;
  const grpc::Status* status = proto::StatusOf(err);
  return status != nullptr && status->error_code() == grpc::StatusCode::DEADLINE_EXCEEDED;
}

// A narrower context that ends at a wall-clock time.
std::pair<ContextPtr, CancelFn> Until(const ContextPtr& parent, Clock::time_point end,
                                      Clock::time_point now) {
  // The caller makes sure that end lies after now. A session ending in two minutes gives a timeout
  // of two minutes, and the parent's own limit still applies if it is shorter.
  return Context::WithTimeout(parent, end - now);
}

}  // namespace

// The time's key is left out, not set to null, when there is no new end.
void to_json(nlohmann::json& j, const ExtendResult& r) {
  j = nlohmann::json{{"outcome", r.outcome}};
  if (r.session_expires_at) j["sessionExpiresAt"] = FormatRFC3339(*r.session_expires_at);
}

// Blocks until the sign-in is over. extend_cancel_ serves both as the mark that an extension runs
// and as the handle to end it, so it is tested and set under one lock. That lock is not held
// during the sign-in, or nobody could cancel it.
ExtendResult Actions::ExtendSession() {
  ContextPtr ctx;
  CancelFn cancel;
  {
    std::lock_guard lock(mu_);
    if (extend_cancel_) return {.outcome = ExtendOutcome(extend::kBusy)};
    std::tie(ctx, cancel) = Context::WithTimeout(Context::Background(), config_.extend_limit);
    extend_cancel_ = cancel;
  }
  log::Info("session extend: started (browser)");
  auto extended = extend(ctx);
  // Read before the context is let go, which ends it.
  const bool ended = ctx->Err().has_value();
  {
    std::lock_guard lock(mu_);
    // From here on a new extension may start, and a late cancellation no longer reaches this one.
    extend_cancel_ = nullptr;
  }
  cancel();
  if (!extended) {
    // The context is asked as well as the error, because a cancelled call and a service shutting
    // down can both give the status CANCELLED. Only the context tells them apart.
    if (ended || IsCancelled(extended.error())) {
      log::Info("session extend: cancelled");
      return {.outcome = ExtendOutcome(extend::kCancelled)};
    }
    log::Warn("session extend: failed: {}", extended.error());
    return {.outcome = ExtendOutcome(extend::kFailed)};
  }
  log::Info("session extend: succeeded, expires {}", FormatRFC3339(*extended));
  return {.outcome = ExtendOutcome(extend::kExtended), .session_expires_at = *extended};
}

Result<Instant> Actions::extend(const ContextPtr& ctx) {
  auto got = source_->Client();
  if (!got) return Fail(got.error());
  const ClientPtr& client = *got;
  // Uses the overall limit, since the session's end is not known until this answer arrives.
  auto status = client->Status(ctx, {});
  if (!status) return Fail("ask for the status", status.error());
  if (status->status() != "Connected") {
    return Fail(fmt::format("not connected ({})", status->status()));
  }
  std::optional<Instant> end;
  if (status->has_sessionexpiresat()) end = InstantOf(status->sessionexpiresat());
  const Clock::time_point at = now();
  // An end equal to the present time counts as past, so the span handed to Until is always
  // positive.
  if (!end || TimeOf(*end) <= at) return Fail("no session end to extend");
  // The sign-in has to be over before the session it extends is.
  auto [signin, cancel_signin] = Until(ctx, TimeOf(*end), at);
  CancelOnExit cancel_signin_on_exit(cancel_signin);

  daemonpb::RequestExtendAuthSessionRequest request;
  request.set_hasgraphicalsession(true);
  // The hint is only a convenience: if the profile or its e-mail cannot be found, the sign-in goes
  // on without one.
  if (auto active = client->GetActiveProfile(signin, {}); !active) {
    log::Debug("ask for the active profile: {}", active.error());
  } else if (!active->id().empty() && config_.emails) {
    if (std::string email = config_.emails->Email(active->id()); !email.empty()) {
      request.set_hint(email);
    }
  }
  auto started = client->RequestExtendAuthSession(signin, request);
  if (!started) return Fail("start the sign-in", started.error());
  // Prefers the address that already contains the user's code. Both choices are fields of the
  // answer, so the reference stays valid as long as started does.
  const std::string& page = started->verificationuricomplete().empty()
                                ? started->verificationuri()
                                : started->verificationuricomplete();
  if (!config_.open_url) return Fail("no way to open the browser");
  if (auto opened = config_.open_url(page); !opened) {
    // The page's address carries the user's code.
    return Fail(Error::WithCause("open the browser: " + RedactURL(opened.error().Text(), page),
                                 opened.error()));
  }
  ContextPtr wait_ctx = signin;
  CancelFn cancel_wait;
  // Zero or less means the server gave no lifetime, and the session's end alone bounds the wait.
  if (started->expiresin() > 0) {
    std::tie(wait_ctx, cancel_wait) =
        Context::WithTimeout(signin, std::chrono::seconds(started->expiresin()));
  }
  CancelOnExit cancel_wait_on_exit(cancel_wait);
  daemonpb::WaitExtendAuthSessionRequest wait;
  wait.set_devicecode(started->devicecode());
  wait.set_usercode(started->usercode());
  auto waited = client->WaitExtendAuthSession(wait_ctx, wait);
  if (!waited) return Fail("wait for the sign-in", waited.error());
  std::optional<Instant> new_end;
  if (waited->has_sessionexpiresat()) new_end = InstantOf(waited->sessionexpiresat());
  // A completed sign-in without a new end is a failure, because callers rely on the time being
  // there for the extended outcome.
  if (!new_end) return Fail("the server did not give the session a new end");
  return *new_end;
}

}  // namespace tb::daemon
