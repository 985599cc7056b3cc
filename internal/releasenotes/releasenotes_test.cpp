/*
 * Exercises Client against a local HTTPS server and UpdatedOf against a small in-memory store. The
 * fixture shares one Portal across its tests; SetUp clears its scripts and recorded requests and
 * scripts kList, after which a test may script other answers and check through Paths() what was
 * really asked for. Clients made by Make read the time from now_, which moves only when a test
 * moves it, so the list's lifetime is tested without waiting.
 */
#include "internal/releasenotes/releasenotes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "tools/devportal/devportal.h"

namespace tb::releasenotes {
namespace {

using devportal::Portal;
using devportal::Reply;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The entries are out of order and hold the cases Between must handle: another app's version
// inside the tested ranges, notes with white space around them, "2.8", which does not parse, a "v"
// prefix, and a second linux entry whose releases are null.
const std::string kList = R"({"schema": 1, "apps": [
  {"id": "mac", "releases": [{"version": "2.8.5", "date": "2026-01-01", "notes": "mac"}]},
  {"id": "linux", "releases": [
    {"version": "2.7.0", "date": "2026-03-01", "notes": "seven"},
    {"version": "2.9.0", "date": "2026-06-01", "notes": "nine"},
    {"version": "2.5.0", "date": "2026-01-01", "notes": "five"},
    {"version": "2.8.0", "date": "2026-05-01", "notes": "  \n eight \n\n"},
    {"version": "2.8", "date": "", "notes": "not a version"},
    {"version": "2.6.0", "date": "2026-02-01", "notes": "six"},
    {"version": "v2.7.1", "date": "April", "notes": "seven one"}]},
  {"id": "linux", "releases": null}]})";

class ReleaseNotesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto portal = Portal::Start();
    ASSERT_TRUE(portal) << portal.error().Text();
    // From here portal_ owns the server, until TearDownTestSuite deletes it.
    portal_ = portal->release();
  }
  static void TearDownTestSuite() {
    delete portal_;
    portal_ = nullptr;
  }
  void SetUp() override {
    // A portal that failed to start fails each test here instead of being dereferenced.
    ASSERT_NE(portal_, nullptr);
    portal_->ClearScripts();
    portal_->ClearRequests();
    Script("/releases.json", {200, {}, kList});
  }

  std::string Base() const { return "https://127.0.0.1:" + std::to_string(portal_->port()); }
  Client Make(std::string app = "linux") {
    // The clock reads the fixture's now_ through `this`, so a client must not outlive its test.
    return Client(Base(), std::move(app), "tarnbrook-desktop/2.8.0",
                  {.now = [this] { return now_; }});
  }
  // Tests script the same path again and count on the newest reply being served.
  void Script(std::string path, Reply reply) { portal_->Script("GET", path, std::move(reply)); }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : portal_->Requests()) out.push_back(r.target);
    return out;
  }
  static std::vector<std::string> Versions(const std::vector<Release>& releases) {
    std::vector<std::string> out;
    for (const auto& r : releases) out.push_back(r.version);
    return out;
  }

  static inline Portal* portal_ = nullptr;
  // Makes the client accept the portal's certificate. It is initialised when a test's fixture is
  // built, which is after SetUpTestSuite, so portal_ is already set unless the start failed.
  testing::ScopedEnv trust_{"SSL_CERT_FILE", portal_ ? portal_->ca_file() : ""};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  ContextPtr ctx_ = Context::Background();
};

