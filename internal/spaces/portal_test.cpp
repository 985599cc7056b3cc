/*
 * Runs a real Client against local development portals and checks both ends: the result or
 * PortalError the client returns, and the requests the portal recorded. The fixture keeps one
 * HTTP/1.1 portal and one HTTP/2 portal for the whole suite, while a test gets its own Client and
 * starts with no scripts and no recorded requests. A test scripts a reply by method and path,
 * calls the client, then reads Requests() in the order of the calls. Cases that need plain HTTP, a
 * bad certificate or a missing HTTP library set up their own portal or client, and the text tests
 * need neither.
 */
#include "internal/spaces/portal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <thread>

#include "base/curlload/curlload.h"
#include "base/testing/testing.h"
#include "tools/devportal/devportal.h"

namespace tb::spaces {
namespace {

using devportal::Certificate;
using devportal::Portal;
using devportal::Recorded;
using devportal::Reply;
using namespace std::chrono_literals;

// Exactly 20 characters, the shortest length a token may have, so a test that appends one
// forbidden character breaks the character rule and not the length rule.
const std::string kToken20 = "abcdefghij0123456789";
// Must name the same space as Space() does, "plant-7", or the scripted replies would not meet the
// requests.
const std::string kSpacePath = "/api/native/v1/spaces/plant-7";

std::unique_ptr<Portal> StartPortal(Certificate cert = Certificate::kGood, bool http2 = false) {
  devportal::Options options;
  options.certificate = cert;
  options.http2 = http2;
  auto portal = Portal::Start(options);
  EXPECT_TRUE(portal) << portal.error().Text();
  return std::move(*portal);
}

// Every case runs against a portal that speaks HTTP/1.1 only and one that
// offers HTTP/2 by ALPN. The client trusts the portal's authority through
// SSL_CERT_FILE, as the demo does.
class PortalTest : public ::testing::TestWithParam<bool> {
 protected:
  // The portals outlive single tests, so what one test scripts or records would reach the next if
  // SetUp did not clear it. The array takes ownership through release(), and its index is the
  // protocol: 0 for HTTP/1.1 only, 1 for HTTP/2.
  static void SetUpTestSuite() {
    portals_[0] = StartPortal(Certificate::kGood, false).release();
    portals_[1] = StartPortal(Certificate::kGood, true).release();
  }
  static void TearDownTestSuite() {
    for (auto*& p : portals_) {
      delete p;
      // With the pointer null, a later SetUp stops at its assertion instead of using a deleted
      // portal.
      p = nullptr;
    }
  }
  void SetUp() override {
    portal_ = portals_[GetParam() ? 1 : 0];
    ASSERT_NE(portal_, nullptr);
    // The authority file is named before the client is built and stays named for the whole test,
    // because the fixture holds the setting.
    env_.emplace("SSL_CERT_FILE", portal_->ca_file());
    portal_->ClearScripts();
    portal_->ClearRequests();
    // The version has three words on purpose: the user agent may carry only the first, so the
    // header test expects "Tarnbrook/2.8.0".
    client_ = std::make_unique<Client>(Rules(), "2.8.0 (build 77)");
    client_->SetResolveForTesting(portal_->ResolveEntries());
  }
  bool http2() const { return GetParam(); }

  // The host part carries the portal's port. The resolve entries given to the client in SetUp lead
  // such a name to the portal on this computer.
  Address Space(std::string_view host = devportal::kHosts[0]) const {
    return {portal_->HostPort(host), "plant-7"};
  }
  // The headers of a request, lower-cased, without those the HTTP layer owns.
  static std::map<std::string, std::string> Headers(const Recorded& r) {
    // HTTP/2 sends header names in lower case and HTTP/1.1 as they were written, so folding them
    // lets one expected map serve both protocols. The loop takes copies of name and value, which
    // leaves the recorded request unchanged. Should a name occur twice, the last value stays.
    std::map<std::string, std::string> out;
    for (auto [k, v] : r.headers) {
      std::transform(k.begin(), k.end(), k.begin(), ::tolower);
      if (k != "host" && k != "content-length") out[k] = v;
    }
    return out;
  }

