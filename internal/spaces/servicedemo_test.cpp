/*
 * Checks the demo organisation's spaces, which are filed from the chosen role and opened with the
 * role's key instead of an e-mail sign-in. DemoSpace() only files the role's space and forgets
 * those of other roles; the session is opened by the first read that needs it and is then stored
 * like any other token. Each test therefore calls DemoSpace() before it reads. Roles() changes
 * what the demo source answers, which stands for a change of role or of the roles document between
 * calls.
 */
#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;

// The role's key is sent only to open a demo session. The reads themselves carry the session token
// that the portal gives in return.
const std::string kKey = "demokey_0123456789abcdef";

class DemoTest : public SpacesTest {
 protected:
  // The base set-up comes first, because the connections and the demo source used here are its
  // members. Each test then starts connected as demo with the operator role chosen.
  void SetUp() override {
    SpacesTest::SetUp();
    connections_->Connect("demo");
    Roles("operator", kSlug);
  }
  // The demo profile with `role` chosen, whose space is `slug` on the portal.
  void Roles(std::optional<std::string> role, const std::string& slug) {
    std::map<std::string, DemoRoleSpace> spaces;
    if (role) spaces[*role] = {"https://" + host_ + "/" + slug, kKey};
    demo_->Set({"demo", role}, spaces);
  }
  // Counts the sessions asked for on the first slug only; a session opened for the other slug
  // would not show here.
  int DemoSessions() { return static_cast<int>(Sent(Path(kSlug, "/demo-session")).size()); }
};

TEST_F(DemoTest, FilesTheRolesSpaceAndDropsTheOldRolesOnes) {
  auto s = Make(true);
  const SpaceRef own = Remember("demo", "own-space");  // not a demo space: it stays
  EXPECT_EQ(Json(s->DemoSpace(ctx_)),
            (Json{{"outcome", "space"},
                  {"space", {{"profileId", "demo"}, {"host", host_}, {"slug", kSlug}}}}));
  // The entry carries the id of the role it was filed for. This mark tells a demo space from one
  // the user added under the same profile, such as own-space, which has to outlive every role
  // change below.
  EXPECT_EQ(store_->Of("demo")->back().demo_role, "operator");
  const SpaceRef first = Ref("demo", kSlug);
  SetToken(first);
  EXPECT_TRUE(portal_->Requests().empty());  // the session comes with the first read

  Roles("engineer", kOtherSlug);
  ASSERT_EQ(s->DemoSpace(ctx_).outcome, "space");
  EXPECT_FALSE(store_->Has("demo", first.address()));
  EXPECT_TRUE(store_->Has("demo", {host_, kOtherSlug}));
  EXPECT_TRUE(store_->Has("demo", own.address()));
  EXPECT_EQ(Token(first), "");
  EXPECT_EQ(widgets_->Calls(), std::vector<std::string>{"Forget demo/" + host_ + "/" + kSlug});

  // A roles document that names no space address keeps what is filed.
  demo_->Set({"demo", "engineer"}, {{"engineer", {"ftp://somewhere/else", kKey}}});
  log::Capture logs;
  EXPECT_EQ(s->DemoSpace(ctx_).outcome, "preparing");
  EXPECT_TRUE(logs.Logged(log::Level::kWarn,
                          "demo space: the role engineer names a space that is not one"));
  EXPECT_TRUE(store_->Has("demo", {host_, kOtherSlug}));

  // A role without a space yet, and no role, forget every demo space.
  Roles("engineer", kOtherSlug);
  demo_->Set({"demo", "engineer"}, {});
  // Same word as for the unusable address above, but the opposite effect on the store: an address
  // that cannot be read leaves the filed space alone, while a role that names no space removes it.
  EXPECT_EQ(s->DemoSpace(ctx_).outcome, "preparing");
  EXPECT_FALSE(store_->Has("demo", {host_, kOtherSlug}));
  Roles("operator", kSlug);
  ASSERT_EQ(s->DemoSpace(ctx_).outcome, "space");
  Roles(std::nullopt, kSlug);
  EXPECT_EQ(s->DemoSpace(ctx_).outcome, "noRole");
  EXPECT_EQ(store_->Of("demo")->size(), 1u);
  EXPECT_TRUE(store_->Has("demo", own.address()));
}

TEST_F(DemoTest, NoDemoOverTheConnectionTouchesNothing) {
  // A service made without a demo source answers "none" and does not fail.
  EXPECT_EQ(Make(false)->DemoSpace(ctx_).outcome, "none");
  auto s = Make(true);
  ASSERT_EQ(s->DemoSpace(ctx_).outcome, "space");
  connections_->Connect("work");
  Roles(std::nullopt, kSlug);
  // No role is chosen, which over the demo connection would forget the space. Over another
  // profile's connection the answer is "none" before that, so the entry stays.
  EXPECT_EQ(s->DemoSpace(ctx_).outcome, "none");
  EXPECT_TRUE(store_->Has("demo", {host_, kSlug}));
  demo_->Set({"", std::nullopt}, {});
  EXPECT_EQ(s->DemoSpace(ctx_).outcome, "none");
  connections_->Connect("demo");
  Roles("operator", kSlug);
  demo_->fail = true;
  log::Capture logs;
  EXPECT_EQ(s->DemoSpace(ctx_).outcome, "unreachable");
  EXPECT_TRUE(logs.Logged(log::Level::kDebug,
                          "demo space: the roles document: demo roles: the server answered 502"));
}

