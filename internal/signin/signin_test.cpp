/*
 * Tests the settings document from its address through fetching and parsing to the final decision,
 * along with the account helpers. The address, parse and decision tests are tables that need no
 * network. The FetchTest cases run real HTTPS exchanges against a local portal that each test
 * scripts first. They reach it through FetchSettings, so the transfer code is exercised too.
 */
#include "internal/signin/signin.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "tools/devportal/devportal.h"

namespace tb::signin {
namespace {

// The scheme, user, path, query and fragment of the management address must all vanish. Only the
// host and a port other than 443 survive, with IPv6 brackets kept in both forms.
TEST(DocumentURLTest, KeepsTheHostAndAPortOtherThan443) {
  struct Case {
    std::string management;
    std::optional<std::string> document;
  };
  const std::string doc = "/.well-known/tarnbrook-signin.json";
  for (const Case& c : std::vector<Case>{
           {"https://mgmt.example.com:443", "https://mgmt.example.com" + doc},
           {"https://mgmt.example.com:8443/path?q=1#f", "https://mgmt.example.com:8443" + doc},
           {"http://user:pw@mgmt.example.com", "https://mgmt.example.com" + doc},
           {"https://[2001:db8::1]:443/", "https://[2001:db8::1]" + doc},
           {"https://[2001:db8::1]:444", "https://[2001:db8::1]:444" + doc},
           {"not a url", std::nullopt},
           {"", std::nullopt},
           {"mailto:someone", std::nullopt},
       }) {
    EXPECT_EQ(DocumentURL(c.management), c.document) << c.management;
  }
}

// The cases separate three refusals that are easy to mix up: no Microsoft entry, a version this
// code does not know, and a malformed document. Unknown extra keys, such as "x" in the first case,
// are ignored.
TEST(ParseTest, ReadsTheDocumentStrictly) {
  // One character over the identifier limit of 128. The table uses it whole as a refused tenant
  // and without its first character as the longest accepted one.
  const std::string t129(129, 't');
  struct Case {
    std::string body;
    Outcome outcome;
    Settings settings;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"version":1,"entra":{"tenantId":"T-1.x_y","clientId":"c1","connectorId":"ms"},"x":2})",
           Outcome::kFound,
           {"T-1.x_y", "c1", "ms"}},
          {R"({"version":1,"entra":{"tenantId":"t","clientId":"c","connectorId":""}})",
           Outcome::kFound,
           {"t", "c", ""}},
          {R"({"version":1,"entra":{"tenantId":"t","clientId":"c","connectorId":null}})",
           Outcome::kFound,
           {"t", "c", ""}},
          {R"({"version":1})", Outcome::kNoMicrosoft, {}},
          {R"({"version":1,"entra":null})", Outcome::kNoMicrosoft, {}},
          {R"({"version":2,"entra":{"tenantId":"t","clientId":"c"}})",
           Outcome::kUnsupportedVersion,
           {}},
          {R"({"version":"1","entra":{"tenantId":"t","clientId":"c"}})", Outcome::kInvalid, {}},
          {R"({"version":1.0,"entra":{"tenantId":"t","clientId":"c"}})", Outcome::kInvalid, {}},
          {R"({"version":1e0})", Outcome::kInvalid, {}},
          {R"({"version":null})", Outcome::kInvalid, {}},
          {R"({"entra":null})", Outcome::kInvalid, {}},
          {R"([1])", Outcome::kInvalid, {}},
          {"not json", Outcome::kInvalid, {}},
          {R"({"version":1,"entra":[]})", Outcome::kInvalid, {}},
          {R"({"version":1,"entra":{"tenantId":")" + t129 + R"(","clientId":"c"}})",
           Outcome::kInvalid,
           {}},
          {R"({"version":1,"entra":{"tenantId":")" + t129.substr(1) + R"(","clientId":"c"}})",
           Outcome::kFound,
           {t129.substr(1), "c", ""}},
          {R"({"version":1,"entra":{"tenantId":"t","clientId":""}})", Outcome::kInvalid, {}},
          {R"({"version":1,"entra":{"tenantId":"a b","clientId":"c"}})", Outcome::kInvalid, {}},
          {R"({"version":1,"entra":{"tenantId":"tén","clientId":"c"}})", Outcome::kInvalid, {}},
          {R"({"version":1,"entra":{"tenantId":"t"}})", Outcome::kInvalid, {}},
          {R"({"version":1,"entra":{"tenantId":"t","clientId":"c","connectorId":7}})",
           Outcome::kInvalid,
           {}},
          {R"({"version":1,"entra":{"tenantId":"t","clientId":"c","connectorId":"a/b"}})",
           Outcome::kInvalid,
           {}},
      }) {
    auto [settings, outcome] = Parse(c.body);
    EXPECT_EQ(outcome, c.outcome) << c.body;
    // Settings are compared only for a found document; the other outcomes are told by the outcome
    // alone.
    if (outcome == Outcome::kFound) {
      EXPECT_EQ(settings, c.settings) << c.body;
    }
  }
}

