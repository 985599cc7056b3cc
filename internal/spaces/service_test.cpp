/*
 * Runs the spaces service against a scripted portal and checks both the word it answers and what
 * it leaves behind. A test builds a service with Make(), files a space with Remember(), gives it a
 * session with SetToken() and names the connected profile; reads answer "notConnected" until the
 * connected profile is the one that remembers the space. Portal replies are scripted per path, and
 * the requests that arrive are read back through Sent() or Requests(). The store, the tokens, the
 * event counts and the recorded widget calls belong to the fixture, so they carry over when one
 * test makes several services.
 */
#include "internal/spaces/service.h"

#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;

// Profiles are added as work, Home, home, so neither insertion order nor a case-blind sort gives
// the expected list. In byte order "H" (0x48) comes before "h" (0x68), which puts Home first.
TEST_F(SpacesTest, KnownListsProfilesInByteOrder) {
  auto s = Make();
  EXPECT_EQ(Json(s->Known()), Json::array());
  Remember("work");
  Remember("Home", kOtherSlug);
  Remember("home");
  const Json known = s->Known();
  // Stops the test on a wrong size, because indexing a const JSON array past its end is undefined.
  ASSERT_EQ(known.size(), 3u);
  EXPECT_EQ(known[0]["profileId"], "Home");
  EXPECT_EQ(known[1]["profileId"], "home");
  EXPECT_EQ(known[2]["profileId"], "work");
  EXPECT_EQ(known[2]["spaces"][0]["slug"], kSlug);
  // A space that was added but never opened has a null time, not a zero or empty one.
  EXPECT_TRUE(known[2]["spaces"][0]["lastOpenedAt"].is_null());
}

// Add settles the owner from the pasted address and the profile list alone, so it works with
// nothing connected. The answers are compared as whole JSON objects, so a stray host or profile
// list in a plain "added" or refusal fails too.
TEST_F(SpacesTest, AddDecidesTheOwnerAndSendsNothing) {
  auto s = Make();
  const std::string https = "https://" + host_ + "/" + kSlug;
  auto answer = [&](std::string outcome, std::string owner = "") {
    Json space = nullptr;
    if (!owner.empty()) space = Json{{"profileId", owner}, {"host", host_}, {"slug", kSlug}};
    return Json{{"outcome", outcome}, {"space", space}, {"host", ""}, {"profiles", nullptr}};
  };
  struct Case {
    std::string name, pasted, profile;
    Json want;
  };
  // The order matters, since all cases share one service and store: "by domain" files the space
  // under work, and "again" must find it there and give the same answer. "named profile" then
  // shows that a named owner wins over the domain match, leaving the space filed under both work
  // and home.
  const std::vector<Case> cases = {
      {"plain http", "http://" + host_ + "/" + kSlug, "", answer("notHttps")},
      {"no space", "hello there", "", answer("invalid")},
      {"by domain", https, "", answer("added", "work")},
      {"again", https, "", answer("added", "work")},
      {"named profile", https, "home", answer("added", "home")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json(s->Add(c.pasted, c.profile)), c.want) << c.name;
  }
  // Five calls leave two events: one for work and one for home. The two refused addresses add
  // none.
  EXPECT_EQ(events_->Count(kSpacesEvent), 2);  // the repeat writes nothing

  // A named profile without a server, or one that does not exist, owns nothing.
  connections_->SetProfiles({{.id = "a", .server = "gw.example.org"},
                             {.id = "b", .server = "vpn.example.org"},
                             {.id = "bare", .server = ""}});
  const std::string other = "https://" + host_ + "/" + kOtherSlug;
  // "bare" is listed with an empty server and "ghost" is not listed at all. Both are passed over,
  // and the offered list holds only a and b, the profiles that have a server.
  for (const std::string named : {"bare", "ghost"}) {
    // No profile shares the space's domain: the user is asked, with a list.
    EXPECT_EQ(
        Json(s->Add(other, named)),
        (Json{{"outcome", "ask"}, {"space", nullptr}, {"host", host_}, {"profiles", {"a", "b"}}}))
        << named;
  }
  // With no profile left that has a server there is nobody to offer, so the answer turns from
  // "ask" into "noProfile".
  connections_->SetProfiles({{.id = "bare", .server = ""}});
  EXPECT_EQ(Json(s->Add(other, "bare"))["outcome"], "noProfile");
  // A profile list that cannot be had is "failed", kept apart from a list that was read and holds
  // no possible owner.
  connections_->SetProfiles({}, "serviceUnavailable");
  EXPECT_EQ(Json(s->Add(other, ""))["outcome"], "failed");
  EXPECT_FALSE(store_->Has("bare", {host_, kOtherSlug}));
  EXPECT_TRUE(portal_->Requests().empty());
}

