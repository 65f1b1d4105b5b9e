// raz-zodu: the desktop application.
#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/renderer.h"
#include "src/app_run.h"

int main(int argc, char** argv) {
  raz::app::prepare_process();
  raz::shell::gtk::choose_renderer();
  std::vector<std::string> args(argv, argv + argc);
  int code = raz::app::app_run([&args](raz::shell::Builder builder, raz::shell::Context context) {
    raz::shell::gtk::Options options;
    options.argv = args;
    return raz::shell::gtk::build(std::move(builder), std::move(context), std::move(options));
  });
  raz::app::end_process(code);
}
