// The demo operations of Actions: the roles for the window, the demo
// profile's state and its creation, choosing a role, registering the computer
// within a connection attempt, and ending a session whose time is over.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "internal/daemon/actions.h"
#include "settings/settings.h"

namespace tb::daemon {
namespace {

using Clock = std::chrono::system_clock;

// The name the profile is created under; it also serves as the key when the service returns no id
// for it.
constexpr std::string_view kDemoName = "Demo";

// Writes id and title in every case, but leaves out an empty subtitle or symbol instead of writing
// "".
nlohmann::json RoleJSON(const DemoRole& r) {
  nlohmann::json j = {{"id", r.id}, {"title", r.title}};
  if (!r.subtitle.empty()) j["subtitle"] = r.subtitle;
  if (!r.symbol.empty()) j["symbol"] = r.symbol;
  return j;
}

std::string RFC3339(Clock::time_point t) {
  auto since = t.time_since_epoch();
  // Rounding down, not towards zero, keeps the nanoseconds from 0 to 999999999 for times before
  // 1970 too: -0.25 s becomes -1 s and 750000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return FormatRFC3339(
      {static_cast<std::int64_t>(seconds.count()), static_cast<std::int32_t>(nanos.count())});
}

// A service's error text that repeats the setup key, with the key blanked;
// the status stays reachable for the classification.
Error WithoutKey(const Error& err, std::string_view key) {
  // The test for an empty key is needed because find reports an empty string at position 0 of any
  // text.
  if (key.empty() || err.Text().find(key) == std::string::npos) return err;
  return Error::WithCause(Redact(err.Text(), key, "[setup key]"), err);
}

}  // namespace

void to_json(nlohmann::json& j, const DemoRoles& r) {
  // The array is created up front, so a result without roles is written as [] and not as null.
  j = nlohmann::json{{"tenant", r.tenant},
                     {"roles", nlohmann::json::array()},
                     {"minutes", r.minutes},
                     {"problem", r.problem}};
  for (const auto& role : r.roles) j["roles"].push_back(role);
}

void to_json(nlohmann::json& j, const DemoState& s) {
  // A missing role or end is written as null, so these keys are present in every state.
  j = nlohmann::json{{"profileId", s.profile_id},
                     {"active", s.active},
                     {"role", s.role ? RoleJSON(*s.role) : nlohmann::json()},
                     {"endsAt", s.ends_at ? nlohmann::json(RFC3339(*s.ends_at)) : nlohmann::json()},
                     {"minutes", s.minutes},
                     {"ended", s.ended}};
}

// Ticks stay on a fixed grid from the moment of creation. With a period of 60 s the first is due
// at 60; if the caller is then busy until 250, those at 120, 180 and 240 are skipped and the next
// is at 300. The due time is shared, so copies of the returned function follow one schedule. False
// means that the context ended first.
WaitTick SteadyTicker(std::chrono::steady_clock::duration period) {
  using Steady = std::chrono::steady_clock;
  auto next = std::make_shared<Steady::time_point>(Steady::now() + period);
  return [next, period](const ContextPtr& ctx) {
    // Ticks that fell while the caller was busy are dropped.
    for (const auto now = Steady::now(); *next < now;) *next += period;
    if (ctx->WaitUntil(*next)) return false;
    *next += period;
    return true;
  };
}

Clock::time_point Actions::now() const { return config_.clock ? config_.clock() : Clock::now(); }

Result<demo::Document> Actions::DemoDocument(const ContextPtr& ctx) {
  if (config_.demo_document) return config_.demo_document(ctx);
  return demo::Fetch(ctx);
}

// Gives either a document and an empty word, or no document and the word for the window. Only the
// last case is logged: a document that is too new and a cancellation have words of their own and
// are told apart first.
std::pair<std::optional<demo::Document>, Problem> Actions::FetchDemo(const ContextPtr& ctx) {
  auto doc = DemoDocument(ctx);
  if (doc) return {std::move(*doc), ""};
  if (doc.error().Is(demo::kDemoTooNew)) return {std::nullopt, Problem(problem::kDemoTooNew)};
  // The fetch names the cancellation in its text only; the context tells.
  auto ended = ctx->Err();
  if (doc.error().Is(kCanceled) || (ended && ended->Is(kCanceled))) {
    return {std::nullopt, Problem(problem::kCancelled)};
  }
  log::Warn("fetch the demo roles: {}", doc.error());
  return {std::nullopt, Problem(problem::kDemoRoles)};
}

