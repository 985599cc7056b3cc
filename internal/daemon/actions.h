// The connection actions: the one object through which the program asks the
// local service to connect, disconnect and sign out, and signs the user in.
// Every operation answers with a Problem word ("" on success) and logs the
// cause instead of failing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/context/context.h"
#include "internal/daemon/books.h"
#include "internal/daemon/conn.h"
#include "internal/daemon/status.h"
#include "internal/signin/signin.h"

namespace tb::daemon {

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
  std::string ID;
  std::string Name;
  bool Active = false;
  std::string Server;
  std::string Email;
  bool Demo = false;
  bool First = false;
  bool operator==(const Profile&) const = default;
};
void to_json(nlohmann::json& j, const Profile& p);

// Which settings the organisation has locked.
struct Locks {
  bool Profiles = false;
  bool Server = false;
  bool operator==(const Locks&) const = default;
};
void to_json(nlohmann::json& j, const Locks& l);

struct ActionsConfig {
  std::string username;
  OpenURL openURL;  // required
  std::shared_ptr<EmailBook> emails;
  std::function<bool(std::string_view)> serverUnset;  // default: desktopsdk::IsServerUnset
  std::shared_ptr<signin::TokenSource> microsoft;
  std::shared_ptr<SignInBook> signIns;
  // Reads an organisation's sign-in settings; default: signin::FetchSettings.
  std::function<signin::Fetch(const ContextPtr&, const std::string& managementURL)> fetch;
  std::shared_ptr<DemoBook> demo;
  std::function<std::chrono::system_clock::time_point()> clock;  // absent: the wall clock
  std::shared_ptr<DemoNotices> demoNotices;
  // Reads the server address a user typed; default: the address module's Parse.
  ParseServer parseServer;
  // How long a connection attempt may take in all, and every other
  // operation's service calls; tests shorten them.
  std::chrono::milliseconds attemptLimit = std::chrono::seconds(600);
  std::chrono::milliseconds callLimit = std::chrono::seconds(30);
};

// A profile's sign-in method, and whether its organisation offers a
// Microsoft sign-in this computer can use.
struct SignInOptions {
  std::string Method;
  bool Microsoft = false;
  bool operator==(const SignInOptions&) const = default;
};
void to_json(nlohmann::json& j, const SignInOptions& o);

// Whether an address names the demo organisation's server: its host, any
// scheme or port, any letter case, one trailing dot dropped.
bool IsDemoServer(std::string_view address);

// The text with every copy of url, as written or quoted, cut down to its
// scheme and host: a sign-in page's address carries the user's code, which no
// log line may show.
std::string RedactURL(std::string_view text, std::string_view url);

// Whether an address may be opened as the sign-in page: a URL that parses,
// http and https only.
Result<void> WebPage(std::string_view address);

class Actions {
 public:
  Actions(std::shared_ptr<ClientSource> source, std::shared_ptr<Emitter> emitter,
          ActionsConfig config);
  // Cancels a running attempt and waits until it has ended, and for the
  // tasks SignInLink started.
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

  Problem run(bool browserOnly, const OpenURL& open);
  Problem connect(const ContextPtr& ctx, bool browserOnly, const OpenURL& open);
  Problem up(const ContextPtr& ctx, const ClientPtr& client, const std::string& key);
  Problem down(std::string_view label);
  void setActivity(std::string_view word);
  void changed();
  void demoChanged();
  void cancelExtend();
  void stopConnecting();
  std::pair<std::optional<std::vector<Profile>>, Problem> listProfiles(const ContextPtr& ctx,
                                                                       const ClientPtr& client);
  std::string serverOf(const ContextPtr& ctx, const ClientPtr& client, const std::string& key);
  Result<ServerAddress> parseServer(std::string_view typed);

  // Hand-overs to the demo organisation and the Microsoft sign-in. Until
  // those are wired in, no profile is the demo's and no organisation offers
  // a Microsoft sign-in.
  bool isDemo(const ContextPtr& ctx, const ClientPtr& client, const std::string& key);
  Problem registerDemo(const ContextPtr& ctx, const ClientPtr& client,
                       const daemonpb::LoginRequest& request);
  std::optional<MicrosoftOutcome> microsoftSignIn(const ContextPtr& ctx, const ClientPtr& client,
                                                  const std::string& key);
  void forgetMicrosoftAccount(const std::string& key, bool everything);
  // The organisation's Microsoft sign-in, as the profile's memory and the
  // organisation's document decide it.
  std::optional<signin::Settings> microsoftSettings(const ContextPtr& ctx, const ClientPtr& client,
                                                    const std::string& key);
  std::optional<signin::Settings> offeredSettings(const ContextPtr& ctx, const ClientPtr& client,
                                                  const std::string& key);
  MicrosoftOutcome signInWithMicrosoft(const ContextPtr& ctx, const ClientPtr& client,
                                       const std::string& key, const signin::Settings& settings);
  // What was remembered of the old server's organisation, forgotten when the
  // profile moves to another server.
  void forgetMicrosoftOrganisation(const std::string& key);
  // The profile's whole management address; "" when it has none.
  std::string managementURLOf(const ContextPtr& ctx, const ClientPtr& client,
                              const std::string& key);
  // Adds the demo profile when the listing lacks it; true when it did.
  bool ensureDemo(const ContextPtr& ctx, const ClientPtr& client,
                  const std::vector<Profile>& profiles);

  std::shared_ptr<ClientSource> source_;
  std::shared_ptr<Emitter> emitter_;
  ActionsConfig config_;

  std::mutex mu_;  // guards cancel_, finished_, activity_ and extendCancel_
  CancelFn cancel_;
  std::shared_ptr<Signal> finished_;
  std::string activity_;
  CancelFn extendCancel_;
  bool closing_ = false;

  // The tasks SignInLink started; done once their attempt has ended.
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasks_mu_;  // guards tasks_; never held with mu_
  std::list<Task> tasks_;
};

std::unique_ptr<Actions> NewActions(std::shared_ptr<ClientSource> source,
                                    std::shared_ptr<Emitter> emitter, ActionsConfig config);

}  // namespace tb::daemon
