// The services through which the main window drives the connection:
// Connection, Demo, Profiles and Updates. Each forwards to the connection
// control or the link inbox and answers a record or a problem word, so the
// window always gets an answer; they hold no state of their own.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/daemon/actions.h"
#include "internal/daemon/feed.h"
#include "internal/daemon/updates.h"
#include "internal/links/inbox.h"
#include "platform/shell/services.h"
#include "platform/shell/shell.h"

namespace tb::services {

struct SignInLinkAnswer {
  bool copied = false;
  daemon::Problem problem;
  bool operator==(const SignInLinkAnswer&) const = default;
};
void to_json(nlohmann::json& j, const SignInLinkAnswer& a);

struct ProfileList {
  std::optional<std::vector<daemon::Profile>> profiles;  // null when unread
  daemon::Problem problem;
};
void to_json(nlohmann::json& j, const ProfileList& l);

class Connection {
 public:
  struct Config {
    std::shared_ptr<daemon::Feed> feed;
    std::shared_ptr<daemon::Actions> actions;
    // Puts text on the clipboard; whether it did.
    std::function<bool(const std::string&)> copy_text;
    // The profile was signed out: its spaces are forgotten.
    std::function<void(const std::string& profile_id)> signed_out;
  };
  explicit Connection(Config config) : c_(std::move(config)) {}

  Result<daemon::Status> Status(const ContextPtr& ctx);
  std::string Activity();
  daemon::Problem Connect();
  daemon::Problem ConnectWithBrowser();
  SignInLinkAnswer CopySignInLink();
  daemon::Problem Cancel();
  daemon::ExtendResult ExtendSession();
  void CancelExtend();
  daemon::Problem Disconnect();
  daemon::Problem SignOut();

 private:
  const Config c_;
};

class Demo {
 public:
  explicit Demo(std::shared_ptr<daemon::Actions> actions) : actions_(std::move(actions)) {}

  daemon::DemoRoles Roles(const ContextPtr& ctx);
  daemon::DemoState State();
  daemon::Problem ChooseRole(const std::string& role_id);

 private:
  const std::shared_ptr<daemon::Actions> actions_;
};

class Profiles {
 public:
  struct Config {
    std::shared_ptr<daemon::Actions> actions;
    std::shared_ptr<links::Inbox> inbox;
    // The profile was removed: its spaces are forgotten.
    std::function<void(const std::string& profile_id)> removed;
  };
  explicit Profiles(Config config) : c_(std::move(config)) {}

  ProfileList List();
  daemon::Locks Locks();
  daemon::Problem Switch(const std::string& id);
  daemon::Problem Add(const std::string& name, const std::string& server);
  daemon::Problem Remove(const std::string& id);
  daemon::SignInOptions SignInOptionsOf(const std::string& id);
  daemon::Problem SetSignInMethod(const std::string& id, const std::string& method);
  daemon::Problem SetServer(const std::string& server);
  links::Pending TakeLink();
  daemon::Problem AcceptLink(const links::AddProfile& link);

 private:
  const Config c_;
};

class Updates {
 public:
  Updates(std::shared_ptr<daemon::Updates> updates, std::shared_ptr<shell::Browser> browser)
      : updates_(std::move(updates)), browser_(std::move(browser)) {}

  daemon::Update Current();
  daemon::Problem Check();
  daemon::Problem Install();
  daemon::Problem OpenDownloadPage();
  daemon::Channel Channel();
  daemon::Problem SetReleaseCandidates(bool on);

 private:
  const std::shared_ptr<daemon::Updates> updates_;
  const std::shared_ptr<shell::Browser> browser_;
};

// Binds every method the page calls under "Connection", "Demo", "Profiles"
// and "Updates". The quit that keeps the connection is the program's own: a
// page that could call it would end the program at will, so it is not bound.
void Register(shell::Services& services, std::shared_ptr<Connection> connection,
              std::shared_ptr<Demo> demo, std::shared_ptr<Profiles> profiles,
              std::shared_ptr<Updates> updates);

}  // namespace tb::services
