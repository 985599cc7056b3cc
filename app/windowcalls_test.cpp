// The page's calls as the window process sends them to the resident: what
// the resident takes goes, and its answer comes back; what it would end the
// window process for fails at once, in the window process alone.
#include "app/windowcalls.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "app/windowprocess.h"
#include "platform/gtk/pump.h"

namespace tb::app {
namespace {

using nlohmann::json;

// The UI thread is the test's.
class Ui final : public shell::Dispatcher {
 public:
  void Post(std::function<void()> fn) override { fn(); }
  void PostAfter(std::chrono::milliseconds, std::function<void()> fn) override { fn(); }
  bool OnUiThread() const override { return true; }
};

// Reads one line the window process sent.
std::string ReadLine(int fd) {
  std::string line;
  for (char c; read(fd, &c, 1) == 1 && c != '\n';) line += c;
  return line;
}

TEST(SocketCallsTest, SendsWhatTheResidentTakesAndFailsTheRest) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  Ui ui;
  auto calls = std::make_shared<SocketCalls>(ui);
  std::optional<std::string> ended;
  auto channel = gtk::Channel::Open(sv[0], {.in = kToWindow, .out = kFromWindow},
                                    {.message =
                                         [&](json m) {
                                           calls->Answer(m["answer"].get<std::uint64_t>(),
                                                         m["reply"].get<std::string>());
                                         },
                                     .ended = [&](const std::string& why) { ended = why; }});
  calls->SetChannel(channel);

  struct Case {
    std::string name, service, method;
    json args;
    const char* failure;  // nothing: sent
  };
  const Case cases[] = {
      // As large as a page's call gets: a space's record (the longest host
      // name, a profile's id and a slug as long as the spaces take) and a
      // path of 2 KiB, the longest they take.
      {"the largest of the page's calls", "Spaces", "OpenInBrowser",
       json::array({{{"profileId", std::string(128, 'p')},
                     {"host", std::string(253, 'h')},
                     {"slug", std::string(2048, 's')}},
                    "/" + std::string(2047, 'x')}),
       nullptr},
      {"a name pasted by the 64 KiB", "Profiles", "Add",
       json::array({std::string(kFromWindow.line, 'n'), "https://example.test"}),
       "call Profiles.Add: the call is too large"},
      {"a list a level too deep for a line", "Preferences", "Language",
       json::parse(std::string(kFromWindow.depth, '[') + std::string(kFromWindow.depth, ']')),
       "call Preferences.Language: the call is too large"},
  };
  std::uint64_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> reply;
    calls->Call(nullptr, {.token = {}, .service = c.service, .method = c.method, .args = c.args},
                [&](std::string r) { reply = std::move(r); });
    if (c.failure != nullptr) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(json::parse(*reply), json({{"error", c.failure}}));
      char byte;
      EXPECT_EQ(recv(sv[1], &byte, 1, MSG_DONTWAIT), -1) << "it went to the resident";
      continue;
    }
    EXPECT_FALSE(reply);
    json line = json::parse(ReadLine(sv[1]));
    EXPECT_EQ(
        line,
        json({{"call", ++sent}, {"service", c.service}, {"method", c.method}, {"args", c.args}}));
    const std::string answer = R"({"ok":"failed"})";
    const std::string wire =
        json({{"answer", sent}, {"textFollows", json::array({"reply", answer.size()})}}).dump() +
        "\n" + answer;
    ASSERT_EQ(write(sv[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    ASSERT_TRUE(gtk::PumpUntil([&] { return reply.has_value(); }));
    EXPECT_EQ(*reply, answer);
  }
  EXPECT_TRUE(channel->IsOpen());
  EXPECT_FALSE(ended);
  channel->Close();
  close(sv[1]);
}

}  // namespace
}  // namespace tb::app
