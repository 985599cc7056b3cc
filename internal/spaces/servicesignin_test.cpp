/*
 * Runs the e-mail sign-in of a space against a scripted portal and checks the outcome words, the
 * request bodies and the stored token. The fixture remembers a space for the profile "work",
 * connects that profile and routes portal requests to a small model. SignIn makes the model issue
 * a pending value, and SignInCode must come after it, since the service pairs the typed code with
 * the value it kept. Tests steer the model through its fields between calls, or script single
 * replies that are answered ahead of it.
 */
#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;

// A portal's e-mail sign-in as the tests need it: every start hands out a new
// pending value; a code is good only with the latest one and only once.
class SignInPortal {
 public:
  std::optional<Reply> operator()(const Recorded& r) {
    // Parsing without exceptions turns a body that is not JSON into a discarded value.
    const Json body = Json::parse(r.body, nullptr, false);
    // Held for the whole reply, so that the count of starts and `latest` change together.
    std::lock_guard lock(mu);
    // The path "/sign-in/code" does not end in "/sign-in", so the order of the two branches does
    // not matter.
    if (r.method == "POST" && r.path.ends_with("/sign-in")) {
      starts.push_back(body);
      // Numbered after the push: the first start gets "pending-1", the second "pending-2".
      latest = "pending-" + std::to_string(starts.size());
      return JsonReply(200, {{"version", 1},
                             {"message", "Check your mail."},
                             {"pending", latest},
                             {"nextCodeAt", "2026-12-16T10:00:30+01:00"}});
    }
    if (r.method == "POST" && r.path.ends_with("/sign-in/code")) {
      // Recorded before it is judged, so refused attempts count in `finishes` too.
      finishes.push_back(body);
      // Answers before the pending value is looked at and spends nothing, so clearing the flag
      // makes the same value good again.
      if (expired) return JsonReply(400, {{"message", "The code expired."}, {"reason", "expired"}});
      if (body.value("pending", "") != latest || used.contains(latest)) {
        return JsonReply(400, {{"message", "Start again."}, {"reason", "too_many"}});
      }
      // A wrong code leaves the pending value unspent; it goes into `used` after the right code
      // alone.
      if (body.value("code", "") != "246810") {
        return JsonReply(400, {{"message", "That code is not right."}, {"reason", "wrong_code"}});
      }
      used.insert(latest);
      // The token carries the pending value, which lets a test tell which start opened the
      // session.
      return JsonReply(200, {{"version", 1}, {"token", "session_" + latest + "_0123456789"}});
    }
    return std::nullopt;
  }

  std::mutex mu;
  std::vector<Json> starts, finishes;
  std::string latest;
  // Pending values already traded for a token.
  std::set<std::string> used;
  bool expired = false;
};

class SignInTest : public SpacesTest {
 protected:
  // The base set-up goes first, because the lines after it use members that come from there.
  void SetUp() override {
    SpacesTest::SetUp();
    ref_ = Remember("work");
    connections_->Connect("work");
    portal_->SetHandler([this](const Recorded& r) { return (*model_)(r); });
  }
  std::shared_ptr<SignInPortal> model_ = std::make_shared<SignInPortal>();
  SpaceRef ref_;
};