// Each way a fetch can end is paired with remembered settings, and a good document and an unknown
// result are also tried with none. An empty Decision as the wanted value means no offer, nothing
// to store and keep false.
TEST(DecideTest, FollowsTheTable) {
  // The tenant differs from the one in the document, so a result shows whether it came from memory
  // or from the fetch.
  const Settings old{"old", "c", ""};
  const std::string doc = R"({"version":1,"entra":{"tenantId":"new","clientId":"c"}})";
  const Settings fresh{"new", "c", ""};
  struct Case {
    Fetch fetch;
    std::optional<Settings> remembered;
    Decision want;
  };
  for (const Case& c : std::vector<Case>{
           {{FetchKind::kRead, doc}, old, {fresh, fresh, false}},
           {{FetchKind::kRead, doc}, std::nullopt, {fresh, fresh, false}},
           {{FetchKind::kRead, R"({"version":1})"}, old, {}},
           {{FetchKind::kRead, R"({"version":2})"}, old, {}},
           {{FetchKind::kRead, "junk"}, old, {}},
           {{FetchKind::kAbsent, ""}, old, {}},
           {{FetchKind::kUnknown, ""}, old, {old, std::nullopt, true}},
           {{FetchKind::kUnknown, ""}, std::nullopt, {std::nullopt, std::nullopt, true}},
       }) {
    Decision got = Decide(c.fetch, c.remembered);
    // The three fields are checked one by one, so a failure names the part that went wrong.
    EXPECT_EQ(got.offer, c.want.offer) << c.fetch.body;
    EXPECT_EQ(got.store, c.want.store) << c.fetch.body;
    EXPECT_EQ(got.keep, c.want.keep) << c.fetch.body;
  }
}

// Case is ignored for both the tenant and the client, and a mismatch in either one is enough to
// refuse. The connector in the settings has no counterpart in an account and plays no part.
TEST(AccountTest, BelongsToItsTenantAndClientInAnyCase) {
  const Settings s{"Tenant", "Client", "conn"};
  EXPECT_TRUE(BelongsTo({"id", "u", "tENANT", "client"}, s));
  EXPECT_FALSE(BelongsTo({"id", "u", "other", "Client"}, s));
  EXPECT_FALSE(BelongsTo({"id", "u", "Tenant", "other"}, s));
  // The tenant goes into the address with its case as written; folding applies only to
  // comparisons.
  EXPECT_EQ(Authority(s, "login.example.test"), "https://login.example.test/Tenant");
  EXPECT_TRUE(ValidMethod(""));
  EXPECT_TRUE(ValidMethod("browser"));
  // The method name, unlike the tenant, must match in case.
  EXPECT_FALSE(ValidMethod("Browser"));
  EXPECT_FALSE(ValidMethod("microsoft"));
}

// Starts a fresh portal for each test and points the certificate variable at its authority file,
// so that the transfer code accepts the portal's certificate.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devportal::Portal::Start({.samples = false});
    // Stops the setup on failure, before the result is dereferenced.
    ASSERT_TRUE(started) << started.error().Text();
    portal_ = std::move(*started);
    // Send reads this variable on each call, so setting it after the portal has started is early
    // enough for the fetches.
    trust_.emplace("SSL_CERT_FILE", portal_->ca_file());
  }
  std::string Management() const {
    // The scheme and path of the management address play no part.
    return "http://127.0.0.1:" + std::to_string(portal_->port()) + "/api";
  }
  Fetch Read() { return FetchSettings(Context::Background(), Management()); }

  // Declared before trust_, so it is destroyed after it: members go in reverse order.
  std::unique_ptr<devportal::Portal> portal_;
  std::optional<testing::ScopedEnv> trust_;
};

