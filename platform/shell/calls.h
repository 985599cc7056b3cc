// Where the page's calls go, whichever host carries them: the window's
// bridge, the test host's HTTP bridge, or the window process's socket.
#pragma once

#include <functional>
#include <memory>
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
// program is busy".
class PoolCalls final : public Calls {
 public:
  // `pool` outlives this and every call it runs.
  PoolCalls(std::shared_ptr<const Services> services, workers::Pool& pool)
      : services_(std::move(services)), pool_(&pool) {}
  void Call(const ContextPtr& ctx, CallMessage call, Answer answer) override;

 private:
  std::shared_ptr<const Services> services_;
  workers::Pool* pool_;
};

}  // namespace tb::shell