TEST_F(SignInTest, ACodeFinishesTheLatestStartOnce) {
  auto s = Make();
  // White space around the address is accepted here; white space inside it is refused in a later
  // test.
  const SignInAnswer sent = s->SignIn(ctx_, ref_, "  ann@example.test\n");
  // Comparing the whole answer as JSON also catches a missing or extra member. The portal's
  // 10:00:30+01:00 comes out in UTC as 09:00:30Z.
  EXPECT_EQ(Json(sent), (Json{{"outcome", "sent"},
                              {"message", "Check your mail."},
                              {"nextCodeAt", "2026-12-16T09:00:30Z"},
                              {"retryAfterSeconds", 0},
                              {"newCode", false},
                              {"endedAt", ""}}));
  // A second start refers to the first; the code then goes with the second.
  ASSERT_EQ(s->SignIn(ctx_, ref_, "ann@example.test").outcome, "sent");
  ASSERT_EQ(model_->starts.size(), 2u);
  EXPECT_FALSE(model_->starts[0].contains("pending"));
  EXPECT_EQ(model_->starts[1]["pending"], "pending-1");
  EXPECT_EQ(model_->starts[1]["email"], "ann@example.test");

  const SignInAnswer wrong = s->SignInCode(ctx_, ref_, "135790");
  EXPECT_EQ(wrong.outcome, "refused");
  EXPECT_EQ(wrong.message, "That code is not right.");
  // A mistyped code can be corrected with the same pending sign-in, so no new code is asked for.
  EXPECT_FALSE(wrong.new_code);
  EXPECT_EQ(Token(ref_), "");

  // Capturing starts here, so the checks below cover the log lines of the successful exchange.
  log::Capture logs;
  // The model compares with "246810" exactly, so "done" shows that the spaces were removed before
  // sending.
  EXPECT_EQ(s->SignInCode(ctx_, ref_, " 246810 ").outcome, "done");
  EXPECT_EQ(model_->finishes.back()["pending"], "pending-2");
  EXPECT_EQ(Token(ref_), "session_pending-2_0123456789");
  EXPECT_TRUE(logs.Logged(log::Level::kInfo, "signed in to the space " + host_ + "/" + kSlug));
  // Neither the code, the session token nor the address may appear in the log.
  for (const auto& line : logs.Lines()) {
    EXPECT_EQ(line.find("246810"), std::string::npos);
    EXPECT_EQ(line.find("session_"), std::string::npos);
    EXPECT_EQ(line.find("ann@"), std::string::npos);
  }
  // The pending sign-in is spent: the same code again asks for a new start
  // and sends nothing.
  const auto finishes = model_->finishes.size();
  EXPECT_EQ(s->SignInCode(ctx_, ref_, "246810").outcome, "startAgain");
  EXPECT_EQ(model_->finishes.size(), finishes);

  // With the session the dashboards open.
  EXPECT_EQ(s->Dashboard(ctx_, ref_, "overview", false).outcome, "ok");
}

TEST_F(SignInTest, AnExpiredCodeAsksForANewOneAndKeepsThePendingSignIn) {
  auto s = Make();
  ASSERT_EQ(s->SignIn(ctx_, ref_, "ann@example.test").outcome, "sent");
  model_->expired = true;
  const SignInAnswer a = s->SignInCode(ctx_, ref_, "246810");
  EXPECT_EQ(a.outcome, "refused");
  // The reason "expired" sets this flag, whereas "wrong_code" leaves it false.
  EXPECT_TRUE(a.new_code);
  EXPECT_EQ(a.message, "The code expired.");
  model_->expired = false;
  // No second start was made, so this works only if the service still holds "pending-1" after the
  // refusal.
  EXPECT_EQ(s->SignInCode(ctx_, ref_, "246810").outcome, "done");
}

TEST_F(SignInTest, InputIsCheckedBeforeAnythingIsSent) {
  auto s = Make();
  // "@example.test" has 13 bytes, which leaves 241 for the local part: the address is exactly 254
  // long, and one more "a" makes it invalid.
  const std::string local(254 - std::string("@example.test").size(), 'a');
  struct Case {
    std::string email, want;
  };
  // Text is needed on both sides of an @, and blanks inside are refused, but a second @ is let
  // through.
  const std::vector<Case> emails = {
      {"no-at-sign", "invalid"},
      {"@example.test", "invalid"},
      {"ann@", "invalid"},
      {"ann smith@example.test", "invalid"},
      {"ann\t@example.test", "invalid"},
      {local + "a@example.test", "invalid"},
      {local + "@example.test", "sent"},
      {"a@b@example.test", "sent"},
  };
  for (const auto& c : emails) EXPECT_EQ(s->SignIn(ctx_, ref_, c.email).outcome, c.want) << c.email;
  const auto starts = model_->starts.size();
  // The two addresses expected as "sent" reached the portal, the six invalid ones did not.
  EXPECT_EQ(starts, 2u);
  // A pending sign-in exists by now, so the answer is "invalid" and not "startAgain". In the
  // escaped entry \x32 to \x36 are the ASCII digits 2 to 6; a plain 2 after \xA1 would be read as
  // part of that escape. The two bytes before them are not ASCII, so the code fails.
  for (const std::string code :
       {"12345", "1234567", "123 456", "12345a", "\xD9\xA1\x32\x33\x34\x35\x36", ""}) {
    EXPECT_EQ(s->SignInCode(ctx_, ref_, code).outcome, "invalid") << code;
  }
  EXPECT_TRUE(model_->finishes.empty());
  EXPECT_TRUE(IsSignInCode("000000"));
  // The literal is split because a 2 right after \x91 would lengthen the hex escape.
  EXPECT_FALSE(
      IsSignInCode("\xEF\xBC\x91"
                   "23456"));
}

