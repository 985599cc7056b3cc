/*
 * Drives the update record through hand-fed events, calls and live streams against a development
 * service, and checks both the record and the payloads it emits. Fold needs no running stream, so
 * two tests feed it directly; Start is called where the subscription itself matters. Failed calls
 * show up as the short words returned by Check, Install and SetReleaseCandidates, with the cause
 * looked up in the captured log.
 */
#include "internal/daemon/updates.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "internal/daemon/feed.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;
using grpc::StatusCode;

// Keeps the payloads of update events in order of arrival. Emit can run on a stream's task while
// the test reads, so the list is locked and Updates hands out a copy.
class UpdateEvents : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override {
    std::lock_guard lock(mu_);
    if (name == kUpdateEvent && payload) updates_.push_back(std::move(*payload));
    cv_.notify_all();
    return true;
  }
  std::vector<nlohmann::json> Updates() {
    std::lock_guard lock(mu_);
    return updates_;
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    // Counts from the start of the test, not from the call: WaitFor(2) after one recorded event
    // waits for one more. After ten seconds without it the result is false.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return updates_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> updates_;
};

daemonpb::SystemEvent Event(std::initializer_list<std::pair<std::string, std::string>> meta) {
  daemonpb::SystemEvent e;
  for (const auto& [k, v] : meta) (*e.mutable_metadata())[k] = v;
  return e;
}

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start()); }

  testing::TempDir dir_;
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>(service_.Address(), "test");
  std::shared_ptr<UpdateEvents> events_ = std::make_shared<UpdateEvents>();
  // Declared after the connection and the emitter, so it is destroyed before the fixture lets go
  // of them.
  Updates updates_{conn_, events_};
};

// The steps share one record, so each wanted state builds on the step before and their order
// matters. They pin these rules: the enforced key counts by being there, even as "false"; an empty
// version is no offer; an update_channel key clears the offer and outweighs a version in the same
// event; progress_window must be exactly "show".
TEST_F(UpdatesTest, FoldSteps) {
  struct Step {
    daemonpb::SystemEvent event;
    Update want;
    bool emitted;
  };
  log::Capture capture;
  for (const Step& step : std::vector<Step>{
           {Event({{"new_version_available", "0.90.0"}, {"enforced", "false"}}),
            {"0.90.0", true, false},
            true},
           // The same offer again, by either road: nothing new.
           {Event({{"new_version_available", "0.90.0"}, {"enforced", "false"}}),
            {"0.90.0", true, false},
            false},
           {Event({{"new_version_available", ""}}), {"0.90.0", true, false}, false},
           {Event({}), {"0.90.0", true, false}, false},
           {Event({{"update_channel", "stable"}}), {"", false, false}, true},
           {Event({{"new_version_available", "0.91.0"}, {"update_channel", "rc"}}),
            {"", false, false},
            false},
           {Event({{"new_version_available", "0.91.0"}}), {"0.91.0", false, false}, true},
           {Event({{"progress_window", "SHOW"}, {"version", "0.92.0"}}),
            {"0.91.0", false, false},
            false},
           {Event({{"progress_window", "show"}, {"version", "0.92.0"}}),
            {"0.92.0", false, true},
            true},
           // Installing: a channel event no longer clears the offer.
           {Event({{"update_channel", "stable"}}), {"0.92.0", false, true}, false},
       }) {
    auto before = events_->Updates().size();
    updates_.Fold(&step.event);
    EXPECT_EQ(updates_.Current(), step.want) << step.event.ShortDebugString();
    EXPECT_EQ(events_->Updates().size() - before, step.emitted ? 1u : 0u)
        << step.event.ShortDebugString();
  }
  // A null event must pass without effect; the JSON check below still finds the state of the last
  // step.
  updates_.Fold(nullptr);
  EXPECT_TRUE(capture.Logged(log::Level::kInfo,
                             "update: version \"0.90.0\", enforced true, installing false"));
  EXPECT_EQ(nlohmann::json(updates_.Current()).dump(),
            R"({"enforced":false,"installing":true,"version":"0.92.0"})");
}

