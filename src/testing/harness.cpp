#include "src/testing/harness.h"

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>

#include "base/process.h"
#include "client/endpoint.h"
#include "protocol/json/document.h"
#include "src/app_run.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/window_events.h"

namespace raz::app::testing {

Harness::Harness(bool keep_cli_state) {
  if (!keep_cli_state) {
    if (auto data = resolve_data_directory()) {
      std::error_code ec;
      const auto marker = *data / "cli-initialized";
      if (!std::filesystem::exists(marker, ec)) {
        std::filesystem::create_directories(*data, ec);
        if (FILE* f = ec ? nullptr : std::fopen(marker.c_str(), "wx")) {
          std::fputs("1", f);
          std::fclose(f);
        }
      }
    }
  }
  auto builder = assemble_application();
  const AssetTable& table = embedded_interface();
  auto context = build_context_on_own_thread(table);
  if (!context) throw std::runtime_error(context.error().to_string());
  serve_interface(builder, table);
  auto built = shell::headless::build(std::move(builder), std::move(*context));
  if (!built) throw std::runtime_error(built.error().to_string());
  app_ = std::move(*built);
  app_->start(handle_run_event);
}

Harness::~Harness() {
  // An exit with a code always goes ahead.
  app_->exit(0);
  app_->wait();
  // Tasks on the runtime (the event relay, blocking jobs) may still refer to
  // the application, as they do in the program, where it stays until the
  // process ends: so it does here.
  static auto* kept = new std::vector<std::unique_ptr<shell::headless::HeadlessApp>>();
  kept->push_back(std::move(app_));
}

shell::headless::InvokeResult Harness::invoke(const std::string& command, const std::string& json,
                                              const std::string& window) {
  return app_->invoke_and_wait(window, command, shell::Payload::json(json));
}

shell::headless::InvokeResult Harness::invoke_bytes(const std::string& command, const std::string& bytes,
                                                    const std::string& window) {
  return app_->invoke_and_wait(window, command, shell::Payload::bytes(shell::Bytes(bytes.begin(), bytes.end())));
}

void Harness::settle() {
  for (int round = 0; round < 3; ++round) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!app_->post([done = std::move(done)] { done->set_value(); })) return;
    try {
      future.get();
    } catch (const std::future_error&) {
      return;
    }
  }
}

namespace {

std::string read_proc_file(const std::string& pid, const char* name) {
  std::ifstream in("/proc/" + pid + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Ends every service whose data directory lies inside one of `dirs`. An
// application that a test made starts its service in the background at
// start-up; a test that ends before that start has completed has already
// stopped the services it knew of when the new one comes up. By the time
// the test program destroys its static objects its background work has
// ended, so no further service can start after this.
void stop_services_inside(const std::vector<std::filesystem::path>& dirs) {
  if (dirs.empty()) return;
  std::vector<uint32_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmdline = read_proc_file(name, "cmdline");
    if (cmdline.find(std::string_view("service\0serve", 13)) == std::string::npos) continue;
    auto environment = read_proc_file(name, "environ");
    constexpr std::string_view kVariable = "RAZ_DATA_DIR=";
    for (size_t at = 0; at < environment.size();) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      std::string_view entry_text(environment.data() + at, end - at);
      at = end + 1;
      if (!entry_text.starts_with(kVariable)) continue;
      std::string value(entry_text.substr(kVariable.size()));
      for (const auto& dir : dirs) {
        auto prefix = dir.string() + "/";
        if (value == dir.string() || value.starts_with(prefix)) {
          pids.push_back(static_cast<uint32_t>(std::stoul(name)));
          break;
        }
      }
      break;
    }
  }
  for (auto pid : pids) ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (auto pid : pids) eventually([&] { return !base::process_exists(pid); }, 10);
}

// The folders the tests made, removed when the program ends: some hold a
// copy of the command-line tool, and a run leaves nothing behind.
struct TempDirs {
  std::mutex mu;
  std::vector<std::filesystem::path> made;
  ~TempDirs() {
    stop_services_inside(made);
    std::error_code ec;
    for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
  }
};

TempDirs& temp_dirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::filesystem::path make_temp_dir(std::string_view tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("raz-" + std::string(tag) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  auto& dirs = temp_dirs();
  std::lock_guard lock(dirs.mu);
  dirs.made.emplace_back(pattern);
  return pattern;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

bool eventually(const std::function<bool()>& done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

void stop_standin(const std::filesystem::path& data_directory) {
  std::vector<uint32_t> pids;
  if (auto text = client::read_endpoint_file(data_directory); text && *text)
    if (auto endpoint = client::read_endpoint(**text); endpoint && endpoint->pid != 0) pids.push_back(endpoint->pid);
  // A service started by a test that ended quickly may not have written its
  // record yet: it is found by its command line and data directory.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto pid = static_cast<uint32_t>(std::stoul(name));
    if (std::find(pids.begin(), pids.end(), pid) == pids.end() && client::serves_data_directory(pid, data_directory))
      pids.push_back(pid);
  }
  for (auto pid : pids) ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (auto pid : pids) eventually([&] { return !base::process_exists(pid); }, 10);
}

std::string text_of(const std::string& json) {
  protocol::json::Document doc;
  auto root = doc.parse(json);
  std::string_view s;
  if (root && root->get_string().get(s) == simdjson::SUCCESS) return std::string(s);
  return json;
}

}  // namespace raz::app::testing
