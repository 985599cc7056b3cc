#include "platform/gtk/channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tb::gtk {

using nlohmann::json;

std::shared_ptr<Channel> Channel::Open(int fd, Bounds bounds, Hooks hooks) {
  auto channel = std::shared_ptr<Channel>(new Channel(fd, bounds, std::move(hooks)));
  channel->Watch();
  return channel;
}

Channel::Channel(int fd, Bounds bounds, Hooks hooks)
    : fd_(fd), bounds_(bounds), hooks_(std::move(hooks)) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

Channel::~Channel() { Close(); }

void Channel::Watch() {
  // The sources hold the channel only weakly: its owner decides its life.
  auto* weak = new std::weak_ptr<Channel>(weak_from_this());
  in_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<Channel>*>(data)->lock();
        if (!self || !self->IsOpen()) return G_SOURCE_REMOVE;
        self->Read();
        return self->IsOpen() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<Channel>*>(data); });
}

namespace {

// A buffer that a burst grew past this is given back once empty: a flood's
// answers, or a dashboard's text, would otherwise keep their room (tens of
// MiB) for the channel's life.
constexpr std::size_t kKeep = 128u << 10;

void GiveBack(std::string& buffer) {
  if (buffer.empty() && buffer.capacity() > kKeep) std::string().swap(buffer);
}

// The member of a line that says a text of its message follows it, as
// ["member", bytes]; no message of the program has a member of this name.
constexpr const char* kText = "textFollows";

// Whether `line` nests arrays and objects deeper than `limit`, brackets in
// its strings aside. The parser keeps its own stack, but whoever copies,
// compares or writes the value recurses a frame a level, and a short line
// can nest deep enough to overflow a thread's stack.
bool NestsDeeper(std::string_view line, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    switch (line[i]) {
      case '"':
        // To the closing quote, past escaped characters; an unclosed string
        // is the parser's to refuse.
        for (++i; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

void Channel::Read() {
  // Read at the end of what waits, not into a buffer on the stack: the
  // messages are handled from here, on a stack that may be small.
  constexpr std::size_t kChunk = 64u << 10;
  for (;;) {
    const std::size_t had = read_.size();
    read_.resize(had + kChunk);
    ssize_t n = read(fd_, read_.data() + had, kChunk);
    read_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      GiveBack(read_);
      break;
    }
    if (n <= 0) return End(n == 0 ? "the other process closed its end" : std::strerror(errno));
    // The hook may close the channel, or let its owner drop it.
    auto keep = shared_from_this();
    Take();
    if (!IsOpen()) return;
    // What is left is a line, or a text, still coming.
    if (read_.size() > bounds_.in.line) return End("the other process sent a message too long");
  }
}

void Channel::Take() {
  std::size_t start = 0;
  for (;;) {
    if (!text_key_.empty()) {
      // A text in its bytes, after the line that announced it.
      if (read_.size() - start < text_size_) break;
      std::string_view bytes = std::string_view(read_).substr(start, text_size_);
      if (!g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) {
        return End("the other process sent what is not a message");
      }
      start += text_size_;
      json message = std::move(waiting_);
      message[text_key_] = std::string(bytes);
      text_key_.clear();
      if (hooks_.message) hooks_.message(std::move(message));
      if (!IsOpen()) return;
      continue;
    }
    std::size_t at = read_.find('\n', start);
    if (at == std::string::npos) break;
    const std::string_view line = std::string_view(read_).substr(start, at - start);
    // A line may have come whole in one read, past the bound on what waits.
    if (line.size() > bounds_.in.line) return End("the other process sent a message too long");
    if (NestsDeeper(line, bounds_.in.depth))
      return End("the other process sent a message nested too deep");
    json message = json::parse(line, nullptr, false);
    start = at + 1;
    if (message.is_discarded() || !message.is_object()) {
      return End("the other process sent what is not a message");
    }
    if (auto text = message.find(kText); text != message.end()) {
      const json& t = *text;
      if (!t.is_array() || t.size() != 2 || !t[0].is_string() ||
          t[0].get_ref<const std::string&>().empty() ||
          t[0].get_ref<const std::string&>() == kText ||
          message.contains(t[0].get_ref<const std::string&>()) || !t[1].is_number_unsigned() ||
          t[1].get<std::uint64_t>() > bounds_.in.line) {
        return End("the other process sent what is not a message");
      }
      text_key_ = t[0].get<std::string>();
      text_size_ = t[1].get<std::size_t>();
      message.erase(text);
      waiting_ = std::move(message);
      continue;
    }
    if (hooks_.message) hooks_.message(std::move(message));
    if (!IsOpen()) return;
  }
  read_.erase(0, start);
}

bool Channel::Send(const json& message) { return Queue(message, {}); }

bool Channel::Send(const json& message, const std::string& key, std::string_view text) {
  if (!IsOpen()) return true;
  if (text.size() > bounds_.out.line) return false;
  json line = message;
  line[kText] = json::array({key, text.size()});
  return Queue(line, text);
}

bool Channel::Queue(const json& message, std::string_view after) {
  if (!IsOpen()) return true;
  // Judged as the peer judges it, so that it never sends what ends the channel there.
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (line.size() > bounds_.out.line || NestsDeeper(line, bounds_.out.depth)) return false;
  write_ += line;
  write_ += '\n';
  write_ += after;
  if (write_.size() > kMaxWaiting) {
    End("the other process does not read");
    return true;
  }
  if (out_ == 0) Flush();
  return true;
}

void Channel::Flush(bool backlog) {
  while (!write_.empty()) {
    ssize_t n = send(fd_, write_.data(), write_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return End(std::strerror(errno));
    write_.erase(0, static_cast<std::size_t>(n));
  }
  if (write_.empty()) {
    GiveBack(write_);
    if (backlog && hooks_.drained) hooks_.drained();
    return;
  }
  if (out_ != 0) return;
  auto* weak = new std::weak_ptr<Channel>(weak_from_this());
  out_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd_, G_IO_OUT,
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<Channel>*>(data)->lock();
        if (!self || !self->IsOpen()) return G_SOURCE_REMOVE;
        self->out_ = 0;
        self->Flush(/*backlog=*/true);
        // Flush made a new source where it still waits.
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<Channel>*>(data); });
}

void Channel::End(const std::string& why) {
  auto ended = std::move(hooks_.ended);
  Close();
  if (ended) ended(why);
}

void Channel::Close() {
  if (fd_ < 0) return;
  if (in_ != 0) g_source_remove(in_);
  if (out_ != 0) g_source_remove(out_);
  in_ = out_ = 0;
  close(fd_);
  fd_ = -1;
  read_.clear();
  write_.clear();
  waiting_ = nullptr;
  text_key_.clear();
  hooks_ = {};
}

}  // namespace tb::gtk
