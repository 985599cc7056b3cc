// The connection actions: the one object through which the program asks the
// local service to connect, disconnect and sign out, and signs the user in.
// Every operation answers with a Problem word ("" on success) and logs the
// cause instead of failing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/events/events.h"
#include "base/threads/threads.h"
#include "internal/daemon/books.h"
#include "internal/daemon/conn.h"
#include "internal/daemon/status.h"
#include "internal/demo/demo.h"
#include "internal/signin/signin.h"

namespace tb::daemon {

// Cancels a context on every way out of a scope.
class CancelOnExit {
 public:
  explicit CancelOnExit(CancelFn fn) : fn_(std::move(fn)) {}
  ~CancelOnExit() {
    if (fn_) fn_();
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  CancelFn fn_;
};

// Opens a page in the default browser.
using OpenURL = std::function<Result<void>(const std::string& address)>;

inline constexpr std::string_view kActivityEvent = "tarnbrook:activity";
inline constexpr std::string_view kProfilesEvent = "tarnbrook:profiles";
inline constexpr std::string_view kDemoEvent = "tarnbrook:demo";

// A typed server address in its canonical form: "https://" + host, and the
// host with ":port" unless the port is 443.
struct ServerAddress {
  std::string url;
  std::string host;
};
using ParseServer = std::function<Result<ServerAddress>(std::string_view typed)>;

// A profile as every face of the program shows it.
struct Profile {
  std::string id;
  std::string name;
  bool active = false;
  std::string server;
  std::string email;
  bool demo = false;
  bool first = false;
  bool operator==(const Profile&) const = default;
};
void to_json(nlohmann::json& j, const Profile& p);

// Which settings the organisation has locked.
struct Locks {
  bool profiles = false;
  bool server = false;
  bool operator==(const Locks&) const = default;
};
void to_json(nlohmann::json& j, const Locks& l);

// What the window's role picker gets: the document's tenant, roles and
// minutes, or empty values and the problem.
struct DemoRoles {
  std::string tenant;
  std::vector<demo::Role> roles;
  int minutes = 0;
  daemon::Problem problem;
};
void to_json(nlohmann::json& j, const DemoRoles& r);

// The state of the demo profile.
struct DemoState {
  std::string profile_id;
  bool active = false;
  std::optional<DemoRole> role;
  std::optional<std::chrono::system_clock::time_point> ends_at;
  int minutes = 0;
  bool ended = false;
  bool operator==(const DemoState&) const = default;
};
void to_json(nlohmann::json& j, const DemoState& s);

// How a session extension ended.
using ExtendOutcome = std::string;
namespace extend {
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kExtended = "extended";
}  // namespace extend

struct ExtendResult {
  ExtendOutcome outcome;
  std::optional<Instant> session_expires_at;  // with "extended" only
  bool operator==(const ExtendResult&) const = default;
};
// "sessionExpiresAt" only when present.
void to_json(nlohmann::json& j, const ExtendResult& r);

// Waits for the next tick of a ticker; false once the context has ended.
using WaitTick = std::function<bool(const ContextPtr&)>;
// A ticker of the given period, started now. Ticks that fall while the
// caller is busy are dropped.
WaitTick SteadyTicker(std::chrono::steady_clock::duration period);

struct ActionsConfig {
  std::string username;
  OpenURL open_url;  // required
  std::shared_ptr<EmailBook> emails;
  std::function<bool(std::string_view)> server_unset;  // default: desktopsdk::IsServerUnset
  std::shared_ptr<signin::TokenSource> microsoft;
  std::shared_ptr<SignInBook> sign_ins;
  // Reads an organisation's sign-in settings; default: signin::FetchSettings.
  std::function<signin::Fetch(const ContextPtr&, const std::string& management_url)> fetch;
  std::shared_ptr<DemoBook> demo;
  std::function<std::chrono::system_clock::time_point()> clock;  // absent: the wall clock
  std::shared_ptr<DemoNotices> demo_notices;
  // Reads the demo roles document; default: demo::Fetch with its own client.
  std::function<Result<demo::Document>(const ContextPtr&)> demo_document;
  // Makes the demo-hours keeper's ticker; default: SteadyTicker.
  std::function<WaitTick(std::chrono::steady_clock::duration)> ticker;
  // Reads the server address a user typed; default: the address module's Parse.
  ParseServer parse_server;
  // How long a connection attempt may take in all, and every other
  // operation's service calls; tests shorten them.
  std::chrono::milliseconds attempt_limit = std::chrono::seconds(600);
  std::chrono::milliseconds call_limit = std::chrono::seconds(30);
  std::chrono::milliseconds extend_limit = std::chrono::seconds(600);
};

inline constexpr std::chrono::seconds kDemoCheckPeriod{15};

// A profile's sign-in method, and whether its organisation offers a
// Microsoft sign-in this computer can use.
struct SignInOptions {
  std::string method;
  bool microsoft = false;
  bool operator==(const SignInOptions&) const = default;
};
void to_json(nlohmann::json& j, const SignInOptions& o);

// The text with every copy of url, as written or quoted, cut down to its
// scheme and host: a sign-in page's address carries the user's code, which no
// log line may show.
std::string RedactURL(std::string_view text, std::string_view url);

// Whether an address may be opened as the sign-in page: a URL that parses,
// http and https only.
Result<void> WebPage(std::string_view address);

class Actions {
 public:
  Actions(std::shared_ptr<ClientSource> source, std::shared_ptr<events::Emitter> emitter,
          ActionsConfig config);
  // Closes the actions.
  ~Actions();
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  // The current Activity word.
  std::string Activity();
  // One connection attempt; a Microsoft sign-in where the organisation offers it.
  Problem Connect();
  // One connection attempt that signs in through the browser only.
  Problem ConnectWithBrowser();
  // Starts a browser-only attempt and hands its sign-in page out instead of
  // opening it: (link, "") or ("", word).
  std::pair<std::string, Problem> SignInLink();
  // Stops a running attempt and brings the connection down.
  Problem Cancel();
  // Cancels a running session extension and brings the connection down.
  Problem Disconnect();
  // Logs the active profile out and forgets its Microsoft account and demo hour.
  Problem SignOut();
  // Cancels a running attempt and waits until it has ended, and for the
  // tasks SignInLink started; later attempts end at once with "". After the
  // program's loop, so that the tasks waiting on an attempt (a sign-in in
  // the browser may wait for minutes) end promptly.
  void Close();