  static inline std::array<Portal*, 2> portals_{};
  Portal* portal_ = nullptr;
  // Declared before client_, so it is destroyed after it: members go in reverse order, and the
  // client never outlives the trust setting it was made under.
  std::optional<testing::ScopedEnv> env_;
  std::unique_ptr<Client> client_;
  // Has no deadline and is never cancelled. Tests about cancelling or time limits make a context
  // of their own.
  ContextPtr ctx_ = Context::Background();
};

// The parameter becomes the end of the test's name, for example
// "Protocols/PortalTest.SignInAnswers/HTTP2", so one protocol can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Protocols, PortalTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HTTP2" : "HTTP1"; });

// Compares whole header maps, so a header too many fails just as a missing one does. The units go
// with the document requests but not with the two POSTs, while the language goes with both kinds.
TEST_P(PortalTest, SendsExactlyTheHeadersOfEachRequestKind) {
  client_->SetUnits([] { return std::string("metric"); });
  client_->SetLanguage([] { return std::string("pl"); });
  portal_->Script("GET", kSpacePath, Reply{200, {}, "{}"});
  portal_->Script("POST", kSpacePath + "/sign-in", Reply{200, {}, R"({"pending":"p1"})"});
  portal_->Script("POST", kSpacePath + "/demo-session",
                  Reply{200, {}, R"({"token":")" + kToken20 + R"("})"});

  // The order of these calls is the order of the indexes below: requests 0 and 1 are the space
  // without and with a token, 2 the sign-in, 3 the demo session and 4 the space again.
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), ""));
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), kToken20));
  ASSERT_TRUE(client_->StartSignIn(ctx_, Space(), "me@example.com", ""));
  ASSERT_TRUE(client_->DemoSession(ctx_, Space(), kToken20));
  // An empty answer and an absent function both leave their header out, so the fifth request
  // carries the common headers alone. The functions can be changed here because no request is
  // under way between these calls.
  client_->SetUnits([] { return std::string(); });
  client_->SetLanguage(nullptr);
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), ""));

  const std::map<std::string, std::string> common = {
      {"accept", "application/json"},
      {"user-agent", "Tarnbrook/2.8.0 (Linux; Linux)"},
      {"tarnbrook-draws", "trend-72h, trend-30d, trend-bars, card-figures"},
  };
  auto with = [&](std::map<std::string, std::string> extra) {
    // insert keeps what is already in the map, so a value in `extra` would win over a common one
    // of the same name.
    extra.insert(common.begin(), common.end());
    return extra;
  };
  const auto requests = portal_->Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].protocol, http2() ? "2" : "1.1");
  EXPECT_EQ(Headers(requests[0]), with({{"tarnbrook-units", "metric"}, {"accept-language", "pl"}}));
  EXPECT_EQ(Headers(requests[1]), with({{"tarnbrook-units", "metric"},
                                        {"accept-language", "pl"},
                                        {"authorization", "Bearer " + kToken20}}));
  EXPECT_EQ(Headers(requests[2]),
            with({{"accept-language", "pl"}, {"content-type", "application/json"}}));
  EXPECT_EQ(requests[2].body, R"({"email":"me@example.com"})");
  EXPECT_EQ(Headers(requests[3]),
            with({{"accept-language", "pl"}, {"authorization", "Bearer " + kToken20}}));
  // The demo key travels as the bearer token and not in the body, which is why this POST is empty
  // and has no content type.
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, "");
  EXPECT_EQ(Headers(requests[4]), common);
}

TEST_P(PortalTest, OnlyWellFormedTokensAreSent) {
  portal_->Script("GET", kSpacePath, Reply{200, {}, "{}"});
  const std::string ok200(200, 'a');
  // Lengths 19 and 201 lie one outside the allowed 20 to 200, and the other three are long enough
  // but hold a character outside the allowed set. The error text has no status in brackets,
  // because the client refuses before any answer could exist.
  for (const std::string& bad : {std::string(19, 'a'), std::string(201, 'a'), kToken20 + ".x",
                                 kToken20 + "==", kToken20 + " "}) {
    auto r = client_->SpaceBody(ctx_, Space(), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "space: sign_in");
  }
  // A demo key must pass the same rule as a session token, since it is sent in the same header.
  auto demo = client_->DemoSession(ctx_, Space(), "short");
  ASSERT_FALSE(demo);
  EXPECT_EQ(CodeOf(demo.error()), "sign_in");
  EXPECT_TRUE(portal_->Requests().empty());

  // Both ends of the range are accepted: 200 characters and then 20.
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), ok200));
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), kToken20));
  const auto requests = portal_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + ok200);
}

// The client checks each part of an address before it builds a request: a capital letter in the
// host, an underscore in the dashboard id, ".." or a tab as panel id, a panel id of 241 bytes
// where 240 is the most, and a logo path starting with two slashes, which a URL would read as
// another host.
TEST_P(PortalTest, InvalidRequestsAreNotFoundWithoutSending) {
  const Address bad_host{"Portal.example.com", "plant-7"};
  EXPECT_EQ(client_->SpaceBody(ctx_, bad_host, "").error().Text(), "space: not_found");
  EXPECT_EQ(CodeOf(client_->DashboardBody(ctx_, Space(), "", "a_b", false).error()), "not_found");
  EXPECT_EQ(CodeOf(client_->TrendBody(ctx_, Space(), "", "main", "..", "").error()), "not_found");
  EXPECT_EQ(
      CodeOf(client_->TrendBody(ctx_, Space(), "", "main", std::string(241, 'p'), "").error()),
      "not_found");
  EXPECT_EQ(CodeOf(client_->TrendBody(ctx_, Space(), "", "main", "a\tb", "").error()), "not_found");
  EXPECT_EQ(CodeOf(client_->Logo(ctx_, Space(), "", "//evil.example.com/x.png").error()),
            "not_found");
  // Exists turns "not found" into a plain false, also when the client itself found the address
  // invalid and nothing was sent.
  auto exists = client_->Exists(ctx_, bad_host);
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  EXPECT_TRUE(portal_->Requests().empty());
}

