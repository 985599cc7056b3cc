// A private socket between the program's two processes, on the GLib main
// loop: one JSON object a line each way, and after a line that says so, one
// text of its message as its own bytes. Sizes are bounded, and a peer that
// sends anything else is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tb::gtk {

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  // How much one line may hold, for the end that reads it: set by the
  // messages that go that way, with a margin, so that whatever is taken is
  // handled on a small stack and at a small cost.
  struct Limits {
    // Bytes of a line, its newline aside, and of a text that follows one.
    std::size_t line = 0;
    // Arrays and objects nested in a line, the message's own object counted.
    std::size_t depth = 0;
  };
  // What this end takes, and what the peer does: a line over `in` ends the
  // channel, and one over `out` is not sent.
  struct Bounds {
    Limits in;
    Limits out;
  };
  // A peer that lets this much wait unread ends the channel.
  static constexpr std::size_t kMaxWaiting = 64u << 20;

  struct Hooks {
    // Each message, in order, on the UI thread.
    std::function<void(nlohmann::json message)> message;
    // Once, on the UI thread, when the channel ends other than by Close:
    // the peer went, or sent what is not a message, or stopped reading.
    std::function<void(const std::string& why)> ended;
    // On the UI thread, each time what the peer let wait here has all gone
    // to it: a backlog is over, and its buffer given back.
    std::function<void()> drained;
  };

  // On the UI thread; takes `fd`, a connected stream socket.
  static std::shared_ptr<Channel> Open(int fd, Bounds bounds, Hooks hooks);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues a message; UI thread only. False, and nothing sent, when it is
  // more than the peer takes, which would end the channel there; the caller
  // says so in its own way. Nothing happens once ended.
  bool Send(const nlohmann::json& message);
  // Queues a message with one more member, `key`, a text (valid UTF-8) that
  // goes as its bytes after the line: a large page answer is neither escaped
  // here nor parsed again there. The peer's hook gets the member as a string.
  bool Send(const nlohmann::json& message, const std::string& key, std::string_view text);
  // Ends the channel without calling `ended`; the peer reads its end.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Bytes queued for the peer that it has not taken yet.
  std::size_t Waiting() const { return write_.size(); }
  // What the buffers each way hold, in use or not.
  std::size_t Kept() const { return read_.capacity() + write_.capacity(); }

 private:
  Channel(int fd, Bounds bounds, Hooks hooks);
  void Watch();
  void Read();
  // Queues a line, and the bytes that follow it, and starts sending; false
  // when they are more than the peer takes.
  bool Queue(const nlohmann::json& message, std::string_view after);
  // `backlog`: called as the peer takes what it let wait.
  void Flush(bool backlog = false);
  void End(const std::string& why);

  // Takes the messages, and texts, that have come in whole.
  void Take();

  int fd_ = -1;
  Bounds bounds_;
  Hooks hooks_;
  unsigned in_ = 0, out_ = 0;  // GLib sources
  std::string read_, write_;
  // A message read whose text is still coming: the member's name and its size.
  nlohmann::json waiting_;
  std::string text_key_;
  std::size_t text_size_ = 0;
};

}  // namespace tb::gtk
