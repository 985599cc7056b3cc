/*
 * Checks when the refresher reads a space and when it holds back. The timing tests call Step
 * directly and move now_ by hand, so hundreds of seconds pass without waiting, while the tests of
 * pokes and ticks start Run on a thread and cancel its context to end it. What happened is judged
 * from the keeper's recorded calls and the requests that reached the portal. The last test leaves
 * the refresher out and checks the connections it depends on against a development service.
 */
#include "internal/spaces/refresh.h"

#include <gtest/gtest.h>

#include <thread>

#include "tools/devservice/devservice.h"
#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;
using namespace std::chrono_literals;

class RefreshTest : public SpacesTest {
 protected:
  // The kept spaces of the refresher's keeper; each is remembered by work.
  SpaceRef Keep(const std::string& slug, const std::string& profile = "work") {
    widgets_->kept_keys.push_back({profile, {host_, slug}});
    return Remember(profile, slug);
  }
  // Counts just GETs whose path is exactly the space's. The profile plays no part, so reads of one
  // slug for "work" and "home" add up.
  int Reads(const std::string& slug) {
    int n = 0;
    for (const auto& r : Sent(Path(slug))) n += r.method == "GET" && r.path == Path(slug);
    return n;
  }
  // The fake clock drives the 20 s wait and the 300 s interval; look still runs on the real steady
  // clock, which matters only to tests that call Run.
  WidgetRefresh Refresher(std::shared_ptr<Spaces> s, std::chrono::milliseconds look = 15s) {
    return WidgetRefresh(std::move(s), {.now = [this] { return now_; }, .look = look});
  }
};

TEST_F(RefreshTest, ReadsKeptSpacesOnceTheProfileHasBeenUpForAWhile) {
  auto s = Make();
  auto r = Refresher(s);
  const SpaceRef with_token = Keep(kSlug);
  SetToken(with_token);
  Keep(kOtherSlug);  // neither a session nor a demo role: never re-read
  widgets_->kept_keys.push_back({"work", {host_, "boiler-house"}});
  // A demo role is enough for a re-read, even though this space has no token.
  ASSERT_TRUE(store_->RememberDemo("work", {host_, "boiler-house"}, "operator"));

  r.Step(ctx_);  // nothing connected
  EXPECT_EQ(widgets_->Count("SetConnected "), 1);
  EXPECT_EQ(widgets_->Calls().back(), "SetConnected ");
  connections_->Connect("work");
  // The wait counts from the first step that sees the profile, not from Connect itself, so the
  // step at 19 s must still send nothing and the one at 20 s reads.
  const auto seen = now_;
  r.Step(ctx_);
  now_ = seen + 19s;
  r.Step(ctx_);
  EXPECT_TRUE(portal_->Requests().empty());
  EXPECT_EQ(widgets_->Count("SetConnected work"), 2);

  now_ = seen + 20s;
  r.Step(ctx_);
  EXPECT_EQ(Reads(kSlug), 1);
  EXPECT_EQ(Reads("boiler-house"), 1);
  EXPECT_EQ(Reads(kOtherSlug), 0);
  EXPECT_EQ(Sent(Path(kSlug))[0].Header("Authorization"), "Bearer " + kToken);

  // The window's own read counts the same as the refresher's.
  const auto read_at = now_;
  now_ = read_at + 100s;
  ASSERT_EQ(s->Space(ctx_, with_token).outcome, "ok");
  EXPECT_EQ(Reads(kSlug), 2);
  now_ = read_at + 399s;  // 299 s after the window's read, 399 s after the refresher's
  r.Step(ctx_);
  EXPECT_EQ(Reads(kSlug), 2);
  EXPECT_EQ(Reads("boiler-house"), 2);
  // Now the window's read is 300 s old, so the first space is due again. The boiler-house was read
  // by the step 1 s earlier and stays at two.
  now_ = read_at + 400s;
  r.Step(ctx_);
  EXPECT_EQ(Reads(kSlug), 3);
  EXPECT_EQ(Reads("boiler-house"), 2);

  // A direct switch to another profile starts the wait again.
  Keep(kSlug, "home");
  SetToken(Ref("home"));
  connections_->Connect("home");
  // The jump of 1000 s puts every earlier read far past the 300 s interval, so just the new
  // profile's own 20 s wait can hold the next read back.
  const auto switched = now_ + 1000s;
  now_ = switched;
  r.Step(ctx_);
  EXPECT_EQ(Reads(kSlug), 3);
  now_ = switched + 20s;
  r.Step(ctx_);
  EXPECT_EQ(Reads(kSlug), 4);
}

