/*
 * Drives the service through the registry, as the window does, against a local HTTPS portal and a
 * browser that only records addresses. SetUp starts the portal, publishes its certificate file in
 * the environment and then binds a service. Tests script the portal's answers, make calls through
 * Call and compare the JSON, the log, the requests or the opened pages. A test may call Bind again
 * midway to get a new client and an unspent update, while the portal and the browser stay.
 */
#include "services/releasenotes/releasenotes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "tools/devportal/devportal.h"

namespace tb::services {
namespace {

using Json = nlohmann::json;
using releasenotes::Updated;

// The browser opener's neighbour: records what it was asked to open.
class FakeBrowser : public shell::Browser {
 public:
  Result<void> Open(std::string_view url) override {
    // Recorded before the refusal, so an address shows up in opened even when broken is set.
    opened.emplace_back(url);
    if (broken) return Fail("no browser");
    return {};
  }
  std::vector<std::string> opened;
  bool broken = false;
};

class ReleaseNotesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto portal = devportal::Portal::Start();
    // A fatal failure here ends SetUp, and the test framework then skips the test body, so no test
    // runs without a portal.
    ASSERT_TRUE(portal) << portal.error().Text();
    portal_ = std::move(*portal);
    // An optional, because the path is known only once the portal has started. It is set before
    // Bind makes the client.
    trust_.emplace("SSL_CERT_FILE", portal_->ca_file());
    Bind("linux");
  }
  // Replaces the client, the service and the registry together, so nothing a client kept and no
  // taken update carries over. Scripts and recorded requests live in portal_ and do survive.
  void Bind(std::string app) {
    auto client = std::make_shared<releasenotes::Client>(
        "https://127.0.0.1:" + std::to_string(portal_->port()), std::move(app), "");
    notes_ = std::make_shared<ReleaseNotes>(client, browser_, Updated{"0.81.0", "0.81.4"},
                                            "https://tarnbrook.test/downloads");
    services_ = std::make_unique<shell::Services>();
    Register(*services_, notes_);
  }
  // The outer Result tells whether the registry could make the call. A read that went wrong is
  // still a successful Result, with "failed" in its state.
  Result<Json> Call(std::string_view method, Json args) {
    return services_->Call(Context::Background(), "ReleaseNotes", method, args);
  }

  // Declared first and so destroyed last: the registry, the service and its client are gone before
  // the portal is.
  std::unique_ptr<devportal::Portal> portal_;
  std::optional<testing::ScopedEnv> trust_;
  std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>();
  std::shared_ptr<ReleaseNotes> notes_;
  std::unique_ptr<shell::Services> services_;
};

TEST_F(ReleaseNotesServiceTest, BetweenAnswersReadFailedOrNone) {
  log::Capture logs;
  auto read = Call("Between", {"0.80.1", "0.81.4"});
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ((*read)["state"], "read");
  ASSERT_EQ((*read)["releases"].size(), 2u);
  const Json& second = (*read)["releases"][1];
  EXPECT_EQ(second["version"], "0.81.0");
  EXPECT_EQ(second["date"], "2026-11-02");
  EXPECT_TRUE(second["notes"].get<std::string>().starts_with("## Spaces on the desktop\n"));
  EXPECT_TRUE(second["notes"].get<std::string>().ends_with("read again.")) << "trimmed";
  EXPECT_TRUE(logs.Entries().empty());

  // A fresh client, so nothing is kept: every call fails alike and says so.
  Bind("linux");
  portal_->Script("GET", "/releases.json", {404, {}, ""});
  for (int i = 0; i < 2; ++i) {
    auto failed = Call("Between", {"0.80.1", "0.81.4"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, Json::parse(R"({"state": "failed", "releases": []})"));
  }
  // The successful read logged nothing, so these two entries belong to the two failed calls, one
  // each.
  ASSERT_EQ(logs.Entries().size(), 2u);
  EXPECT_EQ(logs.Entries()[0].level, log::Level::kWarn);
  EXPECT_EQ(logs.Entries()[0].message,
            "read the release notes from 0.80.1 to 0.81.4: releases.json is not published");

  // An empty app name is what makes the client answer kNoApp, which the service turns into "none"
  // without logging.
  Bind("");
  auto none = Call("Between", {"0.80.1", "0.81.4"});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Json::parse(R"({"state": "none", "releases": []})"));
  EXPECT_EQ(logs.Entries().size(), 2u) << "no notes for this system is no failure";
}

