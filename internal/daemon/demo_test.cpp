// The demo organisation end to end: the development service, the demo host's
// double on the development portal, and the preferences store as demo book.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "internal/daemon/actions.h"
#include "internal/prefs/prefs.h"
#include "settings/settings.h"
#include "tools/devportal/demoroles.h"
#include "tools/devportal/devportal.h"
#include "tools/devservice/devservice.h"

namespace tb::daemon {
namespace {

using devservice::Reply;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// Keeps only event names and drops payloads. The lock is needed because events can come from the
// keeper's thread, or from two listers at once, while the test reads.
class Names : public events::Emitter {
 public:
  bool Emit(std::string_view name, std::optional<nlohmann::json>) override {
    std::lock_guard lock(mu_);
    names_.emplace_back(name);
    return true;
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    // Reading also empties the list, so a check sees just the events since the previous Take.
    // Tests also call it for that effect alone, before a step whose events they want to compare
    // exactly.
    return std::exchange(names_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

// Counts the notices. The counters are atomic because a session can be ended on the keeper's
// thread while the test's own thread reads them.
class Notices : public DemoNotices {
 public:
  void Started() override { ++started; }
  void Ended() override { ++ended; }
  std::atomic<int> started = 0;
  std::atomic<int> ended = 0;
};

// The keeper's ticks, one at a time: Tick returns once the check it started
// has ended and the keeper waits again.
class Ticks {
 public:
  // The returned function holds a pointer to this object, so the Ticks must outlive the thread
  // that waits with it. It returns true for a tick and false once the context has ended.
  WaitTick Wait() {
    return [this](const ContextPtr& ctx) {
      // The callback takes the lock before it notifies, so a cancellation cannot slip in between
      // the waiter's check of its condition and its going to sleep, where the wake-up would be
      // lost.
      auto registration = ctx->OnDone([this] {
        std::lock_guard lock(mu_);
        cv_.notify_all();
      });
      std::unique_lock lock(mu_);
      // Arriving here is the sign that the previous check is over, and it is what Tick waits for.
      ++waits_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return tokens_ > 0 || ctx->Done(); });
      // An ended context wins over a waiting token: the result is false and the token is not used
      // up.
      const bool ticked = tokens_ > 0 && !ctx->Done();
      if (ticked) --tokens_;
      // The callback locks the same mutex, so the registration is removed with the lock released.
      // A removal that waited for a running callback would otherwise deadlock.
      lock.unlock();
      ctx->Remove(registration);
      return ticked;
    };
  }
  void Tick() {
    std::unique_lock lock(mu_);
    ++tokens_;
    // The n-th tick needs n + 1 arrivals. For the first, arrival 1 takes the token and runs the
    // check, and arrival 2 shows that the check has ended, so wanted is 2. A Tick called before
    // the keeper's first arrival works too, since the token stays until it is taken.
    const int wanted = ++ticks_ + 1;
    cv_.notify_all();
    cv_.wait(lock, [&] { return waits_ >= wanted; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int tokens_ = 0;
  int ticks_ = 0;
  int waits_ = 0;
};

// With from set to the number of calls made so far, the result is just the calls of the next step,
// in order, so a test can compare the exact sequence.
std::vector<std::string> Methods(const std::vector<devservice::Call>& calls, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].method);
  return out;
}

class DemoTest : public ::testing::Test {
 protected:
  // The portal has to run before Make, which needs its address, and before the certificate
  // variable is set, since the file's path comes from the running portal.
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    service_.SetStatusPush(false);
    service_.SetProfiles({{.name = "default", .id = "default", .signed_in = true}}, "default");
    auto started = devportal::Portal::Start();
    ASSERT_TRUE(started) << started.error().Text();
    portal_ = std::move(*started);
    // Makes the https client accept the portal's own certificate authority. The optional lets the
    // variable be set this late and still be restored when the fixture goes.
    trust_.emplace("SSL_CERT_FILE", portal_->ca_file());
    actions_ = Make();
  }

  // Each call builds new Actions over the same service, store, clock and recorders. That stands
  // for another run of the program: what Actions keeps in memory starts afresh, while the stored
  // roles and session starts remain.
  std::unique_ptr<Actions> Make() {
    // Requests for the demo host are led to the local portal while the URL keeps the real host
    // name. The closure below copies this value, so it stays usable after Make returns.
    demo::HTTPClient http{.connect_to = {devportal::ConnectTo(*portal_, settings::kDemoHost)}};
    return NewActions(
        conn_, events_,
        {.username = "ann",
         .open_url = [](const std::string&) -> Result<void> { return {}; },
         .demo = store_,
         .clock =
             [this] {
               // The keeper's thread reads the clock while the test moves it forward, hence the
               // lock.
               std::lock_guard lock(clock_mu_);
               return clock_;
             },
         .demo_notices = notices_,
         .demo_document = [http](const ContextPtr& ctx) { return demo::Fetch(ctx, http); },
         .ticker =
             [this](std::chrono::steady_clock::duration period) {
               // The period is checked and then ignored: the keeper moves only when a test calls
               // Tick, so no test waits 15 real seconds.
               EXPECT_EQ(period, std::chrono::seconds(15));
               return ticks_.Wait();
             }});
  }

  // Moves only the clock the actions read. It does not wake the keeper, so a test follows it with
  // Tick to have the new time noticed.
  void Advance(std::chrono::minutes by) {
    std::lock_guard lock(clock_mu_);
    clock_ += by;
  }
  Clock::time_point Now() {
    std::lock_guard lock(clock_mu_);
    return clock_;
  }

  // Runs the keeper until the test ends.
  void Keep() {
    // The thread uses actions_ for as long as it runs, so a test must not replace actions_ after
    // this call.
    keeper_ = std::jthread([this, ctx = keeper_ctx_] { actions_->KeepDemoHours(ctx); });
  }
  // The keeper has to be joined here and not left to the destructors: actions_ is declared after
  // keeper_, so it would be destroyed first, under a running thread. Cancelling comes before
  // joining because the keeper otherwise waits for a tick that never comes.
  void TearDown() override {
    keeper_cancel_();
    if (keeper_.joinable()) keeper_.join();
  }

  // Scripts the portal's answer for the demo document, in place of the one it gives by itself.
  void Serve(devportal::Reply reply) {
    portal_->Script("GET", std::string(demo::kDocumentPath), std::move(reply));
  }

  testing::TempHome home_;
  testing::TempDir dir_;
  // Declared after the folder that holds its socket and before the connection that takes its
  // address, because members are built in this order.
  devservice::Service service_{{.socket_path = dir_ / "s.sock"}};
  std::unique_ptr<devportal::Portal> portal_;
  std::optional<testing::ScopedEnv> trust_;
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>(service_.Address(), "test");
  std::shared_ptr<Names> events_ = std::make_shared<Names>();
  std::shared_ptr<Notices> notices_ = std::make_shared<Notices>();
  std::shared_ptr<prefs::Store> store_ = prefs::Open({});
  std::mutex clock_mu_;
  // Whole seconds, because tests compare a kept session start with Now() for equality and build
  // the expected end stamp with zero nanoseconds.
  Clock::time_point clock_ = std::chrono::floor<std::chrono::seconds>(Clock::now());
  Ticks ticks_;
  std::pair<ContextPtr, CancelFn> keeper_pair_ = Context::WithCancel(Context::Background());
  ContextPtr keeper_ctx_ = keeper_pair_.first;
  CancelFn keeper_cancel_ = keeper_pair_.second;
  std::jthread keeper_;
  std::unique_ptr<Actions> actions_;
};

// Listing the profiles is what adds the demo profile. The first listing already contains it, gives
// it the demo host as its server and announces the change with one event.
TEST_F(DemoTest, DemoProfileAddedOncePerRun) {
  auto [listed, word] = actions_->Profiles();
  ASSERT_EQ(word, "");
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].name, "Demo");
  EXPECT_TRUE((*listed)[1].demo);
  auto set = service_.Calls("SetConfig");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].Request<daemonpb::SetConfigRequest>().managementurl(),
            "https://" + std::string(settings::kDemoHost) + ":443");
  EXPECT_EQ(service_.Calls("AddProfile")[0].Request<daemonpb::AddProfileRequest>().profilename(),
            "Demo");
  EXPECT_EQ(events_->Take(), std::vector<std::string>{"tarnbrook:profiles"});

  // The user removes it: this run does not add it again; the next run does.
  service_.SetProfiles({{.name = "default", .id = "default"}}, "default");
  // The service now has only the default profile, and this Actions has already added once, so the
  // list stays at one entry and the count of adds at 1.
  EXPECT_EQ(actions_->Profiles().first->size(), 1u);
  EXPECT_EQ(service_.Calls("AddProfile").size(), 1u);
  // New Actions are the next run, which adds the profile again: two entries, and a second
  // AddProfile call in total.
  EXPECT_EQ(Make()->Profiles().first->size(), 2u);
  EXPECT_EQ(service_.Calls("AddProfile").size(), 2u);
}

