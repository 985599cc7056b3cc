// The socket between the program's two processes: messages both ways in
// order, and a peer that sends anything but messages, or too much, dropped.
#include "platform/gtk/channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/pump.h"

namespace tb::gtk {
namespace {

using nlohmann::json;

// Small bounds, each way, so that a line at a bound is quick to write.
constexpr Channel::Bounds kBounds{.in = {.line = 256, .depth = 4},
                                  .out = {.line = 128, .depth = 3}};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
    channel_ = Channel::Open(sv_[0], kBounds,
                             {.message = [this](json m) { got_.push_back(std::move(m)); },
                              .ended = [this](const std::string& why) { why_ = why; }});
  }
  void TearDown() override {
    channel_.reset();
    if (sv_[1] >= 0) close(sv_[1]);
  }
  // A fresh channel, for the next case of a table.
  void Reopen() {
    TearDown();
    got_.clear();
    why_.reset();
    SetUp();
  }
  void Write(const std::string& text) {
    ASSERT_EQ(write(sv_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  int sv_[2] = {-1, -1};
  std::shared_ptr<Channel> channel_;
  std::vector<json> got_;
  std::optional<std::string> why_;
};

TEST_F(ChannelTest, CarriesMessagesBothWaysInOrder) {
  // Split across writes, and two in one.
  Write("{\"a\":");
  Write("1}\n{\"b\":[2]}\n{\"c\"");
  Write(":\"x\\ny\"}\n");
  ASSERT_TRUE(PumpUntil([&] { return got_.size() == 3; }));
  EXPECT_EQ(got_[0], json({{"a", 1}}));
  EXPECT_EQ(got_[1], json({{"b", {2}}}));
  EXPECT_EQ(got_[2], json({{"c", "x\ny"}}));

  channel_->Send({{"hello", "there"}});
  char buf[64] = {};
  ssize_t n = read(sv_[1], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "{\"hello\":\"there\"}\n");
  EXPECT_FALSE(why_);
}

TEST_F(ChannelTest, DropsAPeerThatSendsWhatIsNoMessage) {
  // Lines that are not messages, and texts announced wrongly or not in UTF-8.
  const std::string too_long = std::to_string(kBounds.in.line + 1);
  for (const std::string& garbage : std::vector<std::string>{
           "not json\n", "[1,2]\n", "\"text\"\n", "{\"a\":1\n",
           "{\"a\":1,\"textFollows\":[\"b\"]}\n", "{\"a\":1,\"textFollows\":[\"b\",-1]}\n",
           "{\"a\":1,\"textFollows\":[\"b\",1.5]}\n", "{\"a\":1,\"textFollows\":[2,2]}\n",
           "{\"a\":1,\"textFollows\":[\"\",2]}\n", "{\"a\":1,\"textFollows\":[\"a\",2]}\n",
           "{\"a\":1,\"textFollows\":\"b\"}\n",
           "{\"a\":1,\"textFollows\":[\"b\"," + too_long + "]}\n",
           std::string("{\"a\":1,\"textFollows\":[\"b\",2]}\n\xff\xfe")}) {
    SCOPED_TRACE(garbage);
    Reopen();
    Write("{\"first\":true}\n");
    Write(garbage);
    Write("{\"after\":true}\n");
    ASSERT_TRUE(PumpUntil([&] { return why_.has_value(); }));
    EXPECT_NE(why_->find("not a message"), std::string::npos) << *why_;
    ASSERT_EQ(got_.size(), 1u) << "what came after the garbage was taken";
    EXPECT_FALSE(channel_->IsOpen());
    // The peer reads the end of its socket.
    char c;
    EXPECT_EQ(read(sv_[1], &c, 1), 0);
  }
}

// A value nested `depth` deep: arrays and objects in turn, the outermost
// first.
std::string Nested(std::size_t depth) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close += i % 2 == 0 ? "]" : "}";
  }
  std::reverse(close.begin(), close.end());
  return open + "1" + close;
}

// A message whose line is `size` bytes long.
std::string LineOf(std::size_t size) { return "{\"a\":\"" + std::string(size - 8, 'x') + "\"}"; }

// Copying or writing a deeply nested value recurses a frame a level, and a
// whole line costs its reader many times its length: a peer's line as long,
// and as deep, as its bounds allow passes, one byte or one level more ends
// the channel, however it arrives and whatever brackets its strings hold.
TEST_F(ChannelTest, DropsAPeerWhoseLineIsOverItsBounds) {
  const std::size_t line = kBounds.in.line, depth = kBounds.in.depth;
  const std::string brackets(3 * depth, '[');
  struct Case {
    std::vector<std::string> writes;
    const char* why;  // nothing: taken
  };
  const Case cases[] = {
      // The message's own object is a level.
      {{"{\"screen\":" + Nested(depth - 1) + "}\n"}, nullptr},
      {{"{\"screen\":" + Nested(depth) + "}\n"}, "nested too deep"},
      {{"{\"a\":\"" + brackets + "\",\"b\":[\"\\\"" + brackets + "\\\\\"]}\n"}, nullptr},
      {{"{\"a\":\"\\\\\"," + brackets + "}\n"}, "nested too deep"},
      {{LineOf(line) + "\n"}, nullptr},
      // Whole in one read, or its end in the next one.
      {{LineOf(line + 1) + "\n"}, "too long"},
      {{LineOf(line + 1).substr(0, line - 6), LineOf(line + 1).substr(line - 6) + "\n"},
       "too long"},
      // A text as long as a line may be follows its line; one byte more may not.
      {{"{\"a\":1,\"textFollows\":[\"b\"," + std::to_string(line) + "]}\n" +
        std::string(line, 'x')},
       nullptr},
      // Nested a hundred thousand deep, never read whole.
      {{"{\"screen\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n"}, "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writes.front().substr(0, 40));
    Reopen();
    // Each write read before the next; a long one from a thread of its own,
    // which the shutdown ends once the channel has read what it would.
    std::vector<std::jthread> writers;
    struct Shut {
      int fd;
      ~Shut() { shutdown(fd, SHUT_RDWR); }
    } shut{sv_[1]};  // goes before the writers are joined
    auto put = [fd = sv_[1]](const std::string& text) {
      (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    };
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      std::string w = c.writes[i];
      if (i + 1 == c.writes.size()) w += "{\"after\":true}\n";
      if (w.size() > 4096) {
        writers.emplace_back(put, std::move(w));
        continue;
      }
      put(w);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    if (c.why == nullptr) {
      ASSERT_TRUE(PumpUntil([&] { return got_.size() == 2; })) << why_.value_or("");
      if (c.writes.size() == 1 && c.writes.front().find("textFollows") == std::string::npos) {
        EXPECT_EQ(got_[0].dump() + "\n", c.writes.front());
      }
      EXPECT_FALSE(why_);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return why_.has_value(); }));
      EXPECT_NE(why_->find(c.why), std::string::npos) << *why_;
      EXPECT_TRUE(got_.empty());
      EXPECT_FALSE(channel_->IsOpen());
    }
  }
}

