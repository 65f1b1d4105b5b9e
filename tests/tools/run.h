// Runs a program of the build with standard input and collects what it
// prints and its exit status.
#pragma once

#include <sys/wait.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace raz::testing {

struct Run {
  int status = -1;
  std::string out;
};

inline std::string bin_dir() {
  const char* d = std::getenv("RAZ_BIN_DIR");
  return d ? d : "build/bin";
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// `args` are passed through the shell, each quoted.
inline Run run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& input) {
  char tmpl[] = "/tmp/raz-tool-input-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return {};
  ::close(fd);
  std::ofstream(tmpl, std::ios::binary) << input;
  std::string cmd = shell_quote(bin_dir() + "/" + tool);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " < ";
  cmd += tmpl;
  cmd += " 2>/dev/null";
  Run r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  ::unlink(tmpl);
  return r;
}

}  // namespace raz::testing
