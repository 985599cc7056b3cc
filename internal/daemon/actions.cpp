/*
 * Drives the local service through sign-in and connection attempts, one at a time. An attempt goes
 * through run, which claims the slot made of cancel_ and finished_, then connect, which logs in
 * and sends the user to a browser page when needed, and then up. Cancel, Close and SignInLink
 * reach a running attempt from other threads by copying the slot under mu_ and cancelling outside
 * the lock; the latter two also wait on its Signal. Failures come back as words, and "" also
 * stands for an attempt that was not started.
 */
#include "internal/daemon/actions.h"

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "base/threads/threads.h"
#include "base/weburl/weburl.h"
#include "client/desktopsdk/desktopsdk.h"
#include "internal/address/address.h"

namespace tb::daemon {

void Actions::Signal::Raise() {
  {
    // Set under the lock, so a waiter between its check and its sleep cannot miss the wake-up; one
    // that comes later returns at once.
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

void Actions::Signal::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return raised_; });
}

Result<void> WebPage(std::string_view address) {
  // The address itself may carry a sign-in code, and a parser's message
  // quotes it: name neither.
  auto url = weburl::Parse(address);
  if (!url) return Fail("open the page: its address is not a URL");
  if (url->scheme == "http" || url->scheme == "https") return {};
  return Fail(fmt::format("open a {} page: only web pages are opened", Quote(url->scheme)));
}

std::string RedactURL(std::string_view text, std::string_view url) {
  if (url.empty()) return std::string(text);
  std::string shown = "(a page)";
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    if (auto host = UrlHost(url); host && !host->empty()) {
      shown = std::string(url.substr(0, scheme_end)) + "://" + *host;
    }
  }
  return Redact(text, url, shown);
}

Actions::Actions(std::shared_ptr<ClientSource> source, std::shared_ptr<events::Emitter> emitter,
                 ActionsConfig config)
    : source_(std::move(source)), emitter_(std::move(emitter)), config_(std::move(config)) {
  // Hooks left empty get their defaults here, so later calls need not test them.
  if (!config_.server_unset) config_.server_unset = desktopsdk::IsServerUnset;
  if (!config_.fetch) config_.fetch = signin::FetchSettings;
  if (!config_.parse_server) {
    config_.parse_server = [](std::string_view typed) -> Result<ServerAddress> {
      auto server = address::Parse(typed);
      if (!server) return Fail(server.error());
      return ServerAddress{std::move(server->url), std::move(server->host)};
    };
  }
}

Actions::~Actions() { Close(); }

// Must not be called from within an attempt, which would then wait for its own signal. A repeated
// call, such as the destructor's after an explicit one, finds no attempt and goes straight to the
// tasks.
void Actions::Close() {
  CancelFn cancel;
  std::shared_ptr<Signal> finished;
  {
    std::lock_guard lock(mu_);
    // Set under the lock that run takes to claim the slot, so no attempt can begin once the copies
    // below are made.
    closing_ = true;
    cancel = cancel_;
    finished = finished_;
  }
  // An attempt runs on its caller's task and touches this record until it
  // has raised its signal, so it has to have ended before the record goes.
  if (cancel) {
    cancel();
    finished->Wait();
  }
  tasks_.Close();
}

std::unique_ptr<Actions> NewActions(std::shared_ptr<ClientSource> source,
                                    std::shared_ptr<events::Emitter> emitter,
                                    ActionsConfig config) {
  return std::make_unique<Actions>(std::move(source), std::move(emitter), std::move(config));
}

std::string Actions::Activity() {
  std::lock_guard lock(mu_);
  return activity_;
}

Problem Actions::Connect() { return run(false, config_.open_url); }

Problem Actions::ConnectWithBrowser() { return run(true, config_.open_url); }

void Actions::SetActivity(std::string_view word) {
  {
    std::lock_guard lock(mu_);
    if (activity_ == word) return;
    activity_ = std::string(word);
  }
  // Emitted after the lock is released, so a listener may call Activity() without blocking itself.
  // An unchanged word emits nothing.
  if (emitter_) emitter_->Emit(kActivityEvent, nlohmann::json(word));
}

void Actions::changed() {
  if (emitter_) emitter_->Emit(kProfilesEvent, std::nullopt);
}