// Ids keep their case, and `open` adds a query only when true. Bytes with a meaning in a URL are
// percent-encoded, so the slash in "a/b c?d" stays inside one path segment: "a%2Fb%20c%3Fd". A
// range that is not known, such as "7D" or "week", is left out of the target and does not fail the
// request.
TEST_P(PortalTest, BuildsDashboardAndTrendTargets) {
  portal_->SetHandler([](const Recorded&) { return Reply{200, {}, "{}"}; });
  ASSERT_TRUE(client_->DashboardBody(ctx_, Space(), "", "Main-1", true));
  ASSERT_TRUE(client_->DashboardBody(ctx_, Space(), "", "main", false));
  ASSERT_TRUE(client_->TrendBody(ctx_, Space(), "", "main", "a/b c?d", "7d"));
  ASSERT_TRUE(client_->TrendBody(ctx_, Space(), "", "main", std::string(240, 'p'), "7D"));
  ASSERT_TRUE(client_->TrendBody(ctx_, Space(), "", "main", "\xC3\xA9", "week"));
  const auto r = portal_->Requests();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].target, kSpacePath + "/dashboards/Main-1?open=1");
  EXPECT_EQ(r[1].target, kSpacePath + "/dashboards/main");
  EXPECT_EQ(r[2].target, kSpacePath + "/dashboards/main/panels/a%2Fb%20c%3Fd/trend?range=7d");
  EXPECT_EQ(r[3].target,
            kSpacePath + "/dashboards/main/panels/" + std::string(240, 'p') + "/trend");
  EXPECT_EQ(r[4].target, kSpacePath + "/dashboards/main/panels/%C3%A9/trend");
}

TEST_P(PortalTest, MapsEveryStatusToItsCode) {
  // Four statuses have a code of their own and the others here become "unavailable". That includes
  // 204, a success that brings no document. The body is not JSON, which shows that the code comes
  // from the status alone and that an unreadable body only leaves the message empty.
  const std::pair<int, std::string> cases[] = {
      {400, "space: bad_request (400)"},    {401, "space: sign_in (401)"},
      {403, "space: terms_required (403)"}, {404, "space: not_found (404)"},
      {204, "space: unavailable (204)"},    {301, "space: unavailable (301)"},
      {429, "space: unavailable (429)"},    {503, "space: unavailable (503)"},
  };
  for (const auto& [status, text] : cases) {
    portal_->Script("GET", kSpacePath, Reply{status, {}, "not json"});
    auto r = client_->SpaceBody(ctx_, Space(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), text);
    const PortalError* pe = AsPortalError(r.error());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->status, status);
    EXPECT_EQ(pe->message, "");
  }
}

TEST_P(PortalTest, RefusesRedirectsWithoutFollowing) {
  const std::string elsewhere =
      "https://" + portal_->HostPort(devportal::kHosts[2]) + "/api/native/v1/spaces/plant-7";
  // The reply is scripted for the first host only, while the Location names another host of the
  // same portal. Had the client followed it, the portal would have recorded a second request.
  portal_->Script("GET", kSpacePath, Reply{302, {{"Location", elsewhere}}, ""},
                  devportal::kHosts[0]);
  auto r = client_->SpaceBody(ctx_, Space(), kToken20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "space: unavailable (302)");
  const auto requests = portal_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, portal_->HostPort(devportal::kHosts[0]));
}

TEST_P(PortalTest, ReadsTheRefusalBody) {
  const std::string long_message = "Access  to\tthis\nspace " + std::string(430, 'x');
  const std::string body = R"({"message":")" + std::string("Access  to\\tthis\\nspace ") +
                           std::string(430, 'x') +
                           R"(","reason":"access_ended","termsPath":"/terms",)"
                           R"("privateOrigin":"https://private.example.com",)"
                           R"("endedAt":"2026-03-01T10:00:00.5+02:00"})";
  portal_->Script("GET", kSpacePath, Reply{403, {}, body});
  auto r = client_->SpaceBody(ctx_, Space(), "");
  ASSERT_FALSE(r);
  const PortalError* pe = AsPortalError(r.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->code, "terms_required");
  // Each run of blanks becomes one space, which makes the opening words 21 characters long with
  // their last space. The limit is 400 characters, so 379 of the 430 x remain (21 + 379 = 400) and
  // the ellipsis follows.
  EXPECT_EQ(pe->message, "Access to this space " + std::string(379, 'x') + "\u2026");
  EXPECT_EQ(pe->reason, "access_ended");
  EXPECT_TRUE(pe->AccessEnded());
  EXPECT_EQ(pe->terms_path, "/terms");
  EXPECT_EQ(pe->private_origin, "");  // only for a 404 "public_address"
  // The time is turned into UTC with its fraction kept: 10:00:00.5 at +02:00 is 08:00:00.5Z.
  EXPECT_EQ(pe->ended_at, *ParseTime("2026-03-01T08:00:00.5Z"));

  portal_->Script(
      "GET", kSpacePath,
      Reply{404,
            {},
            R"({"Reason":"public_address","privateOrigin":"https://private.example.com",)"
            R"("termsPath":"//x","endedAt":"2026-03-01T10:00:00Z"})"});
  r = client_->SpaceBody(ctx_, Space(), "");
  pe = AsPortalError(r.error());
  ASSERT_NE(pe, nullptr);
  // The body spells this member "Reason", so member names are matched without regard to case.
  EXPECT_EQ(pe->reason, "public_address");
  EXPECT_EQ(pe->private_origin, "https://private.example.com");
  // A terms path must stay on the portal's own host, so one that begins with two slashes is
  // dropped while the rest of the body is kept. The end time is dropped too, as this reason is not
  // "access_ended".
  EXPECT_EQ(pe->terms_path, "");
  EXPECT_EQ(pe->ended_at, Instant{});
  // Where the portal says the space moved, the rules find its new address.
  auto moved = client_->rules().Moved(r.error(), Space());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->host, "private.example.com");

  // One member of the wrong type spoils the whole body.
  portal_->Script("GET", kSpacePath, Reply{404, {}, R"({"message":"gone","reason":7})"});
  r = client_->SpaceBody(ctx_, Space(), "");
  pe = AsPortalError(r.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->message, "");
}

