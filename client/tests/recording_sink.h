// An interface that records what the relays emit.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/service_client.h"

namespace raz::client::testing {

// Emitting and reading may happen on different threads, so one mutex guards both lists and readers
// get copies. Events and languages are kept apart, so their order relative to each other is not
// recorded.
class RecordingSink : public InterfaceSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), std::move(payload_json));
  }
  void interface_language(const std::string& code) override {
    std::lock_guard lock(mu_);
    languages_.push_back(code);
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // `events()` takes the lock itself. Holding it here as well would lock a non-recursive mutex
    // twice.
    for (auto& e : events()) out.push_back(e.first);
    return out;
  }
  std::vector<std::string> languages() {
    std::lock_guard lock(mu_);
    return languages_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> languages_;
};

}  // namespace raz::client::testing
