/*
 * Runs a loop on the caller's thread that does one pass at once, then another at each tick of the
 * period or when poked. A pass first lets the widget keeper tidy itself, once the profile list can
 * be read, then reports the connected profile and re-reads those of its kept spaces that are due.
 * The lock covers just the shared flags and the link, not the calls to the keeper, the connections
 * or the spaces, so a poke does not wait for a slow read.
 */
#include "internal/spaces/refresh.h"

#include <set>

#include "base/log/log.h"

namespace tb::spaces {

namespace {

RefreshConfig WithClock(RefreshConfig config) {
  if (!config.now) config.now = [] { return std::chrono::system_clock::now(); };
  return config;
}

}  // namespace

WidgetRefresh::WidgetRefresh(std::shared_ptr<Spaces> spaces, RefreshConfig config)
    : spaces_(std::move(spaces)),
      widgets_(spaces_->widgets()),
      config_(WithClock(std::move(config))) {}

void WidgetRefresh::Poke() {
  {
    std::lock_guard lock(mu_);
    poked_ = true;
  }
  cv_.notify_all();
}

void WidgetRefresh::Run(const ContextPtr& ctx) {
  if (dynamic_cast<NoWidgets*>(widgets_.get()) != nullptr) return;
  // Taking mu_ before the notify closes the gap between the loop's check and its sleep; without it
  // an end of the context could fall in that gap and go unnoticed until the next tick.
  auto wake = ctx->OnDone([this] {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
  auto next = std::chrono::steady_clock::now() + config_.look;
  while (!ctx->Done()) {
    Step(ctx);
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, next, [&] { return poked_ || ctx->Done(); });
    // A poke leaves next as it is, so extra steps do not shift the ticks. Pokes made during a step
    // collapse into this one flag.
    if (poked_) {
      poked_ = false;
    } else if (std::chrono::steady_clock::now() >= next) {
      next += config_.look;
      // A step that took longer than the period does not owe the missed ticks.
      if (next < std::chrono::steady_clock::now())
        next = std::chrono::steady_clock::now() + config_.look;
    }
  }
  ctx->Remove(wake);
}

void WidgetRefresh::Step(const ContextPtr& ctx) {
  bool started = false;
  {
    std::lock_guard lock(mu_);
    started = started_;
  }
  const auto& connections = spaces_->connections();
  if (!started) {
    auto [profiles, problem] = connections->Profiles();
    if (problem.empty()) {
      std::set<std::string> ids;
      if (profiles) {
        for (const auto& p : *profiles) ids.insert(p.id);
      }
      const auto store = spaces_->store();
      widgets_->AtStart(
          [&](const SessionKey& key) {
            return ids.contains(key.profile_id) && store->Has(key.profile_id, key.address);
          },
          config_.now());
      std::lock_guard lock(mu_);
      started_ = true;
    }
  }
  const std::string id = connections->Connected(ctx).profile_id;
  widgets_->SetConnected(id);
  const auto t = config_.now();
  std::chrono::system_clock::time_point up_since;
  {
    std::lock_guard lock(mu_);
    if (id != link_) {
      link_ = id;
      up_since_ = t;
    }
    up_since = up_since_;
  }
  if (id.empty() || t - up_since < config_.first) return;
  for (const Address& a : widgets_->Kept(id)) {
    const SessionKey key{id, a};
    // With the default of 300 s, a space read 299 s ago is skipped and one read 300 s ago is due.
    if (t - spaces_->LastWidgetRead(key) < config_.every) continue;
    if (spaces_->TokenOf(key).empty() && spaces_->DemoRoleOf(key).empty()) continue;
    if (ctx->Done()) return;
    auto answer = spaces_->Space(ctx, SpaceRef{id, a.host, a.slug});
    log::Debug("widget space {} read: {}", a.String(), answer.outcome);
  }
}

}  // namespace tb::spaces