TEST_P(PortalTest, ReadsRetryAfterAsWholeSeconds) {
  // Blanks around the number and a plus sign are accepted, and the result is held between 0 and
  // 3600 seconds. A number too large for an integer type counts as large and gives 3600, not 0.
  // Fractions, words and the date form of the header give 0, which means no wait is known.
  const std::pair<std::string, int> cases[] = {
      {"90", 90},
      {" +120 ", 120},
      {"7200", 3600},
      {"3600", 3600},
      {"0", 0},
      {"-5", 0},
      {"soon", 0},
      {"1.5", 0},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 0},
      {"99999999999999999999", 3600},
  };
  for (const auto& [header, seconds] : cases) {
    portal_->Script("GET", kSpacePath, Reply{503, {{"Retry-After", header}}, "<html>"});
    auto r = client_->SpaceBody(ctx_, Space(), "");
    ASSERT_FALSE(r);
    const PortalError* pe = AsPortalError(r.error());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->retry_after, std::chrono::seconds(seconds)) << header;
  }
}

TEST_P(PortalTest, CapsBodiesAtFourMebibytes) {
  // A body of exactly the limit passes and one byte more fails. The failure is "unreadable" with
  // status 200, since the portal did answer.
  portal_->Script("GET", kSpacePath, Reply{200, {}, std::string(kMaxBody, 'a')});
  auto ok = client_->SpaceBody(ctx_, Space(), "");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->size(), kMaxBody);

  portal_->Script("GET", kSpacePath, Reply{200, {}, std::string(kMaxBody + 1, 'a')});
  auto over = client_->SpaceBody(ctx_, Space(), "");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "space: unreadable (200)");
}

TEST_P(PortalTest, LogosArePngOrJpegUpToHalfAMebibyte) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  // The signature is 8 bytes long, so adding kMaxLogo - 8 bytes reaches the limit exactly and
  // kMaxLogo - 7 passes it by one. The kind is judged by the first bytes and not by the header:
  // the GIF is refused although it is sent as image/png.
  const std::pair<std::string, std::string> cases[] = {
      {png + "rest", ""},
      {"\xFF\xD8\xFF", ""},
      {png + std::string(kMaxLogo - 8, 'x'), ""},
      {png + std::string(kMaxLogo - 7, 'x'), "space: unreadable (200)"},
      {"GIF89a", "space: unreadable (200)"},
      {"", "space: unreadable (200)"},
  };
  for (const auto& [body, error] : cases) {
    portal_->Script("GET", "/logos/a.png", Reply{200, {{"Content-Type", "image/png"}}, body});
    auto r = client_->Logo(ctx_, Space(), kToken20, "/logos/a.png");
    if (error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), error);
    }
  }
  // Past the limit the client stops reading: a portal that sends more and then
  // hangs cannot hold the request (reading on would end in the time-out).
  Reply big{200, {{"Content-Type", "image/png"}}, png + std::string(kMaxBody - 8, 'x')};
  // The portal sends 768 KiB (512 + 256) and then stalls, so the limit is crossed well before the
  // pause. The whole body is exactly kMaxBody, which the general limit would let through, so only
  // the logo limit can cause this refusal.
  big.stall_after = kMaxLogo + 256 * 1024;
  portal_->Script("GET", "/logos/big.png", big);
  EXPECT_EQ(client_->Logo(ctx_, Space(), "", "/logos/big.png").error().Text(),
            "space: unreadable (200)");
  // A refusal keeps the limit of every answer.
  portal_->Script("GET", "/logos/gone.png", Reply{404, {}, std::string(kMaxLogo + 1, ' ')});
  EXPECT_EQ(client_->Logo(ctx_, Space(), "", "/logos/gone.png").error().Text(),
            "space: not_found (404)");

  // The sample portal's logos are real pictures.
  auto sample = client_->Logo(ctx_, Space(), "", "/logos/harlow.png");
  ASSERT_TRUE(sample);
  EXPECT_EQ(LogoKind(*sample), "png");
}

TEST_P(PortalTest, ExistsUnlessNotFound) {
  // Where the error column is true the middle value is not looked at, since there is no answer to
  // compare. Of the refusals, 401 and 403 still prove that the space is there, while 400 and 500
  // say nothing about it and are returned as errors.
  const std::tuple<int, bool, bool> cases[] = {
      // status, exists, error
      {200, true, false},  {401, true, false}, {403, true, false},
      {404, false, false}, {500, false, true}, {400, false, true},
  };
  for (const auto& [status, exists, error] : cases) {
    portal_->Script("GET", kSpacePath, Reply{status, {}, "{}"});
    auto r = client_->Exists(ctx_, Space());
    ASSERT_EQ(!r, error) << status;
    if (r) {
      EXPECT_EQ(*r, exists) << status;
    }
  }
  // Exists takes no token, so even its answers for closed spaces are got without an Authorization
  // header.
  for (const auto& r : portal_->Requests()) EXPECT_FALSE(r.Header("Authorization"));
}

