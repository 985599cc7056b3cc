// Whether the main window's page composites its layers on the GPU. Without a
// GPU, Mesa composites in software (llvmpipe): the web process then maps
// libLLVM and the software renderer, tens of megabytes, and starts slower than
// when WebKit draws without accelerated compositing at all.
#pragma once

#include <filesystem>
#include <string>

namespace tb::gtk {

struct Compositing {
  bool accelerated = false;
  std::string why;  // for the log
};

// Accelerated only where a DRM render node in `dri` can be opened and Mesa is
// not told to draw in software (LIBGL_ALWAYS_SOFTWARE).
Compositing ChooseCompositing(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tb::gtk