  // The service's profiles in its order; nullopt with the problem on failure.
  std::pair<std::optional<std::vector<Profile>>, Problem> Profiles();
  std::pair<std::string, Problem> ActiveProfileID();
  daemon::Locks Locks();
  Problem SwitchProfile(const std::string& key);
  // server as the user typed it; answers the new profile's key.
  std::pair<std::string, Problem> AddProfile(const std::string& name, const std::string& server);
  std::string FindProfile(const std::string& name, const std::string& server);
  Problem RemoveProfile(const std::string& key);
  // The active profile's new server, as the user typed it.
  Problem SetServer(const std::string& server);

  // The demo organisation.
  // The roles document read under ctx, for a page that may go meanwhile.
  daemon::DemoRoles DemoRoles(const ContextPtr& ctx);
  DemoState Demo();
  // The roles document as the configured reader gives it, under ctx.
  Result<demo::Document> DemoDocument(const ContextPtr& ctx);
  Problem ChooseDemoRole(const std::string& role_id);
  // Ends demo sessions whose time is over, every 15 s until ctx ends.
  void KeepDemoHours(const ContextPtr& ctx);

  // One session extension through the browser; answers when it is over.
  ExtendResult ExtendSession();
  // Cancels a running extension; does not wait for it.
  void CancelExtend();

  daemon::SignInOptions SignInOptions(const std::string& key);
  // method: "" or "browser".
  Problem SetSignInMethod(const std::string& key, const std::string& method);

 private:
  // Raised once, for every waiter, when an attempt has ended.
  class Signal {
   public:
    void Raise();
    void Wait();

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool raised_ = false;
  };

  // The outcome of a Microsoft sign-in: a word that ends the attempt, or the
  // answer to the Login that carried the token.
  struct MicrosoftOutcome {
    Problem problem;
    std::optional<daemonpb::LoginResponse> answer;
  };