// At first start the tray and the window list the profiles at once; both
// find no demo profile, and it is added once, without a refused second add.
TEST_F(DemoTest, TwoListersAtOnceAddTheDemoProfileOnce) {
  log::Capture capture;
  auto gate = std::make_shared<devservice::Gate>();
  // The service gives its normal answer to the next add, but holds it until the gate opens. This
  // stretches the moment in which both listers could miss the profile.
  service_.Once("AddProfile", Reply::FromModel().HeldBy(gate));
  auto first = std::async(std::launch::async, [&] { return actions_->Profiles(); });
  // Without this wait the second lister might start first, and the test would not show which of
  // them is held.
  ASSERT_TRUE(service_.WaitCall("AddProfile", 1));
  // The second lister lists while the first one's add is held.
  auto second = std::async(std::launch::async, [&] { return actions_->Profiles(); });
  ASSERT_TRUE(service_.WaitFinished("ListProfiles", 2));
  // A call that must not come can only be waited for, so this costs half a second when the test
  // passes. The gate opens afterwards, so the first add is still pending all that time.
  EXPECT_FALSE(service_.WaitCall("AddProfile", 2, std::chrono::milliseconds(500)))
      << "the second lister added the demo profile too";
  gate->Release();
  for (auto* lister : {&first, &second}) {
    auto [listed, word] = lister->get();
    EXPECT_EQ(word, "");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_TRUE((*listed)[1].demo);
  }
  EXPECT_EQ(service_.Calls("AddProfile").size(), 1u);
  EXPECT_EQ(events_->Take(), std::vector<std::string>{"tarnbrook:profiles"});
  EXPECT_FALSE(capture.Has("add the demo profile"));
  // Counts the log lines with this exact message: one add has to give one line, however many
  // listers were waiting.
  int added = 0;
  for (const auto& e : capture.Entries()) added += e.message == "added the Demo profile";
  EXPECT_EQ(added, 1);
}

