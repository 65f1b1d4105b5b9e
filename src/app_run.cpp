#include "src/app_run.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "src/context/app_context.h"
#include "src/context/assets.h"
#include "src/dispatcher/dispatcher.h"
#include "src/runtime.h"
#include "src/setup.h"
#include "src/share/shares.h"
#include "src/shell/external_links.h"
#include "src/tools/media_preview/media_preview.h"
#include "src/tools/note_import/imports.h"
#include "src/updates/update_session.h"
#include "src/window_events.h"

namespace raz::app {

shell::Builder assemble_application() {
  shell::Builder builder;
  builder.plugin_navigation(std::string(kExternalLinksPlugin), navigation_filter(false));
  builder.plugin_dialog();
  builder.plugin_global_shortcut(handle_global_shortcut);
  builder.plugin_updater();
  builder.manage_new<UpdateSession>();
  builder.manage_new<Previews>();
  shell::SchemeOptions media;
  media.media_elements = true;
  builder.register_scheme(std::string(kMediaScheme), handle_media_request, media);
  builder.manage_new<Imports>();
  builder.manage_new<Shares>();
  builder.setup(app_setup);
  builder.on_window_event(handle_window_event);
  builder.invoke_handler(invoke_handler);
  return builder;
}

namespace {

void* thread_entry(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

base::Result<void> run_on_own_thread(std::size_t stack_size, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return base::fail(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (e == 0) e = pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (e != 0) return base::fail(fmt::format("cannot start the context thread: {}", std::strerror(e)));
  pthread_join(thread, nullptr);
  return {};
}

base::Result<shell::Context> build_context_on_own_thread(const AssetTable& table) {
  std::optional<base::Result<shell::Context>> built;
  RAZ_TRY_VOID(run_on_own_thread(kContextStackSize, [&] { built.emplace(build_context(table)); }));
  return std::move(*built);
}

void serve_interface(shell::Builder& builder, const AssetTable& table) {
  builder.register_scheme(std::string(shell::app_scheme), asset_handler(table));
}

int app_run(const Backend& backend) {
  shell::Builder builder = assemble_application();
  const AssetTable& table = embedded_interface();
  auto context = build_context_on_own_thread(table);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().to_string().c_str());
    return kStartFailureStatus;
  }
  serve_interface(builder, table);
  auto app = backend(std::move(builder), std::move(*context));
  if (!app) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kCannotStart.size()), kCannotStart.data(),
                 app.error().to_string().c_str());
    return kStartFailureStatus;
  }
  int code = (*app)->run(handle_run_event);
  // Tasks may still refer to the application: it stays until the process
  // ends.
  static auto* kept = new std::vector<shell::App*>();
  kept->push_back(app->release());
  return code;
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A large reply (a document of many MiB) passes through a few buffers of
  // its size: the joined frame, the record, the interface's text. With the
  // allocator's defaults each is a fresh mapping, or heap trimmed back to
  // the system when freed, so every reply touched all its pages anew (page
  // faults were a third of its time). Blocks up to 32 MiB (such a reply's
  // buffers, with room to grow) come from the heap, and up to 64 MiB of
  // free heap stays for the next reply; an idle application holds no such
  // blocks.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void end_process(int code) {
  stop_runtime();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace raz::app
