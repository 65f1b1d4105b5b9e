#include "src/library/desktop_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "protocol/codec.h"

namespace raz::app::library {

namespace {

std::mutex runner_mutex;
ProgramRunner installed_runner;

base::Result<base::ExitStatus> run_for_real(const base::Command& command) {
  auto child = base::start_process(command);
  if (!child) return base::fail(child.error());
  return child->wait();
}

// Appends the program line to the file named by RAZ_OPENER_LOG.
base::Result<base::ExitStatus> record(const char* log, const base::Command& command) {
  std::vector<std::string> line{command.program};
  line.insert(line.end(), command.args.begin(), command.args.end());
  auto text = protocol::write_json(line);
  std::string out = (text ? *text : "[]") + "\n";
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("cannot open RAZ_OPENER_LOG");
  ssize_t written = ::write(fd, out.data(), out.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(out.size())) return base::fail("cannot write RAZ_OPENER_LOG");
  base::ExitStatus ok;
  ok.code = 0;
  return ok;
}

base::Command desktop_command(std::string program, std::vector<std::string> args) {
  base::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.in = base::Stdio::inherit;
  c.out = base::Stdio::inherit;
  c.err = base::Stdio::inherit;
  return c;
}

// Runs `command`; an unsuccessful exit becomes `failure`.
base::Result<void> run_expecting_success(const base::Command& command, std::string_view failure) {
  auto status = run_program(command);
  if (!status) return base::fail(status.error());
  if (!status->success()) return base::fail(std::string(failure));
  return {};
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

base::Result<base::ExitStatus> run_program(const base::Command& command) {
  {
    std::lock_guard lock(runner_mutex);
    if (installed_runner) return installed_runner(command);
  }
  if (const char* log = std::getenv("RAZ_OPENER_LOG"); log && *log) return record(log, command);
  return run_for_real(command);
}

void set_program_runner(ProgramRunner runner) {
  std::lock_guard lock(runner_mutex);
  installed_runner = std::move(runner);
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string file_uri(std::string_view absolute_path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  return uri;
}

base::Result<void> open_with_default_app(const std::string& path) {
  if (!is_absolute(path)) return base::fail(std::string(kOpenFailed));
  return run_expecting_success(desktop_command("xdg-open", {path}), kOpenFailed);
}

base::Result<void> reveal_in_file_manager(const std::string& path) {
  if (!is_absolute(path)) return base::fail(std::string(kRevealFailed));
  if (!names_regular_file(path)) return run_expecting_success(desktop_command("xdg-open", {path}), kRevealFailed);
  // The URI is percent-encoded throughout, so it cannot close the quoted
  // text of the GVariant array it stands in.
  auto show = desktop_command("gdbus", {"call", "--session", "--timeout", "10", "--dest",
                                        "org.freedesktop.FileManager1", "--object-path",
                                        "/org/freedesktop/FileManager1", "--method",
                                        "org.freedesktop.FileManager1.ShowItems",
                                        "['" + file_uri(path) + "']", ""});
  show.out = base::Stdio::null;  // gdbus prints the empty reply
  auto status = run_program(show);
  if (status && status->success()) return {};
  // No file manager on the session bus: open the folder that holds it.
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty()) parent = "/";
  return run_expecting_success(desktop_command("xdg-open", {parent}), kRevealFailed);
}

}  // namespace raz::app::library
