// The development service: a real gRPC server for DaemonService on a unix socket
// (and optionally loopback TCP). It records every call, answers from scripts the
// test sets per procedure, and otherwise from a small model of profiles,
// sign-in, connection, updates and session extension. Streams carry what the
// test pushes.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "client/proto/daemonpb.h"

namespace tb::devservice {

using Clock = std::chrono::system_clock;

// One call as the service saw it.
struct Call {
  std::string method;        // "Login"
  std::string request_type;  // "daemon.LoginRequest"
  std::string request;       // the request's wire bytes
  std::string user_agent;
  std::optional<Clock::time_point> deadline;
  bool cancelled = false;  // the client cancelled (or the deadline passed) before the answer
  bool finished = false;
  Clock::time_point started;
  Clock::time_point ended;

  template <class M>
  M Request() const {
    M m;
    m.ParseFromString(request);
    return m;
  }
};

// Holds scripted calls until the test releases them.
class Gate {
 public:
  void Release();
  bool released() const;

 private:
  friend class Service;
  mutable std::mutex mu_;
  bool released_ = false;
};

// How a scripted procedure answers: a message (or raw wire bytes), a
// failure with a code, message and ErrorInfo details, or the model's own
// answer; optionally after a delay or once a gate opens. Waiting ends early
// when the client cancels.
struct Reply {
  std::optional<std::string> bytes;
  std::optional<grpc::Status> status;
  bool model = false;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<Gate> gate;