// Each case lists twice in a new run and counts the adds. One means the refusal was final and the
// second listing did not try again, two means the failure was taken as passing, and zero means the
// add was never tried.
TEST_F(DemoTest, AddingStopsOnlyForFinalRefusals) {
  struct Case {
    std::string name;
    std::function<void()> script;
    std::size_t adds;  // AddProfile calls over two listings
  };
  const std::vector<Case> cases = {
      {"taken",
       [&] {
         // A profile that is merely named Demo but has another server does not count as the demo
         // profile. The add is tried once and then given up for this run.
         service_.SetProfiles({{.name = "Demo", .id = "demo", .management_url = "https://x.test"}},
                              "demo");
       },
       1},
      {"not allowed",
       [&] {
         // The refusal carries the reason as an error detail in the service's own domain, next to
         // the plain status code.
         google::rpc::ErrorInfo admin;
         admin.set_reason("PRIVILEGE_REQUIRED");
         admin.set_domain(std::string(settings::kErrorDomain));
         service_.Once("AddProfile",
                       Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "no", {admin}));
       },
       1},
      {"unavailable",
       [&] { service_.Once("AddProfile", Reply::Error(grpc::StatusCode::UNAVAILABLE, "restart")); },
       2},
      {"server refused",
       [&] {
         // Here the add is answered well and the step after it, setting the server's address,
         // fails. The whole addition counts as failed, so the second listing calls AddProfile
         // again.
         service_.Once("AddProfile", Reply::With(daemonpb::AddProfileResponse()));
         service_.Once("SetConfig", Reply::Error(grpc::StatusCode::INTERNAL, "disk"));
       },
       2},
      {"locked", [&] { service_.SetFeatures(true, false); }, 0},
  };
  for (const auto& c : cases) {
    // The scripts change profiles and features, so both are put back before each case. Otherwise
    // the locked case or the taken name would leak into the next one.
    service_.SetProfiles({{.name = "default", .id = "default"}}, "default");
    service_.SetFeatures(false, false);
    c.script();
    // The service's record of calls grows over all cases, so only the difference counts.
    const auto before = service_.Calls("AddProfile").size();
    auto run = Make();
    run->Profiles();
    run->Profiles();
    EXPECT_EQ(service_.Calls("AddProfile").size() - before, c.adds) << c.name;
  }
}

