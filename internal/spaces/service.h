// The Spaces service: everything the main window does with spaces. Reads go
// to a portal only over the connection of the profile that remembers the
// space; every operation answers a word (or a flag) and logs the cause
// instead of failing.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "internal/daemon/actions.h"
#include "internal/daemon/feed.h"
#include "internal/spaces/address.h"
#include "internal/spaces/dashboard.h"
#include "internal/spaces/portal.h"
#include "internal/spaces/space.h"
#include "internal/spaces/store.h"
#include "internal/spaces/tokens.h"
#include "internal/spaces/trend.h"
#include "internal/spaces/widgets.h"

namespace tb::spaces {

using Outcome = std::string;
inline constexpr std::string_view kOutcomeOk = "ok";
inline constexpr std::string_view kOutcomeNotConnected = "notConnected";
inline constexpr std::string_view kOutcomeSignIn = "signIn";
inline constexpr std::string_view kOutcomeAccessEnded = "accessEnded";
inline constexpr std::string_view kOutcomeUpdate = "update";
inline constexpr std::string_view kOutcomeNotFound = "notFound";
inline constexpr std::string_view kOutcomeTerms = "terms";
inline constexpr std::string_view kOutcomeUnreachable = "unreachable";
inline constexpr std::string_view kOutcomeDemoRefused = "demoRefused";

using AddOutcome = std::string;
inline constexpr std::string_view kAddNotHttps = "notHttps";
inline constexpr std::string_view kAddInvalid = "invalid";
inline constexpr std::string_view kAddFailed = "failed";
inline constexpr std::string_view kAddNoProfile = "noProfile";
inline constexpr std::string_view kAddAsk = "ask";
inline constexpr std::string_view kAddAdded = "added";

using SignInOutcome = std::string;
inline constexpr std::string_view kSignInInvalid = "invalid";
inline constexpr std::string_view kSignInNotConnected = "notConnected";
inline constexpr std::string_view kSignInSent = "sent";
inline constexpr std::string_view kSignInStartAgain = "startAgain";
inline constexpr std::string_view kSignInDone = "done";
inline constexpr std::string_view kSignInAccessEnded = "accessEnded";
inline constexpr std::string_view kSignInUpdate = "update";
inline constexpr std::string_view kSignInOldPortal = "oldPortal";
inline constexpr std::string_view kSignInNotFound = "notFound";
inline constexpr std::string_view kSignInRefused = "refused";
inline constexpr std::string_view kSignInWait = "wait";
inline constexpr std::string_view kSignInUnreachable = "unreachable";

using DemoSpaceOutcome = std::string;
inline constexpr std::string_view kDemoSpaceNone = "none";
inline constexpr std::string_view kDemoSpaceNoRole = "noRole";
inline constexpr std::string_view kDemoSpacePreparing = "preparing";
inline constexpr std::string_view kDemoSpaceUnreachable = "unreachable";
inline constexpr std::string_view kDemoSpaceFiled = "space";

// How the window names a space.
struct SpaceRef {
  std::string profile_id;
  std::string host;
  std::string slug;

  Address address() const { return {host, slug}; }
  SessionKey key() const { return {profile_id, address()}; }
  bool operator==(const SpaceRef&) const = default;
};
void to_json(nlohmann::json& j, const SpaceRef& r);
// Throws the library's error unless all three members are texts.
void from_json(const nlohmann::json& j, SpaceRef& r);

struct ProfileSpaces {
  std::string profile_id;
  std::vector<Remembered> spaces;
};
void to_json(nlohmann::json& j, const ProfileSpaces& p);

struct AddAnswer {
  AddOutcome outcome;
  std::optional<SpaceRef> space;
  std::string host;
  std::optional<std::vector<std::string>> profiles;
};
void to_json(nlohmann::json& j, const AddAnswer& a);

struct AccessEnded {
  std::string ended_at;  // RFC 3339 in UTC, "" when the portal gave none
  std::string message;
};
void to_json(nlohmann::json& j, const AccessEnded& a);

struct SpaceAnswer {
  Outcome outcome;
  std::optional<Space> space;
  std::string terms_path;
  std::optional<AccessEnded> ended;
};
// The answers that carry a document are written once, from the records, by
// the documents' own writer.
void Write(json::Writer& w, const SpaceAnswer& a);

struct DashboardAnswer {
  Outcome outcome;
  std::optional<Dashboard> dashboard;
  std::string terms_path;
  std::optional<AccessEnded> ended;
};
void Write(json::Writer& w, const DashboardAnswer& a);

struct TrendAnswer {
  Outcome outcome;
  std::optional<Trend> trend;
};
void Write(json::Writer& w, const TrendAnswer& a);

struct SignInAnswer {
  SignInOutcome outcome;
  std::string message;
  std::optional<Instant> next_code_at;
  std::int64_t retry_after_seconds = 0;
  bool new_code = false;
  std::string ended_at;
};
void to_json(nlohmann::json& j, const SignInAnswer& a);

struct DemoSpaceAnswer {
  DemoSpaceOutcome outcome;
  std::optional<SpaceRef> space;
};
void to_json(nlohmann::json& j, const DemoSpaceAnswer& a);

// The connected profile and the connection's address; empty when nothing is
// connected.
struct Link {
  std::string profile_id;
  std::string address;
  bool operator==(const Link&) const = default;
};

class Connections {
 public:
  virtual ~Connections() = default;
  virtual Link Connected(const ContextPtr& ctx) = 0;
  virtual std::pair<std::optional<std::vector<daemon::Profile>>, daemon::Problem> Profiles() = 0;
};

// Over the status feed and the connection actions.
std::shared_ptr<Connections> NewConnections(std::shared_ptr<daemon::Feed> feed,
                                            std::shared_ptr<daemon::Actions> actions);

// The demo organisation as the spaces see it: the demo profile with its
// chosen role, and the role's space in the roles document.
struct DemoState {
  std::string profile_id;           // "" when there is no demo profile
  std::optional<std::string> role;  // the chosen role's id
};
struct DemoRoleSpace {
  std::string url;    // the space's address as text
  std::string token;  // the role's space key
};
class DemoSource {
 public:
  virtual ~DemoSource() = default;
  virtual DemoState Demo() = 0;
  // The role's space as the roles document names it now: nothing when it
  // names none; an error when the document cannot be had.
  virtual Result<std::optional<DemoRoleSpace>> RoleSpace(const ContextPtr& ctx,
                                                         const std::string& role_id) = 0;
};

// Opens a page in the default browser.
using Browser = std::function<Result<void>(const std::string& url)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct SpacesConfig {
  std::shared_ptr<Client> client;
  Rules rules;
  std::shared_ptr<Store> store;
  std::shared_ptr<TokenStore> tokens;
  std::shared_ptr<Connections> connections;
  Browser browser;
  std::shared_ptr<DemoSource> demo;  // may be null
  std::shared_ptr<Widgets> widgets;  // may be null: NoWidgets then
  Clock now;                         // null: the system clock
};

// Six ASCII digits and nothing else.
bool IsSignInCode(std::string_view text);

class Spaces {
 public:
  explicit Spaces(SpacesConfig config);
  Spaces(const Spaces&) = delete;
  Spaces& operator=(const Spaces&) = delete;

