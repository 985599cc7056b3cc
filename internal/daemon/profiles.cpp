// The profile operations of Actions: list, switch, add, find and remove
// profiles, the organisation's locks, and the active profile's server.
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "internal/daemon/actions.h"
#include "settings/settings.h"

namespace tb::daemon {
namespace {

// Points a profile at a management server.
daemonpb::SetConfigRequest ServerRequest(const std::string& username, const std::string& key,
                                         const std::string& url) {
  // Only the user, the key and the URL are filled in, so every other field of the request goes out
  // unset.
  daemonpb::SetConfigRequest set;
  set.set_username(username);
  set.set_profilename(key);
  set.set_managementurl(url);
  return set;
}

}  // namespace

// nlohmann::json finds this function by argument-dependent lookup, so it has to stay in the
// namespace of Profile. The key names are the form readers depend on, and the tests compare them
// literally.
void to_json(nlohmann::json& j, const Profile& p) {
  j = nlohmann::json{{"id", p.id},         {"name", p.name},   {"active", p.active},
                     {"server", p.server}, {"email", p.email}, {"demo", p.demo},
                     {"first", p.first}};
}

void to_json(nlohmann::json& j, const Locks& l) {
  j = nlohmann::json{{"profiles", l.profiles}, {"server", l.server}};
}

// Cancels the connection attempt under way, if there is one. The function is copied under mu_ and
// called after the lock is released, so a cancel that itself needs mu_ cannot deadlock. It does
// not wait for the attempt to end.
void Actions::StopConnecting() {
  CancelFn cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

// With no parser configured every address is refused as an error, so callers handle it like a
// mistyped one.
Result<ServerAddress> Actions::ParseServer(std::string_view typed) {
  if (!config_.parse_server) return Fail("not a server address: no reader of addresses");
  return config_.parse_server(typed);
}

// Returns an empty string both when the question fails and when the profile has no server of its
// own, so callers cannot tell the two apart. A failure is only logged at debug level, which lets a
// listing go on past one unreadable profile.
std::string Actions::ManagementUrlOf(const ContextPtr& ctx, const ClientPtr& client,
                                     const std::string& key) {
  daemonpb::GetConfigRequest request;
  request.set_profilename(key);
  request.set_username(config_.username);
  auto config = client->GetConfig(ctx, request);
  if (!config) {
    log::Debug("ask for the server of profile {}: {}", key, config.error());
    return "";
  }
  if (config_.server_unset(config->managementurl())) return "";
  return config->managementurl();
}

std::string Actions::ServerOf(const ContextPtr& ctx, const ClientPtr& client,
                              const std::string& key) {
  std::string url = ManagementUrlOf(ctx, client, key);
  return url.empty() ? "" : HostOf(url);
}

// Makes one ListProfiles call and then one GetConfig per entry, one after another, so four
// profiles cost five calls under the caller's single deadline. The list is nullopt only together
// with a problem word. A profile whose server cannot be read is still listed, with an empty
// server.
std::pair<std::optional<std::vector<Profile>>, Problem> Actions::ListProfiles(
    const ContextPtr& ctx, const ClientPtr& client) {
  daemonpb::ListProfilesRequest request;
  request.set_username(config_.username);
  auto listed = client->ListProfiles(ctx, request);
  if (!listed) return {std::nullopt, ProblemOf("list profiles", listed.error())};
  std::vector<Profile> profiles;
  for (const auto& entry : listed->profiles()) {
    Profile p;
    // A profile without an id is keyed by its name, and that key is used below for its server and
    // its email.
    p.id = entry.id().empty() ? entry.name() : entry.id();
    p.name = entry.name();
    p.active = entry.is_active();
    p.server = ServerOf(ctx, client, p.id);
    p.demo = demo::IsServer(p.server);
    // The comparison is exact, so a profile whose id is "Default" is not the first one.
    p.first = p.id == "default";
    if (config_.emails) p.email = config_.emails->Email(p.id);
    profiles.push_back(std::move(p));
  }
  return {std::move(profiles), ""};
}

// Lists the profiles, lets EnsureDemo look at the result, and lists again if that step says the
// first list no longer holds. All of it shares one call_limit.
std::pair<std::optional<std::vector<Profile>>, Problem> Actions::Profiles() {
  auto client = source_->Client();
  if (!client) return {std::nullopt, ProblemOf("list profiles", client.error())};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  auto listed = ListProfiles(ctx, *client);
  // This has to return before EnsureDemo, because a failed listing holds no vector to dereference.
  if (!listed.second.empty()) {
    cancel();
    return listed;
  }
  const DemoListing demo = EnsureDemo(ctx, *client, *listed.first);
  if (demo == DemoListing::kAdded) changed();
  // The second result replaces the first entirely, so if this listing fails the caller gets its
  // problem and no list.
  if (demo != DemoListing::kAsListed) listed = ListProfiles(ctx, *client);
  cancel();
  return listed;
}

std::pair<std::string, Problem> Actions::ActiveProfileID() {
  constexpr std::string_view kLabel = "ask for the active profile";
  auto client = source_->Client();
  if (!client) return {"", ProblemOf(kLabel, client.error())};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  auto active = (*client)->GetActiveProfile(ctx, {});
  cancel();
  if (!active) return {"", ProblemOf(kLabel, active.error())};
  // Falls back to the name just as ListProfiles does, so the key returned here matches the id of
  // the listed profile.
  return {active->id().empty() ? active->profilename() : active->id(), ""};
}

// A failed question reads as nothing locked. The service can still refuse a change, and classify
// turns a refusal that mentions a lock into kLocked.
daemon::Locks Actions::Locks() {
  auto client = source_->Client();
  if (!client) return {};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  auto features = (*client)->GetFeatures(ctx, {});
  cancel();
  if (!features) {
    log::Debug("ask which settings are locked: {}", features.error());
    return {};
  }
  return {.profiles = features->disable_profiles(), .server = features->disable_update_settings()};
}

Problem Actions::SwitchProfile(const std::string& key) {
  auto client = source_->Client();
  if (!client) return ProblemOf("switch profile", client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  // The attempt is cancelled and the connection taken down before the switch, so neither carries
  // on under the old profile. A failing Down is only logged, because the service may simply not be
  // connected. Down and the switch share one deadline.
  StopConnecting();
  if (auto down = (*client)->Down(ctx, {}); !down) {
    log::Debug("disconnect before switching profile: {}", down.error());
  }
  daemonpb::SwitchProfileRequest request;
  if (!key.empty()) request.set_profilename(key);
  if (!config_.username.empty()) request.set_username(config_.username);
  auto switched = (*client)->SwitchProfile(ctx, request);
  cancel();
  if (!switched) return ProblemOf("switch profile", switched.error());
  // Announced only after the service has accepted the switch. A refused switch returns above, and
  // the Down before it is not undone.
  changed();
  return "";
}

// Creates the profile, sets its server and switches to it, with no rollback. The returned key is
// empty until the service has created the profile. After that it is filled in even when a later
// step fails, so the caller can tell a half-finished profile from none.
std::pair<std::string, Problem> Actions::AddProfile(const std::string& name,
                                                    const std::string& server) {
  auto parsed = ParseServer(server);
  if (!parsed) {
    log::Debug("add profile: {}", parsed.error());
    return {"", Problem(problem::kInvalidServer)};
  }
  // Refused before the service is contacted, so nothing is created.
  if (demo::IsServer(parsed->host)) return {"", Problem(problem::kDemoServer)};
  auto client = source_->Client();
  if (!client) return {"", ProblemOf("add profile", client.error())};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  daemonpb::AddProfileRequest add;
  add.set_username(config_.username);
  add.set_profilename(name.empty() ? parsed->host : name);
  auto added = (*client)->AddProfile(ctx, add);
  if (!added) {
    cancel();
    return {"", ProblemOf("add profile", added.error())};
  }
  std::string key = added->id().empty() ? add.profilename() : added->id();
  // Announced before the server is set, because the profile exists from here on even if the next
  // calls fail. SwitchProfile announces again when it succeeds.
  changed();
  auto kept = (*client)->SetConfig(ctx, ServerRequest(config_.username, key, parsed->url));
  cancel();
  if (!kept) return {key, ProblemOf("set the new profile's server", kept.error())};
  return {key, SwitchProfile(key)};
}

// Goes through Profiles, so a search costs a full listing and can add the demo profile as a side
// effect. Names and hosts are compared exactly, and the first match in the service's order wins. A
// bad address, a failed listing and no match all give an empty string.
std::string Actions::FindProfile(const std::string& name, const std::string& server) {
  auto parsed = ParseServer(server);
  if (!parsed) return "";
  auto [profiles, word] = Profiles();
  if (!word.empty() || !profiles) return "";
  for (const auto& p : *profiles) {
    if (p.name == name && p.server == parsed->host) return p.id;
  }
  return "";
}

Problem Actions::RemoveProfile(const std::string& key) {
  auto client = source_->Client();
  if (!client) return ProblemOf("remove profile", client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  daemonpb::RemoveProfileRequest request;
  request.set_username(config_.username);
  request.set_profilename(key);
  auto removed = (*client)->RemoveProfile(ctx, request);
  cancel();
  if (!removed) return ProblemOf("remove profile", removed.error());
  // What the service says it removed is what is forgotten.
  if (const std::string& id = removed->id(); !id.empty()) {
    if (config_.emails) {
      // The profile is already gone at the service, so a failure to forget local data is logged
      // and does not turn the removal into a problem.
      if (auto forgot = config_.emails->Forget(id); !forgot) {
        log::Warn("forget the removed profile's account: {}", forgot.error());
      }
    }
    ForgetMicrosoftAccount(id, true);
    if (config_.demo) {
      if (auto forgot = config_.demo->ForgetDemo(id); !forgot) {
        log::Warn("forget the removed profile's demo: {}", forgot.error());
      }
    }
  }
  changed();
  return "";
}

Problem Actions::SetServer(const std::string& server) {
  auto parsed = ParseServer(server);
  if (!parsed) {
    log::Debug("set server: {}", parsed.error());
    return Problem(problem::kInvalidServer);
  }
  if (demo::IsServer(parsed->host)) return Problem(problem::kDemoServer);
  auto client = source_->Client();
  if (!client) return ProblemOf("set server", client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.call_limit);
  auto active = (*client)->GetActiveProfile(ctx, {});
  if (!active) {
    cancel();
    return ProblemOf("set server", active.error());
  }
  const std::string& key = active->id();
  // Asked before anything is disconnected, so a refusal for the demo profile leaves the connection
  // as it was.
  if (IsDemo(ctx, *client, key)) {
    cancel();
    return Problem(problem::kDemoServer);
  }
  StopConnecting();
  if (auto down = (*client)->Down(ctx, {}); !down) {
    log::Debug("disconnect before changing the server: {}", down.error());
  }
  auto kept = (*client)->SetConfig(ctx, ServerRequest(config_.username, key, parsed->url));
  cancel();
  if (!kept) return ProblemOf("set server", kept.error());
  // Reached only once the service has kept the new server, so a failed SetConfig forgets nothing.
  ForgetMicrosoftOrganisation(key);
  changed();
  return "";
}

}  // namespace tb::daemon
