/*
 * Carries out the page's calls on the connection, the demo, the profiles and the updates. Register
 * binds each operation under a service and method name, and most of them pass straight on to the
 * actions, feed or updates object behind them. The others add steps around such a call: copying a
 * link, telling a hook after a success, or choosing between switching to a profile and adding one.
 * Expected failures mostly travel as a problem word that is empty on success, not as a failed
 * call. The hooks and the link inbox may be unset, so they are tested before use.
 */
#include "services/core/control.h"

#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "internal/demo/demo.h"
#include "version/version.h"

namespace tb::services {

using Json = nlohmann::json;

// Found by the JSON library through argument-dependent lookup when a bound method returns this
// type, so it must stay in the type's namespace.
void to_json(Json& j, const SignInLinkAnswer& a) {
  j = Json{{"copied", a.copied}, {"problem", a.problem}};
}

// The page gets null when there is no list to give, which it can tell from an empty list, []. Both
// members are present in either case.
void to_json(Json& j, const ProfileList& l) {
  j = Json{{"profiles", nullptr}, {"problem", l.problem}};
  if (l.profiles) j["profiles"] = *l.profiles;
}

// Connection

Result<daemon::Status> Connection::Status(const ContextPtr& ctx) { return c_.feed->Current(ctx); }
std::string Connection::Activity() { return c_.actions->Activity(); }
daemon::Problem Connection::Connect() { return c_.actions->Connect(); }
daemon::Problem Connection::ConnectWithBrowser() { return c_.actions->ConnectWithBrowser(); }

// Answers copied only once the clipboard has taken the link. Every other way out gives false with
// a problem word that is not empty.
SignInLinkAnswer Connection::CopySignInLink() {
  auto [link, problem] = c_.actions->SignInLink();
  // An empty link without a problem is a failure too; it gets the word "failed" so that the page
  // never sees false with nothing to explain it.
  if (!problem.empty() || link.empty()) return {false, problem.empty() ? "failed" : problem};
  // Without a copy_text hook the test is false, and the attempt is canceled just as after a
  // refusal.
  if (c_.copy_text && c_.copy_text(link)) return {true, ""};
  // Nobody can follow a sign-in page that never reached the clipboard; the
  // attempt waiting for it would hold the connection in limbo.
  log::Warn("copy the sign-in link: the clipboard refused it");
  // The result of the cancel is dropped; the page hears "failed" either way.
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
  // The hook hears of a sign-out only when it succeeded and a profile was active before it. The
  // problem word is returned whether or not the hook ran.
  if (problem.empty() && !id.empty() && c_.signed_out) c_.signed_out(id);
  return problem;
}

// Demo

daemon::DemoRoles Demo::Roles(const ContextPtr& ctx) { return actions_->DemoRoles(ctx); }
daemon::DemoState Demo::State() { return actions_->Demo(); }
daemon::Problem Demo::ChooseRole(const std::string& role_id) {
  return actions_->ChooseDemoRole(role_id);
}

// Profiles

ProfileList Profiles::List() {
  auto [profiles, problem] = c_.actions->Profiles();
  // The names of a structured binding are not moved from on their own, so without std::move the
  // list would be copied.
  return {std::move(profiles), problem};
}

daemon::Locks Profiles::Locks() { return c_.actions->Locks(); }
daemon::Problem Profiles::Switch(const std::string& id) { return c_.actions->SwitchProfile(id); }

daemon::Problem Profiles::Add(const std::string& name, const std::string& server) {
  // Only the problem word goes back to the page; the first half of the pair is dropped.
  return c_.actions->AddProfile(name, server).second;
}

// The removed hook runs after the removal has succeeded, so a refused removal leaves whatever the
// hook does undone.
daemon::Problem Profiles::Remove(const std::string& id) {
  auto problem = c_.actions->RemoveProfile(id);
  if (problem.empty() && c_.removed) c_.removed(id);
  return problem;
}

daemon::SignInOptions Profiles::SignInOptionsOf(const std::string& id) {
  // No profile named means default options, without asking the actions.
  if (id.empty()) return {};
  return c_.actions->SignInOptions(id);
}

daemon::Problem Profiles::SetSignInMethod(const std::string& id, const std::string& method) {
  return c_.actions->SetSignInMethod(id, method);
}

daemon::Problem Profiles::SetServer(const std::string& server) {
  return c_.actions->SetServer(server);
}

// Without an inbox the answer is a default Pending, the same type the page gets otherwise.
links::Pending Profiles::TakeLink() { return c_.inbox ? c_.inbox->Take() : links::Pending{}; }

// Ends in one of three ways for a link that passes the check: a switch to the demo profile, a
// switch to a matching profile, or a new profile. From the check on, only the checked copy is
// used, never the link as passed in.
daemon::Problem Profiles::AcceptLink(const links::AddProfile& link) {
  // The window hands back what it was shown; it is read again, as any text
  // from the page is.
  auto checked = links::Check(link);
  // The page gets just the word; the reason goes to the debug log.
  if (!checked) {
    log::Debug("accept a profile link: {}", checked.error());
    return "invalidServer";
  }
  // This comes before the search and the add below, so a link to the demo server never creates an
  // ordinary profile. If the demo state names no profile to switch to, the answer is "demoServer".
  if (demo::IsServer(checked->server)) {
    auto state = c_.actions->Demo();
    if (state.profile_id.empty()) return "demoServer";
    return c_.actions->SwitchProfile(state.profile_id);
  }
  // Accepting a link whose name and server already match a profile switches to that profile
  // instead of adding a second one.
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
  // A browser that fails to open becomes the word "browser" for the page, while the error itself
  // is only logged.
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
  // Each lambda holds its own copy of the shared pointer, so the object lives at least as long as
  // its binding. The context comes from the call and is not one of the page's arguments.
  s.Bind("Connection", "Status", [c](const ContextPtr& ctx) { return c->Status(ctx); });
  s.Bind("Connection", "Activity", [c] { return c->Activity(); });
  s.Bind("Connection", "Connect", [c] { return c->Connect(); });
  s.Bind("Connection", "ConnectWithBrowser", [c] { return c->ConnectWithBrowser(); });
  s.Bind("Connection", "CopySignInLink", [c] { return c->CopySignInLink(); });
  s.Bind("Connection", "Cancel", [c] { return c->Cancel(); });
  s.Bind("Connection", "ExtendSession", [c] { return c->ExtendSession(); });
  // Returns nothing, so the page is answered null instead of a problem word.
  s.Bind("Connection", "CancelExtend", [c] { c->CancelExtend(); });
  s.Bind("Connection", "Disconnect", [c] { return c->Disconnect(); });
  s.Bind("Connection", "SignOut", [c] { return c->SignOut(); });

  s.Bind("Demo", "Roles", [d](const ContextPtr& ctx) { return d->Roles(ctx); });
  s.Bind("Demo", "State", [d] { return d->State(); });
  s.Bind("Demo", "ChooseRole", [d](const std::string& id) { return d->ChooseRole(id); });

  s.Bind("Profiles", "List", [p] { return p->List(); });
  s.Bind("Profiles", "Locks", [p] { return p->Locks(); });
  s.Bind("Profiles", "Switch", [p](const std::string& id) { return p->Switch(id); });
  s.Bind("Profiles", "Add",
         [p](const std::string& name, const std::string& server) { return p->Add(name, server); });
  s.Bind("Profiles", "Remove", [p](const std::string& id) { return p->Remove(id); });
  // The page's name for this method differs from the C++ name, SignInOptionsOf; renaming either
  // one must leave the string the page calls unchanged.
  s.Bind("Profiles", "SignInOptions",
         [p](const std::string& id) { return p->SignInOptionsOf(id); });
  s.Bind("Profiles", "SetSignInMethod", [p](const std::string& id, const std::string& method) {
    return p->SetSignInMethod(id, method);
  });
  s.Bind("Profiles", "SetServer", [p](const std::string& server) { return p->SetServer(server); });
  s.Bind("Profiles", "TakeLink", [p] { return p->TakeLink(); });
  // The link is decoded from the page's object before AcceptLink runs. An argument that does not
  // decode therefore fails the call itself, while a decoded link that does not pass the check
  // answers "invalidServer".
  s.Bind("Profiles", "AcceptLink",
         [p](const links::AddProfile& link) { return p->AcceptLink(link); });

  s.Bind("Updates", "Current", [u] { return u->Current(); });
  s.Bind("Updates", "Check", [u] { return u->Check(); });
  s.Bind("Updates", "Install", [u] { return u->Install(); });
  s.Bind("Updates", "OpenDownloadPage", [u] { return u->OpenDownloadPage(); });
  s.Bind("Updates", "Channel", [u] { return u->Channel(); });
  // The argument must be a JSON true or false; a text such as "yes" fails the call before the
  // method runs.
  s.Bind("Updates", "SetReleaseCandidates", [u](bool on) { return u->SetReleaseCandidates(on); });
}

}  // namespace tb::services
