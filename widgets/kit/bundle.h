// The widget program's resource folder: its fonts and its text tables. It lies
// beside the program as "resources", so a build tree and an installed copy
// find it the same way.
#pragma once

#include <string>

namespace tbw {

struct Bundle {
  std::string dir;

  // The "resources" folder beside the running program.
  static Bundle Located();
  std::string Path(const std::string& relative) const { return dir + "/" + relative; }
};

}  // namespace tbw
