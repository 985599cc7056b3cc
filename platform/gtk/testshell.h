// For tests only: the one application of a test process.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/gtk/gtk.h"

namespace tb::gtk {

// Made and claimed the first time it is asked for, and left to the process's
// end, as in the program; null (the reason reported as a failure) when it
// cannot be made, or when another process holds its name and would get the
// windows instead.
inline Shell* TheShell() {
  static Shell* shell = []() -> Shell* {
    auto made = Shell::Create(fmt::format("app.tarnbrook.test.p{}", getpid()), {});
    if (!made) {
      ADD_FAILURE() << made.error().Text();
      return nullptr;
    }
    auto claimed = (*made)->Claim(0, nullptr);
    if (!claimed || claimed->has_value()) {
      ADD_FAILURE() << "the application's name is another process's";
      return nullptr;
    }
    return made->release();
  }();
  return shell;
}

}  // namespace tb::gtk
