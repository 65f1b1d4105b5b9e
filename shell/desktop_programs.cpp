/*
 * Builds and runs the external programs that open a target or show a file in its folder.
 * DesktopPrograms passes each command to the runner it was given, for which run_desktop_program
 * has the fitting signature, and turns the exit status into true or false. An error result is kept
 * for programs that could not be run. Reveal falls back to open when the file manager call brings
 * no success.
 */
#include "shell/desktop_programs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/percent.h"
#include "protocol/codec.h"

namespace raz::shell {

namespace {

base::Command desktop_command(std::string program, std::vector<std::string> args) {
  base::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.in = base::Stdio::inherit;
  c.out = base::Stdio::inherit;
  c.err = base::Stdio::inherit;
  return c;
}

bool safe_target(std::string_view target) { return !target.empty() && target.front() != '-'; }

#ifdef RAZ_TEST_SEAMS
// Appends the program line to the file named by RAZ_OPENER_LOG.
base::Result<base::ExitStatus> record(const char* log, const base::Command& command) {
  std::string out = program_line(command) + "\n";
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("cannot open RAZ_OPENER_LOG");
  ssize_t written = ::write(fd, out.data(), out.size());
  ::close(fd);
  // A short write counts as a failure too, so an incomplete line is not reported as a success.
  if (written != static_cast<ssize_t>(out.size())) return base::fail("cannot write RAZ_OPENER_LOG");
  base::ExitStatus ok;
  ok.code = 0;
  return ok;
}
#endif

}  // namespace

std::vector<std::string> program_words(const base::Command& command) {
  std::vector<std::string> words{command.program};
  words.insert(words.end(), command.args.begin(), command.args.end());
  return words;
}

std::string program_line(const base::Command& command) {
  auto text = protocol::write_json(program_words(command));
  // Text that cannot be written as JSON becomes an empty array, so the caller still gets a valid
  // line.
  return text ? *text : "[]";
}

base::Result<base::ExitStatus> run_desktop_program(const base::Command& command) {
#ifdef RAZ_TEST_SEAMS
  // An unset or empty variable means the program is really started.
  if (const char* log = std::getenv("RAZ_OPENER_LOG"); log && *log) return record(log, command);
#endif
  auto child = base::start_process(command);
  if (!child) return base::fail(child.error());
  return child->wait();
}

std::string file_uri(std::string_view absolute_path) { return "file://" + base::percent_encode_path(absolute_path); }

base::Result<bool> DesktopPrograms::succeeded(const base::Command& command) const {
  auto status = run_(command);
  // Two kinds of failure stay apart: a program that could not be run gives an error, one that ran
  // and exited badly gives false.
  if (!status) return base::fail(status.error());
  return status->success();
}

base::Result<bool> DesktopPrograms::open(const std::string& target) const {
  if (!safe_target(target)) return false;
  return succeeded(desktop_command("xdg-open", {target}));
}

base::Result<bool> DesktopPrograms::reveal(const std::string& path) const {
  if (!safe_target(path)) return false;
  std::error_code ec;
  // The error code overload does not throw. A missing or unreadable path counts as not a regular
  // file and goes to open as it is.
  if (!std::filesystem::is_regular_file(path, ec)) return open(path);
  // The URI is percent-encoded throughout, so it cannot close the quoted
  // text of the GVariant array it stands in.
  auto show =
      desktop_command("gdbus", {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                                "--object-path", "/org/freedesktop/FileManager1", "--method",
                                "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(path) + "']", ""});
  show.out = base::Stdio::null;  // gdbus prints the empty reply
  auto shown = run_(show);
  // Both a gdbus that could not be run and one that exited with a failure lead on to the fallback,
  // so neither is reported to the caller.
  if (shown && shown->success()) return true;
  // No file manager on the session bus: open the folder that holds it.
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty()) parent = "/";
  return open(parent);
}

}  // namespace raz::shell