TEST_F(DemoTest, TheFirstReadOpensASessionAndARefusalRenewsItOnce) {
  auto s = Make(true);
  ASSERT_EQ(s->DemoSpace(ctx_).outcome, "space");
  const SpaceRef ref = Ref("demo", kSlug);
  // A demo space needs no e-mail sign-in: its dashboards open at once.
  ASSERT_EQ(s->Dashboard(ctx_, ref, "overview", false).outcome, "ok");
  ASSERT_EQ(DemoSessions(), 1);
  EXPECT_EQ(Sent(Path(kSlug, "/demo-session"))[0].Header("Authorization"), "Bearer " + kKey);
  const std::string session = Token(ref);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Sent().back().Header("Authorization"), "Bearer " + session);
  ASSERT_EQ(s->Space(ctx_, ref).outcome, "ok");
  EXPECT_EQ(DemoSessions(), 1);

  // The portal refuses the stored session once: a new one, one repeat.
  int refusals = 1;
  portal_->SetHandler([&](const Recorded& r) -> std::optional<Reply> {
    if (r.method == "GET" && refusals > 0) {
      --refusals;
      return JsonReply(401, {{"reason", "expired"}});
    }
    return std::nullopt;
  });
  ASSERT_EQ(s->Space(ctx_, ref).outcome, "ok");
  EXPECT_EQ(DemoSessions(), 2);
  EXPECT_NE(Token(ref), session);

  // Refused again after the renewal: "demoRefused", and no token is left.
  refusals = 2;
  EXPECT_EQ(s->Space(ctx_, ref).outcome, "demoRefused");
  EXPECT_EQ(DemoSessions(), 3);
  EXPECT_EQ(Token(ref), "");
}

TEST_F(DemoTest, RefusedDemoSessionsBecomeWords) {
  struct Case {
    std::string name;
    Reply reply;
    std::string outcome;
    std::string logged;
  };
  const std::string name = host_ + "/" + kSlug;
  // Here the refusal meets the request for a session, not the read. A 503 is still "unreachable",
  // but a 429 becomes "demoRefused", where an ordinary read would call it "unreachable". Ended
  // access gives its word without the details, so `ended` stays null.
  const std::vector<Case> cases = {
      {"unavailable", JsonReply(503, Json::object()), "unreachable",
       "space " + name + ": space: unavailable (503)"},
      {"too many", JsonReply(429, Json::object()), "demoRefused",
       "demo space " + name + ": the portal refused its demo token: space: unavailable (429)"},
      {"key refused", JsonReply(401, Json::object()), "demoRefused",
       "demo space " + name + ": the portal refused its demo token: space: sign_in (401)"},
      {"ended", JsonReply(401, {{"reason", "access_ended"}}), "accessEnded",
       "demo space " + name + ": access to it has ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Make(true);
    ASSERT_EQ(s->DemoSpace(ctx_).outcome, "space");
    portal_->ClearScripts();
    portal_->Script("POST", Path(kSlug, "/demo-session"), c.reply);
    log::Capture logs;
    const Json answer = AnswerJson(s->Space(ctx_, Ref("demo", kSlug)));
    EXPECT_EQ(answer["outcome"], c.outcome);
    EXPECT_TRUE(answer["ended"].is_null());
    EXPECT_TRUE(logs.Logged(log::Level::kInfo, c.logged));
    // Without a session the space is not read at all, not even without authorisation. The requests
    // gather over all cases, so each pass checks the earlier ones again.
    for (const auto& r : portal_->Requests()) EXPECT_NE(r.method, "GET");  // the read waits
  }
}

TEST_F(DemoTest, ARoleThatNowNamesAnotherSpaceOpensNoSession) {
  auto s = Make(true);
  ASSERT_EQ(s->DemoSpace(ctx_).outcome, "space");
  Roles("operator", kOtherSlug);  // the document changed since the space was filed
  log::Capture logs;
  // The role's key belongs to the space the document names now, so it must not be sent to the one
  // filed earlier. The service finds the mismatch itself and reports it as not found, without any
  // request.
  EXPECT_EQ(s->Space(ctx_, Ref("demo", kSlug)).outcome, "demoRefused");
  EXPECT_TRUE(portal_->Requests().empty());
  EXPECT_TRUE(logs.Has("the portal refused its demo token: space: not_found"));
}

// An ordinary space would follow this reply to the private host. A demo space's address comes from
// the roles document, so it answers "notFound" and stays filed where it was.
TEST_F(DemoTest, ADemoSpaceIsNeverMoved) {
  auto s = Make(true);
  ASSERT_EQ(s->DemoSpace(ctx_).outcome, "space");
  // A session already held lets the read go straight to the scripted 404.
  SetToken(Ref("demo", kSlug));
  portal_->Script("GET", Path(kSlug),
                  JsonReply(404, {{"reason", "public_address"},
                                  {"privateOrigin", "https://" + private_host_}}));
  EXPECT_EQ(s->Space(ctx_, Ref("demo", kSlug)).outcome, "notFound");
  EXPECT_TRUE(store_->Has("demo", {host_, kSlug}));
}

}  // namespace
}  // namespace tb::spaces
