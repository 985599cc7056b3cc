// The page's event streams: every event emitted goes to each open stream, in
// the order emitted, as the text one server-sent event carries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/events/events.h"

namespace tb::testhost {

class Streams final : public events::Emitter {
 public:
  // A stream that keeps no more than this many events waiting is closed: its
  // reader stopped reading.
  static constexpr std::size_t kMaxWaiting = 1024;

  struct Sink;
  struct Item {
    std::string text;  // {"name": ..., "payload": ... or null}
    std::uint64_t seq = 0;
  };

  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override;

  // A new stream, which receives every event emitted from now on.
  std::shared_ptr<Sink> Open();
  // The stream's next event, once there is one; an empty item when `idle`
  // passes first; nothing once the stream or all streams are closed.
  std::optional<Item> Next(const std::shared_ptr<Sink>& sink, std::chrono::milliseconds idle);
  // The item Next gave has been written to the stream's connection.
  void Written(const std::shared_ptr<Sink>& sink);
  void Drop(const std::shared_ptr<Sink>& sink);

  // How many events were emitted so far.
  std::uint64_t Emitted() const;
  // Waits until every open stream has written the first `count` events, or
  // `limit` has passed, or the streams close.
  void WaitWritten(std::uint64_t count, std::chrono::milliseconds limit);
  // Ends every stream; later ones end at once.
  void Close();

 private:
  bool WrittenLocked(std::uint64_t count) const;

  mutable std::mutex mu_;  // guards everything below and every sink
  std::condition_variable cv_;
  std::uint64_t emitted_ = 0;
  bool closed_ = false;
  std::vector<std::shared_ptr<Sink>> sinks_;
};

}  // namespace tb::testhost
