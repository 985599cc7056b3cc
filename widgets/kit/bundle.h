// The widget program's data folder: its fonts with their licences and its text
// tables. It lies at a path from the program's own folder fixed by the build
// (from bin/ to share/tarnbrook-widgets/ by default), where an install puts it
// and a build tree keeps a copy, so both find it the same way.
#pragma once

#include <string>

namespace tbw {

struct Bundle {
  std::string dir;

  // The data folder of the running program.
  static Bundle Located();
  std::string Path(const std::string& relative) const { return dir + "/" + relative; }
};

}  // namespace tbw
