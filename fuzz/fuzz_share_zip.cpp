// Reading a received ZIP into a destination folder: whatever the archive
// holds, the reading either fails (leaving the destination as it was) or
// makes exactly one new folder inside it; nothing is ever written outside.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "client/share/package.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::client::share;
  static const fs::path root = [] {
    std::string t = (fs::temp_directory_path() / "raz-fuzz-zip-XXXXXX").string();
    return fs::path(::mkdtemp(t.data()));
  }();
  fs::path dest = root / "dest";
  std::error_code ec;
  fs::remove_all(dest, ec);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto received = read_share_package(bytes, dest, "Shared", std::nullopt);
  std::size_t entries = 0;
  if (fs::exists(dest))
    for (auto it = fs::directory_iterator(dest); it != fs::directory_iterator(); ++it) ++entries;
  if (received) {
    if (entries != 1 || fs::path(received->path) != dest / "Shared") std::abort();
    if (received->markdown_count == 0) std::abort();
  } else if (entries != 0 || received.error().to_string().empty()) {
    std::abort();
  }
  // Nothing lands beside the destination.
  std::size_t beside = 0;
  for (auto it = fs::directory_iterator(root); it != fs::directory_iterator(); ++it) ++beside;
  if (beside > 1) std::abort();
  fs::remove_all(dest, ec);
  return 0;
}