  static Reply With(const google::protobuf::Message& message);
  // What the model answers, when the wait is over.
  static Reply FromModel();
  static Reply Raw(std::string bytes);
  static Reply Error(grpc::StatusCode code, std::string message,
                     const std::vector<google::rpc::ErrorInfo>& details = {});
  Reply After(std::chrono::milliseconds d) &&;
  Reply HeldBy(std::shared_ptr<Gate> g) &&;
};

// The model's profile.
struct Profile {
  std::string name;
  std::string id;
  std::string management_url;
  bool signed_in = false;
};

struct Options {
  std::string socket_path;         // unix socket; required
  bool tcp = false;                // also listen on 127.0.0.1 with a free port
  std::string version = "0.81.4";  // daemonVersion of the model's status
  // The model starts with one profile, "default", as a freshly installed
  // service does: no management server and nobody signed in, unless these say
  // otherwise.
  std::string server;
  bool signed_in = false;
};

class Service {
 public:
  explicit Service(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts listening; again after Stop, on the same socket path.
  Result<void> Start();
  // Hard stop: running calls and streams end at once, the socket goes away.
  void Stop();
  bool running() const;

  // "unix://<path>", the address the program dials.
  std::string Address() const;
  // "127.0.0.1:<port>" when TCP is on and running.
  std::string TcpAddress() const;

  // Scripts. Once queues a reply for the next call of the method only; Always
  // answers every call that no queued reply takes. Clear drops both.
  void Once(std::string_view method, Reply reply);
  void Always(std::string_view method, Reply reply);
  void Clear(std::string_view method);

  // Recorded calls, in the order they started.
  std::vector<Call> Calls() const;
  std::vector<Call> Calls(std::string_view method) const;
  // The n-th (1-based) call of the method once it has started, or an error
  // after the timeout. WaitFinished waits for it to have answered too.
  Result<Call> WaitCall(std::string_view method, int n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  Result<Call> WaitFinished(std::string_view method, int n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Called for every finished call (the executable logs them).
  void OnCall(std::function<void(const Call&)> observer);

  // Streams ("SubscribeStatus", "SubscribeEvents", ...): push an item to every
  // live subscriber, or end their streams with a status (OK is a normal end).
  void Push(std::string_view method, const google::protobuf::Message& item);
  void End(std::string_view method, grpc::Status status = grpc::Status::OK);
  int Subscribers(std::string_view method) const;
  Result<void> WaitSubscribers(std::string_view method, int n,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The model.
  void SetProfiles(std::vector<Profile> profiles, std::string_view active_id);
  std::vector<Profile> Profiles() const;
  std::string ActiveProfileID() const;
  // "Idle", "Connecting", "Connected", "NeedsLogin", "LoginFailed", "SessionExpired".
  void SetStatus(std::string_view word);
  std::string StatusWord() const;
  daemonpb::StatusResponse CurrentStatus() const;
  void SetSessionExpiry(std::optional<Clock::time_point> at);
  void SetFeatures(bool disable_profiles, bool disable_update_settings);
  // Whether a model status change is pushed to SubscribeStatus (on by default;
  // a new subscriber then gets the current status first).
  void SetStatusPush(bool on);
  // Login asks for a browser sign-in with this page unless the profile is signed in.
  void SetVerificationURI(std::string_view uri);
  // Completes the browser sign-in that WaitSSOLogin waits for.
  void CompleteSignIn(std::string_view email);
  // A Login that carries an upstream token signs the profile in when `check`
  // answers an e-mail for it, and asks for the browser otherwise. `check` runs
  // under the service's lock: it must not call back into the service.
  void SetUpstreamCheck(
      std::function<std::optional<std::string>(const daemonpb::UpstreamToken&)> check);
  void SetUpdate(std::string_view version);
  std::string UpdateChannel() const;
  void CompleteExtension(Clock::time_point new_expiry);

  // Used by the server class.
  grpc::Status Unary(std::string_view method, grpc::ServerContext* ctx,
                     const google::protobuf::Message& request, google::protobuf::Message* response);
  grpc::Status Stream(std::string_view method, grpc::ServerContext* ctx,
                      const google::protobuf::Message& request,
                      const std::function<bool(const std::string&)>& write);

 private:
  struct Subscriber {
    std::deque<std::string> items;
    std::optional<grpc::Status> end;
  };
  class Server;

  // Records the call and returns holding the service's lock, so that calls
  // take their scripted replies in the order they were recorded: a test that
  // waits for one call and then scripts the next can never see a later call
  // take the earlier one's reply.
  std::shared_ptr<Call> Record(std::string_view method, grpc::ServerContext* ctx,
                               const google::protobuf::Message& request,
                               std::unique_lock<std::mutex>& lock);
  void Finish(const std::shared_ptr<Call>& call, bool cancelled);
  std::optional<Reply> Scripted(std::string_view method);
  // Waits until pred holds (under mu), the client cancels or the service
  // stops; false unless pred holds.
  bool WaitFor(grpc::ServerContext* ctx, std::unique_lock<std::mutex>& lock,
               const std::function<bool()>& pred);
  grpc::Status Model(std::string_view method, grpc::ServerContext* ctx,
                     const google::protobuf::Message& request, google::protobuf::Message* response);
  daemonpb::StatusResponse StatusLocked() const;
  void PushLocked(std::string_view method, const std::string& bytes);
  void StatusChangedLocked();
  Profile* ActiveLocked();

  Options options_;
  mutable std::mutex start_mu_;  // guards the server's life; never taken under mu
  std::unique_ptr<Server> impl_;
  std::unique_ptr<grpc::Server> server_;
  int tcp_port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Call>> calls_;
  std::function<void(const Call&)> observer_;
  std::map<std::string, std::deque<Reply>, std::less<>> once_;
  std::map<std::string, Reply, std::less<>> always_;
  std::multimap<std::string, std::shared_ptr<Subscriber>, std::less<>> subscribers_;

  std::vector<Profile> profiles_;
  std::string active_id_;
  std::string status_ = "Idle";
  std::optional<Clock::time_point> session_expiry_;
  bool disable_profiles_ = false;
  bool disable_update_settings_ = false;
  bool status_push_ = true;
  std::string verification_uri_ = "https://login.example.test/device";
  std::optional<std::string> signed_in_email_;
  std::function<std::optional<std::string>(const daemonpb::UpstreamToken&)> upstream_check_;
  int sign_in_round_ = 0;
  std::string update_version_;
  std::string channel_ = "stable";
  std::optional<Clock::time_point> extension_;
};

}  // namespace tb::devservice
