// The window process as the resident process keeps it, with a stand-in for
// the window program on the other end of the socket.
#include "app/windowprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/heap/heap.h"
#include "base/testing/testing.h"
#include "platform/gtk/pump.h"
#include "platform/gtk/testshell.h"

namespace tb::app {
namespace {

// Keeps the page's calls unanswered until the test answers them, as the pool
// keeps the calls it still runs.
class HeldCalls final : public shell::Calls {
 public:
  void Call(const ContextPtr&, shell::CallMessage, shell::Answer answer) override {
    held.push_back(std::move(answer));
  }
  std::vector<shell::Answer> held;
};

// The window process as the resident keeps it, started from a script that
// stands in for the window program, with the page's calls held.
class WindowProcessTest : public ::testing::Test {
 protected:
  // Writes `script` (bash) as the window program, starts it and shows its
  // window.
  void Start(const std::string& script) {
    shell_ = gtk::TheShell();
    ASSERT_NE(shell_, nullptr);
    const std::string program = dir_ / "window";
    std::ofstream(program) << "#!/bin/bash\n" << script;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::string error;
    auto spawned = SpawnWindow(program, &error);
    ASSERT_TRUE(spawned) << error;
    proc_ = "/proc/" + std::to_string(spawned->pid);
    window_ = WindowProcess::Create(
        {.shell = shell_, .program = program, .calls = calls_, .spawned = spawned});
    window_->Show();
  }

  gtk::Shell* shell_ = nullptr;
  testing::TempDir dir_;
  std::shared_ptr<HeldCalls> calls_ = std::make_shared<HeldCalls>();
  std::shared_ptr<WindowProcess> window_;
  std::string proc_;  // the window process's folder in /proc, there while it runs
};

// A window process that has gone leaves its calls still running behind (a
// flood's fill the pool's queue), whose answers are dropped as they come:
// what they held is freed after the trim at its end, and given back once the
// last of them has answered. The answers to a process that lives give
// nothing back.
TEST_F(WindowProcessTest, GivesBackWhatAGoneProcessesCallsHeldOnceTheLastHasAnswered) {
  // Sends two calls, and ends once the first is answered.
  ASSERT_NO_FATAL_FAILURE(Start(
      "for id in 1 2; do\n"
      "  printf '{\"call\":%d,\"service\":\"Connection\",\"method\":\"Status\",\"args\":[]}\\n'"
      " $id >&3\n"
      "done\n"
      "while read -r line <&3; do case $line in *'\"answer\":1,'*) exit 0 ;; esac; done\n"));
  ASSERT_TRUE(gtk::PumpUntil([&] { return calls_->held.size() == 2; }));

  const auto trims = heap::Trims();
  calls_->held[0](R"({"ok":1})");
  // Reaped: its pid is gone.
  ASSERT_TRUE(gtk::PumpUntil([&] { return !std::filesystem::exists(proc_); }));
  ASSERT_TRUE(gtk::PumpUntil([&] { return heap::Trims() > trims; }));
  EXPECT_EQ(heap::Trims(), trims + 1) << "the trim at its end, and no other";

  calls_->held[1](R"({"ok":2})");
  EXPECT_TRUE(gtk::PumpUntil([&] { return heap::Trims() > trims + 1; }))
      << "nothing given back once the last call of a gone process answered";
}

// A window process that floods the program with calls and stays: once its
// calls have all answered and it has read every answer, what they held goes
// back, while it still runs, and not before; whichever comes last, its last
// answer or its reading of the answers that waited. A few calls at a time,
// as the page makes them, give nothing back.
TEST_F(WindowProcessTest, GivesBackWhatAFloodHeldOnceItsBacklogIsOverWhileTheProcessStays) {
  constexpr int kCalls = 1000;
  const std::string go = dir_ / "go", read_all = dir_ / "read";
  // Three calls, then a fourth once their answers are read. Then a flood,
  // whose answers it reads only once told to, and a call once it has read
  // them all; then another, whose answers it reads as they come, and says
  // so before the last. It stays until its socket ends.
  std::ostringstream script;
  script << "call() {\n"
            "  printf '{\"call\":%d,\"service\":\"Connection\",\"method\":\"Status\","
            "\"args\":[]}\\n' \"$1\" >&3\n"
            "}\n"
            // Reads until `$1` answers have come: nothing follows them unasked.
            // (grep writing to /dev/null would end at the first.)
            "answers() { : \"$(grep -m \"$1\" -c '\"answer\":' <&3)\"; }\n"
            "calls() { for ((i = 0; i < $1; i++)); do call $((id++)); done; }\n"
            "size="
         << kCalls
         << "\n"
            "id=1\n"
            "calls 3\n"
            "answers 3\n"
            "calls 1\n"
            "answers 1\n"
            "calls $size\n"
            // Told by a file, until the test's folder goes.
            "while [ ! -e '"
         << go << "' ] && [ -d '" << dir_.path()
         << "' ]; do sleep 0.01; done\n"
            "answers $size\n"
            "calls $((size + 1))\n"
            "answers $size\n"
            "touch '"
         << read_all
         << "'\n"
            "answers 1\n"
            "exec cat <&3 >/dev/null\n";
  ASSERT_NO_FATAL_FAILURE(Start(script.str()));
  // Each answer a line of its own, half a kilobyte long: a flood's are more
  // than the socket holds, and wait in the channel until read.
  const std::string reply = R"({"ok":")" + std::string(512, 'x') + "\"}\n";
  auto answer = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) calls_->held[i](reply);
  };
  auto held = [&](std::size_t n) {
    return gtk::PumpUntil([&] { return calls_->held.size() == n; });
  };
  // Runs what was posted before it.
  auto settle = [&] {
    bool ran = false;
    shell_->Post([&] { ran = true; });
    ASSERT_TRUE(gtk::PumpUntil([&] { return ran; }));
  };
  const auto trims = heap::Trims();

  ASSERT_TRUE(held(3));
  answer(0, 3);
  ASSERT_TRUE(held(4));
  answer(3, 4);
  ASSERT_TRUE(held(4 + kCalls));
  settle();
  EXPECT_EQ(heap::Trims(), trims) << "a few calls at a time gave memory back";

  // The answers wait for the process, and then it reads them.
  answer(4, 4 + kCalls);
  settle();
  settle();
  EXPECT_EQ(heap::Trims(), trims) << "given back while answers still waited for the process";
  std::ofstream(go).close();
  ASSERT_TRUE(held(5 + 2 * kCalls));
  settle();
  EXPECT_EQ(heap::Trims(), trims + 1) << "the flood's answers were read, and nothing went back";

  // The process reads them as they come, and the last one is made last.
  answer(4 + kCalls, 4 + 2 * kCalls);
  ASSERT_TRUE(gtk::PumpUntil([&] { return std::filesystem::exists(read_all); }));
  settle();
  EXPECT_EQ(heap::Trims(), trims + 1) << "given back while a call was still running";
  answer(4 + 2 * kCalls, 5 + 2 * kCalls);
  settle();
  settle();
  EXPECT_EQ(heap::Trims(), trims + 2) << "the flood's last call answered, and nothing went back";
  EXPECT_TRUE(std::filesystem::exists(proc_)) << "the window process has gone";
  window_.reset();
  EXPECT_TRUE(gtk::PumpUntil([&] { return !std::filesystem::exists(proc_); }));
}

}  // namespace
}  // namespace tb::app
