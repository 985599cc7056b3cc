// The service's update offers folded into one record, and the update
// operations of the main window: check, install, read and set the channel.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/events/events.h"
#include "internal/daemon/backoff.h"
#include "internal/daemon/books.h"
#include "internal/daemon/conn.h"
#include "internal/daemon/status.h"

namespace tb::daemon {

inline constexpr std::string_view kUpdateEvent = "tarnbrook:update";

struct Update {
  std::string version;
  bool enforced = false;
  bool installing = false;
  bool operator==(const Update&) const = default;
};
void to_json(nlohmann::json& j, const Update& u);
// A missing key leaves the field empty.
void from_json(const nlohmann::json& j, Update& u);

struct Channel {
  bool supported = false;
  bool release_candidates = false;
  bool operator==(const Channel&) const = default;
};
void to_json(nlohmann::json& j, const Channel& c);

struct UpdatesConfig {
  // The event stream's re-subscription back-off: 1 s growing to 30 s.
  BackoffOptions backoff{.largest = std::chrono::seconds(30)};
  std::chrono::milliseconds install_limit = std::chrono::seconds(600);
  std::chrono::milliseconds check_limit = std::chrono::seconds(30);
  std::chrono::milliseconds channel_limit = std::chrono::seconds(5);
};

class Updates {
 public:
  Updates(std::shared_ptr<ClientSource> source, std::shared_ptr<events::Emitter> emitter,
          UpdatesConfig config = {});
  ~Updates();

  // Follows the service's event stream on a task of its own.
  void Start(const ContextPtr& ctx);
  void Stop();

  Update Current();
  // Folds one event's metadata into the record; emits "tarnbrook:update" on a change.
  void Fold(const daemonpb::SystemEvent* event);

  Problem Check();
  Problem Install();
  daemon::Channel Channel();
  Problem SetReleaseCandidates(bool on);

 private:
  void run(const ContextPtr& ctx);
  FollowEnd follow(const ContextPtr& ctx, const std::function<void()>& reset);

  std::shared_ptr<ClientSource> source_;
  std::shared_ptr<events::Emitter> emitter_;
  UpdatesConfig config_;
  std::mutex mu_;  // guards current_
  Update current_;
  Follower follower_;
};

}  // namespace tb::daemon
