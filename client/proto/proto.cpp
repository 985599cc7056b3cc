/*
 * Runs the service's procedures over one gRPC channel and turns their outcomes into Results.
 * StubClient gives each call a CallScope, which copies the Context's deadline, registers a Cancel
 * with the client's Calls, and forwards cancellation from the Context. Close marks Calls as closed
 * and cancels what is registered, so both sources of cancellation meet in Cancel::Try. A unary
 * call holds its scope on the stack; a stream holds it in ReaderStream until it is destroyed. When
 * a call fails, the scope decides whether the status was the program's own cancellation.
 */
#include "client/proto/proto.h"

#include <grpc/support/log.h>

#include <chrono>
#include <mutex>
#include <set>

#include "base/log/log.h"

namespace tb::proto {

// Carries no gRPC status, so StatusOf gives null for it and a normal end can be told from a
// failure.
const Error kEndOfStream = Error::Fixed("EOF");

namespace {

// What a call registers so that its Context and Close can cancel it. The
// pointer is cleared before the grpc::ClientContext goes away, so a late
// cancellation never touches a finished call.
struct Cancel {
  std::mutex mu;
  grpc::ClientContext* call = nullptr;
  bool tried = false;  // the program cancelled: its Context, or Close

  // TryCancel runs under the lock, so ~CallScope has to wait before it can clear the pointer and
  // let the ClientContext go. The flag is set even when the call has already gone.
  void Try() {
    std::lock_guard lock(mu);
    tried = true;
    if (call != nullptr) call->TryCancel();
  }
  bool Tried() {
    std::lock_guard lock(mu);
    return tried;
  }
};

// The calls running on one client.
class Calls {
 public:
  // Checking closed_ and inserting under one lock leaves no gap: a call is either registered in
  // time for Close to cancel it, or refused.
  bool Add(const std::shared_ptr<Cancel>& c) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    running_.insert(c);
    return true;
  }
  void Remove(const std::shared_ptr<Cancel>& c) {
    std::lock_guard lock(mu_);
    running_.erase(c);
  }
  void Close() {
    std::set<std::shared_ptr<Cancel>> running;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      running.swap(running_);
    }
    // Cancelling happens outside mu_, so calls that end meanwhile can enter Remove without waiting
    // for the loop. Their erase then finds nothing, and the shared pointers in the local set keep
    // each Cancel alive.
    for (const auto& c : running) c->Try();
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::set<std::shared_ptr<Cancel>> running_;
};

grpc::Status ClosingStatus() {
  return grpc::Status(grpc::StatusCode::CANCELLED, "grpc: the client connection is closing");
}

// The status of a call the program itself cancelled (through the Context or
// Close) also reads as that cancellation; a CANCELLED the service sent, as it
// shuts down for instance, stays a plain status.
Error OwnCancellation(const grpc::Status& status) {
  // The status stays as the payload, so StatusOf still reports CANCELLED while Is(kCanceled) holds
  // too.
  return Error::WithPayload(StatusError(status).Text(), status, kCanceled);
}

// Ties one call's grpc::ClientContext to the caller's Context and to Close.
class CallScope {
 public:
  // Must run before the call starts, since gRPC reads the deadline at that point. The
  // ClientContext has to outlive this object.
  CallScope(const ContextPtr& ctx, grpc::ClientContext* call, std::shared_ptr<Calls> calls)
      : ctx_(ctx), calls_(std::move(calls)), cancel_(std::make_shared<Cancel>()) {
    cancel_->call = call;
    if (auto deadline = ctx->Deadline()) {
      // The time left is carried over to the system clock, which is the one set_deadline is given.
      // A deadline that has passed gives a negative remainder and so a time in the past.
      auto left = *deadline - Context::Clock::now();
      call->set_deadline(std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
    }
    open_ = calls_->Add(cancel_);
    if (!open_) {
      call->TryCancel();
      return;
    }
    // A passed deadline is gRPC's own to report (DEADLINE_EXCEEDED); only a
    // cancellation is forwarded, or the call would end as CANCELLED first.
    registration_ = ctx->OnDone([c = cancel_, weak = std::weak_ptr<Context>(ctx)] {
      auto done = weak.lock();
      if (done && done->Err() && done->Err()->Is(kDeadlineExceeded)) return;
      c->Try();
    });
  }
  ~CallScope() {
    // A refused scope never registered anything, so it has nothing to remove. Clearing the pointer
    // comes last and applies to both cases.
    if (open_) {
      ctx_->Remove(registration_);
      calls_->Remove(cancel_);
    }
    std::lock_guard lock(cancel_->mu);
    cancel_->call = nullptr;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // False when the client was closed before the call began.
  bool open() const { return open_; }

  // The error of the call's failed status.
  Error Failed(const grpc::Status& status) const {
    // Only CANCELLED is looked at: a call that failed with another code keeps that code, even if
    // Close or the Context had cancelled it too.
    if (status.error_code() == grpc::StatusCode::CANCELLED &&
        (cancel_->Tried() || (ctx_->Err() && ctx_->Err()->Is(kCanceled)))) {
      return OwnCancellation(status);
    }
    return StatusError(status);
  }

 private:
  ContextPtr ctx_;
  std::shared_ptr<Calls> calls_;
  std::shared_ptr<Cancel> cancel_;
  bool open_ = false;
  Context::Registration registration_ = 0;
};

template <class R>
class ReaderStream : public ClientStream<R> {
 public:
  ReaderStream(const ContextPtr& ctx, std::shared_ptr<Calls> calls)
      : call_(std::make_unique<grpc::ClientContext>()),
        scope_(std::make_unique<CallScope>(ctx, call_.get(), std::move(calls))) {}

  ~ReaderStream() override {
    // A stream dropped halfway must still be finished. Cancelling first makes the reads end soon,
    // and the leftover messages are drained because Finish comes after the last read. A stream
    // that was refused has no reader and skips this.
    if (reader_ && !finished_) {
      call_->TryCancel();
      R drain;
      while (reader_->Read(&drain)) {
      }
      reader_->Finish().ok();
    }
    // The scope goes first, while the ClientContext it points to still exists.
    scope_.reset();
  }

  grpc::ClientContext* call() { return call_.get(); }
  bool open() const { return scope_->open(); }
  void set_reader(std::unique_ptr<grpc::ClientReader<R>> reader) { reader_ = std::move(reader); }

  Result<R> Recv() override {
    // Finish may be called once per call, so its outcome is stored and repeated on later calls.
    if (finished_) return std::unexpected(*end_);
    R message;
    if (reader_->Read(&message)) return message;
    finished_ = true;
    grpc::Status status = reader_->Finish();
    end_ = status.ok() ? kEndOfStream : scope_->Failed(status);
    return std::unexpected(*end_);
  }

 private:
  std::unique_ptr<grpc::ClientContext> call_;
  std::unique_ptr<CallScope> scope_;
  std::unique_ptr<grpc::ClientReader<R>> reader_;
  bool finished_ = false;
  std::optional<Error> end_;
};

class StubClient : public ChannelClient {
 public:
  explicit StubClient(std::shared_ptr<grpc::Channel> channel)
      : stub_(daemonpb::DaemonService::NewStub(channel)), calls_(std::make_shared<Calls>()) {}

  void Close() override { calls_->Close(); }

// The ClientContext is declared before the scope and therefore destroyed after it, so the scope
// can clear its pointer in time. A closed client returns here without contacting the service.
#define TB_STUB_UNARY(name, req, resp)                                                        \
  Result<daemonpb::resp> name(const ContextPtr& ctx, const daemonpb::req& request) override { \
    grpc::ClientContext call;                                                                 \
    CallScope scope(ctx, &call, calls_);                                                      \
    if (!scope.open()) return std::unexpected(OwnCancellation(ClosingStatus()));              \
    daemonpb::resp response;                                                                  \
    grpc::Status status = stub_->name(&call, request, &response);                             \
    if (!status.ok()) return std::unexpected(scope.Failed(status));                           \
    return response;                                                                          \
  }
// The stream owns its ClientContext on the heap because the call outlives this function. Success
// only means that the call was begun; a failure from the service shows up in the first Recv that
// finds no message.
#define TB_STUB_STREAM(name, req, resp)                                                       \
  Result<StreamPtr<daemonpb::resp>> name(const ContextPtr& ctx, const daemonpb::req& request) \
      override {                                                                              \
    auto stream = std::make_unique<ReaderStream<daemonpb::resp>>(ctx, calls_);                \
    if (!stream->open()) return std::unexpected(OwnCancellation(ClosingStatus()));            \
    stream->set_reader(stub_->name(stream->call(), request));                                 \
    return stream;                                                                            \
  }
  TB_DAEMON_UNARY(TB_STUB_UNARY)
  TB_DAEMON_STREAMS(TB_STUB_STREAM)
#undef TB_STUB_UNARY
#undef TB_STUB_STREAM

 private:
  std::unique_ptr<daemonpb::DaemonService::Stub> stub_;
  std::shared_ptr<Calls> calls_;
};

void LogGrpc(gpr_log_func_args* args) {
  switch (args->severity) {
    case GPR_LOG_SEVERITY_DEBUG:
      log::Debug("grpc: {}", args->message);
      break;
    case GPR_LOG_SEVERITY_INFO:
      log::Info("grpc: {}", args->message);
      break;
    case GPR_LOG_SEVERITY_ERROR:
      log::Error("grpc: {}", args->message);
      break;
  }
}

}  // namespace

std::unexpected<Error> FailingClient::Fail() const { return std::unexpected(StatusError(status_)); }

std::shared_ptr<ChannelClient> NewDaemonServiceClient(std::shared_ptr<grpc::Channel> channel) {
  return std::make_shared<StubClient>(std::move(channel));
}

// The table is indexed by the numeric code, so its order is fixed: 14 gives "Unavailable". A
// number outside 0 to 16, such as 42, becomes "Code(42)".
std::string CodeName(grpc::StatusCode code) {
  static constexpr std::string_view kNames[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  int n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(std::size(kNames))) return std::string(kNames[n]);
  return fmt::format("Code({})", n);
}

Error StatusError(const grpc::Status& status) {
  return Error::WithPayload(fmt::format("rpc error: code = {} desc = {}",
                                        CodeName(status.error_code()), status.error_message()),
                            status);
}

const grpc::Status* StatusOf(const Error& err) { return err.Payload<grpc::Status>(); }

std::vector<google::protobuf::Any> StatusDetails(const grpc::Status& status) {
  if (status.error_details().empty()) return {};
  google::rpc::Status decoded;
  // Undecodable details give the same empty list as absent ones; the status itself is still
  // usable.
  if (!decoded.ParseFromString(status.error_details())) return {};
  return {decoded.details().begin(), decoded.details().end()};
}

std::string EnumText(const google::protobuf::EnumDescriptor* descriptor, int number) {
  if (const auto* value = descriptor->FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

void RouteGrpcLogs() {
  // gpr_set_log_function replaces a handler for the whole process, so it is set once however many
  // callers there are.
  static std::once_flag once;
  std::call_once(once, [] { gpr_set_log_function(LogGrpc); });
}

}  // namespace tb::proto
