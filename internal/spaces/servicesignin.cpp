// The e-mail sign-in of a space: an address starts it, a six-digit code
// finishes it, and the portal's pending sign-in waits in memory between them.
#include "base/log/log.h"
#include "internal/spaces/reading.h"
#include "internal/spaces/service.h"

namespace tb::spaces {
namespace {

// Counted in bytes after trimming: 254 pass and 255 do not.
constexpr std::size_t kMaxEmail = 254;

// A rough check that spares a pointless request. The last @ must have text on both sides and no
// blank may occur: "a@b" passes, "@b", "a@" and "a b@c" fail.
bool ValidEmail(std::string_view email) {
  const auto at = email.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return false;
  if (email.size() > kMaxEmail) return false;
  return email.find_first_of(" \t\r\n") == std::string_view::npos;
}

// The code can no longer be used: the user must ask for a new one.
bool CodeOver(std::string_view reason) { return reason == "expired" || reason == "too_many"; }

}  // namespace

// Compares with ASCII digits, so the result does not depend on the locale. The code stays text,
// which keeps leading zeros: "012345" is valid, "12345" is not.
bool IsSignInCode(std::string_view text) {
  if (text.size() != 6) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Maps a portal's refusal to what the user can do next. Ended access is tested before the codes,
// because it may come with any of them and carries its own message and date.
SignInAnswer Spaces::SignInRefused(const ContextPtr& ctx, const SpaceRef& ref, const Error& err) {
  const PortalError* pe = AsPortalError(err);
  if (pe == nullptr) return {std::string(kSignInUnreachable)};
  if (pe->AccessEnded()) {
    const bool has_end = pe->ended_at != Instant{};
    return {.outcome = std::string(kSignInAccessEnded),
            .message = pe->message,
            .ended_at = has_end ? FormatTimeUtc(pe->ended_at.Milliseconds()) : ""};
  }
  if (pe->code == code::kTooNew) return {std::string(kSignInUpdate)};
  if (pe->code == code::kNotFound) {
    // Not found can mean a missing space or a portal without this sign-in. Only a clear "no" from
    // Exists gives the first; a failed check falls to the second.
    auto exists = client_->Exists(ctx, ref.address());
    if (exists && !*exists) return {std::string(kSignInNotFound)};
    return {std::string(kSignInOldPortal)};
  }
  if (pe->code == code::kBadRequest) {
    return {.outcome = std::string(kSignInRefused),
            .message = pe->message,
            .new_code = CodeOver(pe->reason)};
  }
  // Without a waiting time from the portal there is nothing to count down, so the answer falls
  // through to unreachable.
  if (pe->code == code::kUnavailable && pe->retry_after.count() > 0) {
    return {.outcome = std::string(kSignInWait), .retry_after_seconds = pe->retry_after.count()};
  }
  if (pe->code != code::kUnavailable) {
    log::Debug("sign in to the space {}: {}", ref.address().String(), err);
  }
  return {std::string(kSignInUnreachable)};
}

// Starts a sign-in, or repeats it with the pending value of an earlier start. The lock covers only
// the map and is not held during the request.
SignInAnswer Spaces::SignIn(const ContextPtr& ctx, SpaceRef ref, const std::string& email) {
  const std::string trimmed(TrimSpace(email));
  if (!ValidEmail(trimmed)) return {std::string(kSignInInvalid)};
  if (!reachable(ctx, ref.key())) return {std::string(kSignInNotConnected)};
  std::string pending;
  {
    std::lock_guard lock(mu_);
    if (auto it = sign_ins_.find(ref.key()); it != sign_ins_.end()) pending = it->second.pending;
  }
  auto start = client_->StartSignIn(ctx, ref.address(), trimmed, pending);
  if (!start) {
    if (auto [to, moved] = follow(ref.key(), start.error()); moved) {
      ref = {to.profile_id, to.address.host, to.address.slug};
      // The pending value came from the old address, so the new one starts without it. The changed
      // ref then files the result under the new key, where SignInCode looks.
      start = client_->StartSignIn(ctx, to.address, trimmed, "");
    }
  }
  if (!start) return SignInRefused(ctx, ref, start.error());
  {
    std::lock_guard lock(mu_);
    sign_ins_[ref.key()] = *start;
  }
  return {.outcome = std::string(kSignInSent),
          .message = start->message,
          .next_code_at = start->next_code_at};
}

// Needs an entry left by SignIn in this process; after a restart the user starts again.
SignInAnswer Spaces::SignInCode(const ContextPtr& ctx, const SpaceRef& ref,
                                const std::string& code) {
  const std::string trimmed(TrimSpace(code));
  if (!IsSignInCode(trimmed)) return {std::string(kSignInInvalid)};
  const SessionKey key = ref.key();
  std::optional<SignInStart> entry;
  {
    std::lock_guard lock(mu_);
    if (auto it = sign_ins_.find(key); it != sign_ins_.end()) entry = it->second;
  }
  if (!entry) return {std::string(kSignInStartAgain)};
  if (!reachable(ctx, key)) return {std::string(kSignInNotConnected)};
  auto session = client_->FinishSignIn(ctx, key.address, entry->pending, trimmed);
  // The entry stays after a refusal, so a mistyped code can be entered again without a new e-mail.
  if (!session) return SignInRefused(ctx, ref, session.error());
  // The session is stored before the pending entry is erased, so a failed store does not report a
  // sign-in that was not kept.
  if (auto r = tokens_->SetToken(key, session->token); !r) {
    log::Warn("keep a space's session: {}", r.error());
    return {std::string(kSignInUnreachable)};
  }
  {
    std::lock_guard lock(mu_);
    sign_ins_.erase(key);
  }
  log::Info("signed in to the space {}", key.address.String());
  return {std::string(kSignInDone)};
}

}  // namespace tb::spaces
