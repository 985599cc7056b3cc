/*
 * Keeps one record of the update on offer and tells listeners when it changes. The follower's
 * thread goes through run and follow, which feeds each event of the service's stream to Fold;
 * Check feeds its answer to Fold too. mu_ guards the record, since these paths and Current can
 * meet on different threads. The other operations are single service calls, each under its own
 * time limit, and leave the record alone.
 */
#include "internal/daemon/updates.h"

#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "base/threads/threads.h"

namespace tb::daemon {

void to_json(nlohmann::json& j, const Update& u) {
  j = nlohmann::json{
      {"version", u.version}, {"enforced", u.enforced}, {"installing", u.installing}};
}

// A missing key takes the default given here; a key of the wrong type throws the JSON library's
// type error.
void from_json(const nlohmann::json& j, Update& u) {
  u = Update{j.value("version", ""), j.value("enforced", false), j.value("installing", false)};
}

void to_json(nlohmann::json& j, const Channel& c) {
  j = nlohmann::json{{"supported", c.supported}, {"releaseCandidates", c.release_candidates}};
}

Updates::Updates(std::shared_ptr<ClientSource> source, std::shared_ptr<events::Emitter> emitter,
                 UpdatesConfig config)
    : source_(std::move(source)), emitter_(std::move(emitter)), config_(std::move(config)) {}

// The follower's callback uses this object, so it is stopped before the members are destroyed.
Updates::~Updates() { Stop(); }

void Updates::Start(const ContextPtr& ctx) {
  follower_.Start(ctx, [this](const ContextPtr& c) {
    threads::Name("tb-updates");
    run(c);
  });
}

void Updates::Stop() { follower_.Stop(); }

Update Updates::Current() {
  std::lock_guard lock(mu_);
  return current_;
}

// Merges one event into the record. Events without metadata change nothing.
void Updates::Fold(const daemonpb::SystemEvent* event) {
  if (event == nullptr || event->metadata().empty()) return;
  const auto& meta = event->metadata();
  // A missing key and an empty value both read as "".
  auto text = [&](const char* key) -> std::string {
    auto it = meta.find(key);
    return it == meta.end() ? "" : it->second;
  };
  Update next;
  bool change = false;
  {
    std::lock_guard lock(mu_);
    next = current_;
    // An offer replaces version and enforced together. For "enforced" the key's presence decides,
    // not its value.
    if (std::string offered = text("new_version_available"); !offered.empty()) {
      next.version = offered;
      next.enforced = meta.contains("enforced");
    }
    // A channel change withdraws the offer, unless an install was already running before this
    // event. It comes after the offer, so an event with both keys leaves no version.
    if (meta.contains("update_channel") && !current_.installing) {
      next.version = "";
      next.enforced = false;
    }
    if (text("progress_window") == "show") {
      next.installing = true;
      if (std::string version = text("version"); !version.empty()) next.version = version;
    }
    // Compared under the lock, so a repeated event is neither logged nor emitted again.
    change = next != current_;
    current_ = next;
  }
  if (!change) return;
  log::Info("update: version {}, enforced {}, installing {}", Quote(next.version), next.enforced,
            next.installing);
  // Sent from the local copy with mu_ released, so a listener may call Current(). The emitter may
  // be null.
  if (emitter_) emitter_->Emit(kUpdateEvent, nlohmann::json(next));
}

Problem Updates::Check() {
  constexpr std::string_view kLabel = "check for updates";
  auto client = source_->Client();
  if (!client) return ProblemOf(kLabel, client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.check_limit);
  auto answer = (*client)->CheckForUpdate(ctx, {});
  cancel();
  if (!answer) {
    Problem word = ProblemOf(kLabel, answer.error());
    // Only the general word is made specific; words such as "timedOut" pass unchanged.
    return word == problem::kFailed ? Problem(problem::kUpdateCheckFailed) : word;
  }
  // The call can succeed and still report a failure in its answer.
  if (!answer->errormsg().empty()) {
    log::Warn("{}: {}", kLabel, answer->errormsg());
    return Problem(problem::kUpdateCheckFailed);
  }
  // The answer is dressed as an event so that it follows the same merge and notification as the
  // stream. An empty version leaves the record as it is, and the check still succeeds.
  if (!answer->version().empty()) {
    daemonpb::SystemEvent offer;
    (*offer.mutable_metadata())["new_version_available"] = answer->version();
    Fold(&offer);
  }
  return "";
}

Problem Updates::Install() {
  constexpr std::string_view kLabel = "install the update";
  auto client = source_->Client();
  if (!client) return ProblemOf(kLabel, client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.install_limit);
  auto answer = (*client)->TriggerUpdate(ctx, {});
  cancel();
  if (!answer) {
    Problem word = ProblemOf(kLabel, answer.error());
    return word == problem::kFailed ? Problem(problem::kUpdateFailed) : word;
  }
  // Success does not mark the record as installing; that happens when Fold sees "progress_window"
  // set to "show".
  if (answer->success()) return "";
  log::Warn("{}: {}", kLabel, answer->errormsg());
  return Problem(problem::kUpdateFailed);
}

// The return type is qualified because the method's name hides the type inside the class. Each
// failure gives a default Channel, with no problem word.
daemon::Channel Updates::Channel() {
  auto client = source_->Client();
  if (!client) return {};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.channel_limit);
  auto answer = (*client)->GetUpdateChannel(ctx, {});
  cancel();
  if (!answer) {
    log::Debug("ask for the update channel: {}", answer.error());
    return {};
  }
  // An answer other than "rc" counts as no release candidates.
  return {.supported = true, .release_candidates = answer->channel() == "rc"};
}

// Does not touch the offer; an event with "update_channel" makes Fold withdraw it.
Problem Updates::SetReleaseCandidates(bool on) {
  constexpr std::string_view kLabel = "set the update channel";
  auto client = source_->Client();
  if (!client) return ProblemOf(kLabel, client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.channel_limit);
  daemonpb::SetUpdateChannelRequest request;
  request.set_channel(on ? "rc" : "stable");
  auto answer = (*client)->SetUpdateChannel(ctx, request);
  cancel();
  if (!answer) return ProblemOf(kLabel, answer.error());
  return "";
}

void Updates::run(const ContextPtr& ctx) {
  // Lives outside the rounds, so its state carries over from one subscription to the next.
  Backoff backoff(config_.backoff);
  auto end = FollowForever(
      ctx, backoff, [this](const ContextPtr& c, const auto& reset) { return follow(c, reset); });
  if (end) log::Error("event stream ended: {}", *end);
}

// One round: asks for a client afresh, subscribes, and reads until the stream ends.
FollowEnd Updates::follow(const ContextPtr& ctx, const std::function<void()>& reset) {
  auto client = source_->Client();
  if (!client) return {Error::Wrap("get client", client.error())};
  auto stream = (*client)->SubscribeEvents(ctx, {});
  if (!stream) return {Error::Wrap("subscribe to events", stream.error())};
  while (true) {
    auto event = (*stream)->Recv();
    if (!event) {
      // A cancelled context also makes Recv fail, so it is checked first to tell a requested stop
      // from a broken stream.
      if (auto done = ctx->Err()) return {*done, true};
      return {Error::Wrap("receive event", event.error())};
    }
    // A received event shows that the stream works, so the backoff starts over.
    reset();
    Fold(&*event);
  }
}

}  // namespace tb::daemon
