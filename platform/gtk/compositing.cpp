#include "platform/gtk/compositing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/ownenv/ownenv.h"

namespace tb::gtk {
namespace {

// Mesa's own reading of a boolean variable.
bool SoftwareForced() {
  const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (value == nullptr) return false;
  std::string v(value);
  std::ranges::transform(v, v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

bool Opens(const std::filesystem::path& node) {
  int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

Compositing ChooseCompositing(const std::filesystem::path& dri) {
  if (SoftwareForced()) return {false, "LIBGL_ALWAYS_SOFTWARE asks for software drawing"};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
    std::string name = entry.path().filename();
    if (name.starts_with("renderD") && Opens(entry.path())) {
      return {true, fmt::format("the GPU render node {}", name)};
    }
  }
  return {false, "no GPU render node can be opened"};
}

Compositing PrepareCompositing(const std::filesystem::path& dri) {
  Compositing compositing = ChooseCompositing(dri);
  if (!compositing.accelerated) {
    ownenv::Set("GDK_GL", "disable", /*overwrite=*/false);
    ownenv::Set("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/false);
    // WebKit asks Mesa's EGL for the render node to hand the web processes
    // (it loads the software renderer and libLLVM in this process, tens of
    // megabytes, to learn there is none) unless it is named. None can be
    // opened and nothing of the page draws with the GPU, so the node named
    // is none. The page's look comes from the program (gtk::DesktopLook),
    // not from what WebKit's search would start watching.
    ownenv::Set("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", /*overwrite=*/false);
  }
  return compositing;
}

}  // namespace tb::gtk
