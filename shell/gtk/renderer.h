// The renderer choice of every WebKitGTK program of ours, made before the
// toolkit starts. Without a GPU render node WebKit's DMA-BUF renderer draws
// every frame with software GL into buffers of its own, which costs the busy
// web process more than 100 MiB; the shared-memory path draws the same pages
// without them. A choice made in the environment is left alone.
#pragma once

#include <glob.h>

#include <cstdlib>

namespace raz::shell::gtk {

inline void choose_renderer() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  glob_t nodes{};
  bool gpu = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
  globfree(&nodes);
  if (!gpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace raz::shell::gtk
