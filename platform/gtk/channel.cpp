#include "platform/gtk/channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tb::gtk {

using nlohmann::json;

std::shared_ptr<Channel> Channel::Open(int fd, Hooks hooks) {
  auto channel = std::shared_ptr<Channel>(new Channel(fd, std::move(hooks)));
  channel->Watch();
  return channel;
}

Channel::Channel(int fd, Hooks hooks) : fd_(fd), hooks_(std::move(hooks)) {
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

void Channel::Read() {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return End(n == 0 ? "the other process closed its end" : std::strerror(errno));
    read_.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t at; (at = read_.find('\n', start)) != std::string::npos; start = at + 1) {
      json message = json::parse(std::string_view(read_).substr(start, at - start), nullptr, false);
      if (message.is_discarded() || !message.is_object()) {
        return End("the other process sent what is not a message");
      }
      // The hook may close the channel, or let its owner drop it.
      auto keep = shared_from_this();
      if (hooks_.message) hooks_.message(std::move(message));
      if (!IsOpen()) return;
    }
    read_.erase(0, start);
    if (read_.size() > kMaxLine) return End("the other process sent a message too long");
  }
}

void Channel::Send(const json& message) {
  if (!IsOpen()) return;
  write_ += message.dump(-1, ' ', false, json::error_handler_t::replace);
  write_ += '\n';
  if (write_.size() > kMaxWaiting) return End("the other process does not read");
  if (out_ == 0) Flush();
}

void Channel::Flush() {
  while (!write_.empty()) {
    ssize_t n = send(fd_, write_.data(), write_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return End(std::strerror(errno));
    write_.erase(0, static_cast<std::size_t>(n));
  }
  if (write_.empty() || out_ != 0) return;
  auto* weak = new std::weak_ptr<Channel>(weak_from_this());
  out_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd_, G_IO_OUT,
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<Channel>*>(data)->lock();
        if (!self || !self->IsOpen()) return G_SOURCE_REMOVE;
        self->out_ = 0;
        self->Flush();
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
  hooks_ = {};
}

}  // namespace tb::gtk
