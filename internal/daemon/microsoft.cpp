// The connection actions' Microsoft sign-in: whether the organisation offers
// it, the sign-in inside a connection attempt, and what is remembered of it.
#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "internal/daemon/actions.h"

namespace tb::daemon {

void to_json(nlohmann::json& j, const SignInOptions& o) {
  j = {{"method", o.method}, {"microsoft", o.microsoft}};
}

// No value means that Microsoft is not the way to sign in here, and nothing was tried. Otherwise
// the outcome holds either a problem word, which ends the attempt, or an empty word with the
// service's login answer to go on with.
std::optional<Actions::MicrosoftOutcome> Actions::MicrosoftSignIn(const ContextPtr& ctx,
                                                                  const ClientPtr& client,
                                                                  const std::string& key) {
  auto settings = MicrosoftSettings(ctx, client, key);
  if (!settings) return std::nullopt;
  return SignInWithMicrosoft(ctx, client, key, *settings);
}

std::optional<signin::Settings> Actions::MicrosoftSettings(const ContextPtr& ctx,
                                                           const ClientPtr& client,
                                                           const std::string& key) {
  // A profile set to the browser never fetches the organisation's document while connecting. The
  // check is kept out of OfferedSettings so that SignInOptions can still tell what is offered.
  if (config_.sign_ins && config_.sign_ins->SignInOf(key).method == "browser") return std::nullopt;
  return OfferedSettings(ctx, client, key);
}

std::optional<signin::Settings> Actions::OfferedSettings(const ContextPtr& ctx,
                                                         const ClientPtr& client,
                                                         const std::string& key) {
  if (!config_.microsoft || !config_.microsoft->Available() || key.empty()) return std::nullopt;
  const std::string management = ManagementUrlOf(ctx, client, key);
  if (management.empty()) return std::nullopt;
  std::optional<signin::Settings> remembered;
  if (config_.sign_ins) remembered = config_.sign_ins->SignInOf(key).entra;
  // Decide weighs the fetched answer against the remembered settings. The offer is for use now,
  // store is what to write, and keep leaves the store as it is. After a 503 the remembered
  // settings are offered and stay; after a 404 nothing is offered and they are cleared.
  signin::Decision decision = signin::Decide(config_.fetch(ctx, management), remembered);
  if (!config_.sign_ins || decision.keep) return decision.offer;
  // A failed write is only logged, since the offer is still good for this attempt.
  if (auto kept = config_.sign_ins->SetEntra(key, decision.store); !kept) {
    log::Warn("remember the organisation's sign-in settings: {}", kept.error());
  }
  return decision.offer;
}

Actions::MicrosoftOutcome Actions::SignInWithMicrosoft(const ContextPtr& ctx,
                                                       const ClientPtr& client,
                                                       const std::string& key,
                                                       const signin::Settings& settings) {
  SetActivity(activity::kSigningInMicrosoft);
  signin::TokenRequest request{settings, std::nullopt};
  if (config_.sign_ins) {
    auto account = config_.sign_ins->SignInOf(key).account;
    // An account of another organisation is left out of the request: one with tenant "other" is
    // not passed along with settings for "tenant-1".
    if (account && signin::BelongsTo(*account, settings)) request.account = account;
  }
  auto token = config_.microsoft->Token(ctx, request);
  if (!token) {
    // A cancelled attempt may surface as some other error, so the context is asked as well.
    if (token.error().Is(signin::kSignInCancelled) || ctx->Err()) {
      log::Debug("microsoft sign-in: cancelled");
      return {Problem(problem::kCancelled), std::nullopt};
    }
    log::Warn("microsoft sign-in: {}", token.error());
    return {Problem(problem::kMicrosoft), std::nullopt};
  }
  if (config_.sign_ins) {
    // Stored before Login, so the account is remembered even when the service then refuses the
    // token or asks for the browser.
    if (auto kept = config_.sign_ins->SetAccount(key, token->account); !kept) {
      log::Warn("remember the microsoft account: {}", kept.error());
    }
  }
  SetActivity(activity::kStarting);

  daemonpb::LoginRequest login;
  login.set_isunixdesktopclient(true);
  if (!config_.username.empty()) login.set_username(config_.username);
  if (!key.empty()) login.set_profilename(key);
  login.mutable_upstreamtoken()->set_subjecttoken(token->id_token);
  login.mutable_upstreamtoken()->set_connectorid(settings.connector_id);
  auto answer = client->Login(ctx, login);
  if (!answer) {
    Problem word = ProblemOf("sign in with the microsoft token", answer.error());
    // These words tell the user more than a general failure, so they pass through: an unavailable
    // service gives serviceUnavailable, while an internal error becomes the microsoft problem.
    if (word == problem::kLocked || word == problem::kCancelled || word == problem::kNotAllowed ||
        word == problem::kServiceUnavailable) {
      return {word, std::nullopt};
    }
    return {Problem(problem::kMicrosoft), std::nullopt};
  }
  // Not a failure: the empty word hands the answer back, and the attempt continues in the browser
  // with it. No e-mail is stored on this path.
  if (answer->needsssologin()) {
    log::Info("the service does not take a microsoft sign-in; signing in through the browser");
    SetActivity(activity::kStarting);
    return {"", std::move(*answer)};
  }
  // The address the service reports wins; the token's fills in only when the service gives none.
  std::string email = answer->email().empty() ? token->email : answer->email();
  if (!email.empty() && config_.emails) {
    if (auto kept = config_.emails->SetEmail(key, email); !kept) {
      log::Warn("remember the account: {}", kept.error());
    } else {
      // As after the browser sign-in: the profile list shows the e-mail.
      changed();
    }
  }
  return {"", std::move(*answer)};
}

daemon::SignInOptions Actions::SignInOptions(const std::string& key) {
  daemon::SignInOptions options;
  // Read before the client is asked for, so the chosen method is returned even when the service is
  // away.
  if (config_.sign_ins) options.method = config_.sign_ins->SignInOf(key).method;
  auto client = source_->Client();
  if (!client) return options;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  if (!IsDemo(ctx, *client, key))
    options.microsoft = OfferedSettings(ctx, *client, key).has_value();
  cancel();
  return options;
}

Problem Actions::SetSignInMethod(const std::string& key, const std::string& method) {
  // Unknown methods are refused before they reach the store, which leaves the earlier choice in
  // place. An empty result means success.
  if (!config_.sign_ins || key.empty() || !signin::ValidMethod(method)) {
    return Problem(problem::kFailed);
  }
  if (auto kept = config_.sign_ins->SetSignInMethod(key, method); !kept) {
    log::Warn("set the sign-in of profile {}: {}", key, kept.error());
    return Problem(problem::kFailed);
  }
  return "";
}

void Actions::ForgetMicrosoftAccount(const std::string& key, bool everything) {
  if (!config_.sign_ins || key.empty()) return;
  // Read before anything is removed, because the token source needs the account below and the
  // store will no longer have it. With everything set, the whole record goes, method and settings
  // included; otherwise just the account.
  auto account = config_.sign_ins->SignInOf(key).account;
  Result<void> forgot;
  if (everything) {
    if (auto all = config_.sign_ins->ForgetSignIn(key); !all) forgot = Fail(all.error());
  } else if (account) {
    forgot = config_.sign_ins->SetAccount(key, std::nullopt);
  }
  if (!forgot) log::Warn("forget the sign-in of profile {}: {}", key, forgot.error());
  // Reached even if the store failed, so the token source is still told to drop the account.
  if (!account || !config_.microsoft || !config_.microsoft->Available()) return;
  // Built from the account because the stored settings may be gone already. An account holds no
  // connector, so that field stays empty.
  signin::Settings settings{account->tenant_id, account->client_id, ""};
  if (auto gone = config_.microsoft->Forget(settings, *account); !gone) {
    log::Warn("remove the microsoft account from the app: {}", gone.error());
  }
}

void Actions::ForgetMicrosoftOrganisation(const std::string& key) {
  if (!config_.sign_ins || key.empty()) return;
  // An ID token is for one organisation's service: the old organisation's
  // settings and account must not be offered to the new server.
  if (config_.sign_ins->SignInOf(key).entra) {
    if (auto forgot = config_.sign_ins->SetEntra(key, std::nullopt); !forgot) {
      log::Warn("forget the sign-in of profile {}: {}", key, forgot.error());
    }
  }
  // Passing false keeps the profile's sign-in method, which does not depend on the organisation.
  ForgetMicrosoftAccount(key, false);
}

}  // namespace tb::daemon
