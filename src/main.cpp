// raz-zodu: the desktop application.
#include <glob.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"
#include "src/app_run.h"

namespace {

// Without a GPU render node WebKit's DMA-BUF renderer draws every frame
// with software GL into buffers of its own, which costs the busy web
// process more than 100 MiB; the shared-memory path draws the same pages
// without them. A choice made in the environment is left alone.
void choose_renderer() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  glob_t nodes{};
  bool gpu = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
  globfree(&nodes);
  if (!gpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

int main(int argc, char** argv) {
  raz::app::prepare_process();
  choose_renderer();
  std::vector<std::string> args(argv, argv + argc);
  int code = raz::app::app_run([&args](raz::shell::Builder builder, raz::shell::Context context) {
    raz::shell::gtk::Options options;
    options.argv = args;
    return raz::shell::gtk::build(std::move(builder), std::move(context), std::move(options));
  });
  raz::app::end_process(code);
}