TEST_P(PortalTest, SignInAnswers) {
  const std::string sign_in = kSpacePath + "/sign-in";
  const std::string code = kSpacePath + "/sign-in/code";
  struct Case {
    std::string body;
    std::string error;
  };
  // `pending` is checked before the version: version 2 with an empty one is "unreadable", and only
  // with a usable one "too_new". A missing version is accepted, and a time that cannot be read
  // does not spoil the answer. The 4097 bytes are one more than allowed.
  const Case starts[] = {
      {R"({"version":1,"message":" We sent\n a code. ","pending":"p-1","nextCodeAt":"2026-05-01T12:00:00Z"})",
       ""},
      {R"({"pending":"p-1","nextCodeAt":"later"})", ""},
      {R"({"version":2,"pending":""})", "space: unreadable (200)"},
      {R"({"version":2,"pending":"p"})", "space: too_new (200)"},
      {R"({"pending":")" + std::string(4097, 'p') + R"("})", "space: unreadable (200)"},
      {R"({"pending":5})", "space: unreadable (200)"},
      {"[]", "space: unreadable (200)"},
  };
  for (const auto& c : starts) {
    portal_->Script("POST", sign_in, Reply{200, {}, c.body});
    auto r = client_->StartSignIn(ctx_, Space(), "me@example.com", "p-0");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(r->pending, "p-1");
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().Text(), c.error) << c.body;
    }
  }
  auto first = client_->StartSignIn(ctx_, Space(), "me@example.com", "");
  portal_->Script("POST", sign_in, Reply{200, {}, starts[0].body});
  auto start = client_->StartSignIn(ctx_, Space(), "me@example.com", "p-0");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->message, "We sent a code.");
  EXPECT_EQ(start->next_code_at, ParseTime("2026-05-01T12:00:00Z"));
  // `pending` is in the body only when the caller has one from an earlier start. The header test
  // above sends an empty one and finds the e-mail alone.
  EXPECT_EQ(portal_->Requests().back().body, R"({"email":"me@example.com","pending":"p-0"})");

  // As with the start of a sign-in, the value comes before the version: version 2 with the token
  // "short" is "unreadable", not "too_new". An expiry that cannot be read leaves the session
  // usable.
  const Case sessions[] = {
      {R"({"version":1,"token":")" + kToken20 + R"(","expiresAt":"2026-05-01T20:00:00Z"})", ""},
      {R"({"token":")" + kToken20 + R"(","expiresAt":"tomorrow"})", ""},
      {R"({"version":2,"token":")" + kToken20 + R"("})", "space: too_new (200)"},
      {R"({"version":2,"token":"short"})", "space: unreadable (200)"},
      {R"({"token":")" + kToken20 + R"(.x"})", "space: unreadable (200)"},
  };
  for (const auto& c : sessions) {
    portal_->Script("POST", code, Reply{200, {}, c.body});
    auto r = client_->FinishSignIn(ctx_, Space(), "p-1", "123456");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(r->token, kToken20);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
  EXPECT_EQ(portal_->Requests().back().body, R"({"code":"123456","pending":"p-1"})");
  portal_->Script("POST", code, Reply{200, {}, sessions[1].body});
  // "tomorrow" is no time, so the expiry stays zero, which callers must read as unknown and not as
  // long past.
  EXPECT_EQ(client_->FinishSignIn(ctx_, Space(), "p", "1")->expires_at, Instant{});
  // A session that never ends in practice is read as far off, not as long over.
  portal_->Script(
      "POST", code,
      Reply{200, {}, R"({"token":")" + kToken20 + R"(","expiresAt":"9999-12-31T23:59:59Z"})"});
  auto lasting = client_->FinishSignIn(ctx_, Space(), "p", "1");
  ASSERT_TRUE(lasting);
  // 253402300799 is the last second of the year 9999, counted from 1970. A single 64-bit count of
  // nanoseconds would overflow in 2262, so seconds and nanoseconds have to stay apart for such a
  // date.
  EXPECT_EQ(lasting->expires_at, (Instant{253402300799, 0}));
  EXPECT_GT(lasting->expires_at, Instant::Of(std::chrono::system_clock::now()));
}

