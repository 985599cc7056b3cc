/*
 * Runs the feed against a development service on a socket in a temporary directory. One helper
 * stands in for the emitter and records the published statuses, another replaces the back-off's
 * sleep and records the delays. Both signal a condition variable, so a test waits for a count of
 * events instead of guessing at a time. The service's own status pushes are off unless a test
 * turns them on, which keeps the expected counts exact.
 */
#include "internal/daemon/feed.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;

// Filled on the feed's task and read from the test's thread, so the readers return copies taken
// under the lock.
class StatusEvents : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override {
    {
      std::lock_guard lock(mu_);
      if (name == kStatusEvent && payload) statuses_.push_back(std::move(*payload));
    }
    cv_.notify_all();
    // Called after the lock is released, so the callback may stop the feed or read the statuses
    // without blocking on mu_.
    if (on_status) on_status();
    return true;
  }
  // Runs on the feed's task after each status; set before the feed starts.
  std::function<void()> on_status;
  std::vector<nlohmann::json> Statuses() {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  std::vector<std::string> States() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // A payload without a state shows up as "(none)" in the comparison instead of throwing.
    for (const auto& s : statuses_) out.push_back(s.value("state", "(none)"));
    return out;
  }
  // Returns false after ten seconds, so a missing event fails the test rather than hanging it.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return statuses_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> statuses_;
};

// Records the back-off's delays instead of sleeping through them.
class Waits {
 public:
  BackoffOptions Options() {
    // A fixed random value makes the delays repeatable, so they can be compared as exact numbers.
    return {.random = [] { return 0.5; },
            .sleep =
                [this](const ContextPtr& ctx, Duration d) {
                  {
                    std::lock_guard lock(mu_);
                    delays_.push_back(std::chrono::duration<double>(d).count());
                  }
                  cv_.notify_all();
                  // The requested delay is only recorded; the short real pause keeps the retries
                  // from spinning.
                  return SleepFor(ctx, std::chrono::milliseconds(2));
                }};
  }
  std::vector<double> Delays() {
    std::lock_guard lock(mu_);
    return delays_;
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return delays_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<double> delays_;
};

// An expiry of 0 leaves the field unset, and the published JSON then has no sessionExpiresAt at
// all. The mixed-case host lets a test see that its spelling is kept.
daemonpb::StatusResponse Message(std::string word, std::int64_t expiry = 0) {
  daemonpb::StatusResponse r;
  r.set_status(word);
  r.set_daemonversion("0.81.4");
  r.mutable_fullstatus()->mutable_managementstate()->set_url("https://Manage.Example.TEST");
  if (expiry != 0) r.mutable_sessionexpiresat()->set_seconds(expiry);
  return r;
}

class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    // With pushes on, a new subscriber would get a status of its own, and the event counts below
    // would be off by one.
    service_.SetStatusPush(false);
  }

  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  // Short reconnect intervals let the connection find a restarted service well within the ten
  // seconds of WaitFor.
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>(
      service_.Address(), "test",
      Reconnect{.base = std::chrono::milliseconds(20), .largest = std::chrono::milliseconds(50)});
  std::shared_ptr<StatusEvents> events_ = std::make_shared<StatusEvents>();
  Waits waits_;
};

