// The widget refresher: keeps the desktop widgets current without the main
// window. It tells the widgets which profile is connected and, once that
// profile has been connected for a while, re-reads its kept spaces through
// the same Space operation the window uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/context/context.h"
#include "internal/spaces/service.h"

namespace tb::spaces {

struct RefreshConfig {
  Clock now;                        // null: the system clock
  std::chrono::seconds every{300};  // least time between two reads of a space
  std::chrono::seconds first{20};   // how long a profile is connected before reads
  std::chrono::steady_clock::duration look = std::chrono::seconds(15);  // the steps' period
};

class WidgetRefresh {
 public:
  WidgetRefresh(std::shared_ptr<Spaces> spaces, RefreshConfig config = {});

  // Steps until the context ends; returns at once without a widget keeper.
  void Run(const ContextPtr& ctx);
  // Asks for a step as soon as possible; never waits. One request waits at most.
  void Poke();
  // One pass.
  void Step(const ContextPtr& ctx);

 private:
  const std::shared_ptr<Spaces> spaces_;
  const std::shared_ptr<Widgets> widgets_;
  const RefreshConfig config_;

  std::mutex mu_;  // guards started_, link_, up_since_ and poked_
  std::condition_variable cv_;
  bool started_ = false;
  std::string link_;
  std::chrono::system_clock::time_point up_since_{};
  bool poked_ = false;
};

}  // namespace tb::spaces
