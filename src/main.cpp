// raz-zodu: the desktop application.
#include <string>
#include <vector>

#include "shell/native.h"
#include "src/app_run.h"
#include "src/updates/updater.h"

int main(int argc, char** argv) {
  raz::app::prepare_process();
  // An update killed half-way is finished or undone before anything reads
  // the installed tree.
  raz::app::updates::settle_interrupted_installs_at_start();
  raz::shell::prepare_native();
  std::vector<std::string> args(argv, argv + argc);
  int code = raz::app::app_run([&args](raz::shell::Builder builder, raz::shell::Context context) {
    return raz::shell::build_native(std::move(builder), std::move(context), args);
  });
  raz::app::end_process(code);
}