constexpr std::string_view kPath = "/.well-known/tarnbrook-signin.json";

TEST_F(FetchTest, ReadsTheDocumentWithItsHeaders) {
  portal_->Script("GET", std::string(kPath), {.body = R"({"version":1})"});
  Fetch got = Read();
  EXPECT_EQ(got.kind, FetchKind::kRead);
  EXPECT_EQ(got.body, R"({"version":1})");
  auto requests = portal_->Requests();
  // Asserted first, because the header checks index the first request. It also shows that one
  // fetch makes one request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
}

// Only 404 and 410 say that the organisation has no document. The rest must be unknown, or a
// passing server error would make Decide drop the remembered settings.
TEST_F(FetchTest, TellsAMissingDocumentFromAnUnknownOne) {
  struct Case {
    int status;
    FetchKind kind;
  };
  for (const Case& c : std::vector<Case>{{404, FetchKind::kAbsent},
                                         {410, FetchKind::kAbsent},
                                         {503, FetchKind::kUnknown},
                                         {500, FetchKind::kUnknown},
                                         {204, FetchKind::kUnknown}}) {
    portal_->Script("GET", std::string(kPath), {.status = c.status});
    EXPECT_EQ(Read().kind, c.kind) << c.status;
  }
  // No request can be made here: the address does not yield a document URL.
  EXPECT_EQ(FetchSettings(Context::Background(), "no address").kind, FetchKind::kUnknown);
  // Read while the portal is still running, since the port is needed after the stop to aim at a
  // server that no longer listens.
  const int port = portal_->port();
  portal_->Stop();
  EXPECT_EQ(FetchSettings(Context::Background(), "https://127.0.0.1:" + std::to_string(port)).kind,
            FetchKind::kUnknown);
}

// The target holds a valid document, so following the redirect would show up as a read. The 302
// itself falls among the unexpected statuses and gives unknown.
TEST_F(FetchTest, RefusesToFollowARedirect) {
  portal_->Script("GET", std::string(kPath),
                  {.status = 302, .headers = {{"Location", "/elsewhere.json"}}});
  portal_->Script("GET", "/elsewhere.json", {.body = R"({"version":1})"});
  EXPECT_EQ(Read().kind, FetchKind::kUnknown);
  // Checks the portal's side as well: the redirect's target was never asked for.
  for (const auto& r : portal_->Requests()) EXPECT_EQ(r.path, kPath);
}

TEST_F(FetchTest, CutsALongBodyAtItsLimit) {
  // The padding alone exceeds the limit of 65536 bytes, so the cut falls inside the string and the
  // closing quote and brace are lost. That is why the parse below must fail.
  std::string body = R"({"version":1,"pad":")" + std::string(70000, 'x') + R"("})";
  portal_->Script("GET", std::string(kPath), {.body = body});
  Fetch got = Read();
  EXPECT_EQ(got.kind, FetchKind::kRead);
  EXPECT_EQ(got.body.size(), kMaxDocument);
  EXPECT_EQ(Parse(got.body).second, Outcome::kInvalid);

  // A body of exactly the limit must arrive whole, which guards the boundary from the other side.
  portal_->Script("GET", std::string(kPath), {.body = std::string(kMaxDocument, ' ')});
  EXPECT_EQ(Read().body.size(), kMaxDocument);
}

// The portal holds its answer back for 60 seconds, so a quick end can only come from the context.
// Both an already cancelled context and one that runs out during the wait are tried.
TEST_F(FetchTest, EndsWithItsContext) {
  portal_->Script("GET", std::string(kPath),
                  {.body = R"({"version":1})", .delay = std::chrono::seconds(60)});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(FetchSettings(ctx, Management()).kind, FetchKind::kUnknown);
  // 200 ms is well under the fetch limit of 10 seconds, so the caller's deadline is the one that
  // takes effect.
  auto [soon, stop] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  EXPECT_EQ(FetchSettings(soon, Management()).kind, FetchKind::kUnknown);
  stop();
}

}  // namespace
}  // namespace tb::signin