// The event stream and the status stream both carry the offer: one record,
// one event.
TEST_F(UpdatesTest, BothRoadsFoldIntoOneRecord) {
  service_.SetStatusPush(false);
  Feed feed(conn_, nullptr);
  feed.PassEventsTo([this](const daemonpb::SystemEvent& e) { updates_.Fold(&e); });
  auto bg = Context::Background();
  updates_.Start(bg);
  feed.Start(bg);
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeEvents", 1));
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeStatus", 1));

  auto offer = Event({{"new_version_available", "0.90.0"}});
  service_.Push("SubscribeEvents", offer);
  // Nothing orders one stream against the other. Without this wait the "show" event could be
  // folded ahead of the offer, and the first payload would differ.
  ASSERT_TRUE(events_->WaitFor(1));
  daemonpb::StatusResponse status;
  status.set_status("Connected");
  *status.mutable_fullstatus()->add_events() = offer;
  *status.mutable_fullstatus()->add_events() = Event({{"enforced", "1"}});
  // Sent twice with the offer already on record, so neither copy may emit. The lone enforced key
  // in it must not count either: enforced stays false in the last payload.
  service_.Push("SubscribeStatus", status);
  service_.Push("SubscribeStatus", status);
  // A later event shows that the status messages were folded before it.
  service_.Push("SubscribeStatus", [] {
    daemonpb::StatusResponse s;
    *s.mutable_fullstatus()->add_events() = Event({{"progress_window", "show"}});
    return s;
  }());
  ASSERT_TRUE(events_->WaitFor(2));
  EXPECT_EQ(events_->Updates(),
            (std::vector<nlohmann::json>{
                {{"version", "0.90.0"}, {"enforced", false}, {"installing", false}},
                {{"version", "0.90.0"}, {"enforced", false}, {"installing", true}}}));
  feed.Stop();
  updates_.Stop();
}

TEST_F(UpdatesTest, CheckAndInstallWords) {
  log::Capture capture;
  // The cast turns the temporary into something whose address can be taken; it lives until the end
  // of this statement, which covers the Fold call.
  updates_.Fold(&static_cast<const daemonpb::SystemEvent&>(
      Event({{"new_version_available", "0.90.0"}, {"enforced", ""}})));
  service_.SetUpdate("0.90.0");
  EXPECT_EQ(updates_.Check(), "");
  EXPECT_EQ(updates_.Current(), (Update{"0.90.0", false, false}));
  auto check = service_.WaitFinished("CheckForUpdate", 1);
  EXPECT_LE(*check->deadline - check->started, std::chrono::seconds(31));

  auto emitted = events_->Updates().size();
  // An answer without a version emits nothing and keeps the offer on record; the version is still
  // 0.90.0 further down.
  service_.SetUpdate("");
  EXPECT_EQ(updates_.Check(), "");
  EXPECT_EQ(events_->Updates().size(), emitted);

  // A response may carry both a version and an error text. The error wins: 0.99.0 is not folded,
  // and the text goes to the log while the caller gets the word.
  daemonpb::CheckForUpdateResponse both;
  both.set_version("0.99.0");
  both.set_errormsg("no route to updates");
  service_.Once("CheckForUpdate", Reply::With(both));
  EXPECT_EQ(updates_.Check(), "updateCheckFailed");
  EXPECT_TRUE(capture.Logged(log::Level::kWarn, "check for updates: no route to updates"));
  EXPECT_EQ(updates_.Current().version, "0.90.0");
  service_.Once("CheckForUpdate", Reply::Error(StatusCode::INTERNAL, "boom"));
  EXPECT_EQ(updates_.Check(), "updateCheckFailed");
  service_.Once("CheckForUpdate", Reply::Error(StatusCode::UNAVAILABLE, "gone"));
  EXPECT_EQ(updates_.Check(), "serviceUnavailable");

  EXPECT_EQ(updates_.Install(), "");
  auto install = service_.WaitFinished("TriggerUpdate", 1);
  EXPECT_GT(*install->deadline - install->started, std::chrono::seconds(590));
  // The call itself succeeds here, but a default response does not report success, so it counts as
  // a failed update.
  service_.Once("TriggerUpdate", Reply::With(daemonpb::TriggerUpdateResponse()));
  EXPECT_EQ(updates_.Install(), "updateFailed");
  EXPECT_TRUE(capture.Logged(log::Level::kWarn, "install the update: "));
  service_.Once("TriggerUpdate", Reply::Error(StatusCode::UNAVAILABLE, "gone"));
  EXPECT_EQ(updates_.Install(), "serviceUnavailable");
  service_.Once("TriggerUpdate", Reply::Error(StatusCode::INTERNAL, "disk"));
  EXPECT_EQ(updates_.Install(), "updateFailed");
  // Installing changes nothing by itself: progress arrives as events.
  EXPECT_FALSE(updates_.Current().installing);
}