TEST_F(RefreshTest, TidiesTheKeeperOnceTheProfilesCanBeRead) {
  auto s = Make();
  auto r = Refresher(s);
  Keep(kSlug);
  // Pushed straight into the keeper, not through Keep, so the store does not remember these two
  // and the tidying has something to drop.
  widgets_->kept_keys.push_back({"ghost", {host_, kSlug}});       // a profile no longer listed
  widgets_->kept_keys.push_back({"work", {host_, "forgotten"}});  // no longer remembered
  connections_->SetProfiles({}, "serviceUnavailable");
  r.Step(ctx_);
  r.Step(ctx_);
  EXPECT_EQ(widgets_->Count("AtStart"), 0);
  connections_->SetProfiles({{.id = "work", .server = "vpn.tarnbrook.test"}});
  r.Step(ctx_);
  r.Step(ctx_);
  EXPECT_EQ(widgets_->Count("AtStart"), 1);
  // The first two calls are the SetConnected of the failed steps. AtStart comes third because a
  // step tidies before it reports the link, and just the space that is both listed and remembered
  // is left.
  EXPECT_EQ(widgets_->Calls()[2], "AtStart work/" + host_ + "/" + kSlug);
}

TEST_F(RefreshTest, WithoutAKeeperItDoesNotRun) {
  auto s = Make(false, false);
  auto r = Refresher(s);
  r.Run(ctx_);  // returns although the context never ends
  EXPECT_EQ(widgets_->Calls(), std::vector<std::string>{});
}

TEST_F(RefreshTest, ABurstOfPokesAddsOneStep) {
  auto s = Make();
  // With a period of an hour no tick can fall within the test, so a second step can come from the
  // pokes alone.
  auto r = Refresher(s, std::chrono::hours(1));
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  // Holds the first step until released is set, so the pokes surely land while it runs. Later
  // steps find entered already true and pass straight through.
  connections_->OnConnected([&] {
    std::unique_lock lock(mu);
    if (entered) return;
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread run([&, ctx = ctx] { r.Run(ctx); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  for (int i = 0; i < 10; ++i) r.Poke();  // while the first step runs
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(widgets_->WaitCount("SetConnected", 2));
  cancel();
  run.join();
  EXPECT_EQ(widgets_->Count("SetConnected"), 2);
}

TEST_F(RefreshTest, StepsFollowTheTicks) {
  auto s = Make();
  auto r = Refresher(s, 1ms);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread run([&, ctx = ctx] { r.Run(ctx); });
  EXPECT_TRUE(widgets_->WaitCount("SetConnected", 3));
  // Run ends only with its context, so the cancel has to come before the jthread joins at the end
  // of the scope. The thread is declared after r and is therefore joined before r is destroyed.
  cancel();
}

// The connected profile as the real development service reports it.
TEST(ServiceConnections, FollowTheServicesStatusAndActiveProfile) {
  testing::TempHome home;
  testing::TempDir dir;
  devservice::Service service({.socket_path = dir / "s.sock"});
  ASSERT_TRUE(service.Start());
  service.SetProfiles(
      {{.name = "Work", .id = "work", .management_url = "https://vpn.tarnbrook.test"},
       {.name = "Home", .id = "home"}},
      "work");
  class Quiet : public events::Emitter {
    bool Emit(std::string_view, std::optional<nlohmann::json>) override { return true; }
  };
  auto conn = std::make_shared<daemon::Conn>(service.Address(), "test");
  auto emitter = std::make_shared<Quiet>();
  auto feed = std::make_shared<daemon::Feed>(conn, emitter);
  std::shared_ptr<daemon::Actions> actions =
      daemon::NewActions(conn, emitter,
                         {.open_url = [](const std::string&) -> Result<void> { return {}; },
                          .call_limit = std::chrono::seconds(5)});
  auto c = NewConnections(feed, actions);
  const ContextPtr ctx = Context::Background();

  // A profile is already active here, so the empty link comes from the status alone.
  EXPECT_EQ(c->Connected(ctx), Link{});  // idle
  service.SetStatus("Connected");
  EXPECT_EQ(c->Connected(ctx), (Link{"work", "100.90.1.2/16"}));
  auto [profiles, problem] = c->Profiles();
  EXPECT_EQ(problem, "");
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 2u);
  EXPECT_EQ((*profiles)[0].server, "vpn.tarnbrook.test");
  service.SetStatus("NeedsLogin");
  EXPECT_EQ(c->Connected(ctx), Link{});
  // With the service gone the link is merely empty, as when idle; the profile list is what names
  // the problem.
  service.Stop();
  EXPECT_EQ(c->Connected(ctx), Link{});
  EXPECT_EQ(c->Profiles().second, "serviceUnavailable");
}

}  // namespace
}  // namespace tb::spaces
