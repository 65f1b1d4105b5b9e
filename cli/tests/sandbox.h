// A prepared home for the installer tests: a temporary home folder with
// HOME, SHELL, ZDOTDIR and XDG_CONFIG_HOME pointing into it, a data
// directory and a resource folder holding a bundled tool with companion
// folders. No test touches the real home folder.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cli/receipt.h"

namespace raz::cli::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every entry below a folder, as relative paths, sorted.
inline std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline fs::path fresh_dir(const char* tag) {
  std::string pattern = (fs::temp_directory_path() / (std::string("raz-cli-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

class Sandbox : public ::testing::Test {
 public:
  fs::path root = fresh_dir("home");
  fs::path home = root / "home";
  fs::path data = root / "data";
  fs::path resources = root / "bundle" / "bin";
  fs::path tool = resources / "raz";
  std::string tool_bytes = "#!/bin/sh\necho bundled raz\n";
  EnvVar home_env{"HOME", home.string()};
  EnvVar shell_env{"SHELL", std::string("/bin/bash")};
  EnvVar zdotdir_env{"ZDOTDIR", std::nullopt};
  EnvVar config_env{"XDG_CONFIG_HOME", std::nullopt};

  Sandbox() {
    fs::create_directories(home);
    write_text(tool, tool_bytes);
    ::chmod(tool.c_str(), 0755);
    write_text(resources / "qpdf" / "README.txt", "qpdf\n");
    // As real library folders hold them: a versioned library and the link
    // that names it, and two files whose names differ only after the dot.
    write_text(resources / "qpdf" / "README.md", "# qpdf\n");
    write_text(resources / "qpdf" / "lib" / "libqpdf.so.29.0.1", "qpdf library\n");
    ::chmod((resources / "qpdf" / "lib" / "libqpdf.so.29.0.1").c_str(), 0755);
    fs::create_symlink("libqpdf.so.29.0.1", resources / "qpdf" / "lib" / "libqpdf.so.29");
    write_text(resources / "pdfium" / "lib" / "libpdfium.txt", "pdfium\n");
  }
  ~Sandbox() override {
    std::error_code ec;
    fs::permissions(root, fs::perms::all, ec);
    fs::remove_all(root, ec);
  }

  fs::path installed() const { return home / ".local/bin/raz"; }
  // A receipt of this build beside `file` for `content`, with the fields
  // given.
  void put_receipt(const fs::path& file, std::string_view content, std::string version,
                   std::optional<std::string> build_id) {
    Receipt r = current_receipt(sha256_hex(content));
    r.version = std::move(version);
    r.build_id = std::move(build_id);
    write_text(install_receipt_path(file), write_install_receipt(r));
  }
};

// A process that runs a program file, as the application's service runs
// the installed tool: Linux refuses to open such a file for writing. The
// program is a copy of a real executable (a script would not count: its
// interpreter is what runs). Ended when it goes.
class RunningProgram {
 public:
  // The bytes of a real executable that can be told to wait.
  static std::string executable_bytes() { return read_text("/bin/sleep"); }

  explicit RunningProgram(const fs::path& program) {
    std::string path = program.string(), seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    char* envp[] = {nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp) != 0) pid_ = -1;
    // Running once /proc names the program as its executable.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      std::error_code ec;
      auto exe = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
      if (!ec && exe == program) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RunningProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Still running (not ended, not a zombie waiting to be reaped).
  bool running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// Every temporary file an interrupted write could leave under `root`.
inline std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& name : listing(root)) {
    const std::string file = fs::path(name).filename().string();
    if (file.rfind(".tmp", 0) == 0 || file.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

}  // namespace raz::cli::testing
