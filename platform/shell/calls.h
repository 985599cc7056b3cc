// Where the page's calls go, whichever host carries them: the window's
// bridge, the test host's HTTP bridge, or the window process's socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context/context.h"
#include "base/workers/workers.h"
#include "platform/shell/services.h"

namespace tb::shell {

// Gets the reply text (ReplyText's form) exactly once, from any thread.
using Answer = std::function<void(std::string reply)>;

// The reply to a call that no one can take now: "call S.M: the program is busy".
std::string BusyReply(const CallMessage& call);

class Calls {
 public:
  virtual ~Calls() = default;
  // Runs the call under ctx (cancelled when whoever asked has gone) and
  // answers; returns at once.
  virtual void Call(const ContextPtr& ctx, CallMessage call, Answer answer) = 0;
};

// The bound services, each call run on the pool. A call the pool cannot
// queue is answered at once, on the caller's thread, with "call S.M: the
// program is busy". A burst of such calls, however many, logs a line as it
// starts and one with its count once it is over: at the first call after
// kBurstEnds without a refusal, or as this goes.
class PoolCalls final : public Calls {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kBurstEnds{10};

  // `pool` outlives this and every call it runs. `now`: the steady clock
  // (tests set one).
  PoolCalls(std::shared_ptr<const Services> services, workers::Pool& pool, Clock now = {});
  ~PoolCalls() override;
  void Call(const ContextPtr& ctx, CallMessage call, Answer answer) override;

 private:
  std::shared_ptr<const Services> services_;
  workers::Pool* pool_;
  Clock now_;
  std::mutex mu_;              // guards refused_ and last_refused_
  std::uint64_t refused_ = 0;  // in the burst going on
  std::chrono::steady_clock::time_point last_refused_;
};

}  // namespace tb::shell