// One long story whose steps build on each other: the profiles, the stored role, the session start
// and the clock carry over from step to step, so moving a step changes what the later ones expect.
TEST_F(DemoTest, ChooseRegisterKeepAndEnd) {
  log::Capture capture;
  // A demo attempt with no role asks for one and signs nothing in.
  service_.SetProfiles({{.name = "Demo",
                         .id = "demo",
                         .management_url = "https://" + std::string(settings::kDemoHost)}},
                       "demo");
  // The profile counts as the demo's by its server address. With no stored role the attempt stops
  // before Login and returns the word that asks for one.
  EXPECT_EQ(actions_->Connect(), "demoRole");
  EXPECT_TRUE(service_.Calls("Login").empty());
  // An id that the served document does not list is refused.
  EXPECT_EQ(actions_->ChooseDemoRole("nobody"), "demoRoleGone");

  // With no demo profile, choosing adds one, keeps the role and switches.
  service_.SetProfiles({{.name = "default", .id = "default", .signed_in = true}}, "default");
  events_->Take();
  // Remembers how many calls there were, so that the next check sees only what the step itself
  // asked of the service.
  std::size_t mark = service_.Calls().size();
  // One listed profile means one GetConfig to learn its server. None is the demo's, so the profile
  // is added, pointed at the demo host and made active.
  EXPECT_EQ(actions_->ChooseDemoRole("operator"), "");
  EXPECT_EQ(Methods(service_.Calls(), mark),
            (std::vector<std::string>{"ListProfiles", "GetConfig", "AddProfile", "SetConfig",
                                      "SwitchProfile"}));
  EXPECT_EQ(events_->Take(), (std::vector<std::string>{"tarnbrook:demo", "tarnbrook:profiles"}));
  EXPECT_EQ(service_.ActiveProfileID(), "demo");
  EXPECT_EQ(store_->DemoOf("demo").role->title, "Site operator");
  // The kept role again: nothing changes.
  mark = service_.Calls().size();
  // Two profiles are listed now, hence two GetConfig calls. The demo profile is already active and
  // the role is the same, so there is no switch and no event.
  EXPECT_EQ(actions_->ChooseDemoRole("operator"), "");
  EXPECT_EQ(Methods(service_.Calls(), mark),
            (std::vector<std::string>{"ListProfiles", "GetConfig", "GetConfig"}));
  EXPECT_TRUE(events_->Take().empty());

  // The attempt registers the computer with the role's setup key.
  mark = service_.Calls().size();
  EXPECT_EQ(actions_->Connect(), "");
  EXPECT_EQ(Methods(service_.Calls(), mark),
            (std::vector<std::string>{"GetActiveProfile", "GetConfig", "Login", "Up"}));
  auto login = service_.Calls("Login").back().Request<daemonpb::LoginRequest>();
  // The key comes from the served document, found by the stored role's id.
  EXPECT_EQ(login.setupkey(), "DEMO-OPERATOR-0000-1111");
  EXPECT_EQ(login.profilename(), "demo");
  EXPECT_EQ(login.username(), "ann");
  EXPECT_TRUE(login.isunixdesktopclient());
  EXPECT_FALSE(login.has_hint());
  EXPECT_EQ(service_.StatusWord(), "Connected");
  EXPECT_EQ(notices_->started.load(), 1);
  EXPECT_TRUE(capture.Logged(log::Level::kInfo, "demo session: started (60 min)"));
  // The setup key must not reach the log, on success as little as on failure.
  EXPECT_FALSE(capture.Has("DEMO-OPERATOR"));

  DemoState state = actions_->Demo();
  // The clock has not moved since the registration, so the end is the present time plus the 60
  // minutes. Comparing the dumped text also pins the names of the fields.
  EXPECT_EQ(Json(state).dump(),
            Json({{"active", true},
                  {"endsAt", FormatRFC3339({std::chrono::duration_cast<std::chrono::seconds>(
                                                (Now() + std::chrono::hours(1)).time_since_epoch())
                                                .count(),
                                            0})},
                  {"ended", false},
                  {"minutes", 60},
                  {"profileId", "demo"},
                  {"role",
                   {{"id", "operator"},
                    {"subtitle", "Harlow Fuels, north tank farm"},
                    {"symbol", "gauge"},
                    {"title", "Site operator"}}}})
                .dump());

  // Within the session, an attempt signs in without the key or the document.
  const auto documents = portal_->Requests().size();
  mark = service_.Calls().size();
  EXPECT_EQ(actions_->Connect(), "");
  EXPECT_EQ(Methods(service_.Calls(), mark),
            (std::vector<std::string>{"GetActiveProfile", "GetConfig", "Login", "Up"}));
  // The empty key shows that this Login reuses the registration made before. The unchanged request
  // count shows that the document was not fetched for it.
  EXPECT_EQ(service_.Calls("Login").back().Request<daemonpb::LoginRequest>().setupkey(), "");
  EXPECT_EQ(portal_->Requests().size(), documents);

  // The hour passes: the keeper's next tick brings the connection down once.
  Keep();
  // A tick at minute 0 of 60 leaves the connection alone. It also shows that the keeper is running
  // before the clock moves.
  ticks_.Tick();
  EXPECT_TRUE(service_.Calls("Down").empty());
  Advance(std::chrono::minutes(60));
  // Drops earlier events, so the check below sees only what the end of the session sends.
  events_->Take();
  // The first tick ends the session and the second shows that the end is handled once: one Down,
  // one notice, one event.
  ticks_.Tick();
  ticks_.Tick();
  EXPECT_EQ(service_.Calls("Down").size(), 1u);
  EXPECT_EQ(service_.StatusWord(), "Idle");
  EXPECT_EQ(notices_->ended.load(), 1);
  EXPECT_EQ(events_->Take(), std::vector<std::string>{"tarnbrook:demo"});
  EXPECT_TRUE(capture.Logged(log::Level::kInfo, "demo session: ended"));
  EXPECT_TRUE(actions_->Demo().ended);

  // The next attempt logs the old device out and registers anew.
  Advance(std::chrono::minutes(5));
  mark = service_.Calls().size();
  EXPECT_EQ(actions_->Connect(), "");
  // Logout has to come before Login, so that the key registers a new device and the ended one is
  // not used again.
  EXPECT_EQ(Methods(service_.Calls(), mark),
            (std::vector<std::string>{"GetActiveProfile", "GetConfig", "Logout", "Login", "Up"}));
  EXPECT_EQ(service_.Calls("Login").back().Request<daemonpb::LoginRequest>().setupkey(),
            "DEMO-OPERATOR-0000-1111");
  EXPECT_EQ(store_->DemoOf("demo").start, Now());
  EXPECT_FALSE(actions_->Demo().ended);

  // Another role while connected: down, the old device out, no switch.
  events_->Take();
  mark = service_.Calls().size();
  // Both profiles are looked up as before. The device was registered for the old role, so the
  // connection goes down and the device is logged out before the new role can be used.
  EXPECT_EQ(actions_->ChooseDemoRole("supplier"), "");
  EXPECT_EQ(Methods(service_.Calls(), mark),
            (std::vector<std::string>{"ListProfiles", "GetConfig", "GetConfig", "Down", "Logout"}));
  EXPECT_EQ(events_->Take(), std::vector<std::string>{"tarnbrook:demo"});
  ProfileDemo kept = store_->DemoOf("demo");
  EXPECT_EQ(kept.role->id, "supplier");
  // Without a start no session counts as running, so the next attempt registers with the new
  // role's key.
  EXPECT_FALSE(kept.start);
}