DemoRoles Actions::DemoRoles(const ContextPtr& parent) {
  auto [ctx, cancel] = Context::WithTimeout(parent, config_.call_limit);
  auto [doc, word] = FetchDemo(ctx);
  // The fetch is over and its result is held by value, so the time limit can be released before
  // the document is read.
  cancel();
  if (!doc) return {.problem = word};
  return {doc->Tenant(), doc->Roles(), doc->Minutes(), ""};
}

// Goes by the profile's management address, so its name plays no part.
bool Actions::IsDemo(const ContextPtr& ctx, const ClientPtr& client, const std::string& key) {
  return demo::IsServer(ManagementUrlOf(ctx, client, key));
}

// Prefers the active demo profile and otherwise takes the first one listed, so the loop cannot
// stop at an inactive match. The key is the profile's id, or its name when the id is empty. An
// empty key comes back both when no profile matches and when the listing fails.
std::pair<std::string, bool> Actions::DemoProfile(const ContextPtr& ctx, const ClientPtr& client) {
  daemonpb::ListProfilesRequest request;
  request.set_username(config_.username);
  auto listed = client->ListProfiles(ctx, request);
  if (!listed) {
    log::Debug("list profiles for the demo: {}", listed.error());
    return {"", false};
  }
  std::string first;
  for (const auto& p : listed->profiles()) {
    std::string key = p.id().empty() ? p.name() : p.id();
    if (!IsDemo(ctx, client, key)) continue;
    if (p.is_active()) return {key, true};
    if (first.empty()) first = key;
  }
  return {first, false};
}

// Needs config_.demo to be set; the callers check it first. Without a kept start there is no end
// and the session does not count as ended.
DemoState Actions::DemoStateOf(const std::string& key, bool active) {
  ProfileDemo kept = config_.demo->DemoOf(key);
  DemoState s{.profile_id = key, .active = active, .role = kept.role};
  s.minutes = kept.minutes == 0 ? demo::kDefaultMinutes : kept.minutes;
  if (kept.start) {
    s.ends_at = demo::End(*kept.start, kept.minutes);
    // The end itself already counts as over, the same comparison as in RegisterDemo and
    // EndDemoIfOver.
    s.ended = now() >= *s.ends_at;
  }
  return s;
}

DemoState Actions::Demo() {
  auto client = source_->Client();
  if (!client) return {};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  auto [key, active] = DemoProfile(ctx, *client);
  cancel();
  // The role and times come from the demo memory; without that memory only the key and the active
  // mark are filled in.
  if (!key.empty() && config_.demo) return DemoStateOf(key, active);
  return {.profile_id = key, .active = active};
}

// Works in two steps, adding the profile and then giving it the demo's server. If the second
// fails, the key is returned together with a problem, so callers must test the word and not the
// key.
std::pair<std::string, Problem> Actions::AddDemoProfile(const ContextPtr& ctx,
                                                        const ClientPtr& client) {
  daemonpb::AddProfileRequest add;
  add.set_username(config_.username);
  add.set_profilename(std::string(kDemoName));
  auto added = client->AddProfile(ctx, add);
  if (!added) return {"", ProblemOf("add the demo profile", added.error())};
  std::string key = added->id().empty() ? std::string(kDemoName) : added->id();
  daemonpb::SetConfigRequest set;
  set.set_username(config_.username);
  set.set_profilename(key);
  set.set_managementurl(fmt::format("https://{}:443", settings::kDemoHost));
  if (auto kept = client->SetConfig(ctx, set); !kept) {
    return {key, ProblemOf("set the demo profile's server", kept.error())};
  }
  log::Info("added the Demo profile");
  return {key, ""};
}

// Adds the demo profile at most once, after a listing that has none. demo_ensured_ is the latch:
// once set, later calls return without taking the lock. The result tells the caller whether its
// listing still holds: kAdded and kListAgain both mean that a profile has come since.
Actions::DemoListing Actions::EnsureDemo(const ContextPtr& ctx, const ClientPtr& client,
                                         const std::vector<Profile>& profiles) {
  if (!config_.demo || demo_ensured_.load()) return DemoListing::kAsListed;
  for (const auto& p : profiles) {
    if (p.demo) {
      demo_ensured_.exchange(true);
      return DemoListing::kAsListed;
    }
  }
  std::lock_guard adding(demo_add_mu_);
  // The listing was made before another caller's addition ended.
  if (demo_ensured_.load()) return DemoListing::kListAgain;
  // With profiles locked nothing may be added, and the latch is set so that later listings do not
  // try.
  if (Locks().profiles) {
    demo_ensured_.exchange(true);
    return DemoListing::kAsListed;
  }
  auto [key, word] = AddDemoProfile(ctx, client);
  if (word.empty()) {
    demo_ensured_.exchange(true);
    return DemoListing::kAdded;
  }
  // These refusals are taken as final and set the latch. After any other problem it stays open, so
  // the next listing tries again.
  if (word == problem::kLocked || word == problem::kNameTaken || word == problem::kNotAllowed) {
    demo_ensured_.exchange(true);
  }
  return DemoListing::kAsListed;
}

