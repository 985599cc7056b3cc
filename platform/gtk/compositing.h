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

// Chooses as ChooseCompositing does, before GTK starts in this process; for a
// window drawn without accelerated compositing, also leaves out the GL that
// would then serve nothing in this process: GTK's own (GDK_GL=disable),
// WebKit's DMA-BUF renderer's (WEBKIT_DISABLE_DMABUF_RENDERER=1) and WebKit's
// search for a render node to hand the web processes
// (WEBKIT_WEB_RENDER_DEVICE_FILE names none), each of which sets up Mesa's
// software renderer and libLLVM here. A user's own setting of any stays. The
// web processes still use GL: WebKit cannot start them without it.
Compositing PrepareCompositing(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tb::gtk
