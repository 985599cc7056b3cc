#include "services/core/control.h"

#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "internal/demo/demo.h"
#include "services/core/args.h"
#include "version/version.h"

namespace tb::services {

using json = nlohmann::json;

void to_json(json& j, const SignInLinkAnswer& a) {
  j = json{{"copied", a.copied}, {"problem", a.problem}};
}

void to_json(json& j, const ProfileList& l) {
  j = json{{"profiles", nullptr}, {"problem", l.problem}};
  if (l.profiles) j["profiles"] = *l.profiles;
}

// Connection

Result<daemon::Status> Connection::Status(const ContextPtr& ctx) { return c_.feed->Current(ctx); }
std::string Connection::Activity() { return c_.actions->Activity(); }
daemon::Problem Connection::Connect() { return c_.actions->Connect(); }
daemon::Problem Connection::ConnectWithBrowser() { return c_.actions->ConnectWithBrowser(); }

SignInLinkAnswer Connection::CopySignInLink() {
  auto [link, problem] = c_.actions->SignInLink();
  if (!problem.empty() || link.empty()) return {false, problem.empty() ? "failed" : problem};
  if (c_.copyText && c_.copyText(link)) return {true, ""};
  // Nobody can follow a sign-in page that never reached the clipboard; the
  // attempt waiting for it would hold the connection in limbo.
  log::Warn("copy the sign-in link: the clipboard refused it");
  c_.actions->Cancel();
  return {false, "failed"};
}

daemon::Problem Connection::Cancel() { return c_.actions->Cancel(); }
daemon::ExtendResult Connection::ExtendSession() { return c_.actions->ExtendSession(); }
void Connection::CancelExtend() { c_.actions->CancelExtend(); }
daemon::Problem Connection::Disconnect() { return c_.actions->Disconnect(); }

daemon::Problem Connection::SignOut() {
  // The id is read first: once signed out, the service may name no profile.
  std::string id = c_.actions->ActiveProfileID().first;
  auto problem = c_.actions->SignOut();
  if (problem.empty() && !id.empty() && c_.signedOut) c_.signedOut(id);
  return problem;
}

// Demo

daemon::DemoRoles Demo::Roles() { return actions_->DemoRoles(); }
daemon::DemoState Demo::State() { return actions_->Demo(); }
daemon::Problem Demo::ChooseRole(const std::string& role_id) {
  return actions_->ChooseDemoRole(role_id);
}

// Profiles

ProfileList Profiles::List() {
  auto [profiles, problem] = c_.actions->Profiles();
  return {std::move(profiles), problem};
}

daemon::Locks Profiles::Locks() { return c_.actions->Locks(); }
daemon::Problem Profiles::Switch(const std::string& id) { return c_.actions->SwitchProfile(id); }

daemon::Problem Profiles::Add(const std::string& name, const std::string& server) {
  return c_.actions->AddProfile(name, server).second;
}

daemon::Problem Profiles::Remove(const std::string& id) {
  auto problem = c_.actions->RemoveProfile(id);
  if (problem.empty() && c_.removed) c_.removed(id);
  return problem;
}

daemon::SignInOptions Profiles::SignInOptionsOf(const std::string& id) {
  if (id.empty()) return {};
  return c_.actions->SignInOptions(id);
}

daemon::Problem Profiles::SetSignInMethod(const std::string& id, const std::string& method) {
  return c_.actions->SetSignInMethod(id, method);
}

daemon::Problem Profiles::SetServer(const std::string& server) {
  return c_.actions->SetServer(server);
}

links::Pending Profiles::TakeLink() { return c_.inbox ? c_.inbox->Take() : links::Pending{}; }

daemon::Problem Profiles::AcceptLink(const links::AddProfile& link) {
  // The window hands back what it was shown; it is read again, as any text
  // from the page is.
  auto checked = links::Check(link);
  if (!checked) {
    log::Debug("accept a profile link: {}", checked.error());
    return "invalidServer";
  }
  if (demo::IsServer(checked->server)) {
    auto state = c_.actions->Demo();
    if (state.ProfileID.empty()) return "demoServer";
    return c_.actions->SwitchProfile(state.ProfileID);
  }
  if (auto id = c_.actions->FindProfile(checked->name, checked->server); !id.empty()) {
    return c_.actions->SwitchProfile(id);
  }
  return c_.actions->AddProfile(checked->name, checked->server).second;
}

// Updates

daemon::Update Updates::Current() { return updates_->Current(); }
daemon::Problem Updates::Check() { return updates_->Check(); }
daemon::Problem Updates::Install() { return updates_->Install(); }

daemon::Problem Updates::OpenDownloadPage() {
  if (auto r = browser_->Open(version::DownloadUrl()); !r) {
    log::Warn("open the downloads page: {}", r.error());
    return "browser";
  }
  return "";
}

daemon::Channel Updates::Channel() { return updates_->Channel(); }
daemon::Problem Updates::SetReleaseCandidates(bool on) {
  return updates_->SetReleaseCandidates(on);
}

// Registration

void Register(shell::Services& s, std::shared_ptr<Connection> c, std::shared_ptr<Demo> d,
              std::shared_ptr<Profiles> p, std::shared_ptr<Updates> u) {
  Bind(s, "Connection", "Status", kFailCall, [c]() -> Result<json> {
    auto status = c->Status(Context::Background());
    if (!status) return Fail(status.error());
    return json(*status);
  });
  Bind(s, "Connection", "Activity", kFailCall, [c]() -> Result<json> { return c->Activity(); });
  Bind(s, "Connection", "Connect", kFailedWord, [c]() -> Result<json> { return c->Connect(); });
  Bind(s, "Connection", "ConnectWithBrowser", kFailedWord,
       [c]() -> Result<json> { return c->ConnectWithBrowser(); });
  Bind(s, "Connection", "CopySignInLink", kFailCall,
       [c]() -> Result<json> { return c->CopySignInLink(); });
  Bind(s, "Connection", "Cancel", kFailedWord, [c]() -> Result<json> { return c->Cancel(); });
  Bind(s, "Connection", "ExtendSession", kFailCall,
       [c]() -> Result<json> { return c->ExtendSession(); });
  Bind(s, "Connection", "CancelExtend", kFailCall, [c]() -> Result<json> {
    c->CancelExtend();
    return json(nullptr);
  });
  Bind(s, "Connection", "Disconnect", kFailedWord,
       [c]() -> Result<json> { return c->Disconnect(); });
  Bind(s, "Connection", "SignOut", kFailedWord, [c]() -> Result<json> { return c->SignOut(); });

  Bind(s, "Demo", "Roles", kFailCall, [d]() -> Result<json> { return d->Roles(); });
  Bind(s, "Demo", "State", kFailCall, [d]() -> Result<json> { return d->State(); });
  Bind<std::string>(s, "Demo", "ChooseRole", kFailedWord,
                    [d](const std::string& id) -> Result<json> { return d->ChooseRole(id); });

  Bind(s, "Profiles", "List", kFailCall, [p]() -> Result<json> { return p->List(); });
  Bind(s, "Profiles", "Locks", kFailCall, [p]() -> Result<json> { return p->Locks(); });
  Bind<std::string>(s, "Profiles", "Switch", kFailedWord,
                    [p](const std::string& id) -> Result<json> { return p->Switch(id); });
  Bind<std::string, std::string>(
      s, "Profiles", "Add", kFailedWord,
      [p](const std::string& name, const std::string& server) -> Result<json> {
        return p->Add(name, server);
      });
  Bind<std::string>(s, "Profiles", "Remove", kFailedWord,
                    [p](const std::string& id) -> Result<json> { return p->Remove(id); });
  Bind<std::string>(s, "Profiles", "SignInOptions", kFailCall,
                    [p](const std::string& id) -> Result<json> { return p->SignInOptionsOf(id); });
  Bind<std::string, std::string>(
      s, "Profiles", "SetSignInMethod", kFailedWord,
      [p](const std::string& id, const std::string& method) -> Result<json> {
        return p->SetSignInMethod(id, method);
      });
  Bind<std::string>(
      s, "Profiles", "SetServer", kFailedWord,
      [p](const std::string& server) -> Result<json> { return p->SetServer(server); });
  Bind(s, "Profiles", "TakeLink", kFailCall, [p]() -> Result<json> { return p->TakeLink(); });
  Bind<json>(s, "Profiles", "AcceptLink", kFailedWord, [p](const json& link) -> Result<json> {
    auto text = [&](const char* key) {
      auto it = link.is_object() ? link.find(key) : link.end();
      return it != link.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return p->AcceptLink({text("name"), text("server"), text("host")});
  });

  Bind(s, "Updates", "Current", kFailCall, [u]() -> Result<json> { return u->Current(); });
  Bind(s, "Updates", "Check", kFailedWord, [u]() -> Result<json> { return u->Check(); });
  Bind(s, "Updates", "Install", kFailedWord, [u]() -> Result<json> { return u->Install(); });
  Bind(s, "Updates", "OpenDownloadPage", kFailedWord,
       [u]() -> Result<json> { return u->OpenDownloadPage(); });
  Bind(s, "Updates", "Channel", kFailCall, [u]() -> Result<json> { return u->Channel(); });
  Bind<bool>(s, "Updates", "SetReleaseCandidates", kFailedWord,
             [u](bool on) -> Result<json> { return u->SetReleaseCandidates(on); });
}

}  // namespace tb::services
