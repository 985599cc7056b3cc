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
  daemonpb::SetConfigRequest set;
  set.set_username(username);
  set.set_profilename(key);
  set.set_managementurl(url);
  return set;
}

}  // namespace

void to_json(nlohmann::json& j, const Profile& p) {
  j = nlohmann::json{{"id", p.ID},         {"name", p.Name},   {"active", p.Active},
                     {"server", p.Server}, {"email", p.Email}, {"demo", p.Demo},
                     {"first", p.First}};
}

void to_json(nlohmann::json& j, const Locks& l) {
  j = nlohmann::json{{"profiles", l.Profiles}, {"server", l.Server}};
}

void Actions::stopConnecting() {
  CancelFn cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

Result<ServerAddress> Actions::parseServer(std::string_view typed) {
  if (!config_.parseServer) return Fail("not a server address: no reader of addresses");
  return config_.parseServer(typed);
}

std::string Actions::managementURLOf(const ContextPtr& ctx, const ClientPtr& client,
                                     const std::string& key) {
  daemonpb::GetConfigRequest request;
  request.set_profilename(key);
  request.set_username(config_.username);
  auto config = client->GetConfig(ctx, request);
  if (!config) {
    log::Debug("ask for the server of profile {}: {}", key, config.error());
    return "";
  }
  if (config_.serverUnset(config->managementurl())) return "";
  return config->managementurl();
}

std::string Actions::serverOf(const ContextPtr& ctx, const ClientPtr& client,
                              const std::string& key) {
  std::string url = managementURLOf(ctx, client, key);
  return url.empty() ? "" : hostOf(url);
}

std::pair<std::optional<std::vector<Profile>>, Problem> Actions::listProfiles(
    const ContextPtr& ctx, const ClientPtr& client) {
  daemonpb::ListProfilesRequest request;
  request.set_username(config_.username);
  auto listed = client->ListProfiles(ctx, request);
  if (!listed) return {std::nullopt, problemOf("list profiles", listed.error())};
  std::vector<Profile> profiles;
  for (const auto& entry : listed->profiles()) {
    Profile p;
    p.ID = entry.id().empty() ? entry.name() : entry.id();
    p.Name = entry.name();
    p.Active = entry.is_active();
    p.Server = serverOf(ctx, client, p.ID);
    p.Demo = demo::IsServer(p.Server);
    p.First = p.ID == "default";
    if (config_.emails) p.Email = config_.emails->Email(p.ID);
    profiles.push_back(std::move(p));
  }
  return {std::move(profiles), ""};
}

std::pair<std::optional<std::vector<Profile>>, Problem> Actions::Profiles() {
  auto client = source_->Client();
  if (!client) return {std::nullopt, problemOf("list profiles", client.error())};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.callLimit);
  auto listed = listProfiles(ctx, *client);
  if (!listed.second.empty()) {
    cancel();
    return listed;
  }
  if (ensureDemo(ctx, *client, *listed.first)) {
    changed();
    listed = listProfiles(ctx, *client);
  }
  cancel();
  return listed;
}

std::pair<std::string, Problem> Actions::ActiveProfileID() {
  constexpr std::string_view kLabel = "ask for the active profile";
  auto client = source_->Client();
  if (!client) return {"", problemOf(kLabel, client.error())};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.callLimit);
  auto active = (*client)->GetActiveProfile(ctx, {});
  cancel();
  if (!active) return {"", problemOf(kLabel, active.error())};
  return {active->id().empty() ? active->profilename() : active->id(), ""};
}

daemon::Locks Actions::Locks() {
  auto client = source_->Client();
  if (!client) return {};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.callLimit);
  auto features = (*client)->GetFeatures(ctx, {});
  cancel();
  if (!features) {
    log::Debug("ask which settings are locked: {}", features.error());
    return {};
  }
  return {.Profiles = features->disable_profiles(), .Server = features->disable_update_settings()};
}