// A named profile that cannot own the space sets aside a decided owner, and
// the decision then holds no candidates: the window still gets a list.
TEST_F(SpacesTest, AddAsksWithAListWhenTheDecidedOwnerIsSetAside) {
  auto s = Make();
  connections_->SetProfiles({{.id = "work", .server = "vpn.tarnbrook.test"}, {.id = "bare"}});
  // The list must be an empty array and not null: JSON treats the two as different, and null is
  // what the answers that do not ask carry.
  EXPECT_EQ(
      Json(s->Add("https://" + host_ + "/" + kSlug, "bare")),
      (Json{{"outcome", "ask"}, {"space", nullptr}, {"host", host_}, {"profiles", Json::array()}}));
  // The owner set aside must not get the space filed behind the user's back while the question is
  // still open.
  EXPECT_FALSE(store_->Of("work"));
}

// Forget clears three places that are kept apart: the store entry, the session token and the
// widget files. It answers true whether or not the space was remembered, so a repeated call does
// no harm.
TEST_F(SpacesTest, ForgetDropsSessionWidgetsAndEntry) {
  auto s = Make();
  const SpaceRef kept = Remember("work");
  SetToken(kept);
  EXPECT_TRUE(s->Forget(kept));
  EXPECT_FALSE(store_->Has("work", kept.address()));
  EXPECT_EQ(Token(kept), "");
  EXPECT_EQ(widgets_->Calls(), std::vector<std::string>{"Forget work/" + host_ + "/" + kSlug});

  // Not remembered: still true, and its session and widget files still go.
  const SpaceRef never = Ref("work", kOtherSlug);
  SetToken(never);
  // The count is taken after the first Forget, so the check below sees only the second one, which
  // removes no entry and must write no event.
  const int written = events_->Count(kSpacesEvent);
  EXPECT_TRUE(s->Forget(never));
  EXPECT_EQ(Token(never), "");
  EXPECT_EQ(widgets_->Count("Forget"), 2);
  EXPECT_EQ(events_->Count(kSpacesEvent), written);
}

// A key that is not a space's address never reaches the keeper's files or the
// credential store; the list still loses such an entry.
TEST_F(SpacesTest, ForgetChecksTheAddressFirst) {
  auto s = Make();
  // Each reference spoils one part: the host, the slug, then the profile id. The answer is still
  // true, as for any space that is not there.
  for (const SpaceRef& bad : {SpaceRef{"work", "../../etc", kSlug}, SpaceRef{"work", host_, "../x"},
                              SpaceRef{"", host_, kSlug}}) {
    EXPECT_TRUE(s->Forget(bad)) << bad.host << " " << bad.slug;
  }
  EXPECT_TRUE(widgets_->Calls().empty());
}