TEST_F(ReleaseNotesTest, BetweenGivesTheRangeNewestFirstHeadedByTo) {
  Script("/linux/2.9.0-rc.1/notes.md", {200, {}, "\n  ## Candidate\n\n- one\n "});
  // Some rows need care. For 2.7.0 to 2.7.1 the list has only "v2.7.1", equal as a version but not
  // as text, so a made-up head without date or notes precedes it. For 2.9.0 to 2.8.0 nothing lies
  // in the range, so 2.8.0 is made up as well and lacks its listed date and notes. A pre-release
  // of 2.9.0 sorts below 2.9.0, which keeps the listed 2.9.0 out of those ranges.
  struct Case {
    std::string from, to;
    std::vector<std::string> versions;
    std::string head_date, head_notes;
  } cases[] = {
      {"2.6.0", "2.8.0", {"2.8.0", "v2.7.1", "2.7.0"}, "2026-05-01", "eight"},
      {"", "2.8.0", {"2.8.0"}, "2026-05-01", "eight"},
      {"unknown", "2.8.0", {"2.8.0"}, "2026-05-01", "eight"},
      {"2.7.0", "2.7.1", {"2.7.1", "v2.7.1"}, "", ""},
      {"", "2.8.5", {"2.8.5"}, "", ""},
      {"2.8.0", "2.9.0-rc.1", {"2.9.0-rc.1"}, "", "## Candidate\n\n- one"},
      {"2.7.0", "2.9.0-rc.1", {"2.9.0-rc.1", "2.8.0", "v2.7.1"}, "", "## Candidate\n\n- one"},
      {"2.8.0", "2.9.0-rc.2", {"2.9.0-rc.2"}, "", ""},  // its notes file answers 404
      {"2.0.0",
       "2.9.0",
       {"2.9.0", "2.8.0", "v2.7.1", "2.7.0", "2.6.0", "2.5.0"},
       "2026-06-01",
       "nine"},
      {"2.9.0", "2.8.0", {"2.8.0"}, "", ""},
  };
  // One client serves all the cases while the clock stands still, so the list is fetched once.
  // Notes files are not kept, which is why rc.1 is fetched twice.
  Client client = Make();
  for (const auto& c : cases) {
    auto got = client.Between(ctx_, c.from, c.to);
    ASSERT_TRUE(got) << c.from << ".." << c.to << ": " << got.error().Text();
    EXPECT_EQ(Versions(*got), c.versions) << c.from << ".." << c.to;
    if (got->empty()) continue;
    EXPECT_EQ(got->front().date, c.head_date) << c.from << ".." << c.to;
    EXPECT_EQ(got->front().notes, c.head_notes) << c.from << ".." << c.to;
  }
  // The list was read once; a notes file is read only for a pre-release that
  // the list lacks.
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{"/releases.json", "/linux/2.9.0-rc.1/notes.md",
                                      "/linux/2.9.0-rc.1/notes.md", "/linux/2.9.0-rc.2/notes.md"}));
  const auto requests = portal_->Requests();
  EXPECT_EQ(requests.front().Header("User-Agent"), "tarnbrook-desktop/2.8.0");
  EXPECT_EQ(Json(Release{"2.8.0", "2026-05-01", "eight"}),
            Json::parse(R"({"version": "2.8.0", "date": "2026-05-01", "notes": "eight"})"));
}

TEST_F(ReleaseNotesTest, KeepsTheListForFiveMinutesByItsClock) {
  Client client = Make();
  auto reads = [&] {
    int n = 0;
    for (const auto& p : Paths()) n += p == "/releases.json" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(client.Between(ctx_, "", "2.8.0"));
  // The date "new" marks the second answer, so the date in a result tells which read it came from.
  Script("/releases.json", {200, {}, R"({"schema": 1, "apps": [{"id": "linux", "releases": [
           {"version": "2.8.0", "date": "new", "notes": ""}]}]})"});
  // One second short of kListLife: the kept list must still be used.
  now_ += 299s;
  auto kept = client.Between(ctx_, "", "2.8.0");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->front().date, "2026-05-01");
  EXPECT_EQ(reads(), 1);
  // Now exactly 300 s old, and an age equal to the limit is already too old.
  now_ += 1s;
  auto fresh = client.Between(ctx_, "", "2.8.0");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->front().date, "new");
  EXPECT_EQ(reads(), 2);

  // An empty list is a list: it is kept too.
  Client other = Make("windows");
  // The list has no "windows" app, so it decodes to an empty vector, and Between still succeeds by
  // making up 2.8.0. Two calls add a single read, from 2 to 3.
  ASSERT_TRUE(other.Between(ctx_, "", "2.8.0"));
  ASSERT_TRUE(other.Between(ctx_, "", "2.8.0"));
  EXPECT_EQ(reads(), 3);
}