// Checks the role against the fetched document before it changes anything. Then it finds or adds
// the demo profile, gives up the registration of a different role, keeps the new role and switches
// to the profile. It does not connect; RegisterDemo uses the kept role later. An empty word means
// success.
Problem Actions::ChooseDemoRole(const std::string& role_id) {
  if (!config_.demo) return Problem(problem::kFailed);
  auto got = source_->Client();
  if (!got) return ProblemOf("choose a demo role", got.error());
  const ClientPtr& client = *got;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  CancelOnExit cancel_on_exit(cancel);

  auto [doc, word] = FetchDemo(ctx);
  if (!doc) return word;
  auto [role, found] = doc->Role(role_id);
  if (!found) return Problem(problem::kDemoRoleGone);

  // Looked for after a listing's addition of the demo profile has ended.
  std::unique_lock adding(demo_add_mu_);
  auto [key, active] = DemoProfile(ctx, client);
  if (key.empty()) {
    auto [added, added_word] = AddDemoProfile(ctx, client);
    if (!added_word.empty()) return added_word;
    demo_ensured_.exchange(true);
    key = added;
    active = false;
  }
  // Only the search and the addition must exclude EnsureDemo; the service calls below would
  // otherwise hold up a listing that waits for the lock.
  adding.unlock();

  ProfileDemo kept = config_.demo->DemoOf(key);
  // Choosing the kept role again skips this whole block, so a running session is neither
  // disconnected nor signed out.
  if (!kept.role || kept.role->id != role_id) {
    // A profile with neither a role nor a start has nothing to sign out, as when it was added just
    // now.
    if (kept.role || kept.start) {
      // The computer may be registered for the old role.
      if (active) {
        StopConnecting();
        if (auto down = client->Down(ctx, {}); !down) {
          log::Debug("disconnect before changing the demo role: {}", down.error());
        }
      }
      daemonpb::LogoutRequest logout;
      if (!config_.username.empty()) logout.set_username(config_.username);
      logout.set_profilename(key);
      // Failing to disconnect or sign out is only logged; the new role is kept all the same.
      if (auto out = client->Logout(ctx, logout); !out) {
        log::Debug("sign out the demo device of the old role: {}", out.error());
      }
    }
    DemoRole keep{role.id, role.title, role.subtitle, role.symbol};
    if (auto set = config_.demo->SetDemoRole(key, keep); !set) {
      log::Warn("keep the demo role: {}", set.error());
      return Problem(problem::kFailed);
    }
    log::Info("demo role: {}", role.id);
    DemoChanged();
  }

  if (!active) {
    daemonpb::SwitchProfileRequest request;
    request.set_profilename(key);
    if (!config_.username.empty()) request.set_username(config_.username);
    if (auto switched = client->SwitchProfile(ctx, request); !switched) {
      return ProblemOf("switch to the demo", switched.error());
    }
    changed();
  }
  return "";
}

