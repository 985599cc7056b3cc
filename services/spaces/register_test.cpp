#include "services/spaces/register.h"

#include <gtest/gtest.h>

#include "platform/shell/services.h"
#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;

TEST_F(SpacesTest, TheWindowCallsThroughTheRegistry) {
  OpenDocuments();
  auto s = Make();
  shell::Services services;
  Register(services, s);
  const SpaceRef ref = Remember("work");
  connections_->Connect("work");
  auto call = [&](const char* method, Json args) {
    auto r = services.Call("Spaces", method, args);
    EXPECT_TRUE(r) << method;
    return r ? *r : Json();
  };
  // The page's reply is the service's record as its writer wrote it, members in
  // the record's order.
  const std::string reply = services.Reply("Spaces", "Space", Json::array({ref}));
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
  // A reference that is not one reads as an empty one and gets no request.
  EXPECT_EQ(call("Space", Json::array({"work"}))["outcome"], "notConnected");
  EXPECT_EQ(call("Forget", Json::array({ref})), true);
}

}  // namespace
}  // namespace tb::spaces
