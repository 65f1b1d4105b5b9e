// The real application assembly on the headless window shell, for tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/headless/headless.h"

namespace raz::app::testing {

struct Harness {
  // Assembles the application with the embedded interface and starts its
  // loop with the application's run-event handling. Unless `keep_cli_state`,
  // the command-line tool counts as set up in the data directory (as after
  // a removal by the user), so that start-up copies no tool into the home:
  // a service started from such a copy would keep the deleted copy's disk
  // space for as long as it runs.
  explicit Harness(bool keep_cli_state = false);
  ~Harness();

  shell::headless::HeadlessApp& app() { return *app_; }
  shell::headless::InvokeResult invoke(const std::string& command, const std::string& json = "{}",
                                       const std::string& window = "main");
  shell::headless::InvokeResult invoke_bytes(const std::string& command, const std::string& bytes,
                                             const std::string& window = "main");
  // Waits until the loop has done what it was handed, or has ended.
  void settle();

  std::unique_ptr<shell::headless::HeadlessApp> app_;
};

// A fresh empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(std::string_view tag);

// Sets (or, with no value, removes) an environment variable for its scope
// and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Waits (up to `seconds`) until `done` holds; gives its last answer.
bool eventually(const std::function<bool()>& done, int seconds = 10);

// Ends a stand-in service that runs for `data_directory` (SIGTERM to the
// process its endpoint record names) and waits until it has gone.
void stop_standin(const std::filesystem::path& data_directory);

// The text of a JSON string ("\"abc\"" -> "abc"), or the JSON itself.
std::string text_of(const std::string& json);

}  // namespace raz::app::testing