// Brings the demo profile's registration up to date, with an empty word on success. A session
// whose time is over is signed out and forgotten first. One still running tries a plain login, and
// only if that is not enough, or no session is kept, is the computer registered with the role's
// setup key from a freshly fetched document.
Problem Actions::RegisterDemo(const ContextPtr& ctx, const ClientPtr& client,
                              const daemonpb::LoginRequest& prepared) {
  if (!config_.demo) return Problem(problem::kFailed);
  const std::string key = prepared.profilename();
  ProfileDemo kept = config_.demo->DemoOf(key);
  if (!kept.role) return Problem(problem::kDemoRole);

  if (kept.start && now() >= demo::End(*kept.start, kept.minutes)) {
    daemonpb::LogoutRequest logout;
    if (!config_.username.empty()) logout.set_username(config_.username);
    if (!key.empty()) logout.set_profilename(key);
    if (auto out = client->Logout(ctx, logout); !out) {
      log::Debug("sign out the demo device whose hour is over: {}", out.error());
    }
    if (auto forgot = config_.demo->SetDemoStart(key, std::nullopt, 0); !forgot) {
      log::Warn("forget the demo's hour: {}", forgot.error());
    }
    // Cleared even when forgetting it failed, so this attempt goes past the plain login and
    // registers anew.
    kept.start.reset();
  }

  if (kept.start) {
    auto login = client->Login(ctx, prepared);
    if (!login) return ProblemOf("sign in the demo device", login.error());
    if (!login->needsssologin()) return "";
    // The service no longer knows the device: register it anew.
  }

  auto [doc, word] = FetchDemo(ctx);
  if (!doc) return word;
  auto [setup_key, found] = doc->Key(kept.role->id);
  if (!found) return Problem(problem::kDemoRoleGone);

  daemonpb::LoginRequest request;
  request.set_setupkey(setup_key);
  request.set_isunixdesktopclient(prepared.isunixdesktopclient());
  // Optional fields are copied only when present, so that one missing from the prepared request
  // stays missing here and is not sent as an empty string.
  if (prepared.has_username()) request.set_username(prepared.username());
  if (prepared.has_profilename()) request.set_profilename(prepared.profilename());
  auto login = client->Login(ctx, request);
  if (!login) return ProblemOf("register the demo device", WithoutKey(login.error(), setup_key));
  // A setup key stands in for a sign-in, so a server that still asks for one has not accepted the
  // registration.
  if (login->needsssologin()) {
    log::Warn("register the demo device: the demo's server asked for a sign-in");
    return Problem(problem::kRefused);
  }
  // The time starts only after a successful registration, so a failed attempt uses up none of it.
  // A failure to keep the start is logged but does not undo the registration.
  if (auto set = config_.demo->SetDemoStart(key, now(), doc->Minutes()); !set) {
    log::Warn("keep the demo's hour: {}", set.error());
  }
  log::Info("demo session: started ({} min)", doc->Minutes());
  DemoChanged();
  if (config_.demo_notices) config_.demo_notices->Started();
  return "";
}

// Blocks until the context ends, checking once per tick; without a demo memory it returns at once.
void Actions::KeepDemoHours(const ContextPtr& ctx) {
  if (!config_.demo) return;
  WaitTick wait =
      config_.ticker ? config_.ticker(kDemoCheckPeriod) : SteadyTicker(kDemoCheckPeriod);
  while (wait(ctx)) EndDemoIfOver(ctx);
}

// Goes from the cheapest check to the dearest: the kept starts, then the active profile and its
// server, then the connection's status. The session is ended only if all of them agree.
void Actions::EndDemoIfOver(const ContextPtr& parent) {
  // Only a session kept as started can be over: until one is, the check
  // asks the service nothing, so a program at rest is not woken for it.
  auto started = config_.demo->StartedDemos();
  // The time is read once, so all sessions are compared with the same moment. Dereferencing the
  // start relies on StartedDemos returning only memories that have one.
  if (std::ranges::none_of(started, [now = now()](const ProfileDemo& d) {
        return now >= demo::End(*d.start, d.minutes);
      })) {
    return;
  }
  auto got = source_->Client();
  if (!got) return;
  const ClientPtr& client = *got;
  auto [ctx, cancel] = Context::WithTimeout(parent, config_.call_limit);
  CancelOnExit cancel_on_exit(cancel);

  auto active = client->GetActiveProfile(ctx, {});
  if (!active) return;
  const std::string key = active->id().empty() ? active->profilename() : active->id();
  if (!IsDemo(ctx, client, key)) return;
  if (!DemoStateOf(key, true).ended) return;
  auto status = client->Status(ctx, {});
  // The start stays kept after a session has ended, so the time check alone would succeed again on
  // every tick. Asking for a live connection keeps the disconnect and the notice from being
  // repeated.
  if (!status || (status->status() != "Connected" && status->status() != "Connecting")) return;
  // A connection attempt may have registered anew while the status was asked
  // for: that session is not over.
  if (!DemoStateOf(key, true).ended) return;
  StopConnecting();
  if (auto down = client->Down(ctx, {}); !down) {
    log::Warn("end the demo: {}", down.error());
    // No notice is given here; as the start is still kept, the next tick tries again.
    return;
  }
  log::Info("demo session: ended");
  DemoChanged();
  if (config_.demo_notices) config_.demo_notices->Ended();
}

}  // namespace tb::daemon
