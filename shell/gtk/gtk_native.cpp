/*
 * Connects the toolkit-neutral entry points to the GTK backend, handing over the arguments and
 * leaving every other option at its default.
 */
#include "shell/native.h"

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/renderer.h"

namespace raz::shell {

void prepare_native() { gtk::choose_renderer(); }

Result<std::unique_ptr<App>> build_native(Builder builder, Context context, std::vector<std::string> argv) {
  gtk::Options options;
  options.argv = std::move(argv);
  return gtk::build(std::move(builder), std::move(context), std::move(options));
}

}  // namespace raz::shell
