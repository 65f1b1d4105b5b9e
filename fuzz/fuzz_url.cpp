// URLs as the application reads them before it hands one to the browser
// or uses it for a proxy. What the parser accepts serialises to a text that
// parses to the same URL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/shell/url/url.h"

namespace {

bool same(const raz::app::Url& a, const raz::app::Url& b) {
  return a.scheme == b.scheme && a.href == b.href && a.username == b.username && a.password == b.password &&
         a.has_authority == b.has_authority && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::app;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = parse_url(text);
  if (!first) return 0;
  for (const std::string& serialised : {first->href, serialize_url(*first)}) {
    auto again = parse_url(serialised);
    if (!again || !same(*again, *first)) std::abort();
  }
  return 0;
}
