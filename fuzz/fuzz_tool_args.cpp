// The command lines of the `raz` tool: the input is the arguments separated
// by NUL bytes (at most 64 of them). Reading never fails hard, and whatever
// is read keeps within the limits the skill states.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "standin/tool_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::standin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!text.empty() && args.size() < 64) {
    size_t nul = text.find('\0');
    args.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  auto r = parse_tool_args(args);
  if (!r) {
    if (r.error().to_string().empty()) std::abort();
    return 0;
  }
  if (r->max_results < 1 || r->max_results > kMaxResults) std::abort();
  if (r->timeout_seconds < 1 || r->timeout_seconds > kMaxTimeoutSeconds) std::abort();
  if (r->command == ToolCommand::search && (r->query.empty() || r->query.size() > 4 * kMaxQueryChars)) std::abort();
  if (r->paths.size() > args.size()) std::abort();
  if (r->types)
    for (const auto& t : *r->types)
      if (t.empty() || t.front() == '.') std::abort();
  if (r->command == ToolCommand::help) (void)tool_help(r->topic);
  return 0;
}
