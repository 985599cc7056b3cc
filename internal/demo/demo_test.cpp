/*
 * Checks the demo code at three levels: Decode on literal documents, the helpers IsServer and End
 * on chosen values, and Fetch over TLS against a local portal that plays the demo host. The fetch
 * fixture changes where the connection goes and which authority is trusted, leaving the URL, the
 * host name and the status handling as in normal use.
 */
#include "internal/demo/demo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/testing/testing.h"
#include "settings/settings.h"
#include "tools/devportal/demoroles.h"
#include "tools/devportal/devportal.h"

namespace tb::demo {
namespace {

using Json = nlohmann::json;

std::string Doc(Json roles, Json extra = Json::object()) {
  Json doc = {{"roles", std::move(roles)}};
  doc.update(extra);
  return doc.dump();
}

// A list of two-item pairs led by texts becomes a JSON object. The three members given are the
// ones Decode requires for keeping a role.
Json RoleJSON(std::string id, std::string key = "KEY") {
  return {{"id", id}, {"title", "T " + id}, {"setupKey", key}};
}

TEST(Decode, MinutesAndVersion) {
  struct Case {
    Json extra;
    int minutes;
  };
  // Zero and negative lengths take the default of 60, and 500 is cut to 240. The row with
  // "SESSIONMINUTES" and "Version" shows that keys match in any letter case; a null version counts
  // as absent.
  for (const auto& c : std::vector<Case>{{Json::object(), 60},
                                         {{{"sessionMinutes", 0}}, 60},
                                         {{{"sessionMinutes", -5}}, 60},
                                         {{{"sessionMinutes", 1}}, 1},
                                         {{{"sessionMinutes", 240}}, 240},
                                         {{{"sessionMinutes", 500}}, 240},
                                         {{{"SESSIONMINUTES", 30}, {"Version", 1}}, 30},
                                         {{{"version", nullptr}}, 60}}) {
    auto doc = Decode(Doc({RoleJSON("a")}, c.extra));
    ASSERT_TRUE(doc) << c.extra.dump() << ": " << doc.error().Text();
    EXPECT_EQ(doc->Minutes(), c.minutes) << c.extra.dump();
  }
  auto too_new = Decode(Doc({RoleJSON("a")}, {{"version", 2}}));
  ASSERT_FALSE(too_new);
  EXPECT_TRUE(too_new.error().Is(kDemoTooNew));
  EXPECT_EQ(too_new.error().Text(), "the demo needs a newer Tarnbrook");
  // The version is looked at before the roles.
  EXPECT_TRUE(Decode(R"({"version":7})").error().Is(kDemoTooNew));
}

// One list mixes usable and unusable roles, because an incomplete role is to be skipped without
// failing its neighbours. The lookups then show which map each survivor reached.
TEST(Decode, RolesKeptDroppedAndLookedUp) {
  Json full = {{"ID", "operator"},
               {"title", "Operator"},
               {"subtitle", "Sub"},
               {"Summary", "Sum"},
               {"sees", {"Levels", "Pumps"}},
               {"symbol", "gauge"},
               {"setupkey", "KEY-1"},
               {"space", {{"url", "https://portal.example.test/s"}, {"token", "T1"}}}};
  Json roles = {
      full,
      {{"id", "nokey"}, {"title", "x"}},
      {{"id", "notitle"}, {"setupKey", "k"}},
      {{"title", "noid"}, {"setupKey", "k"}},
      // A later duplicate is dropped whole: its key and space are not kept.
      {{"id", "operator"},
       {"title", "Again"},
       {"setupKey", "KEY-2"},
       {"space", {{"url", "https://other.example.test/s"}, {"token", "T2"}}}},
      {{"id", "plain"},
       {"title", "Plain"},
       {"setupKey", "KEY-3"},
       {"space", {{"url", "http://portal.example.test/s"}, {"token", "T3"}}}},
      {{"id", "notoken"},
       {"title", "No token"},
       {"setupKey", "KEY-4"},
       {"space", {{"url", "https://portal.example.test/s"}, {"token", ""}}}},
      {{"id", "upper"},
       {"title", "Upper"},
       {"setupKey", "KEY-5"},
       {"space", {{"url", "HTTPS://portal.example.test/s"}, {"token", "T5"}}}},
      nullptr,
  };
  auto doc = Decode(Doc(roles, {{"tenant", "Demo Ltd"}, {"unknown", {1, 2}}}));
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->Tenant(), "Demo Ltd");
  std::vector<std::string> ids;
  for (const auto& r : doc->Roles()) ids.push_back(r.id);
  // Nine entries go in and four stay, in document order: three lack a required text, one repeats
  // an id and one is null.
  EXPECT_EQ(ids, (std::vector<std::string>{"operator", "plain", "notoken", "upper"}));
  EXPECT_EQ(Json(doc->Roles()[0]).dump(),
            R"({"id":"operator","notIncluded":[],"sees":["Levels","Pumps"],"subtitle":"Sub",)"
            R"("summary":"Sum","symbol":"gauge","title":"Operator"})");
  EXPECT_EQ(doc->Key("operator"), (std::pair<std::string, bool>{"KEY-1", true}));
  EXPECT_EQ(doc->Key("Operator"), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(doc->SpaceOf("operator"),
            (std::pair<Space, bool>{{"https://portal.example.test/s", "T1"}, true}));
  // Three of these roles exist without a space: "plain" has http, "notoken" an empty token and
  // "upper" a scheme in capitals. "gone" is no role at all.
  for (const char* id : {"plain", "notoken", "upper", "gone"}) {
    EXPECT_FALSE(doc->SpaceOf(id).second) << id;
  }
  EXPECT_EQ(doc->Role("plain").first.title, "Plain");
  EXPECT_FALSE(doc->Role("nokey").second);
}

TEST(Decode, FailuresNeverQuoteTheDocument) {
  struct Case {
    std::string body;
    std::string text;
  };
  // Comparing the whole text is what proves that SECRET-KEY stays out. In the second row, nine
  // bytes up to the colon and a space come first, so the stray S is byte 11. A wrong item in
  // "sees" is reported under the list's key. The last two rows have valid shapes but no usable
  // role, hence the bare text without a cause.
  for (const auto& c : std::vector<Case>{
           {"", "no usable demo role: the document is not JSON (at byte 1)"},
           {R"({"roles": SECRET-KEY})",
            "no usable demo role: the document is not JSON (at byte 11)"},
           {"[1]", "no usable demo role: the document is not an object"},
           {R"({"roles":{"setupKey":"SECRET-KEY"}})",
            "no usable demo role: \"roles\" is not a list"},
           {R"({"version":"SECRET-KEY"})", "no usable demo role: \"version\" is not an integer"},
           {R"({"version":1.5})", "no usable demo role: \"version\" is not an integer"},
           {R"({"roles":[{"id":"a","title":"b","setupKey":["SECRET-KEY"]}]})",
            "no usable demo role: \"setupKey\" is not a text"},
           {R"({"roles":[{"id":"a","title":"b","setupKey":"k","sees":[1]}]})",
            "no usable demo role: \"sees\" is not a text"},
           {R"({"roles":["SECRET-KEY"]})", "no usable demo role: a role is not an object"},
           {"null", "no usable demo role"},
           {R"({"roles":[{"id":"a","title":"b"}]})", "no usable demo role"},
       }) {
    auto doc = Decode(c.body);
    ASSERT_FALSE(doc) << c.body;
    EXPECT_EQ(doc.error().Text(), c.text) << c.body;
    EXPECT_TRUE(doc.error().Is(kNoUsableDemoRole)) << c.body;
  }
}

TEST(IsServer, HostOnly) {
  std::string host(settings::kDemoHost);
  std::string upper;
  for (char c : host) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Scheme, port, path, outer blanks and one final dot do not matter, but the host must match as a
  // whole: a label in front or a longer suffix makes it another server.
  for (auto [text, want] :
       std::vector<std::pair<std::string, bool>>{{host, true},
                                                 {upper, true},
                                                 {"https://" + host + ":8443/x", true},
                                                 {"http://" + host + ".", true},
                                                 {"  " + host + ":443\n", true},
                                                 {"x." + host, false},
                                                 {host + ".example.test", false},
                                                 {"", false},
                                                 {"   ", false},
                                                 {"https://%zz", false}}) {
    EXPECT_EQ(IsServer(text), want) << text;
  }
}

TEST(End, MinutesBelowOneCountAsAnHour) {
  // A fixed start keeps the result independent of the clock.
  const Time start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16};
  EXPECT_EQ(End(start, 30), start + std::chrono::minutes(30));
  EXPECT_EQ(End(start, 0), start + std::chrono::hours(1));
  EXPECT_EQ(End(start, -3), start + std::chrono::hours(1));
}

// The document on a local HTTPS double of the demo host.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devportal::Portal::Start();
    ASSERT_TRUE(started) << started.error().Text();
    portal_ = std::move(*started);
    // Lets the client accept the portal's own certificate authority. Held in an optional so that a
    // test can withdraw it early.
    trust_.emplace("SSL_CERT_FILE", portal_->ca_file());
    // The URL keeps naming the demo host; just the TCP connection goes to the local portal.
    client_.connect_to = {devportal::ConnectTo(*portal_, settings::kDemoHost)};
  }

  void Serve(devportal::Reply reply) {
    portal_->Script("GET", std::string(kDocumentPath), std::move(reply));
  }

  std::unique_ptr<devportal::Portal> portal_;
  std::optional<testing::ScopedEnv> trust_;
  HTTPClient client_;
};