TEST_F(ReleaseNotesTest, AFailedReadIsNeverKept) {
  // One byte over the limit. It is blank, yet the error must name the size and not bad JSON, as
  // the transfer stops before any parsing.
  const std::string big(kMaxBody + 1, ' ');
  // The object is 13 characters long, so the padding brings the body to exactly kMaxBody, the
  // largest size accepted. JSON allows the white space after it.
  const std::string at_limit = R"({"schema": 1})" + std::string(kMaxBody - 13, ' ');
  // The "schema 2" row also has a wrongly shaped "apps"; its error must speak of the schema alone,
  // which shows that the schema is read first.
  struct Case {
    std::string name;
    Reply reply;
    std::string error;  // "" when it reads
  } cases[] = {
      {"not published", {404, {}, ""}, "releases.json is not published"},
      {"forbidden", {403, {}, "no"}, "releases.json is not published"},
      {"server error", {500, {}, "oops"}, "read releases.json: 500 Internal Server Error"},
      {"unavailable", {503, {}, ""}, "read releases.json: 503 Service Unavailable"},
      {"redirect", {302, {{"Location", "/elsewhere.json"}}, ""}, "read releases.json: 302 Found"},
      {"too large", {200, {}, big}, "read releases.json: larger than 4194304 bytes"},
      {"at the limit", {200, {}, at_limit}, ""},
      {"not JSON", {200, {}, "<html>"}, "read releases.json: not a JSON document"},
      {"a list", {200, {}, "[]"}, "read releases.json: not a JSON object"},
      {"schema 2", {200, {}, R"({"schema": 2, "apps": {}})"}, "releases.json has schema 2, not 1"},
      {"no schema", {200, {}, R"({"apps": []})"}, "releases.json has schema 0, not 1"},
      {"schema text",
       {200, {}, R"({"schema": "1"})"},
       "read releases.json: \"schema\" is not a whole number"},
      {"apps",
       {200, {}, R"({"schema": 1, "apps": {}})"},
       "read releases.json: \"apps\" is not a list"},
      {"version",
       {200, {}, R"({"schema": 1, "apps": [{"id": "linux", "releases": [{"version": 2}]}]})"},
       "read releases.json: \"version\" is not a text"},
  };
  for (const auto& c : cases) {
    portal_->ClearRequests();
    // A new client for each case, so that no list kept from an earlier one can answer.
    Client client = Make();
    Script("/releases.json", c.reply);
    auto got = client.Between(ctx_, "", "2.8.0");
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
      // The failure stays a failure: the next call reads again and gets the list.
      Script("/releases.json", {200, {}, kList});
      auto again = client.Between(ctx_, "", "2.8.0");
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(again->front().notes, "eight") << c.name;
    }
    // Had the redirect been followed, "/elsewhere.json" would be among the paths.
    for (const auto& p : Paths()) EXPECT_EQ(p, "/releases.json") << c.name << ": followed";
  }

  // A notes file that cannot be read fails the whole call.
  Script("/linux/2.9.0-rc.1/notes.md", {500, {}, ""});
  // The list itself reads well here. A 500 for the notes file is an error, unlike the 404 that
  // merely leaves the notes empty.
  auto got = Make().Between(ctx_, "2.8.0", "2.9.0-rc.1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "read linux/2.9.0-rc.1/notes.md: 500 Internal Server Error");
}

TEST_F(ReleaseNotesTest, AsksOnlyOverHttpsAndOnlyForVersions) {
  {
    // An empty app is refused before anything is sent.
    Client none = Make("");
    auto got = none.Between(ctx_, "", "2.8.0");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kNoApp));
    EXPECT_EQ(got.error().Text(), "no app for this system is published");
  }
  // Each of these fails Parse, and Between parses `to` before it asks for the list, so none of
  // them causes a request. The paths checked below come from the one later call that passes.
  for (const std::string to : {"2.9.0-x/../../y", "2.9.0-rc.1/../../../etc", "2.9.0-%2f",
                               "2.9.0-rc.1?x=1", "2.9.0-rc.1#x", "latest", ""}) {
    auto got = Make().Between(ctx_, "", to);
    ASSERT_FALSE(got) << to;
    EXPECT_EQ(got.error().Text(), "version \"" + to + "\" is not one");
  }
  // A version that passes may still carry white space; it stays within its segment.
  ASSERT_TRUE(Make().Between(ctx_, "", " 2.9.0-rc.3 "));
  EXPECT_EQ(Paths(),
            (std::vector<std::string>{"/releases.json", "/linux/%202.9.0-rc.3%20/notes.md"}));

  devportal::Options plain_options;
  // Serves http without TLS. The client is given an http address, and curl must refuse the scheme
  // before sending, so the portal records no request.
  plain_options.plain = true;
  auto plain = Portal::Start(plain_options);
  ASSERT_TRUE(plain) << plain.error().Text();
  Client client("http://127.0.0.1:" + std::to_string((*plain)->port()), "linux", "");
  auto got = client.Between(ctx_, "", "2.8.0");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("read releases.json: ")) << got.error().Text();
  EXPECT_TRUE((*plain)->Requests().empty()) << "spoke plain http";
}

TEST_F(ReleaseNotesTest, StopsWhenItsContextEnds) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  portal_->ClearScripts();  // and the handler: set it after
  // Cancelling inside the handler ends the context after the request has arrived, while the client
  // is waiting in curl_easy_perform. This exercises the stop through OnProgress, not the check
  // made before a transfer.
  portal_->SetHandler([cancel = cancel](const devportal::Recorded&) -> std::optional<Reply> {
    cancel();
    return Reply{200, {}, kList, 60s};
  });
  auto got = Make().Between(ctx, "", "2.8.0");
  // The portal is shared, so the handler must not stay behind for the next test.
  portal_->SetHandler(nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kCanceled)) << got.error().Text();
  EXPECT_EQ(got.error().Text(), "read releases.json: " + kCanceled.Text());

  // The context has already ended, so HttpsGet fails at its first check without making a handle.
  auto again = Make().Between(ctx, "", "2.8.0");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kCanceled));
}