  Problem run(bool browser_only, const OpenURL& open);
  Problem connect(const ContextPtr& ctx, bool browser_only, const OpenURL& open);
  Problem up(const ContextPtr& ctx, const ClientPtr& client, const std::string& key);
  Problem down(std::string_view label);
  void SetActivity(std::string_view word);
  void changed();
  void DemoChanged();
  void StopConnecting();
  std::pair<std::optional<std::vector<Profile>>, Problem> ListProfiles(const ContextPtr& ctx,
                                                                       const ClientPtr& client);
  std::string ServerOf(const ContextPtr& ctx, const ClientPtr& client, const std::string& key);
  Result<ServerAddress> ParseServer(std::string_view typed);

  // The profile's whole management address; "" when unknown or no server.
  std::string ManagementUrlOf(const ContextPtr& ctx, const ClientPtr& client,
                              const std::string& key);

  // The demo organisation (demo.cpp).
  std::chrono::system_clock::time_point now() const;
  std::pair<std::optional<demo::Document>, Problem> FetchDemo(const ContextPtr& ctx);
  bool IsDemo(const ContextPtr& ctx, const ClientPtr& client, const std::string& key);
  std::pair<std::string, bool> DemoProfile(const ContextPtr& ctx, const ClientPtr& client);
  DemoState DemoStateOf(const std::string& key, bool active);
  std::pair<std::string, Problem> AddDemoProfile(const ContextPtr& ctx, const ClientPtr& client);
  // Registers the computer for the kept role, or signs in within a running
  // session; the request's profile is the demo profile.
  Problem RegisterDemo(const ContextPtr& ctx, const ClientPtr& client,
                       const daemonpb::LoginRequest& request);
  void EndDemoIfOver(const ContextPtr& ctx);

  // The session extension (extend.cpp).
  Result<Instant> extend(const ContextPtr& ctx);

  // The hand-over to the Microsoft sign-in. Until it is wired in, no
  // organisation offers one.
  std::optional<MicrosoftOutcome> MicrosoftSignIn(const ContextPtr& ctx, const ClientPtr& client,
                                                  const std::string& key);
  void ForgetMicrosoftAccount(const std::string& key, bool everything);
  // The organisation's Microsoft sign-in, as the profile's memory and the
  // organisation's document decide it.
  std::optional<signin::Settings> MicrosoftSettings(const ContextPtr& ctx, const ClientPtr& client,
                                                    const std::string& key);
  std::optional<signin::Settings> OfferedSettings(const ContextPtr& ctx, const ClientPtr& client,
                                                  const std::string& key);
  MicrosoftOutcome SignInWithMicrosoft(const ContextPtr& ctx, const ClientPtr& client,
                                       const std::string& key, const signin::Settings& settings);
  // What was remembered of the old server's organisation, forgotten when the
  // profile moves to another server.
  void ForgetMicrosoftOrganisation(const std::string& key);
  // What a listing's caller does once the demo profile is seen to.
  enum class DemoListing {
    kAsListed,   // the listing stands
    kAdded,      // this call added the demo profile: list again, and tell
    kListAgain,  // another caller added it meanwhile: list again
  };
  // Adds the demo profile when the listing lacks it.
  DemoListing EnsureDemo(const ContextPtr& ctx, const ClientPtr& client,
                         const std::vector<Profile>& profiles);

  std::shared_ptr<ClientSource> source_;
  std::shared_ptr<events::Emitter> emitter_;
  ActionsConfig config_;

  std::mutex mu_;  // guards cancel_, finished_, activity_ and extend_cancel_
  CancelFn cancel_;
  std::shared_ptr<Signal> finished_;
  std::string activity_;
  CancelFn extend_cancel_;
  bool closing_ = false;
  std::atomic<bool> demo_ensured_ = false;
  // Held across an addition of the demo profile, so that two callers that
  // both found none (the tray's and the window's listings at first start)
  // add it once.
  std::mutex demo_add_mu_;

  // The tasks SignInLink started, each until its attempt has ended; last, so
  // it is closed before the members they use go.
  threads::Group tasks_{"tb-connect"};
};

std::unique_ptr<Actions> NewActions(std::shared_ptr<ClientSource> source,
                                    std::shared_ptr<events::Emitter> emitter, ActionsConfig config);

}  // namespace tb::daemon