TEST_F(FetchTest, ReadsTheServedDocument) {
  auto doc = Fetch(Context::Background(), client_);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->Roles().size(), 2u);
  EXPECT_EQ(doc->Minutes(), 60);
  EXPECT_TRUE(doc->SpaceOf("operator").second);
  auto requests = portal_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/.well-known/tarnbrook-demo.json");
  EXPECT_EQ(requests[0].host, settings::kDemoHost);
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
}

TEST_F(FetchTest, RefusalsRedirectsAndOverlongBodies) {
  Serve({404, {}, R"({"message":"gone"})"});
  EXPECT_EQ(Fetch(Context::Background(), client_).error().Text(), "no usable demo role: HTTP 404");
  // A redirect is not followed, even to a document that would do.
  Serve({302, {{"Location", "https://" + portal_->HostPort("portal.tarnbrook.test") + "/ok"}}, ""});
  portal_->Script("GET", "/ok", {200, {}, devportal::SampleDemoRoles()});
  EXPECT_EQ(Fetch(Context::Background(), client_).error().Text(), "no usable demo role: HTTP 302");
  // One request for the 404 and one for the 302; a third would mean that the redirect was
  // followed.
  EXPECT_EQ(portal_->Requests().size(), 2u);

  // Cut at 1 MiB: a document padded past the limit fails to decode, one
  // just under it is read.
  std::string doc = Doc({RoleJSON("a")});
  // The padding goes in front of the closing brace, so a cut anywhere in it leaves an open object.
  // The base document has 53 bytes: 52 without the brace, 1,048,523 spaces and the brace make
  // 1,048,576, exactly the limit and still accepted.
  std::string under =
      doc.substr(0, doc.size() - 1) + std::string(kMaxDocument - doc.size(), ' ') + "}";
  ASSERT_EQ(under.size(), kMaxDocument);
  Serve({200, {}, under});
  EXPECT_TRUE(Fetch(Context::Background(), client_));
  // Now 1,048,629 bytes, 53 too many: the final brace falls past the limit and the parser meets
  // the end early.
  Serve({200, {}, doc.substr(0, doc.size() - 1) + std::string(kMaxDocument, ' ') + "}"});
  auto over = Fetch(Context::Background(), client_);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(kNoUsableDemoRole));
  EXPECT_TRUE(over.error().Text().starts_with("no usable demo role: the document is not JSON"))
      << over.error().Text();
}