void Actions::DemoChanged() {
  if (emitter_) emitter_->Emit(kDemoEvent, std::nullopt);
}

void Actions::CancelExtend() {
  CancelFn cancel;
  {
    std::lock_guard lock(mu_);
    cancel = extend_cancel_;
  }
  if (cancel) cancel();
}

Problem Actions::run(bool browser_only, const OpenURL& open) {
  ContextPtr ctx;
  CancelFn cancel;
  auto finished = std::make_shared<Signal>();
  {
    std::lock_guard lock(mu_);
    // A set cancel_ marks the slot as taken. The second caller gets "" at once and neither waits
    // for the running attempt nor learns its outcome.
    if (cancel_ || closing_) return "";
    std::tie(ctx, cancel) = Context::WithTimeout(Context::Background(), config_.attempt_limit);
    cancel_ = cancel;
    finished_ = finished;
  }
  struct End {
    Actions* self;
    CancelFn cancel;
    std::shared_ptr<Signal> finished;
    // The destructor waits only for an attempt it can see: this one stays
    // visible until it has stopped touching the object, and raises the
    // signal after that with what it holds itself.
    ~End() {
      self->SetActivity(activity::kIdle);
      {
        std::lock_guard lock(self->mu_);
        self->cancel_ = nullptr;
        self->finished_ = nullptr;
      }
      cancel();
      finished->Raise();
    }
  } end{this, cancel, finished};
  SetActivity(activity::kStarting);
  return connect(ctx, browser_only, open);
}

Problem Actions::connect(const ContextPtr& ctx, bool browser_only, const OpenURL& open) {
  auto got = source_->Client();
  if (!got) return ProblemOf("connect", got.error());
  ClientPtr client = *got;

  std::string key;
  // Not knowing the profile does not end the attempt: key stays empty, and the request goes out
  // without a profile name or hint.
  if (auto active = client->GetActiveProfile(ctx, {}); !active) {
    log::Debug("ask for the active profile: {}", active.error());
  } else {
    key = active->id();
  }

  daemonpb::LoginRequest request;
  request.set_isunixdesktopclient(true);
  if (!config_.username.empty()) request.set_username(config_.username);
  if (!key.empty()) {
    request.set_profilename(key);
    if (config_.emails) {
      if (std::string email = config_.emails->Email(key); !email.empty()) request.set_hint(email);
    }
  }

  // A demo profile is registered by RegisterDemo and skips the Login and browser steps below.
  if (config_.demo && IsDemo(ctx, client, key)) {
    if (Problem p = RegisterDemo(ctx, client, request); !p.empty()) return p;
    return up(ctx, client, key);
  }

  auto login = client->Login(ctx, request);
  if (!login) return ProblemOf("sign in", login.error());
  daemonpb::LoginResponse answer = std::move(*login);

  if (answer.needsssologin() && !browser_only) {
    // No value leaves the first answer standing, and the browser follows. A new answer replaces
    // it, so if that one still needs a sign-in, the page opened below is taken from it.
    if (auto microsoft = MicrosoftSignIn(ctx, client, key)) {
      if (!microsoft->problem.empty()) return microsoft->problem;
      answer = std::move(*microsoft->answer);
    }
  }

  if (answer.needsssologin()) {
    const std::string& page = answer.verificationuricomplete().empty()
                                  ? answer.verificationuri()
                                  : answer.verificationuricomplete();
    if (auto opened = open(page); !opened) {
      // The opener's error may quote the address, so it is cut down before it is logged.
      log::Warn("open the sign-in page: {}", RedactURL(opened.error().Text(), page));
      return Problem(problem::kBrowser);
    }
    SetActivity(activity::kSigningIn);
    daemonpb::WaitSSOLoginRequest wait;
    wait.set_usercode(answer.usercode());
    auto waited = client->WaitSSOLogin(ctx, wait);
    if (!waited) return ProblemOf("wait for the browser sign-in", waited.error());
    // The account is kept as the hint for this profile's next Login. Failing to save it is logged
    // and the connection goes on, since the sign-in itself has succeeded.
    if (!waited->email().empty() && !key.empty() && config_.emails) {
      if (auto kept = config_.emails->SetEmail(key, waited->email()); !kept) {
        log::Warn("remember the account: {}", kept.error());
      } else {
        changed();
      }
    }
    SetActivity(activity::kStarting);
  }
  return up(ctx, client, key);
}