TEST_F(ReleaseNotesServiceTest, MalformedArgumentsAreNamedAndReachNoMethod) {
  // Dropped so that the check after the loop sees only requests made by the malformed calls.
  portal_->ClearRequests();
  // Braces around plain values make a JSON list, but empty braces would make null, so a call
  // without arguments is written Json::array(). The row with a record names the array too, to keep
  // it a list of one object.
  struct Case {
    std::string method;
    Json args;
    std::string want;
  } cases[] = {
      {"Between", {"0.80.1"}, "call ReleaseNotes.Between: argument 2 is missing"},
      {"Between", {"0.80.1", 2}, "call ReleaseNotes.Between: argument 2 is not a text"},
      {"Between",
       {"0.80.1", "0.81.4", "0.82.0"},
       "call ReleaseNotes.Between: takes 2 arguments, not 3"},
      {"TakeUpdated", {true}, "call ReleaseNotes.TakeUpdated: takes 0 arguments, not 1"},
      {"OpenDownloads",
       {"https://elsewhere.example"},
       "call ReleaseNotes.OpenDownloads: takes 0 arguments, not 1"},
      {"OpenLink", Json::array(), "call ReleaseNotes.OpenLink: argument 1 is missing"},
      {"OpenLink", Json::array({Json{{"href", "https://tarnbrook.test/"}}}),
       "call ReleaseNotes.OpenLink: argument 1 is not a text"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << c.args.dump();
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_TRUE(portal_->Requests().empty());
  EXPECT_TRUE(browser_->opened.empty());
  // Comes last because it spends the update; the row that passed true to TakeUpdated must have
  // left it in place.
  EXPECT_EQ(*Call("TakeUpdated", Json::array()),
            Json::parse(R"({"from": "0.81.0", "to": "0.81.4"})"))
      << "the update was taken by a call that failed";
}

TEST_F(ReleaseNotesServiceTest, ACallEndsWithThePageThatAskedNotAtTheTimeOut) {
  // The server sends the head and part of the list, then holds the answer.
  portal_->Script("GET", "/releases.json", {200, {}, std::string(4096, ' '), {}, std::size_t{16}});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Written by the other thread and read here only after join(), so it needs no lock.
  std::optional<Result<Json>> answer;
  // A jthread, so that a fatal check further down, which returns early, still joins the call
  // before answer is destroyed.
  std::jthread call([&] {
    answer = services_->Call(ctx, "ReleaseNotes", "Between", {"0.80.1", "0.81.4"});
  });
  // Cancelling before the request arrives would test a call that had not begun to read. The wait
  // gives up after 10 seconds, so a lost request fails the next check instead of hanging.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       portal_->Requests().empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(portal_->Requests().empty());
  auto start = std::chrono::steady_clock::now();
  cancel();
  call.join();
  // A quarter of 20 seconds is 5. Even if the request took the full 10 seconds to arrive, about 10
  // would remain of the limit, so a call that ended only by its time-out would still fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kNotesLimit / 4);
  // Checks both layers: that the thread stored an answer, and that the registry's call succeeded.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((**answer)["state"], "failed");
}

TEST_F(ReleaseNotesServiceTest, TakeUpdatedAnswersOnce) {
  EXPECT_EQ(*Call("TakeUpdated", Json::array()),
            Json::parse(R"({"from": "0.81.0", "to": "0.81.4"})"));
  // The second answer is a default Updated written out, so the members are present but empty.
  EXPECT_EQ(*Call("TakeUpdated", Json::array()), Json::parse(R"({"from": "", "to": ""})"));
}

TEST_F(ReleaseNotesServiceTest, OpensOnlyHttpsPagesWithAHost) {
  // An empty opened means that the browser must not be asked at all. The row with the upper-case
  // scheme shows that only the scheme is rewritten: the capital in the host stays.
  struct Case {
    std::string address, answer, opened;
  } cases[] = {
      {"https://tarnbrook.test/notes?a=1#part", "", "https://tarnbrook.test/notes?a=1#part"},
      {"HTTPS://Tarnbrook.test/x", "", "https://Tarnbrook.test/x"},
      {"http://tarnbrook.test/notes", "failed", ""},
      {"https:", "failed", ""},
      {"https:///notes", "failed", ""},
      {"https:tarnbrook.test", "failed", ""},
      {"tarnbrook://widget-space", "failed", ""},
      {"javascript:alert(1)", "failed", ""},
      {"/relative", "failed", ""},
      {"https://tarnbrook.test/%zz", "failed", ""},
      {"", "failed", ""},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so an address opened by an earlier row cannot satisfy this one.
    browser_->opened.clear();
    auto answer = Call("OpenLink", {c.address});
    ASSERT_TRUE(answer) << c.address;
    EXPECT_EQ(*answer, c.answer) << c.address;
    EXPECT_EQ(browser_->opened,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.address;
  }
  browser_->opened.clear();
  EXPECT_EQ(*Call("OpenDownloads", Json::array()), "");
  EXPECT_EQ(browser_->opened, std::vector<std::string>{"https://tarnbrook.test/downloads"});

  // Set at the end, as it stays on for every later call. The answers are still successful calls,
  // now carrying the word "browser".
  browser_->broken = true;
  EXPECT_EQ(*Call("OpenDownloads", Json::array()), "browser");
  EXPECT_EQ(*Call("OpenLink", {"https://tarnbrook.test/"}), "browser");
}

}  // namespace
}  // namespace tb::services