// The keeper's ticks ask the service nothing while no demo session kept
// as started is over, so a program at rest sleeps through them.
TEST_F(DemoTest, KeeperAsksTheServiceNothingUntilASessionIsOver) {
  service_.SetProfiles({{.name = "Demo",
                         .id = "demo",
                         .management_url = "https://" + std::string(settings::kDemoHost),
                         .signed_in = true}},
                       "demo");
  service_.SetStatus("Connected");
  Keep();
  const auto before = service_.Calls().size();
  // Four ticks cover the states in which nothing is due: no role, a role without a start, a
  // session just begun, and one at minute 59 of 60. Together they may cause no call at all.
  ticks_.Tick();
  ASSERT_TRUE(store_->SetDemoRole("demo", {.id = "operator", .title = "Site operator"}));
  ticks_.Tick();
  ASSERT_TRUE(store_->SetDemoStart("demo", Now(), 60));
  ticks_.Tick();
  Advance(std::chrono::minutes(59));
  ticks_.Tick();
  EXPECT_EQ(Methods(service_.Calls(), before), std::vector<std::string>{});

  // 59 + 1 makes exactly 60 minutes, and the session is over at that moment, not only after it.
  Advance(std::chrono::minutes(1));
  ticks_.Tick();
  ticks_.Tick();
  EXPECT_EQ(service_.Calls("Down").size(), 1u);
  EXPECT_EQ(notices_->ended.load(), 1);
}

