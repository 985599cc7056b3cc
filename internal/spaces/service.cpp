/*
 * Carries out the operations on a user's spaces and turns their answers into JSON. Adding takes
 * pasted text through the address rules to an owning profile and then into the store; forgetting
 * takes the entry out again and also drops its session and widget data. Store failures end as an
 * outcome, a false or a log line, not as an exception. The lock guards link_ and sign_ins_ and is
 * let go before the client or the token store is called.
 */
#include "internal/spaces/service.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/weburl/weburl.h"
#include "internal/spaces/owner.h"
#include "internal/spaces/reading.h"

namespace tb::spaces {

using Json = nlohmann::json;

namespace {

// The parentheses in Json(*value) matter: with braces, nlohmann::json may wrap the value in a
// one-element array.
Json Nullable(const auto& value) {
  if (!value) return nullptr;
  return Json(*value);
}

class ServiceConnections final : public Connections {
 public:
  ServiceConnections(std::shared_ptr<daemon::Feed> feed, std::shared_ptr<daemon::Actions> actions)
      : feed_(std::move(feed)), actions_(std::move(actions)) {}

  // The status is asked first and the profile id only when it says "connected". A missing status
  // or a failed id lookup gives an empty link, which callers treat as not connected.
  Link Connected(const ContextPtr& ctx) override {
    auto status = feed_->Current(ctx);
    if (!status || status->state != "connected") return {};
    auto [id, problem] = actions_->ActiveProfileID();
    if (!problem.empty()) return {};
    return {id, status->address};
  }
  std::pair<std::optional<std::vector<daemon::Profile>>, daemon::Problem> Profiles() override {
    return actions_->Profiles();
  }

 private:
  std::shared_ptr<daemon::Feed> feed_;
  std::shared_ptr<daemon::Actions> actions_;
};

}  // namespace

void to_json(Json& j, const SpaceRef& r) {
  j = Json{{"profileId", r.profile_id}, {"host", r.host}, {"slug", r.slug}};
}

// at() throws on a missing key and get_to on a wrong type, so the caller must be ready for an
// exception and must not use a half-filled ref after one.
void from_json(const Json& j, SpaceRef& r) {
  j.at("profileId").get_to(r.profile_id);
  j.at("host").get_to(r.host);
  j.at("slug").get_to(r.slug);
}

void to_json(Json& j, const ProfileSpaces& p) {
  // Starting from an explicit array makes a profile without spaces come out as [] and not null.
  j = Json{{"profileId", p.profile_id}, {"spaces", Json::array()}};
  for (const auto& s : p.spaces) j["spaces"].push_back(s);
}

void to_json(Json& j, const AddAnswer& a) {
  j = Json{{"outcome", a.outcome},
           {"space", Nullable(a.space)},
           {"host", a.host},
           {"profiles", Nullable(a.profiles)}};
}

void to_json(Json& j, const AccessEnded& a) {
  j = Json{{"endedAt", a.ended_at}, {"message", a.message}};
}

namespace {

// {"outcome", <key>: the document or null, and for a space or a dashboard the
// terms page and the end of access}.
template <class Answer, class Doc>
void WriteAnswer(json::Writer& w, const Answer& a, std::string_view key,
                 const std::optional<Doc>& doc) {
  w.BeginObject();
  w.Key("outcome");
  w.String(a.outcome);
  w.Key(key);
  doc ? Write(w, *doc) : w.Null();
  // Decided at compile time from the answer's type. The one test on ended also vouches for
  // terms_path, so an answer type that gains ended needs both fields to compile.
  if constexpr (requires { a.ended; }) {
    w.Key("termsPath");
    w.String(a.terms_path);
    w.Key("ended");
    if (a.ended) {
      w.BeginObject();
      w.Key("endedAt");
      w.String(a.ended->ended_at);
      w.Key("message");
      w.String(json::ValidUtf8(a.ended->message));
      w.EndObject();
    } else {
      w.Null();
    }
  }
  w.EndObject();
}

}  // namespace

void Write(json::Writer& w, const SpaceAnswer& a) { WriteAnswer(w, a, "space", a.space); }

void Write(json::Writer& w, const DashboardAnswer& a) {
  WriteAnswer(w, a, "dashboard", a.dashboard);
}

void Write(json::Writer& w, const TrendAnswer& a) { WriteAnswer(w, a, "trend", a.trend); }

void to_json(Json& j, const SignInAnswer& a) {
  // nextCodeAt is present even when there is no time for it, as null; otherwise it is the time in
  // milliseconds formatted as UTC text.
  j = Json{{"outcome", a.outcome},
           {"message", a.message},
           {"nextCodeAt",
            a.next_code_at ? Json(FormatTimeUtc(a.next_code_at->Milliseconds())) : Json(nullptr)},
           {"retryAfterSeconds", a.retry_after_seconds},
           {"newCode", a.new_code},
           {"endedAt", a.ended_at}};
}

void to_json(Json& j, const DemoSpaceAnswer& a) {
  j = Json{{"outcome", a.outcome}, {"space", Nullable(a.space)}};
}

std::shared_ptr<Connections> NewConnections(std::shared_ptr<daemon::Feed> feed,
                                            std::shared_ptr<daemon::Actions> actions) {
  return std::make_shared<ServiceConnections>(std::move(feed), std::move(actions));
}

Spaces::Spaces(SpacesConfig config)
    : client_(std::move(config.client)),
      rules_(std::move(config.rules)),
      store_(std::move(config.store)),
      tokens_(std::move(config.tokens)),
      connections_(std::move(config.connections)),
      browser_(std::move(config.browser)),
      now_(config.now ? std::move(config.now) : [] { return std::chrono::system_clock::now(); }),
      demo_(std::move(config.demo)),
      widgets_(config.widgets ? std::move(config.widgets) : std::make_shared<NoWidgets>()) {}

std::string Spaces::ConnectedProfile(const ContextPtr& ctx) {
  Link now = connections_->Connected(ctx);
  if (now.profile_id.empty()) return "";
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    // The comparison covers the address as well as the profile, so the same profile coming back
    // with another address also counts as a change. Comparing and storing under one lock means
    // that of two callers who see the same new link, one alone resets the client.
    changed = now != link_;
    link_ = now;
  }
  // Pooled connections ran over the old tunnel; the next request opens new ones.
  if (changed) client_->Reconnected();
  return now.profile_id;
}