TEST_F(FetchTest, ContextAndTimeOut) {
  // An answer that never finishes: the context's cancellation ends the fetch.
  Serve({200, {}, std::string(1000, ' '), {}, std::size_t{10}});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels after the portal has seen the request, so the running transfer is interrupted and not
  // the check at the start of Fetch. The thread is joined when the test ends, before ctx and
  // cancel go away.
  std::jthread canceller([&] {
    while (portal_->Requests().empty()) std::this_thread::yield();
    cancel();
  });
  auto cancelled = Fetch(ctx, client_);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "no usable demo role: context canceled");

  // The client's own time-out bounds the whole exchange.
  auto timed_out =
      Fetch(Context::Background(), HTTPClient{std::chrono::milliseconds(300), client_.connect_to});
  ASSERT_FALSE(timed_out);
  // The wording after the prefix is libcurl's own, from its error buffer; its tail varies with the
  // timing, so just the start is compared.
  EXPECT_TRUE(timed_out.error().Text().starts_with("no usable demo role: Operation timed out"))
      << timed_out.error().Text();

  // An authority the client does not trust.
  trust_.reset();
  testing::TempDir empty;
  // The named file does not exist in the fresh directory, which leaves no authority for the
  // portal's certificate, so the fetch must fail.
  testing::ScopedEnv no_trust("SSL_CERT_FILE", empty / "none.pem");
  EXPECT_FALSE(Fetch(Context::Background(), client_));
}

}  // namespace
}  // namespace tb::demo
