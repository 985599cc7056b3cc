// The test host's server over real loopback HTTP: who may reach it, how calls
// are answered, and how events reach an open stream.
#include "tools/testhost/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace tb::testhost {
namespace {

using nlohmann::json;

// Start asks only that the token is not empty, so a fixed text does here, and requests can be
// written out before the server exists.
constexpr std::string_view kToken =
    "5e1f0c0ffee5e1f0c0ffee5e1f0c0ffee5e1f0c0ffee5e1f0c0ffee5e1f0c0f";
// Bounds each client's connect and read and the waits on condition variables. It is shorter than
// the server's 15-second keep-alive, so a stream left silent for ten seconds ends at the client's
// read timeout.
constexpr auto kWait = std::chrono::seconds(10);

// Runs a real server in front of a small bound service, "Sums", whose methods add, fail, emit an
// event or block until told. A test talks to it over HTTP through Client and Call, and reaches
// into streams_ to emit events itself.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // Also called by a test that needs another pool. The old server goes first because it holds a
  // plain pointer to the pool about to be replaced. Both servers share streams_, which stopping
  // the first has closed, so the test that restarts makes calls only.
  void Start(workers::PoolOptions pool_options) {
    server_.reset();
    pool_ = std::make_unique<workers::Pool>(pool_options);
    auto services = std::make_shared<shell::Services>();
    services->Bind("Sums", "Add", [](int a, int b) { return a + b; });
    services->Bind("Sums", "Fail",
                   [](const json&) -> Result<json> { return Fail("no sum today"); });
    // Emits before it returns, so the event is already counted when the server reads Emitted()
    // after the call, and the answer waits for it to be written.
    services->Bind("Sums", "Tell", [streams = streams_](std::string word) {
      streams->Emit("tarnbrook:told", json{{"word", word}});
      return word;
    });
    // Waits for its call's context to end, as a portal read does.
    services->Bind("Sums", "Hold", [this](const ContextPtr& ctx) {
      holding_.count_down();
      bool ended = ctx->WaitFor(std::chrono::seconds(60));
      held_ = ended ? "cancelled" : "never cancelled";
      held_ended_.count_down();
      return ended;
    });
    // Occupies a pool worker until release_ opens. entered_ tells the test that the worker has
    // really taken the call, not merely that it was queued.
    services->Bind("Sums", "Wait", [this](const json&) -> Result<json> {
      entered_.count_down();
      release_.wait();
      return true;
    });
    std::map<std::string, std::string_view, std::less<>> files = {
        {"index.html",
         "<html><head><script type=\"module\" src=\"/app.js\"></script></head></html>"},
        {"app.js", "// the page"}};
    auto started = Server::Start({.services = services,
                                  .assets = std::make_shared<shell::Assets>(files, WithBridge()),
                                  .pool = pool_.get(),
                                  .streams = streams_,
                                  .token = std::string(kToken)});
    // On failure this returns from Start alone and leaves server_ null, which TearDown allows for.
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
  }

  void TearDown() override {
    release_.count_down();
    if (server_) server_->Stop();
  }

  // Makes a new client, and so a new connection, each time. The library fills in Host from the
  // host and port given here, which is what HostAllowed expects unless a test sends its own Host.
  httplib::Client Client(const std::string& host = "127.0.0.1") const {
    httplib::Client client(host, server_->port());
    client.set_connection_timeout(kWait);
    client.set_read_timeout(kWait);
    return client;
  }
  // Another cookie comes first, so the server has to split the header at the semicolon and drop
  // the space before the name to find its own.
  std::string Cookie() const {
    return fmt::format("other=1; tarnbrook-testhost-{}={}", server_->port(), kToken);
  }
  // Sends the token in the header alone, with no cookie, as calls need nothing else.
  httplib::Result Call(const json& body, httplib::Headers headers = {}) const {
    headers.emplace(kTokenHeader, kToken);
    return Client().Post("/call", headers, body.dump(), "application/json");
  }

  std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
  // Declared before server_ and so destroyed after it, since the server submits calls through a
  // plain pointer.
  std::unique_ptr<workers::Pool> pool_;
  std::unique_ptr<Server> server_;
  std::latch entered_{1}, release_{1};
  std::latch holding_{1}, held_ended_{1};
  std::string held_;  // written before held_ended_ counts down
};

