// The socket between the program's two processes: messages both ways in
// order, and a peer that sends anything but messages, or too much, dropped.
#include "platform/gtk/channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  for (const char* garbage : {"not json\n", "[1,2]\n", "\"text\"\n", "{\"a\":1\n"}) {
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