// The path comes from outside the service, so the page opened must stay on the space's own https
// origin. Refused paths answer "failed" without calling the browser, and an empty problem means
// that the page was opened.
TEST_F(SpacesTest, OpenInBrowserStaysOnTheSpacesOwnOrigin) {
  auto s = Make();
  const SpaceRef ref = Remember("work");
  connections_->Connect("home");  // the page opens whoever is connected
  const std::string origin = "https://" + host_;
  struct Case {
    std::string path, want, opened;
  };
  // An empty path opens the space's own page, and a query and fragment pass through unchanged. A
  // leading slash is not enough: browsers read "//name" as another host and take a backslash for a
  // slash, so "/\name" means the same to them.
  const std::vector<Case> cases = {
      {"", "", origin + "/" + kSlug},
      {"/north-tank-farm/dashboards/overview?x=1#top", "",
       origin + "/north-tank-farm/dashboards/overview?x=1#top"},
      {"//evil.test/x", "failed", ""},
      {"https://evil.test/x", "failed", ""},
      {"\\\\evil.test\\x", "failed", ""},
      {"/\\evil.test", "failed", ""},
      {"/x y", "failed", ""},
      {"javascript:alert(1)", "failed", ""},
  };
  for (const auto& c : cases) {
    // Pages opened by an earlier case would otherwise still be in the list and break the exact
    // comparison.
    opened_.clear();
    EXPECT_EQ(s->OpenInBrowser(ref, c.path), c.want) << c.path;
    EXPECT_EQ(opened_,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.path;
  }
  opened_.clear();
  EXPECT_EQ(s->OpenInBrowser(Ref("home"), ""), "failed");  // not remembered by home
  EXPECT_EQ(s->OpenInBrowser({"work", "evil test", kSlug}, ""), "failed");
  EXPECT_TRUE(opened_.empty());
  browser_fails_ = true;
  log::Capture logs;
  // "browser" means the address was accepted but the browser could not be started; "failed" means
  // the address was never handed over. The cause goes to the log, as the caller gets only the
  // word.
  EXPECT_EQ(s->OpenInBrowser(ref, ""), "browser");
  EXPECT_TRUE(logs.Logged(log::Level::kWarn, "open a space in the browser: gio: no browser"));
}

// The token is set from the start, so the connection is the only thing that changes between the
// refused reads and the successful ones at the end.
TEST_F(SpacesTest, ReadsOnlyOverTheConnectedProfile) {
  auto s = Make();
  const SpaceRef ref = Remember("work");
  SetToken(ref);
  auto outcomes = [&] {
    return std::vector<std::string>{s->Space(ctx_, ref).outcome,
                                    s->Dashboard(ctx_, ref, "overview", false).outcome,
                                    s->Trend(ctx_, ref, "overview", "level", "24h").outcome};
  };
  const std::vector<std::string> not_connected(3, "notConnected");
  EXPECT_EQ(outcomes(), not_connected);  // nothing connected
  connections_->Connect("home");
  EXPECT_EQ(outcomes(), not_connected);  // another profile
  connections_->Connect("work");
  EXPECT_EQ(s->Space(ctx_, Ref("home")).outcome, "notConnected");  // not remembered by home
  EXPECT_EQ(s->Space(ctx_, {"work", "bad host", kSlug}).outcome, "notConnected");
  // Eight reads have been refused so far: three with nothing connected, three over another profile
  // and two for references that are not remembered or not valid. None of them may reach the
  // portal.
  EXPECT_TRUE(portal_->Requests().empty());
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"ok", "ok", "ok"}));
}

TEST_F(SpacesTest, ASessionIsSentOnlyWhenHeld) {
  OpenDocuments();
  auto s = Make();
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  // Without a token the space itself is read without authorisation, and its
  // dashboards and trends are not asked for at all.
  EXPECT_EQ(s->Dashboard(ctx_, ref, "overview", true).outcome, "signIn");
  EXPECT_EQ(s->Trend(ctx_, ref, "overview", "level", "24h").outcome, "signIn");
  EXPECT_TRUE(portal_->Requests().empty());
  const SpaceAnswer read = s->Space(ctx_, ref);
  ASSERT_EQ(read.outcome, "ok");
  EXPECT_EQ(read.space->name, "North tank farm");
  ASSERT_EQ(Sent().size(), 1u);
  // The header must be absent altogether, not sent with an empty value.
  EXPECT_FALSE(Sent()[0].Header("Authorization"));
  EXPECT_EQ(store_->Of("work")->at(0).name, "North tank farm");  // described

  SetToken(ref);
  // The flag `open` is true here, and this is what stamps the space's last opened time with the
  // service's clock. The earlier call with the same flag ended in "signIn".
  const DashboardAnswer d = s->Dashboard(ctx_, ref, "overview", true);
  ASSERT_EQ(d.outcome, "ok");
  EXPECT_EQ(Sent().back().Header("Authorization"), "Bearer " + kToken);
  ASSERT_TRUE(store_->Of("work")->at(0).last_opened_at);
  EXPECT_EQ(store_->Of("work")->at(0).last_opened_at->at, now_);

  // The same space remembered by another profile never gets this one's session.
  Remember("home");
  connections_->Connect("home");
  // Sessions are keyed by profile and address together, so the same host and slug under home is
  // another key with no token of its own.
  EXPECT_EQ(s->Dashboard(ctx_, Ref("home"), "overview", false).outcome, "signIn");
  ASSERT_EQ(s->Space(ctx_, Ref("home")).outcome, "ok");
  EXPECT_FALSE(Sent().back().Header("Authorization"));
}