TEST_F(UpdatesTest, Channel) {
  EXPECT_EQ(updates_.SetReleaseCandidates(true), "");
  EXPECT_EQ(service_.UpdateChannel(), "rc");
  EXPECT_EQ(updates_.Channel(), (Channel{true, true}));
  auto ask = service_.WaitFinished("GetUpdateChannel", 1);
  EXPECT_LE(*ask->deadline - ask->started, std::chrono::seconds(6));
  EXPECT_EQ(updates_.SetReleaseCandidates(false), "");
  EXPECT_EQ(service_.UpdateChannel(), "stable");
  EXPECT_EQ(updates_.Channel(), (Channel{true, false}));

  daemonpb::GetUpdateChannelResponse caps;
  // The channel name is compared with case: "RC" is not "rc", so it reads as supported without
  // release candidates.
  caps.set_channel("RC");
  service_.Once("GetUpdateChannel", Reply::With(caps));
  EXPECT_EQ(updates_.Channel(), (Channel{true, false}));

  service_.SetFeatures(false, true);
  EXPECT_EQ(updates_.SetReleaseCandidates(true), "locked");

  log::Capture capture;
  // With the service gone, Channel reports no support instead of an error, and the cause is left
  // to the log.
  service_.Stop();
  EXPECT_EQ(updates_.Channel(), (Channel{false, false}));
  EXPECT_TRUE(capture.Has("ask for the update channel: rpc error: code = Unavailable"));
  EXPECT_EQ(nlohmann::json(Channel{true, false}).dump(),
            R"({"releaseCandidates":false,"supported":true})");
}

// Stop returns at once, whether the follower waits out a back-off or holds
// an open stream, and says nothing about it.
TEST_F(UpdatesTest, StopDuringBackoffAndDuringAStream) {
  log::Capture capture;
  Updates open(conn_, events_);
  open.Start(Context::Background());
  ASSERT_TRUE(service_.WaitSubscribers("SubscribeEvents", 1));
  open.Stop();
  EXPECT_TRUE(service_.WaitSubscribers("SubscribeEvents", 0));

  std::atomic<int> waits = 0;
  std::promise<void> backing_off;
  // The replaced sleep reports the first back-off and then blocks until Stop ends the context,
  // which makes the wait endless without a clock.
  Updates waiting(conn_, events_, {.backoff = {.sleep = [&](const ContextPtr& ctx, Duration) {
                                     // A promise can be set once; a second set_value would throw,
                                     // so later waits skip it.
                                     if (++waits == 1) backing_off.set_value();
                                     ctx->Wait();  // a back-off longer than the test
                                     return false;
                                   }}});
  service_.Always("SubscribeEvents", Reply::Error(StatusCode::INTERNAL, "not now"));
  waiting.Start(Context::Background());
  backing_off.get_future().wait();
  waiting.Stop();
  EXPECT_EQ(waits.load(), 1);
  for (const auto& e : capture.Entries()) ADD_FAILURE() << e.message;
}

}  // namespace
}  // namespace tb::daemon
