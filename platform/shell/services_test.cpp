#include "platform/shell/services.h"

#include <gtest/gtest.h>

namespace tb::shell {
namespace {

using nlohmann::json;

TEST(Services, CallsTheBoundMethodWithItsArguments) {
  Services s;
  s.Bind("Greeter", "Hello", [](const json& args) -> Result<json> {
    return json{{"hello", args.at(0)}, {"count", args.size()}};
  });
  auto r = s.Call("Greeter", "Hello", json::array({"Ada", 2}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (json{{"hello", "Ada"}, {"count", 2}}));
}

TEST(Services, FailuresReachTheCallerAsText) {
  Services s;
  s.Bind("A", "Fails", [](const json&) -> Result<json> { return Fail("no luck"); });
  // A method that reads an argument of the wrong type throws inside the JSON library.
  s.Bind("A", "Throws", [](const json& args) -> Result<json> { return args.at(0).get<int>(); });
  struct Case {
    std::string service, method, want;
  } cases[] = {
      {"A", "Fails", "no luck"},
      {"A", "Missing", "no method A.Missing"},
      {"B", "Fails", "no method B.Fails"},
  };
  for (const auto& c : cases) {
    auto r = s.Call(c.service, c.method, json::array());
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  auto thrown = s.Call("A", "Throws", json::array({"x"}));
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().Text().starts_with("call A.Throws: ")) << thrown.error().Text();
  // Not every library throws a std::exception.
  s.Bind("A", "ThrowsOther", [](const json&) -> Result<json> { throw 7; });
  auto other = s.Call("A", "ThrowsOther", json::array());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "call A.ThrowsOther: the method failed");
}

TEST(Services, ParseCallTakesOnlyWellFormedMessages) {
  auto ok = ParseCall(R"({"token":"t","service":"S","method":"M","args":[1,"x"]})");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->token, "t");
  EXPECT_EQ(ok->service, "S");
  EXPECT_EQ(ok->method, "M");
  EXPECT_EQ(ok->args, json::array({1, "x"}));

  auto no_args = ParseCall(R"({"token":"t","service":"S","method":"M"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, json::array());

  for (std::string_view bad : {
           "",
           "[]",
           "not json",
           R"({"service":"S","method":"M"})",
           R"({"token":"t","service":1,"method":"M"})",
           R"({"token":"t","service":"S","method":"M","args":{"a":1}})",
       }) {
    EXPECT_FALSE(ParseCall(bad)) << bad;
  }
}

TEST(Services, ReplyTextCarriesTheResultOrTheFailure) {
  EXPECT_EQ(ReplyText(json{{"a", 1}}), R"({"ok":{"a":1}})");
  EXPECT_EQ(ReplyText(json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(ReplyText(Result<json>(Fail("it broke"))), R"({"error":"it broke"})");
  // Broken UTF-8 from outside is replaced rather than thrown on.
  EXPECT_EQ(json::parse(ReplyText(Result<json>(Fail("bad \xff byte"))))["error"],
            "bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace tb::shell