// The sample spaces need a session for their own document as for the rest,
// and refuse a wrong code as a portal does: a bad request with its message,
// which the program shows, while the code can still be tried again.
TEST_P(PortalTest, SampleSpacesSignInAndRead) {
  // Nothing is scripted here: the portal answers for its sample space by itself. The `pending`
  // value of the start serves both attempts at the code, so the wrong one must not use it up.
  const Address sample{portal_->HostPort(devportal::kHosts[0]), "north-tank-farm"};
  auto without_session = client_->SpaceBody(ctx_, sample, "");
  ASSERT_FALSE(without_session);
  EXPECT_EQ(CodeOf(without_session.error()), "sign_in");
  EXPECT_EQ(CodeOf(client_->DashboardBody(ctx_, sample, "", "overview", false).error()), "sign_in");
  auto start = client_->StartSignIn(ctx_, sample, "me@example.com", "");
  ASSERT_TRUE(start);
  auto wrong = client_->FinishSignIn(ctx_, sample, start->pending, "654321");
  ASSERT_FALSE(wrong);
  const PortalError* refused = AsPortalError(wrong.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->code, "bad_request");
  EXPECT_EQ(refused->message, "That code is not right. Check the latest e-mail and try again.");
  auto session = client_->FinishSignIn(ctx_, sample, start->pending, "123456");
  ASSERT_TRUE(session) << session.error().Text();
  EXPECT_GT(session->expires_at, Instant::Of(std::chrono::system_clock::now()));
  auto space = client_->SpaceBody(ctx_, sample, session->token);
  ASSERT_TRUE(space) << space.error().Text();
  EXPECT_NE(space->find("\"tarnbrook.space\""), std::string::npos);
  auto trend = client_->TrendBody(ctx_, sample, session->token, "overview", "level trend", "72h");
  ASSERT_TRUE(trend) << trend.error().Text();
  EXPECT_NE(trend->find("\"tarnbrook.native.trend\""), std::string::npos);
}

TEST_P(PortalTest, CancellingAbortsTheTransfer) {
  // The reply is held back for 30 seconds, longer than the client's own limit of 15, so the
  // request cannot end with an answer.
  portal_->Script("GET", kSpacePath, Reply{200, {}, "{}", 30s});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Waits until the portal has recorded the request, so that the cancel meets a transfer under way
  // and not one still to begin. The thread takes its own copy of `cancel` and is joined when the
  // test's scope ends.
  std::jthread canceller([&, cancel = cancel] {
    while (portal_->Requests().empty()) std::this_thread::sleep_for(5ms);
    cancel();
  });
  auto r = client_->SpaceBody(ctx, Space(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "unreachable");
  ASSERT_TRUE(AsPortalError(r.error())->cause);
  EXPECT_TRUE(AsPortalError(r.error())->cause->Is(kCanceled));
  // The portal error passes the question on to its cause, so callers can tell their own cancel
  // from a lost network without unpacking the error.
  EXPECT_TRUE(r.error().Is(kCanceled));
  EXPECT_EQ(r.error().Text(), "space: unreachable: context canceled");

  // A context that is done before the request sends nothing.
  portal_->ClearRequests();
  auto [done, cancel_done] = Context::WithCancel(Context::Background());
  cancel_done();
  EXPECT_EQ(client_->SpaceBody(done, Space(), "").error().Text(),
            "space: unreachable: context canceled");
  EXPECT_TRUE(portal_->Requests().empty());
}

TEST_P(PortalTest, DeadlinesEndTransfers) {
  portal_->Script("GET", kSpacePath, Reply{200, {}, "{}", 30s});
  // 200 ms is far below both the 30 seconds of the reply and the client's limit, so it must be the
  // caller's deadline that ends the transfer. The code is the same as for a cancel, and only the
  // cause differs.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
  auto r = client_->SpaceBody(ctx, Space(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "space: unreachable: context deadline exceeded");
  EXPECT_TRUE(AsPortalError(r.error())->cause->Is(kDeadlineExceeded));
}

TEST_P(PortalTest, ReconnectedStartsAFreshPool) {
  if (http2()) GTEST_SKIP() << "the HTTP/2 front hides the client's connections";
  portal_->Script("GET", kSpacePath, Reply{200, {}, "{}"});
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), ""));
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), ""));
  client_->Reconnected();
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), ""));
  const auto r = portal_->Requests();
  ASSERT_EQ(r.size(), 3u);
  // The client's port, as the portal sees it, stands for the connection: the same port means it
  // was used again, another port means a new one.
  EXPECT_EQ(r[0].remote_port, r[1].remote_port);  // the pool keeps the connection
  EXPECT_NE(r[1].remote_port, r[2].remote_port);

  // A request under way when the pool changes finishes on the old one.
  portal_->Script("GET", kSpacePath + "-slow", Reply{200, {}, "slow", 300ms});
  // Asks for a space of its own, so its slow reply does not touch the script of the quick
  // requests. It is the fourth request, hence the wait below for a count of 4 before the pool
  // changes. The thread is joined at the end of the test, while client_ is still alive.
  std::jthread slow([&] {
    auto body = client_->SpaceBody(ctx_, Address{Space().host, "plant-7-slow"}, "");
    EXPECT_TRUE(body);
  });
  while (portal_->Requests().size() < 4) std::this_thread::sleep_for(5ms);
  client_->Reconnected();
  ASSERT_TRUE(client_->SpaceBody(ctx_, Space(), ""));
}

// 16 threads make 5 requests each, 80 in all, spread over three hosts by i % 3, so threads share
// hosts as well as the client. The delay of 50 ms makes their requests overlap.
TEST_P(PortalTest, ManyThreadsShareOneClient) {
  portal_->SetHandler([](const Recorded&) { return Reply{200, {}, "{}", 50ms}; });
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      const Address a{portal_->HostPort(devportal::kHosts[i % 3]), "space-" + std::to_string(i)};
      for (int j = 0; j < 5; ++j) {
        if (client_->SpaceBody(ctx_, a, "")) ++ok;
      }
    });
  }
  // Destroying a jthread joins it, so the count is final before it is read.
  threads.clear();
  EXPECT_EQ(ok.load(), 80);
}