Problem Actions::up(const ContextPtr& ctx, const ClientPtr& client, const std::string& key) {
  daemonpb::UpRequest request;
  request.set_async(true);
  if (!config_.username.empty()) request.set_username(config_.username);
  if (!key.empty()) request.set_profilename(key);
  auto result = client->Up(ctx, request);
  if (!result) return ProblemOf("connect", result.error());
  return "";
}

Problem Actions::down(std::string_view label) {
  auto client = source_->Client();
  if (!client) return ProblemOf(label, client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  auto result = (*client)->Down(ctx, {});
  // Ends the context before the result is looked at, so success and failure both pass here.
  cancel();
  if (!result) return ProblemOf(label, result.error());
  return "";
}

// Ends a running attempt first, since run would answer a second one with "". It returns as soon as
// a link is handed out, while the attempt goes on in its task and waits for the user to sign in.
std::pair<std::string, Problem> Actions::SignInLink() {
  CancelFn cancel;
  std::shared_ptr<Signal> finished;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
    finished = finished_;
  }
  if (cancel) {
    cancel();
    finished->Wait();
  }

  // Two one-slot queues; each takes one value, so the task never blocks on
  // a reader that has gone.
  struct Slots {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> link;
    std::optional<Problem> word;
  };
  // Shared with the task, which writes its word after this call may have returned with the link.
  auto slots = std::make_shared<Slots>();
  OpenURL hand_out = [slots](const std::string& address) -> Result<void> {
    // A refused address makes the open step fail in connect, which ends the attempt with the
    // browser word handled below.
    if (auto web = WebPage(address); !web) return web;
    {
      std::lock_guard lock(slots->mu);
      if (!slots->link) slots->link = address;
    }
    slots->cv.notify_all();
    return {};
  };
  bool started = tasks_.Spawn([this, slots, hand_out] {
    Problem word = run(true, hand_out);
    {
      std::lock_guard lock(slots->mu);
      slots->word = word;
    }
    slots->cv.notify_all();
  });
  // Closed: no attempt starts, as none would on the caller's task either.
  if (!started) return {"", ""};
  std::unique_lock lock(slots->mu);
  // Whichever comes first ends the wait: an attempt that needs no sign-in page gives a word and no
  // link.
  slots->cv.wait(lock, [&] { return slots->link.has_value() || slots->word.has_value(); });
  if (slots->link) return {*slots->link, ""};
  // Only the refused link ends a link attempt with "browser": nothing was
  // handed out, which the caller reports as a failure.
  if (*slots->word == problem::kBrowser) return {"", Problem(problem::kFailed)};
  // The word may be "", as when the service asked for no sign-in and the connection was simply
  // started.
  return {"", *slots->word};
}

Problem Actions::Cancel() {
  CancelFn cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  // Does not wait for the attempt to end, and Down is sent even when none was running.
  if (cancel) cancel();
  return down("cancel connecting");
}

Problem Actions::Disconnect() {
  CancelExtend();
  return down("disconnect");
}

Problem Actions::SignOut() {
  CancelExtend();
  auto client = source_->Client();
  if (!client) return ProblemOf("sign out", client.error());
  // One call_limit covers both the profile question and the logout.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  daemonpb::LogoutRequest request;
  if (!config_.username.empty()) request.set_username(config_.username);
  std::string key;
  // If the profile cannot be learnt, the logout goes out without a name and the demo step below is
  // skipped.
  if (auto active = (*client)->GetActiveProfile(ctx, {})) {
    key = active->id();
    if (!key.empty()) request.set_profilename(key);
  }
  auto out = (*client)->Logout(ctx, request);
  cancel();
  if (!out) return ProblemOf("sign out", out.error());
  // Reached after a successful Logout only, so a failed one leaves what is remembered in place.
  ForgetMicrosoftAccount(key, false);
  if (config_.demo && !key.empty() && config_.demo->DemoOf(key).start) {
    // Failing to clear the start is logged and does not change the answer, because the logout is
    // already done; DemoChanged is sent either way.
    if (auto forgot = config_.demo->SetDemoStart(key, std::nullopt, 0); !forgot) {
      log::Warn("forget the demo's hour: {}", forgot.error());
    }
    DemoChanged();
  }
  return "";
}

}  // namespace tb::daemon