TEST_F(SpacesTest, RefusalsBecomeOutcomeWords) {
  const std::string key = "work/" + host_ + "/" + kSlug;
  // `ended` is null unless access has ended, `token_kept` tells whether the session outlives the
  // refusal, and `widgets` lists the exact calls the keeper must see.
  struct Case {
    std::string name;
    Reply reply;
    std::string outcome;
    std::string terms;
    Json ended;
    bool token_kept;
    std::vector<std::string> widgets;
  };
  // Only the 401 replies cost the session and tell the widgets "SignedOut"; terms to accept, a
  // missing space and a failing portal keep it, since the same token may work later. The end time
  // is turned into UTC without its fraction, so 10:00:00.5+01:00 becomes 09:00:00Z, and the double
  // space in the message shrinks to one. A 200 reply can still fail: a newer document version
  // gives "update", and an unreadable body gives "unreachable".
  const std::vector<Case> cases = {
      {"sign_in",
       JsonReply(401, {{"message", "Sign in."}, {"reason", "expired"}}),
       "signIn",
       "",
       nullptr,
       false,
       {"SignedOut " + key}},
      {"access ended",
       JsonReply(401, {{"message", "Your access  ended."},
                       {"reason", "access_ended"},
                       {"endedAt", "2026-12-01T10:00:00.5+01:00"}}),
       "accessEnded",
       "",
       Json{{"endedAt", "2026-12-01T09:00:00Z"}, {"message", "Your access ended."}},
       false,
       {"SignedOut " + key}},
      {"access ended without a time",
       JsonReply(401, {{"message", "Over."}, {"reason", "access_ended"}}),
       "accessEnded",
       "",
       Json{{"endedAt", ""}, {"message", "Over."}},
       false,
       {"SignedOut " + key}},
      {"terms",
       JsonReply(403, {{"termsPath", "/terms/v2"}}),
       "terms",
       "/terms/v2",
       nullptr,
       true,
       {"Terms " + key}},
      {"not found",
       JsonReply(404, {{"reason", "unknown_space"}}),
       "notFound",
       "",
       nullptr,
       true,
       {}},
      {"too new",
       JsonReply(200, {{"schema", "tarnbrook.space"}, {"version", 2}}),
       "update",
       "",
       nullptr,
       true,
       {}},
      {"unreadable", Reply{200, {}, "<html>"}, "unreachable", "", nullptr, true, {}},
      {"bad request", JsonReply(400, {{"reason", "odd"}}), "unreachable", "", nullptr, true, {}},
      {"unavailable", JsonReply(503, Json::object()), "unreachable", "", nullptr, true, {}},
      {"too many", JsonReply(429, Json::object()), "unreachable", "", nullptr, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case starts with no memory of earlier failures or moves, while the
    // fixture's recorded calls and scripts have to be cleared by hand.
    auto s = Make();
    const SpaceRef ref = Remember("work");
    connections_->Connect("work");
    SetToken(ref);
    widgets_->Clear();
    portal_->ClearScripts();
    portal_->Script("GET", Path(kSlug), c.reply);
    const Json answer = AnswerJson(s->Space(ctx_, ref));
    EXPECT_EQ(answer["outcome"], c.outcome);
    EXPECT_TRUE(answer["space"].is_null());
    EXPECT_EQ(answer["termsPath"], c.terms);
    EXPECT_EQ(answer["ended"], c.ended);
    EXPECT_EQ(Token(ref), c.token_kept ? kToken : "");
    EXPECT_EQ(widgets_->Calls(), c.widgets);
  }
}

// A trend answer has no place for the end time, so only the word "accessEnded" gets through. The
// whole object is compared, so an added "ended" member would fail. The session is dropped as it is
// for a space read.
TEST_F(SpacesTest, ATrendCarriesNoEndOfAccess) {
  auto s = Make();
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  SetToken(ref);
  portal_->Script(
      "GET", Path(kSlug, "/dashboards/overview/panels/level/trend"),
      JsonReply(401, {{"reason", "access_ended"}, {"endedAt", "2026-12-01T10:00:00Z"}}));
  EXPECT_EQ(AnswerJson(s->Trend(ctx_, ref, "overview", "level", "24h")),
            (Json{{"outcome", "accessEnded"}, {"trend", nullptr}}));
  EXPECT_EQ(Token(ref), "");
}

// A 404 that names a private origin makes the service file the space under the new host, move its
// token there and ask again within the same call. The caller gets the result of the second request
// and never sees the 404.
TEST_F(SpacesTest, AMovedSpaceIsFollowedOnceAndNeverBack) {
  auto s = Make();
  const SpaceRef old_ref = Remember("work");
  connections_->Connect("work");
  SetToken(old_ref);
  const Json moved = {{"reason", "public_address"}, {"privateOrigin", "https://" + private_host_}};
  // The reply is scripted for the first host only, so the repeated request to the private host
  // gets the portal's ordinary answer.
  portal_->Script("GET", Path(kSlug), JsonReply(404, moved), devportal::kHosts[0]);

  const SpaceAnswer answer = s->Space(ctx_, old_ref);
  ASSERT_EQ(answer.outcome, "ok");
  const SpaceRef new_ref{"work", private_host_, kSlug};
  EXPECT_FALSE(store_->Has("work", old_ref.address()));
  EXPECT_TRUE(store_->Has("work", new_ref.address()));
  EXPECT_EQ(events_->Count(kSpaceMovedEvent), 1);
  EXPECT_EQ(Token(old_ref), "");
  EXPECT_EQ(Token(new_ref), kToken);
  const auto sent = Sent();
  // Exactly two requests: the one that was turned away and one repeat, which carries the same
  // token to the new host.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].host, private_host_);
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer " + kToken);
  // The old address's widget files go before the new address is read, so the two never stand side
  // by side.
  EXPECT_EQ(widgets_->Calls()[0], "Forget work/" + host_ + "/" + kSlug);
  EXPECT_EQ(widgets_->Calls()[1], "Read work/" + private_host_ + "/" + kSlug);

  // The private portal now sends it back: this run left that address once.
  portal_->Script(
      "GET", Path(kSlug),
      JsonReply(404, {{"reason", "public_address"}, {"privateOrigin", "https://" + host_}}),
      devportal::kHosts[1]);
  // The space stays filed under the private host, and no second move is counted. Two portals that
  // point at each other therefore cannot pass the space back and forth.
  EXPECT_EQ(s->Space(ctx_, new_ref).outcome, "notFound");
  EXPECT_TRUE(store_->Has("work", new_ref.address()));
  EXPECT_EQ(events_->Count(kSpaceMovedEvent), 1);
}

// The session follows only to a sound https address on another host that
// keeps the slug; anything else is an ordinary "not found".
TEST_F(SpacesTest, AMoveToAnUnsoundAddressIsNotFollowed) {
  auto s = Make();
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  SetToken(ref);
  // In turn: no https, the same host again, a path that is not the slug, a user name in the
  // address, and text that is no address. One service serves all five, because a refused move must
  // change nothing.
  for (const std::string& origin : std::vector<std::string>{
           "http://" + private_host_, "https://" + host_, "https://" + private_host_ + "/elsewhere",
           "https://user@" + private_host_, std::string("not an address")}) {
    portal_->ClearScripts();
    portal_->Script("GET", Path(kSlug),
                    JsonReply(404, {{"reason", "public_address"}, {"privateOrigin", origin}}));
    EXPECT_EQ(s->Space(ctx_, ref).outcome, "notFound") << origin;
    EXPECT_EQ(Token(ref), kToken);
    EXPECT_EQ(Token({"work", private_host_, kSlug}), "");
  }
  EXPECT_EQ(events_->Count(kSpaceMovedEvent), 0);
}

// A failure is logged at info when it is new or differs from the last one, and at debug while it
// repeats. Six reads give five lines: 503 at info, twice at debug, 502 at info, then "reached
// again" once, and the second good read is silent.
TEST_F(SpacesTest, ARepeatedFailureIsLoggedQuietly) {
  auto s = Make();
  const SpaceRef ref = Remember("work");
  SetToken(ref);
  connections_->Connect("work");
  portal_->Script("GET", Path(kSlug), JsonReply(503, Json::object()));
  log::Capture logs;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->Space(ctx_, ref).outcome, "unreachable");
  portal_->Script("GET", Path(kSlug), JsonReply(502, Json::object()));
  EXPECT_EQ(s->Space(ctx_, ref).outcome, "unreachable");
  portal_->ClearScripts();
  ASSERT_EQ(s->Space(ctx_, ref).outcome, "ok");
  ASSERT_EQ(s->Space(ctx_, ref).outcome, "ok");
  std::vector<std::pair<log::Level, std::string>> lines;
  // Only lines about the space itself are compared, so whatever else is logged at the same time
  // cannot upset the exact list.
  for (const auto& e : logs.Entries()) {
    if (e.message.starts_with("space ")) lines.emplace_back(e.level, e.message);
  }
  const std::string name = "space " + host_ + "/" + kSlug;
  const auto info = log::Level::kInfo, debug = log::Level::kDebug;
  EXPECT_EQ(lines, (std::vector<std::pair<log::Level, std::string>>{
                       {info, name + ": space: unavailable (503)"},
                       {debug, name + ": space: unavailable (503)"},
                       {debug, name + ": space: unavailable (503)"},
                       {info, name + ": space: unavailable (502)"},
                       {info, name + ": reached again"}}));
}