// Covers the gap between the keeper's finding that a session is over and its bringing the
// connection down: what changed in between has to be noticed.
TEST_F(DemoTest, KeeperLeavesAFreshRegistrationUp) {
  service_.SetProfiles({{.name = "Demo",
                         .id = "demo",
                         .management_url = "https://" + std::string(settings::kDemoHost),
                         .signed_in = true}},
                       "demo");
  ASSERT_TRUE(store_->SetDemoRole("demo", {.id = "operator", .title = "Site operator"}));
  // Started two hours ago with 60 minutes to run, so the session has been over for an hour and the
  // first tick acts on it.
  ASSERT_TRUE(store_->SetDemoStart("demo", Now() - std::chrono::hours(2), 60));
  // While the keeper waits for the status, an attempt registers anew.
  auto gate = std::make_shared<devservice::Gate>();
  daemonpb::StatusResponse connected;
  connected.set_status("Connected");
  // The held answer stops the keeper in the middle of its check, after it has read the old start.
  service_.Once("Status", Reply::With(connected).HeldBy(gate));
  Keep();
  // Needs a thread of its own, because Tick below blocks until the check ends and the check waits
  // for this gate. The new start is stored before the gate opens, so the keeper can see it when it
  // goes on.
  std::jthread registration([&] {
    ASSERT_TRUE(service_.WaitCall("Status", 1));
    ASSERT_TRUE(store_->SetDemoStart("demo", Now(), 60));
    gate->Release();
  });
  // Tick returns after the whole check, so a missing Down at this point is final and not just
  // late.
  ticks_.Tick();
  EXPECT_TRUE(service_.Calls("Down").empty());
  EXPECT_EQ(notices_->ended.load(), 0);

  // A profile that is not the demo's is never brought down.
  ASSERT_TRUE(store_->SetDemoStart("demo", Now() - std::chrono::hours(2), 60));
  service_.SetProfiles({{.name = "default", .id = "default", .signed_in = true},
                        {.name = "Demo",
                         .id = "demo",
                         .management_url = "https://" + std::string(settings::kDemoHost)}},
                       "default");
  service_.SetStatus("Connected");
  ticks_.Tick();
  EXPECT_TRUE(service_.Calls("Down").empty());
}

