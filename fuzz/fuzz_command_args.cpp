// The arguments of an interface command as the dispatcher reads them: the
// payload text is any input, read for keys of the kinds commands declare.
// A read gives values or the message the invocation is refused with.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/settings/shared_records.h"
#include "shell/headless/headless.h"
#include "src/dispatcher/arguments.h"

namespace {

raz::shell::App& the_app() {
  static std::unique_ptr<raz::shell::headless::HeadlessApp> made = [] {
    auto built = raz::shell::headless::build(raz::shell::Builder{}, raz::shell::Context{});
    if (!built) std::abort();
    return std::move(*built);
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  using namespace raz::app::dispatch;
  if (size < 1) return 0;
  // Nobody waits for an answer: the readers alone are under test.
  shell::Invocation inv{"fuzz_command", "main",
                        shell::Payload::json(std::string(reinterpret_cast<const char*>(data + 1), size - 1)),
                        shell::Answer(nullptr)};
  switch (data[0] % 4) {
    case 0: {
      auto r = read_arguments(the_app(), inv,
                              std::tuple{Key<std::string>{"path"}, OptionalKey<uint64_t>{"limit"}, Key<bool>{"flag"}});
      if (!r && r.error().empty()) std::abort();
      break;
    }
    case 1: {
      auto r = read_arguments(the_app(), inv,
                              std::tuple{Key<std::vector<std::string>>{"paths"}, OptionalKey<std::string>{"query"},
                                         OptionalKey<int64_t>{"offset"}, OptionalKey<double>{"scale"}});
      if (!r && r.error().empty()) std::abort();
      break;
    }
    case 2: {
      auto r = read_arguments(
          the_app(), inv, std::tuple{Key<protocol::Access>{"access"}, OptionalKey<std::vector<std::string>>{"names"}});
      if (!r && r.error().empty()) std::abort();
      break;
    }
    default: {
      auto r = read_arguments(the_app(), inv,
                              std::tuple{Key<std::map<std::string, std::string>>{"values"},
                                         OptionalKey<std::vector<uint32_t>>{"ids"}, CallingWindow{}});
      if (!r && r.error().empty()) std::abort();
      break;
    }
  }
  return 0;
}