TEST_F(SignInTest, TheConnectionDecidesAfterThePendingSignIn) {
  auto s = Make();
  // Same profile, another slug: no sign-in was started for this one.
  const SpaceRef other = Remember("work", kOtherSlug);
  connections_->Connect("home");
  EXPECT_EQ(s->SignIn(ctx_, ref_, "ann@example.test").outcome, "notConnected");
  // No pending sign-in: "startAgain" comes first, connected or not.
  EXPECT_EQ(s->SignInCode(ctx_, other, "246810").outcome, "startAgain");
  connections_->Connect("work");
  ASSERT_EQ(s->SignIn(ctx_, ref_, "ann@example.test").outcome, "sent");
  connections_->Connect("home");
  // The pending value is there this time, so the check gets as far as the connection and stops
  // there.
  EXPECT_EQ(s->SignInCode(ctx_, ref_, "246810").outcome, "notConnected");
  EXPECT_TRUE(model_->finishes.empty());
  // Forgetting the space drops the pending sign-in with it.
  connections_->Connect("work");
  EXPECT_TRUE(s->Forget(ref_));
  Remember("work");
  // The space is listed and its profile connected again, so the lost pending value alone explains
  // this answer.
  EXPECT_EQ(s->SignInCode(ctx_, ref_, "246810").outcome, "startAgain");
}