TEST_F(SpacesTest, AChangeOfConnectionClosesIdleConnectionsOnce) {
  auto s = Make();
  SetToken(Remember("work"));
  SetToken(Remember("home"));
  // The portal sees the caller's port, so an equal number on the next request means the open
  // connection was reused, and another number means a new one was made.
  auto ports = [&](const std::string& profile) {
    EXPECT_EQ(s->Space(ctx_, Ref(profile)).outcome, "ok");
    return Sent().back().remote_port;
  };
  connections_->Connect("work", "100.64.0.7");
  const int a = ports("work");
  EXPECT_EQ(ports("work"), a);
  // The tunnel address stays the same and only the profile changes, which must be enough to give
  // up the old connection.
  connections_->Connect("home", "100.64.0.7");
  const int b = ports("home");
  EXPECT_NE(b, a);
  EXPECT_EQ(ports("home"), b);
  connections_->Connect("", "");  // a drop and a return with the same pair
  // A read while nothing is connected must not replace the remembered pair of profile and address.
  // If it did, the return below would look like a change and port b would be lost.
  EXPECT_EQ(s->Space(ctx_, Ref("home")).outcome, "notConnected");
  connections_->Connect("home", "100.64.0.7");
  EXPECT_EQ(ports("home"), b);
  connections_->Connect("home", "100.64.0.9");  // a new tunnel address
  EXPECT_NE(ports("home"), b);
}

