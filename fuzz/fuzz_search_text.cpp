// The stand-in's search of a text for a term, against the plain way it
// searched before (both lowered with tolower in the C locale, then
// std::string::find): the input's first byte gives the term's length, the
// term follows, the rest is the text. Any difference aborts.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "standin/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t n = std::min<size_t>(data[0], in.size());
  std::string_view term = in.substr(0, n), text = in.substr(n);
  auto lower = [](std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  };
  const size_t expected = term.empty() ? std::string::npos : lower(text).find(lower(term));
  if (raz::standin::find_ignoring_ascii_case(text, term) != expected) std::abort();
  return 0;
}
