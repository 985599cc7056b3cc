// The page's calls as the window process carries them: over its socket to
// the resident process, which runs them, and their answers back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/gtk/channel.h"
#include "platform/shell/calls.h"
#include "platform/shell/shell.h"

namespace tb::app {

class SocketCalls final : public shell::Calls {
 public:
  // Calls that may wait at once; more are answered as busy.
  static constexpr std::size_t kMaxWaiting = 1024;

  // `ui` outlives this.
  explicit SocketCalls(shell::Dispatcher& ui) : ui_(ui) {}
  void SetChannel(std::shared_ptr<gtk::Channel> channel) { channel_ = std::move(channel); }

  // On the UI thread, where the page's messages arrive. A call the channel
  // will not carry (more than the resident takes from a window process) is
  // answered at once with a failure. The resident process cancels the calls
  // of a window process that has gone; nothing here outlives its socket.
  void Call(const ContextPtr&, shell::CallMessage call, shell::Answer answer) override;
  // An answer from the resident process; whether it was one waited for.
  bool Answer(std::uint64_t id, std::string reply);

 private:
  shell::Dispatcher& ui_;
  std::shared_ptr<gtk::Channel> channel_;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, shell::Answer> waiting_;
};

}  // namespace tb::app
