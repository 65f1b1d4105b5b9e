// The programs through which both backends open and reveal on this
// platform:
//
//   open:    xdg-open TARGET          (an absolute URL or path)
//   reveal:  a regular file is shown selected in its folder through the file
//            manager's D-Bus interface (org.freedesktop.FileManager1
//            ShowItems, called with gdbus); when no file manager answers
//            there, its folder is opened instead. Anything else (a folder)
//            is opened itself: xdg-open PATH.
//
// A target that is empty or begins with "-" could be taken for an option: it
// is refused without starting anything. Every program runs with its
// arguments as they are, never through a shell, with the application's own
// standard streams, and is waited for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "shell/shell.h"

namespace raz::shell {

// Runs one program and gives its exit status; fails with the operating
// system's text when it cannot be started or waited for.
using ProgramRunner = std::function<base::Result<base::ExitStatus>(const base::Command&)>;

// How a program is written down wherever one is recorded instead of
// started: its name and arguments, as the JSON array ["xdg-open","/x/a.md"].
std::vector<std::string> program_words(const base::Command& command);
std::string program_line(const base::Command& command);

// Starts the program and waits for it. In builds with the test seams,
// RAZ_OPENER_LOG=FILE in the environment appends the program's line to FILE
// instead of starting it, and it counts as having succeeded (for end-to-end
// tests and tools that must not start a browser).
base::Result<base::ExitStatus> run_desktop_program(const base::Command& command);

// The file URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

class DesktopPrograms {
 public:
  explicit DesktopPrograms(ProgramRunner run) : run_(std::move(run)) {}

  // True when the program succeeded, false when it failed or the target was
  // refused; an error when a program could not be run.
  base::Result<bool> open(const std::string& target) const;
  base::Result<bool> reveal(const std::string& path) const;

 private:
  base::Result<bool> succeeded(const base::Command& command) const;
  ProgramRunner run_;
};

// A desktop that opens and reveals through these programs; the backends
// add the rest.
class ProgramDesktop : public Desktop {
 public:
  explicit ProgramDesktop(ProgramRunner run) : programs_(std::move(run)) {}

  base::Result<bool> open_url(const std::string& url) override { return programs_.open(url); }
  base::Result<bool> open_path(const std::string& path) override { return programs_.open(path); }
  base::Result<bool> reveal_path(const std::string& path) override { return programs_.reveal(path); }

 private:
  DesktopPrograms programs_;
};

}  // namespace raz::shell