Problem Actions::SwitchProfile(const std::string& key) {
  auto client = source_->Client();
  if (!client) return problemOf("switch profile", client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.callLimit);
  stopConnecting();
  if (auto down = (*client)->Down(ctx, {}); !down) {
    log::Debug("disconnect before switching profile: {}", down.error());
  }
  daemonpb::SwitchProfileRequest request;
  if (!key.empty()) request.set_profilename(key);
  if (!config_.username.empty()) request.set_username(config_.username);
  auto switched = (*client)->SwitchProfile(ctx, request);
  cancel();
  if (!switched) return problemOf("switch profile", switched.error());
  changed();
  return "";
}

std::pair<std::string, Problem> Actions::AddProfile(const std::string& name,
                                                    const std::string& server) {
  auto parsed = parseServer(server);
  if (!parsed) {
    log::Debug("add profile: {}", parsed.error());
    return {"", Problem(problem::kInvalidServer)};
  }
  if (demo::IsServer(parsed->host)) return {"", Problem(problem::kDemoServer)};
  auto client = source_->Client();
  if (!client) return {"", problemOf("add profile", client.error())};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.callLimit);
  daemonpb::AddProfileRequest add;
  add.set_username(config_.username);
  add.set_profilename(name.empty() ? parsed->host : name);
  auto added = (*client)->AddProfile(ctx, add);
  if (!added) {
    cancel();
    return {"", problemOf("add profile", added.error())};
  }
  std::string key = added->id().empty() ? add.profilename() : added->id();
  changed();
  auto kept = (*client)->SetConfig(ctx, ServerRequest(config_.username, key, parsed->url));
  cancel();
  if (!kept) return {key, problemOf("set the new profile's server", kept.error())};
  return {key, SwitchProfile(key)};
}

std::string Actions::FindProfile(const std::string& name, const std::string& server) {
  auto parsed = parseServer(server);
  if (!parsed) return "";
  auto [profiles, word] = Profiles();
  if (!word.empty() || !profiles) return "";
  for (const auto& p : *profiles) {
    if (p.Name == name && p.Server == parsed->host) return p.ID;
  }
  return "";
}

Problem Actions::RemoveProfile(const std::string& key) {
  auto client = source_->Client();
  if (!client) return problemOf("remove profile", client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.callLimit);
  daemonpb::RemoveProfileRequest request;
  request.set_username(config_.username);
  request.set_profilename(key);
  auto removed = (*client)->RemoveProfile(ctx, request);
  cancel();
  if (!removed) return problemOf("remove profile", removed.error());
  // What the service says it removed is what is forgotten.
  if (const std::string& id = removed->id(); !id.empty()) {
    if (config_.emails) {
      if (auto forgot = config_.emails->Forget(id); !forgot) {
        log::Warn("forget the removed profile's account: {}", forgot.error());
      }
    }
    forgetMicrosoftAccount(id, true);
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
  auto parsed = parseServer(server);
  if (!parsed) {
    log::Debug("set server: {}", parsed.error());
    return Problem(problem::kInvalidServer);
  }
  if (demo::IsServer(parsed->host)) return Problem(problem::kDemoServer);
  auto client = source_->Client();
  if (!client) return problemOf("set server", client.error());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), config_.callLimit);
  auto active = (*client)->GetActiveProfile(ctx, {});
  if (!active) {
    cancel();
    return problemOf("set server", active.error());
  }
  const std::string& key = active->id();
  if (isDemo(ctx, *client, key)) {
    cancel();
    return Problem(problem::kDemoServer);
  }
  stopConnecting();
  if (auto down = (*client)->Down(ctx, {}); !down) {
    log::Debug("disconnect before changing the server: {}", down.error());
  }
  auto kept = (*client)->SetConfig(ctx, ServerRequest(config_.username, key, parsed->url));
  cancel();
  if (!kept) return problemOf("set server", kept.error());
  forgetMicrosoftOrganisation(key);
  changed();
  return "";
}

}  // namespace tb::daemon
