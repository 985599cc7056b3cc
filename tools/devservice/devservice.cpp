/*
 * Plays the daemon's gRPC service from memory, with replies that can be scripted per procedure.
 * Server passes each call to Unary or Stream, which record it, look for a scripted reply and mark
 * the call finished; without a script, Model answers unary calls from the profiles and the status.
 * A stream is a Subscriber with a queue that Push fills and End closes. The state is guarded by
 * mu_, and cv_ wakes whoever waits for a change of it; methods ending in Locked expect mu_ to be
 * held. The server's own life is under start_mu_, which is taken before mu_.
 */
#include "tools/devservice/devservice.h"

#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "client/proto/proto.h"

namespace tb::devservice {

namespace pb = daemonpb;
using google::protobuf::Message;

namespace {

// Login hands out the first code and RequestExtendAuthSession the second, so the two flows can be
// told apart.
constexpr std::string_view kUserCode = "WXYZ-2468";
constexpr std::string_view kExtendCode = "EXTN-1357";

// Matches the id, not the name. The pointer leads into the vector and is good until the vector
// changes.
const Profile* Find(const std::vector<Profile>& profiles, std::string_view id) {
  for (const auto& p : profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

google::protobuf::Timestamp Stamp(Clock::time_point at) {
  return google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

}  // namespace

// There is no way back, and nobody is notified: a held call notices within milliseconds, because
// WaitFor keeps looking.
void Gate::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
}

// Called while the service's mu_ is held, which cannot deadlock as a Gate takes no lock but its
// own.
bool Gate::released() const {
  std::lock_guard lock(mu_);
  return released_;
}

// The message is serialised here, so changing it afterwards does not alter the reply.
Reply Reply::With(const Message& message) {
  Reply r;
  r.bytes = message.SerializeAsString();
  return r;
}

// Has Model answer after all. Combined with After or HeldBy this gives the normal answer, but
// late.
Reply Reply::FromModel() {
  Reply r;
  r.model = true;
  return r;
}

// The bytes need not be a valid message; Unary hands them to the parser as they are.
Reply Reply::Raw(std::string bytes) {
  Reply r;
  r.bytes = std::move(bytes);
  return r;
}

// Details travel the way gRPC's rich errors do: a google.rpc.Status with the same code and
// message, serialised into the status's binary details. Without details that part stays empty.
Reply Reply::Error(grpc::StatusCode code, std::string message,
                   const std::vector<google::rpc::ErrorInfo>& details) {
  Reply r;
  if (details.empty()) {
    r.status = grpc::Status(code, message);
    return r;
  }
  google::rpc::Status rich;
  rich.set_code(static_cast<int>(code));
  rich.set_message(message);
  for (const auto& d : details) rich.add_details()->PackFrom(d);
  r.status = grpc::Status(code, message, rich.SerializeAsString());
  return r;
}

// Callable on a temporary, so that calls can be chained, as in
// Reply::FromModel().After(d).HeldBy(g).
Reply Reply::After(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

// A gate adds to the delay and does not replace it: Unary waits until the time is up and the gate
// is released.
Reply Reply::HeldBy(std::shared_ptr<Gate> g) && {
  gate = std::move(g);
  return std::move(*this);
}

// The generated service base, every procedure handed to Service. Inside this
// class "Status" names the procedure, hence ::grpc::Status.
class Service::Server : public pb::DaemonService::Service {
 public:
  // The owner is borrowed: the Service holds this object and destroys it in Stop.
  explicit Server(tb::devservice::Service* owner) : owner_(owner) {}

// The procedure's name as text, from #name, is the key for scripts, records and the branches in
// Model.
#define TB_SERVE_UNARY(name, req, resp)                                                       \
  ::grpc::Status name(::grpc::ServerContext* ctx, const pb::req* request, pb::resp* response) \
      override {                                                                              \
    return owner_->Unary(#name, ctx, *request, response);                                     \
  }
// Items reach a stream as serialised bytes, so one queue type serves every stream; here they
// become the stream's own message again. The result of Write tells Stream whether the client still
// takes items.
#define TB_SERVE_STREAM(name, req, resp)                                             \
  ::grpc::Status name(::grpc::ServerContext* ctx, const pb::req* request,            \
                      ::grpc::ServerWriter<pb::resp>* writer) override {             \
    return owner_->Stream(#name, ctx, *request, [writer](const std::string& bytes) { \
      pb::resp item;                                                                 \
      item.ParseFromString(bytes);                                                   \
      return writer->Write(item);                                                    \
    });                                                                              \
  }
  // The lists call the macro once per procedure, with its name, request type and response type.
  TB_DAEMON_UNARY(TB_SERVE_UNARY)
  TB_DAEMON_STREAMS(TB_SERVE_STREAM)
#undef TB_SERVE_UNARY
#undef TB_SERVE_STREAM

 private:
  tb::devservice::Service* owner_;
};

// The body reads options_ and not the parameter, which has been moved from by then.
Service::Service(Options options) : options_(std::move(options)) {
  // The id "default" is also the one RemoveProfile refuses to remove.
  profiles_ = {{.name = "default",
                .id = "default",
                .management_url = options_.server,
                .signed_in = options_.signed_in}};
  active_id_ = "default";
}

// Handlers use this object from the server's threads, so they have to end before its members go.
Service::~Service() { Stop(); }

Result<void> Service::Start() {
  std::lock_guard start_lock(start_mu_);
  // A second Start while running does nothing and succeeds.
  if (server_) return {};
  std::error_code ec;
  // Clears away a socket file left by an earlier run. The error_code form keeps a failure here
  // from throwing.
  std::filesystem::remove(options_.socket_path, ec);
  impl_ = std::make_unique<Server>(this);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix://" + options_.socket_path, grpc::InsecureServerCredentials());
  int port = 0;
  if (options_.tcp) {
    // Port 0 lets the system choose a free one. The number is written to port during
    // BuildAndStart, which is why tcp_port_ is set after it.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  }
  builder.RegisterService(impl_.get());
  server_ = builder.BuildAndStart();
  if (!server_) return Fail("development service: cannot listen on " + options_.socket_path);
  tcp_port_ = port;
  return {};
}

// The order matters: wake the handlers, shut down, wait for them, and only then free what they
// use. Holding start_mu_ throughout keeps a Start from coming in between.
void Service::Stop() {
  std::lock_guard start_lock(start_mu_);
  if (!server_) return;
  {
    std::lock_guard lock(mu_);
    // Handlers inside WaitFor see this and give up. mu_ is let go again before Wait, since they
    // need it to finish.
    stopping_ = true;
  }
  cv_.notify_all();
  // A deadline of now cancels the calls still open instead of letting them run out.
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  // The server refers to impl_, so it goes first.
  server_.reset();
  impl_.reset();
  {
    std::lock_guard lock(mu_);
    // No handler is left at this point; clearing the flag lets the service be started again.
    stopping_ = false;
    subscribers_.clear();
  }
  std::error_code ec;
  std::filesystem::remove(options_.socket_path, ec);
  cv_.notify_all();
}

bool Service::running() const {
  std::lock_guard start_lock(start_mu_);
  return server_ != nullptr;
}

std::string Service::Address() const { return "unix://" + options_.socket_path; }

// Empty when no TCP port has been opened.
std::string Service::TcpAddress() const {
  std::lock_guard start_lock(start_mu_);
  if (tcp_port_ == 0) return "";
  return "127.0.0.1:" + std::to_string(tcp_port_);
}

// Replies queue up per procedure, and each call takes one from the front. They go ahead of an
// Always reply.
void Service::Once(std::string_view method, Reply reply) {
  std::lock_guard lock(mu_);
  auto it = once_.find(method);
  if (it == once_.end()) it = once_.emplace(std::string(method), std::deque<Reply>{}).first;
  it->second.push_back(std::move(reply));
}

// Replaces an earlier Always reply and is used whenever the Once queue is empty.
void Service::Always(std::string_view method, Reply reply) {
  std::lock_guard lock(mu_);
  always_.insert_or_assign(std::string(method), std::move(reply));
}

// Drops both kinds of script. A call that already took its reply keeps it, as it holds its own
// copy.
void Service::Clear(std::string_view method) {
  std::lock_guard lock(mu_);
  if (auto it = once_.find(method); it != once_.end()) once_.erase(it);
  if (auto it = always_.find(method); it != always_.end()) always_.erase(it);
}

// Copies, because Finish still writes to the shared records of calls that are under way.
std::vector<Call> Service::Calls() const {
  std::lock_guard lock(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_) out.push_back(*c);
  return out;
}

std::vector<Call> Service::Calls(std::string_view method) const {
  std::lock_guard lock(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_) {
    if (c->method == method) out.push_back(*c);
  }
  return out;
}

namespace {

// Waits for the nth call of a procedure, counted from 1, to satisfy ready. The list comes by
// reference and is read with mu locked, so it may grow during the wait.
template <class Pred>
Result<Call> WaitForCall(std::mutex& mu, std::condition_variable& cv,
                         const std::vector<std::shared_ptr<Call>>& calls, std::string_view method,
                         int n, std::chrono::milliseconds timeout, Pred ready) {
  std::unique_lock lock(mu);
  std::optional<Call> found;
  auto look = [&] {
    int seen = 0;
    for (const auto& c : calls) {
      if (c->method == method && ++seen == n) {
        // The nth call by start is meant: if it is not ready, later ones that are do not count in
        // its place. The copy is taken here while the lock is held.
        if (!ready(*c)) return false;
        found = *c;
        return true;
      }
    }
    return false;
  };
  // The predicate is tried before the first wait, so a call that came earlier is found at once.
  if (!cv.wait_for(lock, timeout, look)) {
    return Fail(fmt::format("no call {} of {} within {} ms", n, method, timeout.count()));
  }
  return *found;
}

}  // namespace

Result<Call> Service::WaitCall(std::string_view method, int n,
                               std::chrono::milliseconds timeout) const {
  return WaitForCall(mu_, cv_, calls_, method, n, timeout, [](const Call&) { return true; });
}

// Finish sets the flag, so the copy also has its end time and its cancelled mark.
Result<Call> Service::WaitFinished(std::string_view method, int n,
                                   std::chrono::milliseconds timeout) const {
  return WaitForCall(mu_, cv_, calls_, method, n, timeout,
                     [](const Call& c) { return c.finished; });
}

// One observer at a time; a new one replaces the old. It runs on the server's thread as a call
// finishes.
void Service::OnCall(std::function<void(const Call&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

// Reaches the streams open now. With none open the item is lost, as nothing keeps it for a later
// subscriber.
void Service::Push(std::string_view method, const Message& item) {
  std::lock_guard lock(mu_);
  PushLocked(method, item.SerializeAsString());
}

// Each stream has a queue of its own, so a slow client does not hold up the others.
void Service::PushLocked(std::string_view method, const std::string& bytes) {
  auto [first, last] = subscribers_.equal_range(method);
  for (auto it = first; it != last; ++it) it->second->items.push_back(bytes);
  cv_.notify_all();
}

// Items queued before this are still sent; Stream looks at the end after its queue is empty.
// Streams opened later are not affected.
void Service::End(std::string_view method, grpc::Status status) {
  std::lock_guard lock(mu_);
  auto [first, last] = subscribers_.equal_range(method);
  for (auto it = first; it != last; ++it) it->second->end = status;
  cv_.notify_all();
}

int Service::Subscribers(std::string_view method) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(subscribers_.count(method));
}

// Waits for exactly n, not at least n, so n = 0 waits until the streams have gone.
Result<void> Service::WaitSubscribers(std::string_view method, int n,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout,
                    [&] { return static_cast<int>(subscribers_.count(method)) == n; })) {
    return Fail(fmt::format("{} subscribers of {} not reached", n, method));
  }
  return {};
}

// Neither checks that active_id is among the profiles nor tells the status streams. With an
// unknown id there is no active profile, and Up then asks for a login.
void Service::SetProfiles(std::vector<Profile> profiles, std::string_view active_id) {
  std::lock_guard lock(mu_);
  profiles_ = std::move(profiles);
  active_id_ = std::string(active_id);
}

std::vector<Profile> Service::Profiles() const {
  std::lock_guard lock(mu_);
  return profiles_;
}

std::string Service::ActiveProfileID() const {
  std::lock_guard lock(mu_);
  return active_id_;
}

// The word is free, but "Connected" has an effect: StatusLocked adds the connected flag and an
// address for it.
void Service::SetStatus(std::string_view word) {
  std::lock_guard lock(mu_);
  status_ = std::string(word);
  StatusChangedLocked();
}

std::string Service::StatusWord() const {
  std::lock_guard lock(mu_);
  return status_;
}

pb::StatusResponse Service::CurrentStatus() const {
  std::lock_guard lock(mu_);
  return StatusLocked();
}

// An empty value takes the expiry out of later status messages.
void Service::SetSessionExpiry(std::optional<Clock::time_point> at) {
  std::lock_guard lock(mu_);
  session_expiry_ = at;
  StatusChangedLocked();
}

// The flags are reported by GetFeatures and also enforced: the first refuses switching, adding and
// removing profiles, the second refuses a change of the update channel.
void Service::SetFeatures(bool disable_profiles, bool disable_update_settings) {
  std::lock_guard lock(mu_);
  disable_profiles_ = disable_profiles;
  disable_update_settings_ = disable_update_settings;
}

// Turned off, streams get neither the first snapshot nor the automatic changes; an explicit Push
// still arrives.
void Service::SetStatusPush(bool on) {
  std::lock_guard lock(mu_);
  status_push_ = on;
}

void Service::SetVerificationURI(std::string_view uri) {
  std::lock_guard lock(mu_);
  verification_uri_ = std::string(uri);
}

// Login runs the check with mu_ held, so it must not call back into this service, which would lock
// up. It returns the e-mail address to accept the token, or nothing.
void Service::SetUpstreamCheck(
    std::function<std::optional<std::string>(const daemonpb::UpstreamToken&)> check) {
  std::lock_guard lock(mu_);
  upstream_check_ = std::move(check);
}

// The address waits here until a WaitSSOLogin takes it, so it may come before that call. It must
// come after Login, which discards an address left over.
void Service::CompleteSignIn(std::string_view email) {
  std::lock_guard lock(mu_);
  signed_in_email_ = std::string(email);
  cv_.notify_all();
}

void Service::SetUpdate(std::string_view version) {
  std::lock_guard lock(mu_);
  update_version_ = std::string(version);
}

std::string Service::UpdateChannel() const {
  std::lock_guard lock(mu_);
  return channel_;
}

// Works like CompleteSignIn: it may come ahead of the wait, but not ahead of
// RequestExtendAuthSession, which clears it.
void Service::CompleteExtension(Clock::time_point new_expiry) {
  std::lock_guard lock(mu_);
  extension_ = new_expiry;
  cv_.notify_all();
}

// Returns with mu_ locked through the lock parameter. The caller can thus take its scripted reply
// before another call is recorded, so Once replies go out in the order in which the calls are
// listed.
std::shared_ptr<Call> Service::Record(std::string_view method, grpc::ServerContext* ctx,
                                      const Message& request, std::unique_lock<std::mutex>& lock) {
  auto call = std::make_shared<Call>();
  call->method = std::string(method);
  call->request_type = request.GetTypeName();
  call->request = request.SerializeAsString();
  const auto& metadata = ctx->client_metadata();
  if (auto it = metadata.find("user-agent"); it != metadata.end()) {
    // Metadata values are not null-terminated, hence the length.
    call->user_agent = std::string(it->second.data(), it->second.size());
  }
  auto deadline = ctx->deadline();
  // A client without a deadline shows up with a time in the far future, so anything a year or more
  // away is recorded as no deadline.
  if (deadline < Clock::now() + std::chrono::hours(24 * 365)) call->deadline = deadline;
  call->started = Clock::now();
  lock = std::unique_lock(mu_);
  calls_.push_back(call);
  cv_.notify_all();
  return call;
}

// Takes mu_ itself, so callers have to let go of it first.
void Service::Finish(const std::shared_ptr<Call>& call, bool cancelled) {
  std::function<void(const Call&)> observer;
  Call copy;
  {
    std::lock_guard lock(mu_);
    call->cancelled = cancelled;
    call->finished = true;
    call->ended = Clock::now();
    observer = observer_;
    // The observer gets a copy and runs after the lock is released, so it may call the service's
    // methods that lock mu_.
    copy = *call;
  }
  cv_.notify_all();
  if (observer) observer(copy);
}

// Needs mu_ held, since it takes from the queue. A Once reply is used up, an Always reply is
// copied and stays; no result leaves the call to its default.
std::optional<Reply> Service::Scripted(std::string_view method) {
  if (auto it = once_.find(method); it != once_.end() && !it->second.empty()) {
    Reply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  if (auto it = always_.find(method); it != always_.end()) return it->second;
  return std::nullopt;
}

// Waits with the caller's lock, which is released during each short sleep and held whenever pred
// runs. The result is false if the service stops or the client gives up. As pred is tried first,
// true can also come back for a call that has been cancelled meanwhile.
bool Service::WaitFor(grpc::ServerContext* ctx, std::unique_lock<std::mutex>& lock,
                      const std::function<bool()>& pred) {
  // The synchronous server API has no cancellation callback, so look often.
  while (!pred()) {
    if (stopping_ || ctx->IsCancelled()) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

grpc::Status Service::Unary(std::string_view method, grpc::ServerContext* ctx,
                            const Message& request, Message* response) {
  std::unique_lock<std::mutex> lock;
  auto call = Record(method, ctx, request, lock);
  std::optional<Reply> reply = Scripted(method);
  if (!reply) {
    // Model locks mu_ itself, and the mutex is not recursive.
    lock.unlock();
    grpc::Status status = Model(method, ctx, request, response);
    Finish(call, ctx->IsCancelled());
    return status;
  }
  // The delay counts from here, after the call was recorded, so WaitCall sees a held call at once.
  auto until = Clock::now() + reply->delay;
  bool go = WaitFor(ctx, lock, [&] {
    return Clock::now() >= until && (!reply->gate || reply->gate->released());
  });
  lock.unlock();
  if (!go) {
    Finish(call, true);
    return grpc::Status(grpc::StatusCode::CANCELLED, "call cancelled");
  }
  grpc::Status status = grpc::Status::OK;
  // The model goes before a status and a status before bytes. A reply with none of them gives an
  // empty response and OK.
  if (reply->model) {
    status = Model(method, ctx, request, response);
  } else if (reply->status) {
    status = *reply->status;
  } else if (reply->bytes) {
    response->ParseFromString(*reply->bytes);
  }
  Finish(call, ctx->IsCancelled());
  return status;
}

// Runs on the stream's own server thread until End, a failed write, a cancelled call or Stop.
// Items come from the subscriber's queue, not from Model.
grpc::Status Service::Stream(std::string_view method, grpc::ServerContext* ctx,
                             const Message& request,
                             const std::function<bool(const std::string&)>& write) {
  std::unique_lock<std::mutex> lock;
  auto call = Record(method, ctx, request, lock);
  // For a stream a scripted reply counts through its status, which ends the call at once, without
  // regard to a delay or a gate.
  if (std::optional<Reply> reply = Scripted(method); reply && reply->status) {
    lock.unlock();
    Finish(call, false);
    return *reply->status;
  }
  // Shared with the map, so the queue lives on in this handler even after Stop has emptied the
  // map.
  auto sub = std::make_shared<Subscriber>();
  // The snapshot is queued under the same lock that registers the stream, so no change can fall
  // between the two or come ahead of it.
  if (method == "SubscribeStatus" && status_push_) {
    sub->items.push_back(StatusLocked().SerializeAsString());
  }
  auto self = subscribers_.emplace(std::string(method), sub);
  // Wakes WaitSubscribers.
  cv_.notify_all();
  // Stands unless End supplies another status.
  grpc::Status result = grpc::Status(grpc::StatusCode::CANCELLED, "stream cancelled");
  bool cancelled = true;
  while (WaitFor(ctx, lock, [&] { return !sub->items.empty() || sub->end.has_value(); })) {
    bool written = true;
    while (!sub->items.empty() && written) {
      std::string item = std::move(sub->items.front());
      sub->items.pop_front();
      // A write may block on a slow client, so mu_ is released for it. Items pushed meanwhile are
      // picked up by the inner loop, as the queue is looked at again under the lock.
      lock.unlock();
      written = write(item);
      lock.lock();
    }
    if (!written) break;
    // Reached with the queue empty, so everything pushed before End has been written.
    if (sub->end) {
      result = *sub->end;
      cancelled = false;
      break;
    }
  }
  // Stop() may have cleared the list already.
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
    if (it == self && it->second == sub) {
      subscribers_.erase(it);
      break;
    }
  }
  cv_.notify_all();
  lock.unlock();
  // A stream closed by End does not count as cancelled, nor does one that stopped while its
  // context was still live.
  Finish(call, cancelled && ctx->IsCancelled());
  return result;
}

// Null when active_id_ names no profile. Use the pointer while mu_ is held and before profiles_
// changes size.
Profile* Service::ActiveLocked() {
  for (auto& p : profiles_) {
    if (p.id == active_id_) return &p;
  }
  return nullptr;
}

// Builds the message anew from the current state; the Status procedure, the snapshots and the
// pushed changes all come from here.
pb::StatusResponse Service::StatusLocked() const {
  pb::StatusResponse r;
  r.set_status(status_);
  r.set_daemonversion(options_.version);
  auto* full = r.mutable_fullstatus();
  if (const Profile* p = Find(profiles_, active_id_)) {
    full->mutable_managementstate()->set_url(p->management_url);
  }
  full->mutable_managementstate()->set_connected(status_ == "Connected");
  if (status_ == "Connected") full->mutable_localpeerstate()->set_ip("100.90.1.2/16");
  if (session_expiry_) *r.mutable_sessionexpiresat() = Stamp(*session_expiry_);
  return r;
}

// To be called after the state is changed, as it sends what it finds.
void Service::StatusChangedLocked() {
  if (status_push_) PushLocked("SubscribeStatus", StatusLocked().SerializeAsString());
}

// Acts out the daemon on the shared state. The casts rely on the name: Server pairs each procedure
// with its types, and static_cast does not check, so a branch must cast to the types of the
// procedure it names. The lock is held throughout, apart from the sleeps in WaitFor.
grpc::Status Service::Model(std::string_view method, grpc::ServerContext* ctx,
                            const Message& request, Message* response) {
  using grpc::StatusCode;
  std::unique_lock lock(mu_);
  auto fail = [](StatusCode code, std::string message) { return grpc::Status(code, message); };
  // An empty id means the active profile. A name matches just for a profile that has no id of its
  // own.
  auto profile_of = [&](std::string_view id) -> Profile* {
    if (id.empty()) return ActiveLocked();
    for (auto& p : profiles_) {
      if (p.id == id || (p.id.empty() && p.name == id)) return &p;
    }
    return nullptr;
  };

  if (method == "Login") {
    const auto& req = static_cast<const pb::LoginRequest&>(request);
    auto& resp = static_cast<pb::LoginResponse&>(*response);
    Profile* p = profile_of(req.profilename());
    if (p == nullptr) return fail(StatusCode::NOT_FOUND, "profile not found");
    // Any setup key that is not empty signs the profile in.
    if (!req.setupkey().empty()) p->signed_in = true;
    // A token that is turned down is no error; the call goes on to the browser sign-in below.
    if (req.has_upstreamtoken() && upstream_check_) {
      if (auto email = upstream_check_(req.upstreamtoken())) {
        p->signed_in = true;
        resp.set_email(*email);
      }
    }
    // Already signed in, or signed in just now: no code is handed out, and the status stays as it
    // was.
    if (p->signed_in) return grpc::Status::OK;
    resp.set_needsssologin(true);
    resp.set_usercode(std::string(kUserCode));
    resp.set_verificationuri(verification_uri_);
    resp.set_verificationuricomplete(verification_uri_ + "?user_code=" + std::string(kUserCode));
    // Drops a sign-in left from an earlier round, so the next WaitSSOLogin waits for a new one.
    signed_in_email_.reset();
    status_ = "NeedsLogin";
    StatusChangedLocked();
    return grpc::Status::OK;
  }
  if (method == "WaitSSOLogin") {
    auto& resp = static_cast<pb::WaitSSOLoginResponse&>(*response);
    // A caller that gave up must not take the sign-in meant for the next wait.
    if (!WaitFor(ctx, lock, [&] { return signed_in_email_.has_value(); }) || ctx->IsCancelled()) {
      return fail(StatusCode::CANCELLED, "sign-in wait cancelled");
    }
    resp.set_email(*signed_in_email_);
    // One completed sign-in serves one wait. It marks the active profile, whichever profile Login
    // named.
    signed_in_email_.reset();
    if (Profile* p = ActiveLocked()) p->signed_in = true;
    return grpc::Status::OK;
  }
  if (method == "Up") {
    Profile* p = ActiveLocked();
    // A missing profile is treated like one that is signed out, and the status streams hear of it
    // before the call fails.
    if (p == nullptr || !p->signed_in) {
      status_ = "NeedsLogin";
      StatusChangedLocked();
      return fail(StatusCode::FAILED_PRECONDITION, "up failed: login is required");
    }
    status_ = "Connected";
    StatusChangedLocked();
    return grpc::Status::OK;
  }
  if (method == "Down") {
    status_ = "Idle";
    StatusChangedLocked();
    return grpc::Status::OK;
  }
  if (method == "Logout") {
    const auto& req = static_cast<const pb::LogoutRequest&>(request);
    if (Profile* p = profile_of(req.profilename())) p->signed_in = false;
    status_ = "Idle";
    StatusChangedLocked();
    return grpc::Status::OK;
  }
  if (method == "Status") {
    const auto& req = static_cast<const pb::StatusRequest&>(request);
    auto& resp = static_cast<pb::StatusResponse&>(*response);
    resp = StatusLocked();
    // The full part is built in any case and removed unless asked for; the streams keep it.
    if (!req.getfullpeerstatus()) resp.clear_fullstatus();
    return grpc::Status::OK;
  }
  if (method == "ListProfiles") {
    auto& resp = static_cast<pb::ListProfilesResponse&>(*response);
    for (const auto& p : profiles_) {
      auto* e = resp.add_profiles();
      e->set_name(p.name);
      e->set_id(p.id);
      e->set_is_active(p.id == active_id_);
    }
    return grpc::Status::OK;
  }
  if (method == "GetActiveProfile") {
    auto& resp = static_cast<pb::GetActiveProfileResponse&>(*response);
    if (const Profile* p = ActiveLocked()) {
      resp.set_profilename(p->name);
      resp.set_id(p->id);
    }
    return grpc::Status::OK;
  }
  if (method == "SwitchProfile") {
    const auto& req = static_cast<const pb::SwitchProfileRequest&>(request);
    auto& resp = static_cast<pb::SwitchProfileResponse&>(*response);
    if (disable_profiles_) return fail(StatusCode::PERMISSION_DENIED, "profiles are disabled");
    // The field is called a name, but it is looked up as an id here.
    const Profile* p = Find(profiles_, req.profilename());
    if (p == nullptr) return fail(StatusCode::NOT_FOUND, "profile not found");
    active_id_ = p->id;
    resp.set_id(p->id);
    // Switching ends a connection: the new profile starts out idle, or in need of a login, and has
    // to be brought up again.
    status_ = p->signed_in ? "Idle" : "NeedsLogin";
    StatusChangedLocked();
    return grpc::Status::OK;
  }
  if (method == "AddProfile") {
    const auto& req = static_cast<const pb::AddProfileRequest&>(request);
    auto& resp = static_cast<pb::AddProfileResponse&>(*response);
    if (disable_profiles_) return fail(StatusCode::PERMISSION_DENIED, "profiles are disabled");
    for (const auto& p : profiles_) {
      if (p.name == req.profilename()) {
        return fail(StatusCode::ALREADY_EXISTS, "profile already exists");
      }
    }
    std::string id;
    // The id is made from the name: letters and digits in lower case, "-" and "_" kept, other
    // bytes turned into "-". "Home Office" gives "home-office".
    for (char c : req.profilename()) {
      id += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'
                ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                : '-';
    }
    if (id.empty()) id = "profile";
    std::string unique = id;
    // Different names can lead to one id: after "Home Office", "home-office" gets "home-office-2",
    // the next one "-3".
    for (int n = 2; Find(profiles_, unique) != nullptr; ++n) unique = id + "-" + std::to_string(n);
    profiles_.push_back({.name = req.profilename(), .id = unique});
    resp.set_id(unique);
    return grpc::Status::OK;
  }
  if (method == "RemoveProfile") {
    const auto& req = static_cast<const pb::RemoveProfileRequest&>(request);
    auto& resp = static_cast<pb::RemoveProfileResponse&>(*response);
    if (disable_profiles_) return fail(StatusCode::PERMISSION_DENIED, "profiles are disabled");
    // The two guards come before the search, so these ids give their own error. They also keep the
    // active id from losing its profile here.
    if (req.profilename() == "default") {
      return fail(StatusCode::FAILED_PRECONDITION, "cannot remove default profile");
    }
    if (req.profilename() == active_id_) {
      return fail(StatusCode::FAILED_PRECONDITION, "cannot remove active profile");
    }
    auto it = std::find_if(profiles_.begin(), profiles_.end(),
                           [&](const Profile& p) { return p.id == req.profilename(); });
    if (it == profiles_.end()) return fail(StatusCode::NOT_FOUND, "profile not found");
    // Read before the erase, which makes the iterator invalid.
    resp.set_id(it->id);
    profiles_.erase(it);
    return grpc::Status::OK;
  }
  if (method == "GetConfig") {
    const auto& req = static_cast<const pb::GetConfigRequest&>(request);
    auto& resp = static_cast<pb::GetConfigResponse&>(*response);
    const Profile* p = profile_of(req.profilename());
    if (p == nullptr) return fail(StatusCode::NOT_FOUND, "profile not found");
    resp.set_managementurl(p->management_url);
    return grpc::Status::OK;
  }
  if (method == "SetConfig") {
    const auto& req = static_cast<const pb::SetConfigRequest&>(request);
    Profile* p = profile_of(req.profilename());
    if (p == nullptr) return fail(StatusCode::NOT_FOUND, "profile not found");
    // Of the whole request just the address is taken over, and an empty one overwrites the old.
    p->management_url = req.managementurl();
    return grpc::Status::OK;
  }
  if (method == "GetFeatures") {
    auto& resp = static_cast<pb::GetFeaturesResponse&>(*response);
    resp.set_disable_profiles(disable_profiles_);
    resp.set_disable_update_settings(disable_update_settings_);
    return grpc::Status::OK;
  }
  if (method == "CheckForUpdate") {
    static_cast<pb::CheckForUpdateResponse&>(*response).set_version(update_version_);
    return grpc::Status::OK;
  }
  if (method == "TriggerUpdate") {
    // Reports success and changes nothing: the version offered by CheckForUpdate stays.
    static_cast<pb::TriggerUpdateResponse&>(*response).set_success(true);
    return grpc::Status::OK;
  }
  if (method == "GetUpdateChannel") {
    static_cast<pb::GetUpdateChannelResponse&>(*response).set_channel(channel_);
    return grpc::Status::OK;
  }
  if (method == "SetUpdateChannel") {
    if (disable_update_settings_) {
      return fail(StatusCode::PERMISSION_DENIED, "update settings are disabled");
    }
    channel_ = static_cast<const pb::SetUpdateChannelRequest&>(request).channel();
    return grpc::Status::OK;
  }
  if (method == "RequestExtendAuthSession") {
    auto& resp = static_cast<pb::RequestExtendAuthSessionResponse&>(*response);
    resp.set_verificationuri(verification_uri_);
    resp.set_verificationuricomplete(verification_uri_ + "?user_code=" + std::string(kExtendCode));
    resp.set_usercode(std::string(kExtendCode));
    resp.set_devicecode("device-1");
    // Forgets an earlier extension, so WaitExtendAuthSession waits for one completed after this
    // request.
    extension_.reset();
    return grpc::Status::OK;
  }
  if (method == "WaitExtendAuthSession") {
    auto& resp = static_cast<pb::WaitExtendAuthSessionResponse&>(*response);
    if (!WaitFor(ctx, lock, [&] { return extension_.has_value(); })) {
      return fail(StatusCode::CANCELLED, "extension wait cancelled");
    }
    // The new expiry becomes part of the status before the extension is cleared, and the streams
    // are told last, when the state is complete.
    session_expiry_ = *extension_;
    extension_.reset();
    *resp.mutable_sessionexpiresat() = Stamp(*session_expiry_);
    StatusChangedLocked();
    return grpc::Status::OK;
  }
  // Everything else answers with an empty response.
  return grpc::Status::OK;
}

}  // namespace tb::devservice
