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

#include "internal/spaces/jsontree.h"
#include "platform/gtk/pump.h"

namespace tb::gtk {
namespace {

using nlohmann::json;

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
    channel_ = Channel::Open(sv_[0], {.message = [this](json m) { got_.push_back(std::move(m)); },
                                      .ended = [this](const std::string& why) { why_ = why; }});
  }
  void TearDown() override {
    channel_.reset();
    if (sv_[1] >= 0) close(sv_[1]);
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
  const std::string too_long = std::to_string(Channel::kMaxLine + 1);
  for (const std::string& garbage : std::vector<std::string>{
           "not json\n", "[1,2]\n", "\"text\"\n", "{\"a\":1\n",
           "{\"a\":1,\"textFollows\":[\"b\"]}\n", "{\"a\":1,\"textFollows\":[\"b\",-1]}\n",
           "{\"a\":1,\"textFollows\":[\"b\",1.5]}\n", "{\"a\":1,\"textFollows\":[2,2]}\n",
           "{\"a\":1,\"textFollows\":[\"\",2]}\n", "{\"a\":1,\"textFollows\":[\"a\",2]}\n",
           "{\"a\":1,\"textFollows\":\"b\"}\n",
           "{\"a\":1,\"textFollows\":[\"b\"," + too_long + "]}\n",
           std::string("{\"a\":1,\"textFollows\":[\"b\",2]}\n\xff\xfe")}) {
    SCOPED_TRACE(garbage);
    TearDown();
    got_.clear();
    why_.reset();
    SetUp();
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

// How deep a value nests, following its first member at each level.
std::size_t DepthOf(const nlohmann::json& value) {
  std::size_t depth = 0;
  for (const nlohmann::json* v = &value; v->is_structured() && !v->empty(); ++depth) {
    v = v->is_array() ? &v->front() : &v->begin().value();
  }
  return depth;
}

// Copying or writing a deeply nested value recurses a frame a level: a short
// line could overflow the stack of whoever reads it. As deep as a portal
// document may be passes, one level more ends the channel, whatever the
// brackets inside strings say.
TEST_F(ChannelTest, DropsAPeerWhoseMessageNestsTooDeep) {
  const std::size_t limit = spaces::json::Tree::kMaxDepth;
  ASSERT_TRUE(spaces::json::Tree::Parse(Nested(limit)));
  ASSERT_FALSE(spaces::json::Tree::Parse(Nested(limit + 1)));
  const std::string brackets(3 * limit, '[');
  struct Case {
    std::string line;
    bool taken;
  };
  const Case cases[] = {
      // The message's own object is a level.
      {"{\"screen\":" + Nested(limit - 1) + "}\n", true},
      {"{\"screen\":" + Nested(limit) + "}\n", false},
      // A screen report some 2 MB long, nested a million deep.
      {"{\"screen\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}\n", false},
      {"{\"a\":\"" + brackets + "\",\"b\":[\"\\\"" + brackets + "\\\\\"]}\n", true},
      {"{\"a\":\"\\\\\"," + brackets + "}\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    TearDown();
    got_.clear();
    why_.reset();
    SetUp();
    std::jthread writer([fd = sv_[1], line = c.line + "{\"after\":true}\n"] {
      (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    });
    if (c.taken) {
      ASSERT_TRUE(PumpUntil([&] { return got_.size() == 2; })) << why_.value_or("");
      // Written out, the deepest takes more stack than a sanitizer's larger
      // frames leave: its nesting is walked instead.
      if (DepthOf(got_[0]) > 100) {
        EXPECT_EQ(DepthOf(got_[0]), limit);
      } else {
        EXPECT_EQ(got_[0].dump(), c.line.substr(0, c.line.size() - 1));
      }
      EXPECT_FALSE(why_);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return why_.has_value(); }));
      EXPECT_NE(why_->find("nested too deep"), std::string::npos) << *why_;
      EXPECT_TRUE(got_.empty());
      EXPECT_FALSE(channel_->IsOpen());
    }
    shutdown(sv_[1], SHUT_RDWR);
  }
}

TEST_F(ChannelTest, CarriesATextAsItsBytesAfterItsLine) {
  // A text with what a line would have to escape, and a newline, split anywhere.
  const std::string text = "{\"ok\":{\"a\":\"x\\\"y\\n\u00e9\"}}\n]";
  const std::string wire = "{\"answer\":7,\"textFollows\":[\"reply\"," +
                           std::to_string(text.size()) + "]}\n" + text + "{\"b\":1}\n";
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    TearDown();
    got_.clear();
    SetUp();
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
    for (std::size_t sent = 0; sent <= Channel::kMaxLine + chunk.size();) {
      ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the channel closed its end
      sent += static_cast<std::size_t>(n);
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return why_.has_value(); }));
  EXPECT_NE(why_->find("too long"), std::string::npos) << *why_;
  shutdown(sv_[1], SHUT_RDWR);
}

TEST_F(ChannelTest, EndsWhenThePeerGoesAndNotWhenClosedHere) {
  close(sv_[1]);
  sv_[1] = -1;
  ASSERT_TRUE(PumpUntil([&] { return why_.has_value(); }));
  EXPECT_NE(why_->find("closed its end"), std::string::npos) << *why_;

  TearDown();
  why_.reset();
  SetUp();
  channel_->Close();
  channel_->Send({{"late", true}});  // nothing happens
  char c;
  EXPECT_EQ(read(sv_[1], &c, 1), 0);
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(why_) << "closing here called the hook";
}

}  // namespace
}  // namespace tb::gtk