// What the peer would end the channel for is not sent: the sender hears so
// and the channel stays open, and what is sent reads back as it went.
TEST_F(ChannelTest, SendsNothingOverThePeersBounds) {
  const std::size_t line = kBounds.out.line, depth = kBounds.out.depth;
  struct Case {
    json message;
    std::optional<std::string> text;
    bool sent;
  };
  const Case cases[] = {
      {json::parse(LineOf(line)), std::nullopt, true},
      {json::parse(LineOf(line + 1)), std::nullopt, false},
      {json::parse("{\"screen\":" + Nested(depth - 1) + "}"), std::nullopt, true},
      {json::parse("{\"screen\":" + Nested(depth) + "}"), std::nullopt, false},
      {json({{"a", std::string(depth + 1, '[')}}), std::nullopt, true},
      {json({{"answer", 1}}), std::string(line, 'x'), true},
      {json({{"answer", 1}}), std::string(line + 1, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump().substr(0, 40));
    EXPECT_EQ(c.text ? channel_->Send(c.message, "reply", *c.text) : channel_->Send(c.message),
              c.sent);
    EXPECT_TRUE(channel_->IsOpen());
    std::string wire(2 * line + 64, '\0');
    ssize_t n = recv(sv_[1], wire.data(), wire.size(), MSG_DONTWAIT);
    if (!c.sent) {
      EXPECT_EQ(n, -1) << "sent: " << wire.substr(0, n > 0 ? n : 0);
      continue;
    }
    ASSERT_GT(n, 0);
    wire.resize(static_cast<std::size_t>(n));
    const auto end = wire.find('\n');
    ASSERT_NE(end, std::string::npos) << wire;
    json back = json::parse(wire.substr(0, end));
    if (c.text) {
      EXPECT_EQ(back["textFollows"], json::array({"reply", c.text->size()}));
      EXPECT_EQ(wire.substr(end + 1), *c.text);
    } else {
      EXPECT_EQ(back, c.message);
    }
  }
}

TEST_F(ChannelTest, CarriesATextAsItsBytesAfterItsLine) {
  // A text with what a line would have to escape, and a newline, split anywhere.
  const std::string text = "{\"ok\":{\"a\":\"x\\\"y\\n\u00e9\"}}\n]";
  const std::string wire = "{\"answer\":7,\"textFollows\":[\"reply\"," +
                           std::to_string(text.size()) + "]}\n" + text + "{\"b\":1}\n";
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    Reopen();
    Write(wire.substr(0, cut));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    Write(wire.substr(cut));
    ASSERT_TRUE(PumpUntil([&] { return got_.size() == 2; }));
    EXPECT_EQ(got_[0], json({{"answer", 7}, {"reply", text}}));
    EXPECT_EQ(got_[1], json({{"b", 1}}));
    EXPECT_FALSE(why_);
  }

  // And what Send writes reads back the same.
  channel_->Send({{"answer", 7}}, "reply", text);
  std::string sent(wire.size(), '\0');
  ASSERT_EQ(read(sv_[1], sent.data(), sent.size()), static_cast<ssize_t>(wire.size() - 8));
  sent.resize(wire.size() - 8);
  EXPECT_EQ(sent, wire.substr(0, wire.size() - 8));
}