TEST_F(SignInTest, RefusalsBecomeSignInWords) {
  struct Case {
    std::string name;
    Reply reply;
    std::optional<Reply> space;  // what the space itself answers, for not_found
    Json want;
  };
  // Builds the complete expected answer; the defaults are what a refusal carries when the portal
  // gives no details.
  auto want = [](std::string outcome, std::string message = "", std::int64_t retry = 0,
                 bool new_code = false, std::string ended = "") {
    return Json{{"outcome", outcome},         {"message", message},  {"nextCodeAt", nullptr},
                {"retryAfterSeconds", retry}, {"newCode", new_code}, {"endedAt", ended}};
  };
  // A 503 is "wait" when Retry-After gives a time, here 90 seconds, and "unreachable" without it.
  // The reason "access_ended" outranks the status 400, and its time turns from 23:00-02:00 into
  // 01:00Z of the next day. A 404 on the start is ambiguous, so the space itself is asked: another
  // 404 means "notFound", while the other answers tried, 401 and 500 among them, mean "oldPortal".
  const std::vector<Case> cases = {
      {"too many",
       JsonReply(400, {{"message", "Wait."}, {"reason", "too_many"}}),
       {},
       want("refused", "Wait.", 0, true)},
      {"bad request", JsonReply(400, {{"message", "No."}}), {}, want("refused", "No.")},
      {"ended though a bad request",
       JsonReply(400, {{"message", "Gone."},
                       {"reason", "access_ended"},
                       {"endedAt", "2026-11-30T23:00:00-02:00"}}),
       {},
       want("accessEnded", "Gone.", 0, false, "2026-12-01T01:00:00Z")},
      {"wait", Reply{503, {{"Retry-After", "90"}}, "{}"}, {}, want("wait", "", 90)},
      {"unavailable", JsonReply(503, Json::object()), {}, want("unreachable")},
      {"sign_in", JsonReply(401, Json::object()), {}, want("unreachable")},
      {"too new", JsonReply(200, {{"version", 2}, {"pending", "p"}}), {}, want("update")},
      {"old portal", JsonReply(404, Json::object()), std::nullopt, want("oldPortal")},
      {"old portal, space wants a session", JsonReply(404, Json::object()),
       JsonReply(401, Json::object()), want("oldPortal")},
      {"old portal, check fails", JsonReply(404, Json::object()), JsonReply(500, Json::object()),
       want("oldPortal")},
      {"no such space", JsonReply(404, Json::object()), JsonReply(404, Json::object()),
       want("notFound")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so no state of the service carries over.
    auto s = Make();
    // Drops a reply that the previous case scripted but did not use.
    portal_->ClearScripts();
    portal_->Script("POST", Path(kSlug, "/sign-in"), c.reply);
    if (c.space) portal_->Script("GET", Path(kSlug), *c.space);
    EXPECT_EQ(Json(s->SignIn(ctx_, ref_, "ann@example.test")), c.want);
  }
}

TEST_F(SignInTest, AStartFollowsAMovedSpaceOnce) {
  auto s = Make();
  // The first start refers to an earlier pending value at the old address.
  ASSERT_EQ(s->SignIn(ctx_, ref_, "ann@example.test").outcome, "sent");
  // Scripted for the first host alone, so the repeated start at the private host reaches the
  // model.
  portal_->Script(
      "POST", Path(kSlug, "/sign-in"),
      JsonReply(404, {{"reason", "public_address"}, {"privateOrigin", "https://" + private_host_}}),
      devportal::kHosts[0]);
  ASSERT_EQ(s->SignIn(ctx_, ref_, "ann@example.test").outcome, "sent");
  // Profile and slug stay the same; the host is what changes.
  const SpaceRef moved{"work", private_host_, kSlug};
  EXPECT_TRUE(store_->Has("work", moved.address()));
  ASSERT_EQ(model_->starts.size(), 2u);  // the refused start never reached the model
  // The value kept for the old address is not passed on to the new one.
  EXPECT_FALSE(model_->starts[1].contains("pending"));
  // The new pending value belongs to the moved address, so the old reference finds none.
  EXPECT_EQ(s->SignInCode(ctx_, ref_, "246810").outcome, "startAgain");
  EXPECT_EQ(s->SignInCode(ctx_, moved, "246810").outcome, "done");
  EXPECT_NE(Token(moved), "");
}

// A token store that refuses: the code may be sent again later.
class RefusingTokens : public MemoryTokens {
 public:
  Result<void> SetToken(const SessionKey& key, const std::string& token) override {
    if (refuse) return Fail("write to the credential store: locked");
    return MemoryTokens::SetToken(key, token);
  }
  bool refuse = true;
};

TEST_F(SignInTest, ARefusedTokenLeavesThePendingSignIn) {
  auto refusing = std::make_shared<RefusingTokens>();
  // Swapped in before Make, so that the service is built with the refusing store.
  tokens_ = refusing;
  auto s = Make();
  ASSERT_EQ(s->SignIn(ctx_, ref_, "ann@example.test").outcome, "sent");
  log::Capture logs;
  // The portal took the code, but the session could not be kept, and that counts as not signed in.
  EXPECT_EQ(s->SignInCode(ctx_, ref_, "246810").outcome, "unreachable");
  EXPECT_TRUE(logs.Logged(log::Level::kWarn,
                          "keep a space's session: write to the credential store: locked"));
  refusing->refuse = false;
  // The first attempt had already marked "pending-1" as used in the model.
  model_->used.clear();  // the portal would take the same code again
  // Succeeds without another SignIn, so the service kept the pending value when the token was
  // refused.
  EXPECT_EQ(s->SignInCode(ctx_, ref_, "246810").outcome, "done");
}

}  // namespace
}  // namespace tb::spaces