TEST(PortalPlain, OnlyTheDevelopmentHostIsReadOverHttp) {
  devportal::Options options;
  options.plain = true;
  auto plain = Portal::Start(options);
  ASSERT_TRUE(plain) << plain.error().Text();
  const std::string host = fmt::format("127.0.0.1:{}", (*plain)->port());
  // This computer is never reached through a proxy: the token would cross it
  // in plain text, and the proxy's own loopback is another machine's.
  testing::ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
  // These rules name this one host and port as the development host, which is what lets the client
  // use plain HTTP for it.
  auto rules = NewRules(host);
  ASSERT_TRUE(rules);
  (*plain)->Script("GET", kSpacePath, Reply{200, {}, "{}"});
  Client client(*rules, "1");
  const std::string token(20, 't');
  auto r = client.SpaceBody(Context::Background(), {host, "plant-7"}, token);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ((*plain)->Requests().size(), 1u);
  EXPECT_EQ((*plain)->Requests()[0].host, host);
  EXPECT_EQ((*plain)->Requests()[0].Header("Authorization"), "Bearer " + token);

  // Any other host is https only, so the plain server never hears from it.
  client.SetResolveForTesting(
      {fmt::format("{}:{}:127.0.0.1", devportal::kHosts[0], (*plain)->port())});
  auto https =
      client.SpaceBody(Context::Background(),
                       {fmt::format("{}:{}", devportal::kHosts[0], (*plain)->port()), "ab"}, "");
  ASSERT_FALSE(https);
  EXPECT_EQ(CodeOf(https.error()), "unreachable");
  // Still the one request from before: the resolve entry leads the name to the plain server, but
  // the client opens with TLS, which that server cannot answer.
  EXPECT_EQ((*plain)->Requests().size(), 1u);
}