TEST_F(ReleaseNotesTest, TheDevelopmentServerPublishesSampleNotes) {
  // Removes the kList that SetUp scripted, so the portal answers with its own sample notes.
  portal_->ClearScripts();
  Client client = Make();
  // The lower bound is left out of the result: 0.80.0 itself must not appear.
  auto range = client.Between(ctx_, "0.80.0", "0.81.4");
  ASSERT_TRUE(range) << range.error().Text();
  EXPECT_EQ(Versions(*range), (std::vector<std::string>{"0.81.4", "0.81.0", "0.80.1"}));
  EXPECT_TRUE(range->front().notes.starts_with("- The tray icon")) << range->front().notes;
  auto candidate = client.Between(ctx_, "0.81.4", "0.82.0-rc.1");
  ASSERT_TRUE(candidate) << candidate.error().Text();
  EXPECT_EQ(Versions(*candidate), std::vector<std::string>{"0.82.0-rc.1"});
  EXPECT_TRUE(candidate->front().notes.starts_with("## Release candidate"));
}

// A preferences store's memory of the version, as UpdatedOf sees it.
struct Book {
  std::string seen;
  bool existed = false;
  std::optional<Error> error;
  int notes = 0;
  // Returns what was known before the call and only then records `v`. With an error set, `seen`
  // keeps its old value, as after a failed write, while `existed` still turns true.
  Noted NoteVersion(std::string_view v) {
    ++notes;
    Noted n{seen, existed, error};
    if (!error) seen = std::string(v);
    existed = true;
    return n;
  }
};

TEST(UpdatedOf, TellsWhatTheUpdateBroughtOnce) {
  // `first` and `second` are the answers of two starts in a row on the same book. In the "update"
  // row the first start finds 2.7.1 and records 2.8.0, so the second finds 2.8.0 and has nothing
  // to tell. "older build kept none" and "first run" differ only in `existed`, which decides
  // whether an empty previous version means an update.
  struct Case {
    std::string name;
    Book book;
    std::string running;
    Updated first, second;
    std::string recorded;
  } cases[] = {
      {"update", {"2.7.1", true}, "2.8.0", {"2.7.1", "2.8.0"}, {}, "2.8.0"},
      {"same", {"2.8.0", true}, "2.8.0", {}, {}, "2.8.0"},
      {"downgrade", {"2.9.0", true}, "2.8.0", {}, {}, "2.8.0"},
      {"pre-release to release",
       {"2.8.0-rc.2", true},
       "2.8.0",
       {"2.8.0-rc.2", "2.8.0"},
       {},
       "2.8.0"},
      {"unreadable previous", {"banana", true}, "2.8.0", {}, {}, "2.8.0"},
      {"older build kept none", {"", true}, "2.8.0", {"", "2.8.0"}, {}, "2.8.0"},
      {"first run", {"", false}, "2.8.0", {}, {}, "2.8.0"},
      {"not a version", {"2.7.1", true}, "dev", {}, {}, "2.7.1"},
  };
  // By reference, because NoteVersion changes the book and the second call must see that change.
  for (auto& c : cases) {
    EXPECT_EQ(UpdatedOf(c.book, c.running), c.first) << c.name;
    EXPECT_EQ(UpdatedOf(c.book, c.running), c.second) << c.name << ", started again";
    EXPECT_EQ(c.book.seen, c.recorded) << c.name;
    // UpdatedOf returns before calling the store, so 2.7.1 also stays recorded.
    if (c.running == "dev") {
      EXPECT_EQ(c.book.notes, 0) << "recorded a non-version";
    }
  }

  log::Capture logs;
  // The store fails to record, yet the update is still told; the failure shows only as one warning
  // in the log.
  Book broken{"2.7.1", true, Error("disk full")};
  EXPECT_EQ(UpdatedOf(broken, "2.8.0"), (Updated{"2.7.1", "2.8.0"}));
  ASSERT_EQ(logs.Entries().size(), 1u);
  EXPECT_EQ(logs.Entries()[0].level, log::Level::kWarn);
  EXPECT_EQ(logs.Entries()[0].message, "record the version running: disk full");
  EXPECT_EQ(Json(Updated{"a", "b"}), Json::parse(R"({"from": "a", "to": "b"})"));
}

}  // namespace
}  // namespace tb::releasenotes
