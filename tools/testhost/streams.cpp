/*
 * Fans each emitted event out to one queue per open stream, so that slow readers don't hold up the
 * emitter. Emit turns the event into text once and queues a copy in each open sink; a reader
 * alternates Next and Written, and Drop takes its sink out. One mutex guards all of this state,
 * and one condition variable wakes both the readers and WaitWritten.
 */
#include "tools/testhost/streams.h"

#include <algorithm>

namespace tb::testhost {

using nlohmann::json;

struct Streams::Sink {
  std::deque<Item> waiting;
  std::uint64_t sending = 0;  // the item taken but not yet written; 0 for none
  bool closed = false;
};

bool Streams::Emit(std::string_view name, std::optional<json> payload) {
  json event = {{"name", name}, {"payload", payload ? std::move(*payload) : json(nullptr)}};
  // Text from outside may hold broken UTF-8; it is replaced, not thrown on.
  std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    // Counting starts at 1, which leaves 0 free to mean "nothing being sent" in a sink and "idle"
    // in an empty item.
    ++emitted_;
    for (auto& sink : sinks_) {
      if (sink->closed) continue;
      if (sink->waiting.size() >= kMaxWaiting) {
        sink->closed = true;
        continue;
      }
      sink->waiting.push_back({text, emitted_});
    }
  }
  cv_.notify_all();
  return true;
}

std::shared_ptr<Streams::Sink> Streams::Open() {
  auto sink = std::make_shared<Sink>();
  std::lock_guard lock(mu_);
  sink->closed = closed_;
  sinks_.push_back(sink);
  return sink;
}

std::optional<Streams::Item> Streams::Next(const std::shared_ptr<Sink>& sink,
                                           std::chrono::milliseconds idle) {
  std::unique_lock lock(mu_);
  bool ready = cv_.wait_for(lock, idle, [&] { return sink->closed || !sink->waiting.empty(); });
  // Tested before the queue, so events still waiting in a closed sink are not handed out.
  if (sink->closed) return std::nullopt;
  if (!ready) return Item{};
  Item item = std::move(sink->waiting.front());
  sink->waiting.pop_front();
  // Set under the same lock as the pop; otherwise WaitWritten could find the item neither waiting
  // nor being sent and count it as written.
  sink->sending = item.seq;
  return item;
}

void Streams::Written(const std::shared_ptr<Sink>& sink) {
  {
    std::lock_guard lock(mu_);
    sink->sending = 0;
  }
  cv_.notify_all();
}

void Streams::Drop(const std::shared_ptr<Sink>& sink) {
  {
    std::lock_guard lock(mu_);
    sink->closed = true;
    std::erase(sinks_, sink);
  }
  cv_.notify_all();
}

std::uint64_t Streams::Emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

bool Streams::WrittenLocked(std::uint64_t count) const {
  return std::ranges::all_of(sinks_, [count](const auto& sink) {
    // Items queue in rising seq, so the front one is enough: with count 5, a front of 6 passes,
    // but an item 5 still being sent does not.
    return sink->closed || ((sink->waiting.empty() || sink->waiting.front().seq > count) &&
                            (sink->sending == 0 || sink->sending > count));
  });
}

void Streams::WaitWritten(std::uint64_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return closed_ || WrittenLocked(count); });
}

void Streams::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& sink : sinks_) sink->closed = true;
  }
  cv_.notify_all();
}

}  // namespace tb::testhost