// Where the HTTP library cannot be loaded, every request fails as one that
// never reached the portal, saying why; nothing ends the program.
TEST(PortalLoad, WithoutTheHttpLibraryRequestsAreUnreachable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process that has loaded nothing yet
  // The block runs in a child process, so the changed library name cannot reach the other tests.
  // The parent sees only how the child ends, so the checks are folded into the exit code, with the
  // text printed when the first one fails. Reconnected is called before any request, as it too
  // must survive without the library.
  EXPECT_EXIT(
      {
        curlload::SetLibraryForTesting("libtb-no-such-curl.so.4");
        Client client(Rules(), "1");
        client.Reconnected();
        auto r = client.SpaceBody(Context::Background(), {devportal::kHosts[0], "plant-7"}, "");
        auto again = client.Exists(Context::Background(), {devportal::kHosts[0], "plant-7"});
        const bool said = !r && CodeOf(r.error()) == "unreachable" &&
                          r.error().Text().find("libtb-no-such-curl.so.4") != std::string::npos;
        const bool again_said = !again && CodeOf(again.error()) == "unreachable";
        if (!said) std::fprintf(stderr, "%s\n", r ? "answered" : r.error().Text().c_str());
        std::exit(said && again_said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PortalTLS, RefusesUntrustedCertificates) {
  auto good = StartPortal();
  auto expired = StartPortal(Certificate::kExpired);
  auto stranger = StartPortal(Certificate::kUnknownAuthority);
  // Each portal makes its own authority: the expired portal's is trusted in
  // its case, so that nothing but the dates can refuse it.
  struct Case {
    // The portal that is called and the portal whose authority is trusted are separate, and they
    // differ only in the "unknown authority" case. Neither pointer owns its portal.
    Portal* portal;
    Portal* trusted;
    std::string host;
    std::string name;
    std::string cause;  // what the TLS layer says
  };
  const Case cases[] = {
      {expired.get(), expired.get(), devportal::kHosts[0], "expired", "certificate has expired"},
      {stranger.get(), good.get(), devportal::kHosts[0], "unknown authority",
       "unable to get local issuer certificate"},
      {good.get(), good.get(), "wrong.tarnbrook.test", "wrong name",
       "no alternative certificate subject name matches target host name"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv trust("SSL_CERT_FILE", c.trusted->ca_file());
    Client client(Rules(), "1");
    auto entries = c.portal->ResolveEntries();
    // Gives the wrong name an address too, so the connection reaches the portal and fails on the
    // certificate, not on the name lookup.
    entries.push_back(c.portal->HostPort("wrong.tarnbrook.test") + ":127.0.0.1");
    client.SetResolveForTesting(entries);
    auto r = client.SpaceBody(Context::Background(), {c.portal->HostPort(c.host), "plant-7"}, "");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(CodeOf(r.error()), "unreachable") << c.name;
    const PortalError* e = AsPortalError(r.error());
    ASSERT_NE(e, nullptr) << c.name;
    // Status 0 means that no HTTP answer came. The handshake fails before a request is sent, so
    // the portal has nothing recorded either.
    EXPECT_EQ(e->status, 0) << c.name;
    ASSERT_TRUE(e->cause) << c.name;
    EXPECT_THAT(e->cause->Text(), ::testing::HasSubstr(c.cause)) << c.name;
    EXPECT_TRUE(c.portal->Requests().empty()) << c.name;
  }
  // Without the environment's file, only the system's store counts: the
  // development authority is unknown there.
  testing::ScopedEnv system("SSL_CERT_FILE", std::nullopt);
  Client client(Rules(), "1");
  client.SetResolveForTesting(good->ResolveEntries());
  auto r =
      client.SpaceBody(Context::Background(), {good->HostPort(devportal::kHosts[0]), "ab"}, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "unreachable");

  // A closed port: no answer at all.
  const int port = good->port();
  good.reset();
  Client closed(Rules(), "1");
  closed.SetResolveForTesting({fmt::format("{}:{}:127.0.0.1", devportal::kHosts[0], port)});
  auto refused = closed.SpaceBody(Context::Background(),
                                  {fmt::format("{}:{}", devportal::kHosts[0], port), "ab"}, "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("space: unreachable: ")) << refused.error().Text();
}

TEST(PortalText, DecodeFailuresBecomePortalErrors) {
  // The decoder returns this error wrapped in another, as "new" shows, and DecodeBody must still
  // recognise it through the wrapping. Any other failure, as for "bad", becomes "unreadable".
  const Error too_new = Error::Fixed("the document is newer than this app reads");
  auto decode = [&](std::string_view body) -> Result<int> {
    if (body == "new") return Fail(Error::Wrap("space", too_new));
    if (body == "bad") return Fail("not the document that was asked for");
    return static_cast<int>(body.size());
  };
  EXPECT_EQ(*DecodeBody(std::string("four"), decode, too_new), 4);
  EXPECT_EQ(DecodeBody(std::string("new"), decode, too_new).error().Text(), "space: too_new (200)");
  EXPECT_EQ(DecodeBody(std::string("bad"), decode, too_new).error().Text(),
            "space: unreadable (200)");
  // A body that was never received keeps its own error and status, here 401, and the decoder is
  // not run.
  Result<std::string> failed =
      std::unexpected(PortalError{.code = "sign_in", .status = 401}.AsError());
  EXPECT_EQ(DecodeBody(failed, decode, too_new).error().Text(), "space: sign_in (401)");
}

TEST(PortalText, SentenceUserAgentAndTimes) {
  // The literal is split because "c" is a hex digit and would otherwise be read as part of the
  // escape before it. The two bytes C2 A0 are a no-break space, which counts as a blank like the
  // others.
  EXPECT_EQ(Sentence("  a \t\n b\xC2\xA0"
                     "c  "),
            "a b c");
  EXPECT_EQ(Sentence(std::string(398, 'x') + "  y"), std::string(398, 'x') + " y");
  // The first text comes to exactly 400 characters once its blanks are folded (398 + 1 + 1) and
  // stays whole. This one has 402, and its 400th is the space, which is dropped before the
  // ellipsis, leaving 399.
  EXPECT_EQ(Sentence(std::string(399, 'x') + " yz"), std::string(399, 'x') + "\u2026");
  EXPECT_EQ(Sentence(std::string(400, '\xC3') + ""), std::string(400, '\xC3'));
  std::string accents;
  // Each accented letter is two bytes. The text is cut after 400 characters, which is 800 bytes,
  // so the limit counts characters and never splits one.
  for (int i = 0; i < 401; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(Sentence(accents), accents.substr(0, 800) + "\u2026");

  // The word ends at a space but not at a tab, so "2.8.0\tx" is one word with a character that is
  // not allowed. Words with anything but digits and dots give "0", as does an empty version.
  const std::pair<std::string, std::string> agents[] = {
      {"2.8.0", "2.8.0"}, {" 2.8.0 beta build", "2.8.0"},
      {"v2.8", "0"},      {"", "0"},
      {"2.8-rc1", "0"},   {"2.8.0\tx", "0"},
  };
  for (const auto& [version, word] : agents) {
    EXPECT_EQ(UserAgent(version), "Tarnbrook/" + word + " (Linux; Linux)") << version;
  }

  EXPECT_EQ(ParseTime("1970-01-01T00:00:01Z"), (Instant{1, 0}));
  // One hour ahead of UTC, so 01:00:01.25 there is 1.25 seconds after the start of 1970, held as 1
  // second and 250,000,000 nanoseconds.
  EXPECT_EQ(ParseTime("1970-01-01T01:00:01.25+01:00"), (Instant{1, 250'000'000}));
  // In order: a day that does not exist, a space in place of the T, no zone, hour 24, a point with
  // no digits after it, a small t, and nothing at all.
  for (const std::string bad :
       {"2026-02-30T00:00:00Z", "2026-01-01 00:00:00Z", "2026-01-01T00:00:00",
        "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z", "2026-01-01t00:00:00Z", ""}) {
    EXPECT_FALSE(ParseTime(bad)) << bad;
  }
  // Seven of the eight signature bytes are not enough, so a cut-off picture has no kind.
  EXPECT_EQ(LogoKind(std::string("\x89PNG\r\n\x1a", 7)), "");
  EXPECT_TRUE(KnownRange("30d"));
  EXPECT_FALSE(KnownRange("30D"));
}

}  // namespace
}  // namespace tb::spaces
