// The real application assembly on the headless window shell, for tests.
#pragma once

#include <memory>
#include <string>

#include "shell/headless/headless.h"

namespace raz::app::testing {

struct Harness {
  // Assembles the application with the embedded interface and starts its
  // loop with the application's run-event handling.
  Harness();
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

// The text of a JSON string ("\"abc\"" -> "abc"), or the JSON itself.
std::string text_of(const std::string& json);

}  // namespace raz::app::testing