// Clears the sign-in state and the stored token. A token that can't be removed is logged and no
// more, so callers carry on with the rest of their clean-up.
void Spaces::DropSession(const SessionKey& key) {
  {
    std::lock_guard lock(mu_);
    sign_ins_.erase(key);
  }
  if (auto r = tokens_->RemoveToken(key); !r) log::Warn("remove a space's session: {}", r.error());
}

std::vector<ProfileSpaces> Spaces::Known() {
  std::vector<ProfileSpaces> out;
  // The map is ordered by profile id, byte by byte.
  for (auto& [id, list] : store_->All()) out.push_back({id, std::move(list)});
  return out;
}

AddAnswer Spaces::Add(const std::string& pasted, const std::string& profile_id) {
  auto target = rules_.Pasted(pasted);
  if (!target) {
    return {std::string(target.error().Is(kNotHttps) ? kAddNotHttps : kAddInvalid)};
  }
  auto [profiles, problem] = connections_->Profiles();
  if (!problem.empty()) return {std::string(kAddFailed)};
  std::vector<HostProfile> hosts;
  if (profiles) {
    for (const auto& p : *profiles) hosts.push_back({p.id, p.server});
  }
  OwnerDecision d = DecideOwner(target->address.host, target->server_host, hosts);
  // A profile named by the caller overrides the decision, but only if it is listed and has a
  // server. If the decision was "home" and the caller names "work", "work" becomes the owner; if
  // it names an unlisted one, the owner stays empty and the answer is to ask, or no profile if
  // that was the decision.
  if (!profile_id.empty()) {
    d.owner.clear();
    for (const auto& h : hosts) {
      if (h.id == profile_id && !h.server.empty()) {
        d.owner = profile_id;
        d.candidates.reset();
        d.no_profile = false;
      }
    }
  }
  if (d.no_profile) return {std::string(kAddNoProfile)};
  if (d.owner.empty()) {
    // The window lists the candidates; it gets a list, never null.
    return {std::string(kAddAsk), std::nullopt, target->address.host,
            d.candidates.value_or(std::vector<std::string>{})};
  }
  if (auto r = store_->Remember(d.owner, target->address); !r) {
    log::Warn("remember a space: {}", r.error());
    return {std::string(kAddFailed)};
  }
  log::Info("space listed: {}", target->address.String());
  return {std::string(kAddAdded), SpaceRef{d.owner, target->address.host, target->address.slug}, "",
          std::nullopt};
}

bool Spaces::Forget(const SpaceRef& ref) {
  const SessionKey key = ref.key();
  // The key names credential items and widget files: only a sound address may
  // reach them. An entry that is not one still leaves the list.
  if (!ref.profile_id.empty() && rules_.Valid(key.address)) {
    DropSession(key);
    widgets_->Forget(key);
  }
  // The result speaks for the list alone: a session that could not be removed has been logged by
  // now and does not turn it into false.
  if (auto r = store_->Forget(ref.profile_id, key.address); !r) {
    log::Warn("forget a space: {}", r.error());
    return false;
  }
  return true;
}

void Spaces::ForgetProfile(const std::string& profile_id) {
  widgets_->ForgetProfile(profile_id);
  // The store hands back the entries it removed, and they are the only way left to find which
  // sessions to drop. The error and the list are checked separately, so entries returned along
  // with an error still lose their sessions.
  auto [spaces, r] = store_->ForgetAll(profile_id);
  if (!r) log::Warn("forget a profile's spaces: {}", r.error());
  if (!spaces) return;
  for (const auto& s : *spaces) DropSession({profile_id, s.GetAddress()});
}

// Opens pages of listed spaces only. The browser is called last, after the address, the list entry
// and the finished URL have passed, and its own failure gets a different problem from a refusal.
daemon::Problem Spaces::OpenInBrowser(const SpaceRef& ref, const std::string& path) {
  const Address a = ref.address();
  if (!rules_.Valid(a) || !store_->Has(ref.profile_id, a))
    return std::string(daemon::problem::kFailed);
  auto url = rules_.WebURL(a, path);
  if (!url) return std::string(daemon::problem::kFailed);
  // Whatever the portal's path holds, the page must be on the space's own
  // origin: nothing that a browser would read as another host or scheme.
  auto parsed = weburl::Parse(*url);
  if (!parsed || parsed->host != a.host || rules_.Origin(a) != parsed->scheme + "://" + a.host) {
    return std::string(daemon::problem::kFailed);
  }
  if (auto r = browser_(*url); !r) {
    log::Warn("open a space in the browser: {}", r.error());
    return std::string(daemon::problem::kBrowser);
  }
  return "";
}

std::function<void(const std::string&)> ForgetProfileOf(std::shared_ptr<Spaces> service) {
  // The callback shares ownership, so the service lives at least as long as whoever holds the
  // callback.
  return [service = std::move(service)](const std::string& id) { service->ForgetProfile(id); };
}

}  // namespace tb::spaces
