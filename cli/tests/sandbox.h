// A prepared home for the installer tests: a temporary home folder with
// HOME, SHELL, ZDOTDIR and XDG_CONFIG_HOME pointing into it, a data
// directory and a resource folder holding a bundled tool with companion
// folders. No test touches the real home folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace raz::cli::testing
