// Linked into every test program: the program runs with a home folder,
// login shell and configuration folder of its own. The application installs
// its command-line tool and PATH blocks into the home it finds, and a test
// must never reach the real one; tests that need another home set their own
// on top of this one.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct SandboxHome {
  std::filesystem::path root;
  SandboxHome() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "raz-test-home-XXXXXX").string();
    // Without a folder of its own the program must not run at all.
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    setenv("HOME", root.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("ZDOTDIR", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  }
  ~SandboxHome() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

const SandboxHome sandbox_home;

}  // namespace
