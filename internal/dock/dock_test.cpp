/*
 * Runs Dock against a window double that records Show, Hide and Focus, and a queue the test drains
 * by hand. Requests come from a second thread, joined before the record is first read. The dock is
 * destroyed before the drain, so the calls checked at the end must come from the queued work
 * alone.
 */
#include "internal/dock/dock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/menubar/testfakes.h"

namespace tb::dock {
namespace {

class Recording : public shell::Window {
 public:
  std::vector<std::string> seen;
  bool visible = true;
  void Show() override {
    visible = true;
    seen.push_back("show");
  }
  void Hide() override {
    visible = false;
    seen.push_back("hide");
  }
  void Focus(std::string_view token) override { seen.push_back("focus " + std::string(token)); }
  void SetTitle(std::string_view) override {}
  void SetSize(int, int) override {}
  void SetMinSize(int, int) override {}
  void SetCloseHook(std::function<bool()>) override {}
  void* NativeHandle() override { return nullptr; }
};

TEST(Dock, ReturnsAtOnceAndChangesInTheOrderAsked) {
  menubar::UiQueue ui;
  auto window = std::make_shared<Recording>();
  {
    Dock dock(ui, window);
    // From another thread, as the closing hook's task and a menu command do.
    std::jthread([&] {
      dock.Hide();
      dock.Show("launcher-token");
      dock.Hide();
      dock.Show();
    }).join();
    EXPECT_TRUE(window->seen.empty()) << "the dock changed the window off the UI thread";
  }
  // The window is held by the posted work, not by the dock.
  ui.Drain();
  // Two Hide and Show pairs give six records, since each Show also focuses; the default empty
  // token leaves "focus " with nothing after it.
  EXPECT_EQ(window->seen, (std::vector<std::string>{"hide", "show", "focus launcher-token", "hide",
                                                    "show", "focus "}));
  EXPECT_TRUE(window->visible) << "Hide followed at once by Show left the window hidden";
}

}  // namespace
}  // namespace tb::dock
