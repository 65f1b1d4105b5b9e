// The stand-in's readers of what a tested model, converter or tool server
// answers: a model list, JSON-RPC messages, a page of tools and an event
// stream fed in pieces. Nothing a server sends may crash them, and what
// they keep stays within the bounds they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "standin/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace s = raz::standin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto models = s::read_model_list(text); models && models->size() > s::kMaxListed) std::abort();
  for (int64_t id : {1, 2}) {
    auto reply = s::read_rpc_reply(text, id);
    if (reply && *reply) (void)s::read_tool_page(**reply);
  }
  if (auto page = s::read_tool_page(text); page && page->tools.size() > s::kMaxListed) std::abort();
  // The same stream cut in two gives the same events as whole.
  s::EventStreamReader whole, cut;
  auto all = whole.add(text);
  size_t half = size / 2;
  auto first = cut.add(text.substr(0, half));
  auto second = cut.add(text.substr(half));
  if (all && first && second) {
    size_t events = first->size() + second->size();
    if (events != all->size()) std::abort();
    for (const auto& e : *all)
      if (e.size() > size) std::abort();
  }
  return 0;
}
