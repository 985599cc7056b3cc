#include "widgets/kit/bundle.h"

#include <filesystem>
#include <system_error>

namespace tbw {

Bundle Bundle::Located() {
  std::error_code ec;
  // The program's own file, not a link to it: a link beside the desktop
  // program in the build tree names the widget program from elsewhere.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {TBW_DATA_FROM_PROGRAM};
  return {(exe.parent_path() / TBW_DATA_FROM_PROGRAM).lexically_normal().string()};
}

}  // namespace tbw