// Two spaces of work and one of home show that the whole profile goes and nothing beyond it.
TEST_F(SpacesTest, ForgetProfileLeavesNothingOfItsSpaces) {
  auto s = Make();
  const SpaceRef a = Remember("work"), b = Remember("work", kOtherSlug), other = Remember("home");
  for (const auto& r : {a, b, other}) SetToken(r);
  s->ForgetProfile("work");
  EXPECT_FALSE(store_->Of("work"));
  EXPECT_EQ(Token(a), "");
  EXPECT_EQ(Token(b), "");
  EXPECT_EQ(Token(other), kToken);
  EXPECT_TRUE(store_->Has("home", other.address()));
  // The keeper gets one call for the whole profile, not one for each space.
  EXPECT_EQ(widgets_->Calls(), std::vector<std::string>{"ForgetProfile work"});
  // The function the start-up hands to the Connection and Profiles services.
  ForgetProfileOf(s)("home");
  EXPECT_EQ(Token(other), "");
}

TEST_F(SpacesTest, TheWidgetFeedGetsEverySpaceReadAndItsLogo) {
  auto s = Make();
  const SpaceRef ref = Remember("work");
  SetToken(ref);
  connections_->Connect("work");
  widgets_->read_answer = true;
  ASSERT_EQ(s->Space(ctx_, ref).outcome, "ok");
  const std::string key = "work/" + host_ + "/" + kSlug;
  // The space goes to the keeper first and its logo follows, and the time of the read is kept for
  // the refresher.
  EXPECT_EQ(widgets_->Calls(), (std::vector<std::string>{"Read " + key, "Logo " + key + " png"}));
  EXPECT_EQ(s->LastWidgetRead(ref.key()), now_);

  // A logo that cannot be had leaves the kept one alone.
  widgets_->Clear();
  portal_->Script("GET", "/logos/harlow.png", Reply{500, {}, ""});
  // A failed logo request does not spoil the read: the space still answers "ok", and the keeper
  // gets no Logo call that would replace its picture.
  ASSERT_EQ(s->Space(ctx_, ref).outcome, "ok");
  EXPECT_EQ(widgets_->Calls(), std::vector<std::string>{"Read " + key});

  // Without a keeper nothing is asked for beyond the space.
  auto bare = Make(false, false);
  portal_->ClearRequests();
  ASSERT_EQ(bare->Space(ctx_, ref).outcome, "ok");
  // The one request is for the space; with nobody to keep a logo, none is fetched.
  EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
}  // namespace tb::spaces
