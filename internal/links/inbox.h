// The link inbox: the latest program link received, kept until the main
// window takes it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/links/links.h"

namespace tb::links {

class Inbox {
 public:
  // Whether a profile remembers a space (profile id, host, slug).
  using Known = std::function<bool(const std::string&, const std::string&, const std::string&)>;

  // `notify` (may be empty) runs once for every program link received, outside
  // the inbox's lock.
  explicit Inbox(std::function<void()> notify) : notify_(std::move(notify)) {}

  void SetKnown(Known known);
  // Ignores texts that are no program link; otherwise the link's record or
  // refusal replaces whatever was waiting.
  void Receive(std::string_view text);
  // The waiting link, once; the zero Pending when nothing waits.
  Pending Take();

 private:
  const std::function<void()> notify_;
  std::mutex mu_;
  Pending pending_;
  Known known_;
};

}  // namespace tb::links
