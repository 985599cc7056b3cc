/*
 * Exercises the registry that maps a service and method name to a callable and answers calls with
 * JSON. The tests bind small lambdas to a fresh Services and run them through Call, which gives a
 * Result, or Reply, which gives the finished reply text. The method's parameter types decide how
 * the argument list is checked and decoded, and its return type decides how the answer is encoded.
 * ParseCall and ReplyText, the two ends of a page message, are tested on their own. Failure texts
 * are compared word for word, so changing a message in the registry breaks these tests.
 */
#include "platform/shell/services.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tb::shell {
namespace {

using nlohmann::json;

// Shared by the tests as the context that nobody cancels. Canceling a context derived from it
// leaves this one usable.
const ContextPtr kNoEnd = Context::Background();

TEST(Services, CallsTheBoundMethodWithItsArguments) {
  Services s;
  // A method that takes a const json& gets the whole argument list undecoded, here ["Ada",2], so
  // it indexes and counts the entries itself.
  s.Bind("Greeter", "Hello", [](const json& args) -> Result<json> {
    return json{{"hello", args.at(0)}, {"count", args.size()}};
  });
  auto r = s.Call(kNoEnd, "Greeter", "Hello", json::array({"Ada", 2}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (json{{"hello", "Ada"}, {"count", 2}}));
}

TEST(Services, FailuresReachTheCallerAsText) {
  Services s;
  s.Bind("A", "Fails", [](const json&) -> Result<json> { return Fail("no luck"); });
  // A method that reads an argument of the wrong type throws inside the JSON library.
  s.Bind("A", "Throws", [](const json& args) -> Result<json> { return args.at(0).get<int>(); });
  // An unknown service and an unknown method on a known service give the same form of message, so
  // "B.Fails" reads like "A.Missing".
  struct Case {
    std::string service, method, want;
  } cases[] = {
      {"A", "Fails", "no luck"},
      {"A", "Missing", "no method A.Missing"},
      {"B", "Fails", "no method B.Fails"},
  };
  for (const auto& c : cases) {
    auto r = s.Call(kNoEnd, c.service, c.method, json::array());
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Reading "x" as an int throws, and the caller sees only the general text, without the library's
  // own message.
  auto thrown = s.Call(kNoEnd, "A", "Throws", json::array({"x"}));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().Text(), "call A.Throws: the method failed");
  // Not every library throws a std::exception.
  s.Bind("A", "ThrowsOther", [](const json&) -> Result<json> { throw 7; });
  // This method was bound after earlier calls had run, so binding and calling may alternate. Its
  // thrown int must be caught as well and gives the same text as a thrown std::exception.
  auto other = s.Call(kNoEnd, "A", "ThrowsOther", json::array());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "call A.ThrowsOther: the method failed");
}

TEST(Services, AWrittenAnswerGoesIntoTheReplyAsWritten) {
  Services s;
  s.Bind("Docs", "Read", [](bool some) -> Result<Written> {
    if (!some) return Fail("nothing to read");
    // Members in the writer's order, which a built value would sort.
    return Written{R"({"z":1,"a":[true,"\u00e9"]})"};
  });
  // Room left at the start for the reply's head, of its size or another.
  s.Bind("Docs", "Roomy", [](int room) -> Result<Written> {
    // The text starts with `room` filler bytes, and the second member says where the JSON begins.
    // No '#' may show up in the reply, whatever the room.
    return Written{std::string(static_cast<std::size_t>(room), '#') + R"({"b":[2]})",
                   static_cast<std::size_t>(room)};
  });
  // The exception comes from a method declared to return Written, so this path too must end in an
  // error reply.
  s.Bind("Docs", "Throws", [](bool) -> Result<Written> { throw 7; });
  // The contrast to Read: a json object keeps its keys sorted, so z and a come out as a and z.
  s.Bind("Plain", "Value", [](const json&) -> Result<json> { return json{{"z", 1}, {"a", 2}}; });
  // The reply's head {"ok": is 6 bytes long, so rooms of 6, 2 and 9 cover an exact fit, too little
  // room and room to spare. All three must give the same reply.
  struct Case {
    const char* service;
    const char* method;
    json args;
    const char* reply;
  } cases[] = {
      {"Docs", "Read", json::array({true}), R"({"ok":{"z":1,"a":[true,"\u00e9"]}})"},
      {"Docs", "Read", json::array({false}), R"({"error":"nothing to read"})"},
      {"Docs", "Roomy", json::array({6}), R"({"ok":{"b":[2]}})"},
      {"Docs", "Roomy", json::array({2}), R"({"ok":{"b":[2]}})"},
      {"Docs", "Roomy", json::array({9}), R"({"ok":{"b":[2]}})"},
      {"Docs", "Read", json::array(), R"({"error":"call Docs.Read: argument 1 is missing"})"},
      {"Docs", "Throws", json::array({true}), R"({"error":"call Docs.Throws: the method failed"})"},
      {"Docs", "Missing", json::array(), R"({"error":"no method Docs.Missing"})"},
      {"Plain", "Value", json::array(), R"({"ok":{"a":2,"z":1}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.Reply(kNoEnd, c.service, c.method, c.args), c.reply) << c.method;
    // In-process callers get the same answer as a value.
    auto r = s.Call(kNoEnd, c.service, c.method, c.args);
    // The expected reply is parsed so that one table serves both paths. Here values are compared,
    // and the order of members no longer matters.
    json reply = json::parse(c.reply);
    if (reply.contains("ok")) {
      ASSERT_TRUE(r) << c.method;
      EXPECT_EQ(*r, reply["ok"]) << c.method;
    } else {
      ASSERT_FALSE(r) << c.method;
      EXPECT_EQ(r.error().Text(), reply["error"]) << c.method;
    }
  }
}

// Stands for a caller's own type inside a list argument. Its from_json has to stay in this
// namespace, because the JSON library finds it by argument-dependent lookup.
struct Point {
  int x = 0, y = 0;
};
// at() throws when a member is missing, so {"x":1} fails to decode instead of giving a point whose
// y is 0.
void from_json(const json& j, Point& p) {
  j.at("x").get_to(p.x);
  j.at("y").get_to(p.y);
}

TEST(Services, TypedMethodsGetDecodedArgumentsOrTheCallerAClearFailure) {
  Services s;
  // Each method below raises this as its first step, so it counts every run, including one that
  // then fails.
  int called = 0;
  // The port is empty both when the page sends null and when it sends only two arguments; either
  // way the answer carries 443.
  s.Bind("Profiles", "Add",
         [&](std::string name, std::string server, std::optional<int> port) -> Result<json> {
           ++called;
           return json{{"name", name}, {"server", server}, {"port", port.value_or(443)}};
         });
  // A Result<void> has no value to encode, so success answers null, while a failure passes its
  // text on unchanged.
  s.Bind("Profiles", "Forget", [&](bool everything) -> Result<void> {
    ++called;
    if (everything) return Fail("not now");
    return {};
  });
  // The parameter types set the limits: scale must fit 0 to 255, and each list entry must decode
  // as a Point.
  s.Bind("Shapes", "Sum", [&](std::vector<Point> points, std::uint8_t scale) {
    ++called;
    int sum = 0;
    for (const auto& p : points) sum += (p.x + p.y) * scale;
    return sum;  // any value with a JSON form
  });

  auto added =
      s.Call(kNoEnd, "Profiles", "Add", json::array({"Work", "https://vpn.example.test", nullptr}));
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_EQ(*added,
            (json{{"name", "Work"}, {"server", "https://vpn.example.test"}, {"port", 443}}));
  // A trailing optional may be left out.
  EXPECT_EQ(s.Call(kNoEnd, "Profiles", "Add", json::array({"Work", "h", 8443})).value()["port"],
            8443);
  EXPECT_EQ(s.Call(kNoEnd, "Profiles", "Add", json::array({"Work", "h"})).value()["port"], 443);
  EXPECT_EQ(s.Call(kNoEnd, "Profiles", "Forget", json::array({false})).value(), json(nullptr));
  EXPECT_EQ(s.Call(kNoEnd, "Profiles", "Forget", json::array({true})).error().Text(), "not now");
  // (1 + 2) * 2 + (3 + 4) * 2 = 6 + 14 = 20.
  EXPECT_EQ(
      s.Call(kNoEnd, "Shapes", "Sum", json::parse(R"([[{"x":1,"y":2},{"x":3,"y":4}],2])")).value(),
      20);
  // Six runs so far: three of Add, two of Forget and one of Sum. Forget's "not now" counts, since
  // that failure came from the method itself.
  int good_calls = called;

  // Messages number the arguments from 1. A number must fit without loss: 1.5 is not cut to 1, and
  // 4294967296, which is 2 to the 32nd, is refused instead of wrapping. The optional port counts
  // towards the three arguments Add takes, though it may be left out.
  struct Case {
    std::string method;
    json args;
    std::string want;
  } cases[] = {
      {"Add", json::array({"Work", 7}), "call Profiles.Add: argument 2 is not a text"},
      {"Add", json::array({"Work"}), "call Profiles.Add: argument 2 is missing"},
      {"Add", json::array({"Work", "h", 1.5}),
       "call Profiles.Add: argument 3 is not a whole number in range"},
      {"Add", json::array({"Work", "h", 4294967296}),
       "call Profiles.Add: argument 3 is not a whole number in range"},
      {"Add", json::array({"Work", "h", 1, 2}), "call Profiles.Add: takes 3 arguments, not 4"},
      {"Forget", json::array({"yes"}), "call Profiles.Forget: argument 1 is not true or false"},
      {"Forget", json::array(), "call Profiles.Forget: argument 1 is missing"},
      {"Sum", json::parse(R"([[{"x":1}],1])"),
       "call Shapes.Sum: argument 1 is not a list of the expected values"},
      {"Sum", json::parse(R"([{"x":1,"y":1},1])"),
       "call Shapes.Sum: argument 1 is not a list of the expected values"},
      {"Sum", json::parse(R"([[],-1])"),
       "call Shapes.Sum: argument 2 is not a whole number in range"},
  };
  for (const auto& c : cases) {
    // The table holds only method names; Sum is the one case bound under Shapes.
    auto r = s.Call(kNoEnd, c.method == "Sum" ? "Shapes" : "Profiles", c.method, c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error().Text(), c.want) << c.args.dump();
  }
  EXPECT_EQ(called, good_calls) << "a method ran with arguments it could not take";
}

TEST(Services, AMethodThatTakesAContextRunsUnderTheCalls) {
  Services s;
  // Records the work that was really done, in order, so the last check shows that canceled and
  // refused calls left nothing behind.
  std::vector<std::string> got;
  // The context is no argument of the page's: it is neither counted nor decoded.
  s.Bind("Reader", "Read", [&](const ContextPtr& ctx, std::string what) -> Result<std::string> {
    // Checked before the push, so a canceled read is not recorded.
    if (auto err = ctx->Err()) return Fail(*err);
    got.push_back(what);
    return "read " + what;
  });
  // With the context set aside, this method takes no arguments, so even a single null is one too
  // many.
  s.Bind("Reader", "Done", [&](const ContextPtr& ctx) { return ctx->Done(); });
  s.Bind("Reader", "Forget", [&](std::string what) { got.push_back("forgot " + what); });

  auto [ctx, cancel] = Context::WithCancel(kNoEnd);
  EXPECT_EQ(s.Call(ctx, "Reader", "Read", json::array({"a"})).value(), "read a");
  EXPECT_EQ(s.Call(ctx, "Reader", "Done", json::array()).value(), false);
  // A method that answers nothing answers null.
  EXPECT_EQ(s.Call(ctx, "Reader", "Forget", json::array({"b"})).value(), nullptr);
  // Calls under this context still reach their methods: Done runs and answers true. Stopping is up
  // to the method, as Read does by returning the context's error.
  cancel();
  EXPECT_EQ(s.Call(ctx, "Reader", "Done", json::array()).value(), true);
  EXPECT_EQ(s.Call(ctx, "Reader", "Read", json::array({"c"})).error().Text(), kCanceled.Text());
  EXPECT_EQ(s.Call(kNoEnd, "Reader", "Read", json::array({"a", "b"})).error().Text(),
            "call Reader.Read: takes 1 argument, not 2");
  EXPECT_EQ(s.Call(kNoEnd, "Reader", "Read", json::array()).error().Text(),
            "call Reader.Read: argument 1 is missing");
  EXPECT_EQ(s.Call(kNoEnd, "Reader", "Done", json::array({nullptr})).error().Text(),
            "call Reader.Done: takes 0 arguments, not 1");
  EXPECT_EQ(got, (std::vector<std::string>{"a", "forgot b"}));
}

TEST(Services, ParseCallTakesOnlyWellFormedMessages) {
  auto ok = ParseCall(R"({"token":"t","service":"S","method":"M","args":[1,"x"]})");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->token, "t");
  EXPECT_EQ(ok->service, "S");
  EXPECT_EQ(ok->method, "M");
  EXPECT_EQ(ok->args, json::array({1, "x"}));

  // Args left out become an empty list, so a caller can treat args as a list either way.
  auto no_args = ParseCall(R"({"token":"t","service":"S","method":"M"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, json::array());

  // In order: empty text, a list instead of an object, text that is not JSON, no token, a service
  // that is not a string, and args that are not a list.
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
  // A null result still carries the "ok" member, which tells it apart from a failure.
  EXPECT_EQ(ReplyText(json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(ReplyText(Result<json>(Fail("it broke"))), R"({"error":"it broke"})");
  // Broken UTF-8 from outside is replaced rather than thrown on.
  EXPECT_EQ(json::parse(ReplyText(Result<json>(Fail("bad \xff byte"))))["error"],
            "bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace tb::shell