  std::vector<ProfileSpaces> Known();
  AddAnswer Add(const std::string& pasted, const std::string& profile_id);
  bool Forget(const SpaceRef& ref);
  SpaceAnswer Space(const ContextPtr& ctx, SpaceRef ref);
  DashboardAnswer Dashboard(const ContextPtr& ctx, SpaceRef ref, const std::string& dashboard_id,
                            bool open);
  TrendAnswer Trend(const ContextPtr& ctx, SpaceRef ref, const std::string& dashboard_id,
                    const std::string& panel_id, const std::string& range);
  SignInAnswer SignIn(const ContextPtr& ctx, SpaceRef ref, const std::string& email);
  SignInAnswer SignInCode(const ContextPtr& ctx, const SpaceRef& ref, const std::string& code);
  daemon::Problem OpenInBrowser(const SpaceRef& ref, const std::string& path);
  DemoSpaceAnswer DemoSpace(const ContextPtr& ctx);

  // An answer about the space longer than the page takes (`bytes`): its
  // document counts as one the program cannot read, logged as a portal's
  // unreadable ones are, and the page is answered "unreachable" instead.
  void TooLongForThePage(const SpaceRef& ref, std::size_t bytes);

  // Everything a profile's spaces left behind: after a sign-out or a removal.
  void ForgetProfile(const std::string& profile_id);

  // For the widget refresher.
  const std::shared_ptr<Widgets>& widgets() const { return widgets_; }
  const std::shared_ptr<Connections>& connections() const { return connections_; }
  const std::shared_ptr<Store>& store() const { return store_; }
  std::string TokenOf(const SessionKey& key);
  std::string DemoRoleOf(const SessionKey& key) const;
  std::chrono::system_clock::time_point LastWidgetRead(const SessionKey& key);

 private:
  using ReadFn = std::function<Result<void>(const Address& a, const std::string& token)>;
  struct Asked {
    Outcome outcome;
    std::string terms_path;
    std::optional<AccessEnded> ended;
  };

  std::string ConnectedProfile(const ContextPtr& ctx);
  void DropSession(const SessionKey& key);
  bool reachable(const ContextPtr& ctx, const SessionKey& key);
  Asked ask(const ContextPtr& ctx, SpaceRef& ref, bool needs_session, const ReadFn& read);
  std::pair<Outcome, std::optional<Error>> AskOnce(const ContextPtr& ctx, const SessionKey& key,
                                                   bool needs_session, const ReadFn& read);
  std::pair<SessionKey, bool> follow(const SessionKey& key, const std::optional<Error>& err);
  Asked refused(const SessionKey& key, const Error& err);
  void NotReached(const SessionKey& key, const Error& err);
  void reached(const SessionKey& key);
  std::pair<std::string, Outcome> SessionOf(const ContextPtr& ctx, const SessionKey& key);
  Result<std::string> DemoSignIn(const ContextPtr& ctx, const SessionKey& key,
                                 const std::string& role);
  void ForgetDemoSpaces(const std::string& profile_id, const std::string& role, const Address& a);
  SignInAnswer SignInRefused(const ContextPtr& ctx, const SpaceRef& ref, const Error& err);
  void AskedSpace(const SessionKey& key);
  void ReadForWidget(const ContextPtr& ctx, const SpaceRef& ref, const spaces::Space& space);

  const std::shared_ptr<Client> client_;
  const Rules rules_;
  const std::shared_ptr<Store> store_;
  const std::shared_ptr<TokenStore> tokens_;
  const std::shared_ptr<Connections> connections_;
  const Browser browser_;
  const Clock now_;
  const std::shared_ptr<DemoSource> demo_;
  const std::shared_ptr<Widgets> widgets_;

  std::mutex mu_;  // guards the maps and link_; held for one operation on them
  std::map<SessionKey, SignInStart> sign_ins_;
  Link link_;
  std::map<SessionKey, std::string> unreachable_;
  std::map<SessionKey, bool> left_;
  std::map<SessionKey, std::chrono::system_clock::time_point> widget_reads_;
};

std::function<void(const std::string&)> ForgetProfileOf(std::shared_ptr<Spaces> service);

}  // namespace tb::spaces
