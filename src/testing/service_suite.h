// A test suite around the real application on the headless shell and the
// real stand-in service, one service per suite: each case invokes one
// command and sees what the service received (the stand-in's log of
// operations), so a table of cases states payload, answer and relayed
// operation side by side.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/service_client.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"
#include "src/runtime.h"
#include "src/testing/harness.h"

namespace raz::app::testing {

// One invocation and what it should give.
struct RelayCase {
  const char* title;
  std::string command;
  std::string payload;
  // The one operation line the service receives; empty: the command is
  // refused before anything is relayed.
  std::string relayed = {};
  // Rejected: the message. Resolved with `relayed` set: the answer's JSON
  // when not empty.
  std::string answer = {};
  bool bytes = false;
};

inline void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.command << " " << c.payload; }

inline std::string case_title(const ::testing::TestParamInfo<RelayCase>& info) { return info.param.title; }

class ServiceSuite : public ::testing::Test {
 public:
  struct Outcome {
    shell::headless::InvokeResult result;
    std::vector<std::string> operations;  // received meanwhile, snapshots left out
  };

  // The application and its service, started once for the whole test
  // program on a fresh data directory and kept until its end: the
  // application's long-lived tasks hold the state for the life of the
  // process, as they do in the real program.
  static void start() {
    if (harness()) return;
    dir() = std::filesystem::temp_directory_path() / ("raz-library-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    ::setenv("RAZ_DATA_DIR", data().c_str(), 1);
    ::setenv("RAZ_STANDIN_LOG", log().c_str(), 1);
    harness() = std::make_unique<Harness>();
    state() = harness()->app().state<AppState>();
    if (!state()) {
      // Setup stopped before it registered the state: register it here as
      // setup does, with the stand-in bundled in the resource folder.
      auto resources = harness()->app().resource_dir();
      if (!resources) return;
      state() = std::make_shared<AppState>(harness()->app(), data(), *resources / "bin" / "raz", std::nullopt);
      harness()->app().manage(state());
      runtime().spawn(client::run_event_relay(state()->service()));
    }
    // The first relay starts the service; the connection's language
    // refresh then asks for the settings once. Both happen before any case.
    harness()->invoke("list_roots", "{}");
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(log());
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (all.find(R"("operation":"get_settings")") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Start-up work of the application (a first run adds its clippings
    // folder) ends before the first case: wait for a quiet log.
    for (auto last = log_size(), quiet = decltype(last){0}; quiet < 15; ++quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (auto now = log_size(); now != last) last = now, quiet = 0;
    }
    static bool registered = [] {
      ::testing::AddGlobalTestEnvironment(new Ending);
      return true;
    }();
    (void)registered;
  }

  static void SetUpTestSuite() { start(); }

  void SetUp() override {
    ASSERT_TRUE(harness());
    ASSERT_TRUE(state()) << "no application state";
    ASSERT_TRUE(std::filesystem::exists(state()->cli_path())) << "the stand-in is not built: " << state()->cli_path();
  }

  static Outcome invoke(const std::string& command, const std::string& payload, bool bytes = false) {
    auto before = log_size();
    Outcome o;
    o.result = bytes ? harness()->invoke_bytes(command, payload) : harness()->invoke(command, payload);
    o.operations = operations_since(before);
    return o;
  }

  // Checks one table case.
  static void check(const RelayCase& c) {
    Outcome o = invoke(c.command, c.payload, c.bytes);
    if (c.relayed.empty()) {
      EXPECT_FALSE(o.result.resolved) << o.result.json;
      EXPECT_EQ(text_of(o.result.json), c.answer);
      EXPECT_TRUE(o.operations.empty()) << o.operations.front();
      return;
    }
    ASSERT_EQ(o.operations.size(), 1u) << o.result.json << "\n" << ::testing::PrintToString(o.operations);
    EXPECT_EQ(o.operations[0], c.relayed);
    if (!c.answer.empty()) {
      EXPECT_EQ(o.result.json, c.answer);
    }
  }

  static std::filesystem::path& dir() {
    static std::filesystem::path d;
    return d;
  }
  static std::filesystem::path log() { return dir() / "operations.log"; }
  static std::filesystem::path data() { return dir() / "data"; }
  static std::shared_ptr<AppState>& state() {
    static std::shared_ptr<AppState> s;
    return s;
  }
  static std::unique_ptr<Harness>& harness() {
    static std::unique_ptr<Harness> h;
    return h;
  }

 private:
  // Stops the service this program started, then the runtime (so that no
  // task outlives the application), then the application.
  struct Ending : ::testing::Environment {
    void TearDown() override {
      if (state()) {
        (void)runtime().block_on(relay(state(), protocol::op::Shutdown{}));
        for (int i = 0; i < 200 && std::filesystem::exists(data() / "raz-service.json"); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop_runtime();
      state().reset();
      harness().reset();
      ::unsetenv("RAZ_DATA_DIR");
      ::unsetenv("RAZ_STANDIN_LOG");
      std::error_code ec;
      std::filesystem::remove_all(dir(), ec);
    }
  };
  static std::uintmax_t log_size() {
    std::error_code ec;
    auto n = std::filesystem::file_size(log(), ec);
    return ec ? 0 : n;
  }
  static std::vector<std::string> operations_since(std::uintmax_t offset) {
    std::vector<std::string> out;
    std::ifstream in(log());
    in.seekg(static_cast<std::streamoff>(offset));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(R"({"operation":"snapshot")", 0) == 0) continue;
      out.push_back(line);
    }
    return out;
  }
};

}  // namespace raz::app::testing