TEST_F(ServerTest, RefusesOtherHostsOriginsAndMissingOrWrongTokens) {
  const std::string own = fmt::format("127.0.0.1:{}", server_->port());
  const std::string cookie = Cookie();
  // Has the right length and differs only in its first character, so it passes the length check
  // and must fail in the byte comparison. The token "abc" in the cases below fails on length
  // already.
  const std::string wrong_cookie =
      fmt::format("tarnbrook-testhost-{}=0{}", server_->port(), kToken.substr(1));
  // A well-formed call, so a refusal can come only from the headers.
  const std::string call = R"({"service":"Sums","method":"Add","args":[1,2]})";
  struct Case {
    std::string what, method, path;
    httplib::Headers headers;
    int status;
  };
  // Host and Origin are checked before routing, so a bad one gives 403 even beside a valid token,
  // as with the rebound name. The client does not follow redirects, so the first case sees the 303
  // itself. Two Origin headers are refused for their number, though one of them is right.
  const std::vector<Case> cases = {
      {"the page with its token once", "GET", fmt::format("/?token={}", kToken), {}, 303},
      {"the page by its cookie", "GET", "/", {{"Cookie", cookie}}, 200},
      {"the page without a token", "GET", "/index.html", {}, 401},
      {"the page with a wrong token", "GET", "/?token=abc", {}, 401},
      {"the page by a wrong cookie", "GET", "/", {{"Cookie", wrong_cookie}}, 401},
      {"the page's files need no token", "GET", "/app.js", {}, 200},
      {"the bridge by the cookie", "GET", std::string(kBridgePath), {{"Cookie", cookie}}, 200},
      {"the bridge without it", "GET", std::string(kBridgePath), {}, 401},
      {"a call by its header",
       "POST",
       "/call",
       {{std::string(kTokenHeader), std::string(kToken)}},
       200},
      {"a call by the cookie alone", "POST", "/call", {{"Cookie", cookie}}, 401},
      {"a call with a wrong header", "POST", "/call", {{std::string(kTokenHeader), "abc"}}, 401},
      {"a call with an empty header", "POST", "/call", {{std::string(kTokenHeader), ""}}, 401},
      {"the stream without the cookie", "GET", "/events", {}, 401},
      {"the stream by the header",
       "GET",
       "/events",
       {{std::string(kTokenHeader), std::string(kToken)}},
       401},
      {"another host name",
       "GET",
       "/app.js",
       {{"Host", fmt::format("localhost:{}", server_->port())}},
       403},
      {"a rebound name with the token",
       "GET",
       "/",
       {{"Host", "tests.example"}, {"Cookie", cookie}},
       403},
      {"another port", "GET", "/app.js", {{"Host", "127.0.0.1:1"}}, 403},
      {"a call from another site",
       "POST",
       "/call",
       {{std::string(kTokenHeader), std::string(kToken)}, {"Origin", "http://tests.example"}},
       403},
      {"a call from another port",
       "POST",
       "/call",
       {{std::string(kTokenHeader), std::string(kToken)}, {"Origin", "http://127.0.0.1:1"}},
       403},
      {"a call from the page's origin",
       "POST",
       "/call",
       {{std::string(kTokenHeader), std::string(kToken)}, {"Origin", server_->Origin()}},
       200},
      {"two origins",
       "POST",
       "/call",
       {{std::string(kTokenHeader), std::string(kToken)},
        {"Origin", server_->Origin()},
        {"Origin", "http://tests.example"}},
       403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = Client();
    httplib::Result r = c.method == "POST"
                            ? client.Post(c.path.c_str(), c.headers, call, "application/json")
                            : client.Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
  }
  EXPECT_EQ(own, server_->Origin().substr(7));
}

TEST_F(ServerTest, ListensOnLoopbackAddressOneAlone) {
  auto other = Client("127.0.0.2");
  // Host is the accepted one, leaving the address as the only obstacle. The result must be empty:
  // even a 403 would show that something was listening.
  auto r = other.Get("/app.js", {{"Host", server_->Origin().substr(7)}});
  EXPECT_FALSE(r);
}

TEST_F(ServerTest, GivesTheTokenAsAStrictCookieAndThePageItsBridge) {
  // The redirect is not followed, so its headers can be read. Location is the path without the
  // query, which keeps the token out of the next address.
  auto first = Client().Get(fmt::format("/?token={}", kToken));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  EXPECT_EQ(first->get_header_value("Set-Cookie"),
            fmt::format("tarnbrook-testhost-{}={}; Path=/; HttpOnly; SameSite=Strict",
                        server_->port(), kToken));

  auto page = Client().Get("/", {{"Cookie", Cookie()}});
  ASSERT_TRUE(page);
  // Before the page's module, which runs only once the document is parsed.
  EXPECT_NE(page->body.find(fmt::format("<script src=\"{}\"></script>\n    <script type=\"module\"",
                                        kBridgePath)),
            std::string::npos)
      << page->body;
  auto bridge = Client().Get(std::string(kBridgePath), {{"Cookie", Cookie()}});
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->body.find(kToken), std::string::npos);
  EXPECT_EQ(bridge->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(ServerTest, AnswersCallsAsTheWindowShellDoes) {
  struct Case {
    json body;
    json reply;
  };
  // A call that reaches the services is answered with status 200 even when it fails, with the
  // failure under "error". Arguments are counted from one: args [2] supplies the first, so the
  // second is reported missing. The Fail case shows that args may be left out.
  const std::vector<Case> cases = {
      {{{"service", "Sums"}, {"method", "Add"}, {"args", {2, 3}}}, {{"ok", 5}}},
      {{{"service", "Sums"}, {"method", "Fail"}}, {{"error", "no sum today"}}},
      {{{"service", "Sums"}, {"method", "Add"}, {"args", {2}}},
       {{"error", "call Sums.Add: argument 2 is missing"}}},
      {{{"service", "Sums"}, {"method", "Gone"}, {"args", json::array()}},
       {{"error", "no method Sums.Gone"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = Call(c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(json::parse(r->body), c.reply);
  }
  // The first and third are not JSON objects and stop at the server's own check. The others are
  // objects that ParseCall rejects: one names no method, the other gives args as an object.
  for (std::string bad : {"[]", "{\"service\":\"Sums\"}", "not json",
                          R"({"service":"Sums","method":"Add","args":{}})"}) {
    SCOPED_TRACE(bad);
    // Posted directly because Call would serialize the text again and turn it into a JSON string.
    auto r = Client().Post("/call", {{std::string(kTokenHeader), std::string(kToken)}}, bad,
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
}

TEST_F(ServerTest, StoppingCancelsTheCallsUnderWay) {
  std::jthread call([&] { Call({{"service", "Sums"}, {"method", "Hold"}}); });
  holding_.wait();
  server_->Stop();
  held_ended_.wait();
  EXPECT_EQ(held_, "cancelled");
}

TEST_F(ServerTest, AnswersBusyWhenThePoolIsFull) {
  // One worker and one waiting place make the outcome certain: Wait takes the worker, one Add
  // takes the place, and the next Add is refused.
  Start({.threads = 1, .queue_limit = 1});
  std::jthread held([&] { Call({{"service", "Sums"}, {"method", "Wait"}}); });
  // Until the worker has taken the first call, that call could itself fill the only waiting place.
  entered_.wait();
  // One of two more calls waits for the worker; the other finds no room.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> replies;
  auto add = [&] {
    auto r = Call({{"service", "Sums"}, {"method", "Add"}, {"args", {1, 1}}});
    std::lock_guard lock(mu);
    replies.push_back(r ? json::parse(r->body) : json("no answer"));
    cv.notify_all();
  };
  std::jthread one(add), two(add);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return !replies.empty(); }));
    // The refusal must come first, whichever thread gets it, because the queued call cannot run
    // while Wait holds the worker.
    EXPECT_EQ(replies[0], json({{"error", "call Sums.Add: the program is busy"}}));
  }
  release_.count_down();
  one.join();
  two.join();
  // Read without the lock, as both threads that write replies have been joined.
  EXPECT_EQ(replies.at(1), json({{"ok", 2}}));
}

// An event stream read on a thread of its own, frame by frame.
class Reader {
 public:
  Reader(httplib::Client client, std::string cookie) : client_(std::move(client)) {
    thread_ = std::jthread([this, cookie] {
      client_.Get(
          "/events", {{"Cookie", cookie}},
          [this](const httplib::Response& r) {
            // Runs when the head arrives, before any event. Returning false for a status other
            // than 200 ends the request.
            std::lock_guard lock(mu_);
            status_ = r.status;
            cv_.notify_all();
            return r.status == 200;
          },
          [this](const char* data, size_t size) {
            // Pieces arrive in whatever sizes the connection gives, so they are only gathered here
            // and Next cuts them into frames.
            std::lock_guard lock(mu_);
            text_.append(data, size);
            cv_.notify_all();
            return true;
          });
      // Reached however the request ended, a failed connection included, so waiting callers wake
      // at once.
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  // Gives 0 if no head came before the request ended or the wait ran out.
  int Status() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return status_ != 0 || ended_; });
    return status_;
  }
  // The data of the next event, or "" once the stream has ended.
  std::string Next() {
    // Frames end with a blank line. From ": still here", a blank line, then "data: {}", the first
    // frame is dropped as a comment and "{}" is returned. Six is the length of "data: ".
    std::unique_lock lock(mu_);
    for (;;) {
      auto end = text_.find("\n\n");
      if (end != std::string::npos) {
        std::string frame = text_.substr(0, end);
        text_.erase(0, end + 2);
        if (frame.starts_with("data: ")) return frame.substr(6);
        continue;
      }
      // Checked only after no whole frame was found, so frames received before the end are still
      // handed out. A wait that runs out also gives "".
      if (ended_ || !cv_.wait_for(lock, kWait, [&] {
            return ended_ || text_.find("\n\n") != std::string::npos;
          })) {
        return "";
      }
    }
  }

 private:
  httplib::Client client_;
  std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 0;
  bool ended_ = false;
  std::string text_;
  // Declared last, so it is joined before the members its thread uses are destroyed. That join
  // lasts until the stream ends.
  std::jthread thread_;
};

TEST_F(ServerTest, StreamsEventsInOrderToEveryOpenStreamUntilStopped) {
  Reader one(Client(), Cookie()), two(Client(), Cookie());
  // The server opens the sink before it sends the head, so after a 200 no later event is missed.
  // Emitting before both heads arrive could lose the first event for one reader.
  ASSERT_EQ(one.Status(), 200);
  ASSERT_EQ(two.Status(), 200);
  streams_->Emit("tarnbrook:profiles", std::nullopt);
  auto r = Call({{"service", "Sums"}, {"method", "Tell"}, {"args", {"tanks"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"ok", "tanks"}}));
  for (Reader* reader : {&one, &two}) {
    EXPECT_EQ(json::parse(reader->Next()),
              json({{"name", "tarnbrook:profiles"}, {"payload", nullptr}}));
    EXPECT_EQ(json::parse(reader->Next()),
              json({{"name", "tarnbrook:told"}, {"payload", {{"word", "tanks"}}}}));
  }
  // Closing the streams ends both requests, which lets Next return "" and the readers' threads
  // finish.
  server_->Stop();
  EXPECT_EQ(one.Next(), "");
  EXPECT_EQ(two.Next(), "");
}

TEST(StreamsTest, AnAnswerWaitsUntilTheEventsBeforeItAreWritten) {
  Streams streams;
  auto sink = streams.Open();
  streams.Emit("tarnbrook:status", json{{"state", "connected"}});
  const auto emitted = streams.Emitted();
  std::atomic<bool> written{false};
  std::jthread writer([&] {
    auto item = streams.Next(sink, kWait);
    ASSERT_TRUE(item);
    // Set before Written is called, so a WaitWritten that returned too early could find it still
    // false.
    written = true;
    streams.Written(sink);
  });
  // The limit is far longer than the test should take, so a quick return comes from the write and
  // not from the time running out.
  streams.WaitWritten(emitted, std::chrono::minutes(10));
  EXPECT_TRUE(written);
}

TEST(StreamsTest, ClosesAStreamWhoseReaderStoppedReading) {
  Streams streams;
  auto stalled = streams.Open();
  // The loop includes its bound and so emits one event more than may wait, with nobody reading.
  for (std::size_t i = 0; i <= Streams::kMaxWaiting; ++i) streams.Emit("tarnbrook:spaces", {});
  // No item means the stream is closed; a mere timeout would give a keep-alive item.
  EXPECT_FALSE(streams.Next(stalled, kWait));
  // The stalled stream holds no answer up.
  streams.WaitWritten(streams.Emitted(), std::chrono::minutes(10));
}

}  // namespace
}  // namespace tb::testhost
