// The window process as the resident process keeps it, with a stand-in for
// the window program on the other end of the socket.
#include "app/windowprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

// A window process that has gone leaves its calls still running behind (a
// flood's fill the pool's queue), whose answers are dropped as they come:
// what they held is freed after the trim at its end, and given back once the
// last of them has answered. The answers to a process that lives give
// nothing back.
TEST(WindowProcessTest, GivesBackWhatAGoneProcessesCallsHeldOnceTheLastHasAnswered) {
  gtk::Shell* shell = gtk::TheShell();
  ASSERT_NE(shell, nullptr);
  testing::TempDir dir;
  // Sends two calls, and ends once the first is answered.
  const std::string program = dir / "window";
  std::ofstream(program)
      << "#!/bin/bash\n"
         "for id in 1 2; do\n"
         "  printf '{\"call\":%d,\"service\":\"Connection\",\"method\":\"Status\",\"args\":[]}\\n'"
         " $id >&3\n"
         "done\n"
         "while read -r line <&3; do case $line in *'\"answer\":1,'*) exit 0 ;; esac; done\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::string error;
  auto spawned = SpawnWindow(program, &error);
  ASSERT_TRUE(spawned) << error;
  const std::string proc = "/proc/" + std::to_string(spawned->pid);
  auto calls = std::make_shared<HeldCalls>();
  auto window = WindowProcess::Create(
      {.shell = shell, .program = program, .calls = calls, .spawned = spawned});
  window->Show();
  ASSERT_TRUE(gtk::PumpUntil([&] { return calls->held.size() == 2; }));

  const auto trims = heap::Trims();
  calls->held[0](R"({"ok":1})");
  // Reaped: its pid is gone.
  ASSERT_TRUE(gtk::PumpUntil([&] { return !std::filesystem::exists(proc); }));
  ASSERT_TRUE(gtk::PumpUntil([&] { return heap::Trims() > trims; }));
  EXPECT_EQ(heap::Trims(), trims + 1) << "the trim at its end, and no other";

  calls->held[1](R"({"ok":2})");
  EXPECT_TRUE(gtk::PumpUntil([&] { return heap::Trims() > trims + 1; }))
      << "nothing given back once the last call of a gone process answered";
}

}  // namespace
}  // namespace tb::app