TEST_F(ChannelTest, DropsAPeerWhoseMessageHasNoEnd) {
  std::jthread writer([fd = sv_[1]] {
    std::string chunk(1 << 20, 'x');
    for (std::size_t sent = 0; sent <= kBounds.in.line + chunk.size();) {
      ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the channel closed its end
      sent += static_cast<std::size_t>(n);
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return why_.has_value(); }));
  EXPECT_NE(why_->find("too long"), std::string::npos) << *why_;
  shutdown(sv_[1], SHUT_RDWR);
}

// What a long message or a backlog took goes back once the channel is past
// it: a flood's answers, tens of MiB, would otherwise stay as long as the
// window process does. Until then they wait, and the channel says when the
// peer has taken the last of them.
TEST(ChannelBuffersTest, GiveBackWhatALongMessageOrABacklogTookOnceItIsOver) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  constexpr std::size_t kLong = 2u << 20;
  constexpr Channel::Limits kLimits{.line = 2 * kLong, .depth = 4};
  std::vector<json> got;
  int drained = 0;
  auto channel = Channel::Open(sv[0], {.in = kLimits, .out = kLimits},
                               {.message = [&](json m) { got.push_back(std::move(m)); },
                                .ended = {},
                                .drained = [&] { ++drained; }});

  const std::string line = json({{"text", std::string(kLong, 'x')}}).dump() + "\n";
  {
    std::jthread writer([&line, fd = sv[1]] {
      for (std::size_t sent = 0; sent < line.size();) {
        ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    });
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 1; }));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_LE(channel->Kept(), 256u << 10) << "after a line of " << line.size() << " bytes";

  // Answers to a peer that reads none of them yet.
  const std::string text(64u << 10, 'y');
  std::size_t total = 0;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(channel->Send({{"answer", i}}, "reply", text));
    total += json({{"answer", i}, {"textFollows", {"reply", text.size()}}}).dump().size() + 1 +
             text.size();
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_GT(channel->Waiting(), 1u << 20);
  EXPECT_GT(channel->Kept(), 1u << 20);
  EXPECT_EQ(drained, 0);
  std::size_t read_back = 0;
  std::jthread reader([&read_back, total, fd = sv[1]] {
    std::string buffer(64u << 10, '\0');
    while (read_back < total) {
      ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n <= 0) return;
      read_back += static_cast<std::size_t>(n);
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return drained > 0; }));
  reader.join();
  EXPECT_EQ(read_back, total);
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(channel->Waiting(), 0u);
  EXPECT_LE(channel->Kept(), 256u << 10);
  channel.reset();
  close(sv[1]);
}

TEST_F(ChannelTest, EndsWhenThePeerGoesAndNotWhenClosedHere) {
  close(sv_[1]);
  sv_[1] = -1;
  ASSERT_TRUE(PumpUntil([&] { return why_.has_value(); }));
  EXPECT_NE(why_->find("closed its end"), std::string::npos) << *why_;

  Reopen();
  channel_->Close();
  channel_->Send({{"late", true}});  // nothing happens
  char c;
  EXPECT_EQ(read(sv_[1], &c, 1), 0);
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(why_) << "closing here called the hook";
}

}  // namespace
}  // namespace tb::gtk
