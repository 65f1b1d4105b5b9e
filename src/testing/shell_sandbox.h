// What every test of the application shell runs in: a home folder of its
// own, a default data folder that cannot be created, no data directory or
// service log from the environment, and a bundled tool of another protocol
// version, which the application refuses to start, so that no test reaches
// the user's files or leaves a service running by accident. A test that
// wants the service lifts the refusal for its scope.
//
// The environment is the process's: everything is put back when the test
// ends, so the other suites of the program find it as they left it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"
#include "src/runtime.h"
#include "src/testing/harness.h"

namespace raz::app::testing {

inline constexpr const char* kRefusedProtocolKnob = "RAZ_STANDIN_PROTOCOL_VERSION";

class ShellSandbox : public ::testing::Test {
 protected:
  ~ShellSandbox() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  std::filesystem::path home = make_temp_dir("home");
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  ScopedEnv data_home_env{"XDG_DATA_HOME", "/dev/null/no-data-home"};
  ScopedEnv data_dir_env{"RAZ_DATA_DIR", std::nullopt};
  ScopedEnv desktop_dir_env{"RAZ_DESKTOP_DATA_DIR", std::nullopt};
  ScopedEnv log_env{"RAZ_STANDIN_LOG", std::nullopt};
  ScopedEnv refused_env{kRefusedProtocolKnob, "1"};
};

// The assembly, which before it ends waits until the first service request
// of its start-up has been answered (the tool refused, or the service up):
// a request still on its way could otherwise start a service after the
// test has put the environment back.
struct ShellHarness : Harness {
  ~ShellHarness() { settle_startup(); }

  void settle_startup() {
    // Requests wait their turn for the connection; once this one is
    // answered, every earlier one has been too.
    if (auto state = app().state<AppState>()) (void)runtime().block_on(relay(state, protocol::op::GetSettings{}));
  }
};

}  // namespace raz::app::testing
