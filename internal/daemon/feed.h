// The status feed: follows the service's status stream and publishes the
// connection's Status ("tarnbrook:status") whenever it changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/events/events.h"
#include "internal/daemon/backoff.h"
#include "internal/daemon/books.h"
#include "internal/daemon/conn.h"
#include "internal/daemon/status.h"

namespace tb::daemon {

inline constexpr std::string_view kStatusEvent = "tarnbrook:status";

struct FeedConfig {
  // The status stream's re-subscription back-off: 1 s growing to 10 s.
  BackoffOptions backoff{.largest = std::chrono::seconds(10)};
};

class Feed {
 public:
  Feed(std::shared_ptr<ClientSource> source, std::shared_ptr<events::Emitter> emitter,
       FeedConfig config = {});
  ~Feed();

  void Start(const ContextPtr& ctx);
  void Stop();
  // The latest published status; asked of the service while none has been.
  Result<Status> Current(const ContextPtr& ctx);
  // Receives the system events every status message carries; set before Start.
  void PassEventsTo(std::function<void(const daemonpb::SystemEvent&)> receiver);

 private:
  void run(const ContextPtr& ctx);
  FollowEnd follow(const ContextPtr& ctx, const std::function<void()>& reset);
  void publish(const Status& status);

  std::shared_ptr<ClientSource> source_;
  std::shared_ptr<events::Emitter> emitter_;
  FeedConfig config_;
  std::function<void(const daemonpb::SystemEvent&)> events_;
  std::mutex mu_;  // guards current_ and has_one_
  Status current_;
  bool has_one_ = false;
  Follower follower_;
};

}  // namespace tb::daemon