TEST_F(FeedTest, PublishesChangesOnly) {
  Feed feed(conn_, events_);
  feed.Start(Context::Background());
  // A second Start while the feed runs must not open a second subscription; the subscriber count
  // below checks it.
  feed.Start(Context::Background());
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeStatus", 1));
  EXPECT_EQ(service_.Subscribers("SubscribeStatus"), 1);

  service_.Push("SubscribeStatus", Message("Connected", 1800000000));
  // Four messages give three events. This one repeats the first and is dropped; the next has the
  // same state but expires 3600 s later, 09:00 instead of 08:00, and that alone makes it a change.
  service_.Push("SubscribeStatus", Message("Connected", 1800000000));
  service_.Push("SubscribeStatus", Message("Connected", 1800003600));
  service_.Push("SubscribeStatus", Message("Idle"));
  ASSERT_TRUE(events_->WaitFor(3));
  feed.Stop();
  auto got = events_->Statuses();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["server"], "Manage.Example.TEST");
  EXPECT_EQ(got[0]["sessionExpiresAt"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(got[1]["sessionExpiresAt"], "2027-01-15T09:00:00Z");
  EXPECT_EQ(got[2]["state"], "disconnected");
  EXPECT_FALSE(got[2].contains("sessionExpiresAt"));
  // The stored status still answers after Stop, without a call to the service.
  auto current = feed.Current(Context::Background());
  ASSERT_TRUE(current);
  EXPECT_EQ(nlohmann::json(*current), got[2]);
}

TEST_F(FeedTest, ServiceAwayThenBack) {
  service_.Stop();
  Feed feed(conn_, events_, {.backoff = waits_.Options()});
  feed.Start(Context::Background());
  ASSERT_TRUE(waits_.WaitFor(4));
  // Retries publish nothing new; the waits grow from 1 s by half each time.
  EXPECT_EQ(events_->States(), std::vector<std::string>{"serviceUnavailable"});
  auto first = waits_.Delays();
  // More waits may have been recorded since WaitFor returned, so only the first four are compared.
  EXPECT_EQ(std::vector<double>(first.begin(), first.begin() + 4),
            (std::vector<double>{1, 1.5, 2.25, 3.375}));

  service_.SetStatusPush(true);  // a new subscriber gets the current status
  ASSERT_TRUE(service_.Start());
  ASSERT_TRUE(events_->WaitFor(2));
  EXPECT_EQ(events_->States().back(), "disconnected");
  // The feed is subscribed again and adds no wait until the stream ends, so this count is the
  // index of the first wait after that end.
  std::size_t before = waits_.Delays().size();
  // A normal end of the stream counts as the service going away; the wait
  // after it starts from the first interval again.
  service_.End("SubscribeStatus");
  ASSERT_TRUE(events_->WaitFor(3));
  ASSERT_TRUE(waits_.WaitFor(before + 1));
  // The retry after the wait may already have published the service's status again.
  EXPECT_EQ(events_->States()[2], "serviceUnavailable");
  EXPECT_EQ(waits_.Delays()[before], 1);
  feed.Stop();
}

TEST_F(FeedTest, CarriedEventsGoOnInOrder) {
  std::vector<std::string> seen;
  std::mutex mu;
  Feed feed(conn_, events_);
  feed.PassEventsTo([&](const daemonpb::SystemEvent& e) {
    std::lock_guard lock(mu);
    seen.push_back(e.id());
  });
  feed.Start(Context::Background());
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeStatus", 1));
  auto m = Message("Connected");
  for (const char* id : {"a", "b", "c"}) m.mutable_fullstatus()->add_events()->set_id(id);
  service_.Push("SubscribeStatus", m);
  // The same status again publishes nothing, but its events are passed on once more, hence six
  // ids.
  service_.Push("SubscribeStatus", m);
  service_.Push("SubscribeStatus", Message("Idle"));
  // Messages are handled in order, so once the Idle status is out the events of both earlier
  // messages have been delivered.
  ASSERT_TRUE(events_->WaitFor(2));
  feed.Stop();
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
}

TEST_F(FeedTest, CurrentBeforeTheFirstStatus) {
  Feed feed(conn_, events_);
  service_.SetStatus("Idle");
  auto asked = feed.Current(Context::Background());
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->state, "disconnected");
  // The direct question has to ask for the full peer status, just as the subscription does.
  EXPECT_TRUE(
      service_.WaitFinished("Status", 1)->Request<daemonpb::StatusRequest>().getfullpeerstatus());
  // Not kept: the stream's same status is still news.
  feed.Start(Context::Background());
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeStatus", 1));
  service_.Push("SubscribeStatus", service_.CurrentStatus());
  ASSERT_TRUE(events_->WaitFor(1));
  feed.Stop();

  // Never started, so it has no stored status and each Current below goes to the service.
  Feed other(conn_, events_);
  // INTERNAL does not mean unreachable, so it comes back as an error and not as a status.
  service_.Once("Status", Reply::Error(grpc::StatusCode::INTERNAL, "boom"));
  auto failed = other.Current(Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "ask service for status: rpc error: code = Internal desc = boom");
  // A service that cancels the call as it shuts down is going away.
  service_.Once("Status", Reply::Error(grpc::StatusCode::CANCELLED, "shutting down"));
  auto leaving = other.Current(Context::Background());
  ASSERT_TRUE(leaving);
  EXPECT_EQ(leaving->state, "serviceUnavailable");
  service_.Stop();
  auto away = other.Current(Context::Background());
  ASSERT_TRUE(away);
  EXPECT_EQ(away->state, "serviceUnavailable");
}

TEST_F(FeedTest, StopIsQuiet) {
  log::Capture capture;
  Feed idle(conn_, events_);
  // Stop without a Start before it has to return quietly too.
  idle.Stop();
  Feed feed(conn_, events_);
  feed.Start(Context::Background());
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeStatus", 1));
  feed.Stop();
  // follow looks at the context before it reports a failed Recv, so an ordinary stop leaves
  // neither a log entry nor a serviceUnavailable event.
  EXPECT_TRUE(capture.Entries().empty());
  EXPECT_TRUE(events_->Statuses().empty());
}

TEST_F(FeedTest, StopsFromItsOwnTaskAndThenFromAnother) {
  Feed feed(conn_, events_);
  std::promise<void> stopped;
  bool once = false;
  // The application may stop the feed from what an event sets off, on the
  // feed's own task: it cannot wait for itself there.
  events_->on_status = [&] {
    // Only the first status stops the feed: setting the promise a second time would throw.
    if (std::exchange(once, true)) return;
    feed.Stop();
    stopped.set_value();
  };
  feed.Start(Context::Background());
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeStatus", 1));
  service_.Push("SubscribeStatus", Message("Connected"));
  ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The task ends on its own; a Stop from here waits for that.
  feed.Stop();
  EXPECT_EQ(events_->States(), std::vector<std::string>{"connected"});
}

}  // namespace
}  // namespace tb::daemon
