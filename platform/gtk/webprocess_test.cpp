#include "platform/gtk/webprocess.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstdlib>
#include <string>

namespace tb::gtk {
namespace {

// JavaScriptCore settles its settings once a process: each case runs in a
// process of its own.
TEST(WebProcessTest, WebProcessesInterpretAndCollectEarlyWhileThisProcessKeepsItsOwnSettings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* user;       // the user's own JSC_useJIT, or none
    const char* web;        // what the web processes get
    bool own_jit;           // this process's own setting
    const char* user_heap;  // the user's own JSC_largeHeapSize, or none
    const char* web_heap;   // what the web processes get
  };
  const Case cases[] = {
      {"no setting of the user's", nullptr, "0", true, nullptr, kWebProcessHeapSize},
      {"the user's compilers", "1", "1", true, nullptr, kWebProcessHeapSize},
      {"the user's interpreter", "0", "0", false, nullptr, kWebProcessHeapSize},
      {"the user's heap size", nullptr, "0", true, "67108864", "67108864"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (c.user != nullptr) {
            setenv("JSC_useJIT", c.user, 1);
          } else {
            unsetenv("JSC_useJIT");
          }
          if (c.user_heap != nullptr) {
            setenv("JSC_largeHeapSize", c.user_heap, 1);
          } else {
            unsetenv("JSC_largeHeapSize");
          }
          InterpretWebProcessScripts();
          gboolean jit = !c.own_jit;
          jsc_options_get_boolean(JSC_OPTIONS_USE_JIT, &jit);
          const char* web = std::getenv("JSC_useJIT");
          const char* heap = std::getenv("JSC_largeHeapSize");
          bool right = web != nullptr && std::string(web) == c.web && (jit != FALSE) == c.own_jit &&
                       heap != nullptr && std::string(heap) == c.web_heap;
          std::exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tb::gtk
