#include "widgets/kit/bundle.h"

#include <filesystem>
#include <system_error>

namespace tbw {

Bundle Bundle::Located() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {"resources"};
  return {(exe.parent_path() / "resources").string()};
}

}  // namespace tbw
