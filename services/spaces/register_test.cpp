#include "services/spaces/register.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/log/capture.h"
#include "platform/shell/services.h"
#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;

TEST_F(SpacesTest, TheWindowCallsThroughTheRegistry) {
  // Two reads of one space compared: its readings held still.
  OpenDocuments(/*still=*/true);
  auto s = Make();
  shell::Services services;
  Register(services, s);
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  auto call = [&](const char* method, Json args) {
    auto r = services.Call(ctx_, "Spaces", method, args);
    EXPECT_TRUE(r) << method;
    return r ? *r : Json();
  };
  // The page's reply is the service's record as its writer wrote it, members in
  // the record's order.
  const std::string reply = services.Reply(ctx_, "Spaces", "Space", Json::array({ref}));
  EXPECT_TRUE(reply.starts_with(R"({"ok":{"outcome":"ok","space":{"slug":)")) << reply;
  EXPECT_TRUE(reply.ends_with(R"(,"termsPath":"","ended":null}})")) << reply;
  const Json space = call("Space", Json::array({ref}));
  EXPECT_EQ(Json::parse(reply)["ok"], space);
  EXPECT_EQ(space["outcome"], "ok");
  EXPECT_EQ(space["space"]["name"], "North tank farm");
  EXPECT_EQ(space["termsPath"], "");
  EXPECT_TRUE(space["ended"].is_null());
  const Json dash = call("Dashboard", Json::array({ref, "overview", true}));
  EXPECT_EQ(
      dash,
      (Json{{"outcome", "signIn"}, {"dashboard", nullptr}, {"termsPath", ""}, {"ended", nullptr}}));
  EXPECT_EQ(call("SignIn", Json::array({ref, "nobody"})), (Json{{"outcome", "invalid"},
                                                                {"message", ""},
                                                                {"nextCodeAt", nullptr},
                                                                {"retryAfterSeconds", 0},
                                                                {"newCode", false},
                                                                {"endedAt", ""}}));
  EXPECT_EQ(call("DemoSpace", Json::array()), (Json{{"outcome", "none"}, {"space", nullptr}}));
  EXPECT_EQ(call("OpenInBrowser", Json::array({ref, "//evil.test"})), "failed");
  EXPECT_EQ(call("Known", Json::array())[0]["profileId"], "work");
  EXPECT_EQ(call("Forget", Json::array({ref})), true);
}