// A role is stored but no start, so each attempt has to register. Each case breaks that at another
// point and checks the returned word, the exact warnings and that no start was kept.
TEST_F(DemoTest, RegistrationProblems) {
  service_.SetProfiles({{.name = "Demo",
                         .id = "demo",
                         .management_url = "https://" + std::string(settings::kDemoHost)}},
                       "demo");
  ASSERT_TRUE(store_->SetDemoRole("demo", {.id = "operator", .title = "Site operator"}));
  daemonpb::LoginResponse asks;
  // A login with a setup key should need no browser, so a server that asks for one is treated as a
  // refusal.
  asks.set_needsssologin(true);
  struct Case {
    std::string name;
    std::function<void()> script;
    Problem word;
    std::string logged;  // "" for no warn line
  };
  const std::vector<Case> cases = {
      {"unavailable",
       [&] {
         service_.Once("Login", Reply::Error(grpc::StatusCode::UNAVAILABLE,
                                             "key DEMO-OPERATOR-0000-1111 not registered"));
       },
       "serviceUnavailable",
       "register the demo device: rpc error: code = Unavailable desc = key [setup key] not "
       "registered"},
      {"asks for a sign-in", [&] { service_.Once("Login", Reply::With(asks)); }, "refused",
       "register the demo device: the demo's server asked for a sign-in"},
      {"no document",
       [&] {
         Serve({404, {}, "{}"});
       },
       "demoRoles", "fetch the demo roles: no usable demo role: HTTP 404"},
      {"too new",
       [&] {
         // A document of a newer version gets its own word and no warning, unlike one that cannot
         // be fetched.
         Serve({200, {}, R"({"version":2})"});
       },
       "demoTooNew", ""},
      {"role gone",
       [&] {
         // The document is usable but lacks the stored role, so there is no key to register with.
         Serve({200, {}, R"({"roles":[{"id":"other","title":"Other","setupKey":"K"}]})"});
       },
       "demoRoleGone", ""},
  };
  for (const auto& c : cases) {
    // Removes the document scripted by the case before, so that each case meets only its own
    // failure.
    portal_->ClearScripts();
    c.script();
    log::Capture capture;
    EXPECT_EQ(actions_->Connect(), c.word) << c.name;
    std::vector<std::string> warned;
    for (const auto& e : capture.Entries()) {
      // The warnings are compared as a whole list, so an extra one fails the case as well as a
      // missing one.
      if (e.level == log::Level::kWarn) warned.push_back(e.message);
    }
    EXPECT_EQ(warned,
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
        << c.name;
    EXPECT_FALSE(capture.Has("DEMO-OPERATOR")) << c.name;
    // A kept start would make the next attempt take the device as registered and sign in without
    // the key.
    EXPECT_FALSE(store_->DemoOf("demo").start) << c.name;
  }
  EXPECT_EQ(notices_->started.load(), 0);
  EXPECT_TRUE(service_.Calls("Up").empty());
}

TEST_F(DemoTest, RolesForTheWindow) {
  EXPECT_EQ(Json(actions_->DemoRoles(Context::Background()))["roles"][0]["id"], "operator");
  EXPECT_EQ(Json(actions_->DemoRoles(Context::Background()))["minutes"], 60);
  // A failed fetch still gives a complete object for the window: a problem word, no roles and 0
  // minutes. Roles fetched earlier are not shown in their place.
  Serve({404, {}, "{}"});
  EXPECT_EQ(Json(actions_->DemoRoles(Context::Background())).dump(),
            R"({"minutes":0,"problem":"demoRoles","roles":[],"tenant":""})");

  // Without a demo book there is nothing to keep and no role to choose.
  auto bare = NewActions(conn_, events_,
                         {.open_url = [](const std::string&) -> Result<void> { return {}; }});
  // This context never ends, so the test gets past this line only because the keeper returns at
  // once when there is no store.
  bare->KeepDemoHours(Context::Background());
  EXPECT_EQ(bare->ChooseDemoRole("operator"), "failed");
  EXPECT_EQ(Json(bare->Demo()).dump(),
            R"({"active":false,"ended":false,"endsAt":null,"minutes":0,"profileId":"",)"
            R"("role":null})");
}

// Tests the real ticker that the fixture above replaces with its own.
TEST(SteadyTicker, TicksUntilTheContextEnds) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  WaitTick wait = SteadyTicker(std::chrono::milliseconds(1));
  EXPECT_TRUE(wait(ctx));
  EXPECT_TRUE(wait(ctx));
  cancel();
  // The result is false even if another 1 ms tick is already due: the end of the context decides.
  EXPECT_FALSE(wait(ctx));
  // A ticker far from its first tick ends with its context, not with the tick.
  WaitTick slow = SteadyTicker(std::chrono::hours(1));
  auto [short_ctx, short_cancel] = Context::WithCancel(Context::Background());
  std::jthread canceller([cancel = short_cancel] { cancel(); });
  // The cancellation comes from another thread, before or during the wait. If the ticker noticed
  // it only at its tick, this line would take an hour.
  EXPECT_FALSE(slow(short_ctx));
}

}  // namespace
}  // namespace tb::daemon
