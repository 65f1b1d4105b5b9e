// The installer's readers of files it finds on disk: an install receipt,
// the record of PATH blocks, the recorded install location and the names
// of the temporary files an interrupted install left, from arbitrary
// bytes. The first byte picks the reader. A read either yields a
// value, which must write back and read again to the same value, or fails
// with a message; it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/receipt.h"
#include "cli/terminal_path.h"
#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  if (size < 1 || size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto receipt = cli::parse_install_receipt(text);
      if (!receipt) return 0;
      auto again = cli::parse_install_receipt(cli::write_install_receipt(*receipt));
      if (!again || !(*again == *receipt)) std::abort();
      break;
    }
    case 1: {
      auto registration = cli::parse_terminal_registration(text);
      if (!registration) return 0;
      auto written = protocol::write_json(*registration);
      if (!written) return 0;  // a text that is not valid UTF-8 is refused on writing
      auto again = cli::parse_terminal_registration(*written);
      if (!again || !(*again == *registration)) std::abort();
      break;
    }
    case 3: {
      // A name that reads names a file beside it, never a path elsewhere.
      auto of = cli::interrupted_install_of(text);
      if (of && (of->first.empty() || of->first.find('/') != std::string::npos || of->first.size() >= text.size()))
        std::abort();
      break;
    }
    default: {
      auto path = protocol::read_json<std::string>(text, protocol::ReadPath::text);
      if (!path) return 0;
      auto written = protocol::write_json(*path);
      if (written && protocol::read_json<std::string>(*written, protocol::ReadPath::text).value_or("") != *path)
        std::abort();
      break;
    }
  }
  return 0;
}