TEST_F(SpacesTest, MalformedArgumentsAreNamedAndReachNoMethod) {
  OpenDocuments();
  auto s = Make(/*with_demo=*/true);
  shell::Services services;
  Register(services, s);
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  Json partial = ref;
  partial.erase("slug");
  Json numbered = ref;
  numbered["slug"] = 7;
  struct Case {
    std::string method;
    Json args;
    std::string want;
  } cases[] = {
      {"Space", {"work"}, "call Spaces.Space: argument 1 is not the expected record"},
      {"Space", Json::array({partial}), "call Spaces.Space: argument 1 is not the expected record"},
      {"Forget", Json::array({numbered}),
       "call Spaces.Forget: argument 1 is not the expected record"},
      {"Dashboard", {ref, "overview"}, "call Spaces.Dashboard: argument 3 is missing"},
      {"Dashboard",
       {ref, "overview", "yes"},
       "call Spaces.Dashboard: argument 3 is not true or false"},
      {"Trend",
       {ref, "overview", "panel", "1h", "more"},
       "call Spaces.Trend: takes 4 arguments, not 5"},
      {"Add", {"https://" + host_ + "/" + kOtherSlug}, "call Spaces.Add: argument 2 is missing"},
      {"SignInCode", {ref, 123456}, "call Spaces.SignInCode: argument 2 is not a text"},
      {"OpenInBrowser", Json::array({ref}), "call Spaces.OpenInBrowser: argument 2 is missing"},
      {"DemoSpace", Json::array({ref}), "call Spaces.DemoSpace: takes 0 arguments, not 1"},
      {"Known", {nullptr}, "call Spaces.Known: takes 0 arguments, not 1"},
  };
  for (const auto& c : cases) {
    auto r = services.Call(ctx_, "Spaces", c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << c.args.dump();
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // No method ran: no request, no page opened, nothing added or forgotten.
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(demo_->documents, 0);
  EXPECT_EQ(widgets_->Count("Forget"), 0);
  EXPECT_TRUE(store_->Has("work", ref.address()));
  EXPECT_FALSE(store_->Has("work", {host_, kOtherSlug}));
}

// A portal's dashboard whose answer, written out with every member the page
// reads, is more than the page takes, though its document is well within
// the portal's 4 MiB: each of its panels has only an id and a type. The
// page gets the answer of a document the program cannot read, within its
// bound, rather than one the window would refuse on its way; the log says
// why. A dashboard of a tenth of it reads as usual.
TEST_F(SpacesTest, AnAnswerLongerThanThePageTakesIsOneOfAnUnreadableDocument) {
  auto s = Make();
  shell::Services services;
  Register(services, s);
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  SetToken(ref);
  auto dashboard = [](std::size_t panels) {
    std::string body =
        R"({"schema":"tarnbrook.native.dashboard","version":1,"id":"big","title":"Big","panels":[)";
    for (std::size_t i = 0; i < panels; ++i) {
      body += (i == 0 ? "" : ",") + fmt::format(R"({{"id":"p{}","type":"value"}})", i);
    }
    return body + "]}";
  };
  const std::size_t kPanels = 60000;
  portal_->Script("GET", Path(kSlug, "/dashboards/big"), Reply{200, {}, dashboard(kPanels)});
  portal_->Script("GET", Path(kSlug, "/dashboards/small"), Reply{200, {}, dashboard(kPanels / 10)});
  log::Capture logs(log::Level::kInfo);

  const std::string reply =
      services.Reply(ctx_, "Spaces", "Dashboard", Json::array({ref, "big", false}));
  EXPECT_LE(reply.size(), shell::kMaxReply);
  ASSERT_TRUE(Json::accept(reply)) << reply.substr(0, 200);
  EXPECT_EQ(Json::parse(reply)["ok"], (Json{{"outcome", "unreachable"},
                                            {"dashboard", nullptr},
                                            {"termsPath", ""},
                                            {"ended", nullptr}}));
  const auto lines = logs.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("space: unreadable (200): its answer of ") !=
                                       std::string::npos &&
                                   line.find("more than the page takes") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(lines);

  const Json small = Json::parse(
      services.Reply(ctx_, "Spaces", "Dashboard", Json::array({ref, "small", false})))["ok"];
  EXPECT_EQ(small["outcome"], "ok");
  EXPECT_EQ(small["dashboard"]["panels"].size(), kPanels / 10);
}

// A page call blocked in a portal read ends once its context does (the
// window's view released, the program quitting), not at the portal's time-out.
TEST_F(SpacesTest, ACallEndsWithItsContextNotAtThePortalsTimeOut) {
  auto s = Make();
  shell::Services services;
  Register(services, s);
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  SetToken(ref);
  // The head and a little of the body, then the answer is held.
  portal_->Script("GET", Path(kSlug), Reply{200, {}, std::string(4096, ' '), {}, 16});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::optional<Result<Json>> answer;
  std::jthread call(
      [&, ctx = ctx] { answer = services.Call(ctx, "Spaces", "Space", Json::array({ref})); });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       Sent(Path(kSlug)).empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(Sent(Path(kSlug)).empty()) << "the read never reached the portal";
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel();
  call.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, kRequestLimit / 3);
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error().Text() : "no answer");
  EXPECT_EQ((**answer)["outcome"], "unreachable") << (*answer)->dump();
}

}  // namespace
}  // namespace tb::spaces
