// The rule for every relative path the interface names inside a session.
#include "src/tools/note_import/import_path.h"

namespace raz::app {

// Splits the text at each slash and checks the parts in order, without touching the disk; a valid
// path comes back unchanged, not normalised.
base::Result<std::string> validate_import_path(const std::string& text) {
  auto invalid = [] { return base::fail(std::string(kImportPathInvalid)); };
  if (text.empty() || text.front() == '/') return invalid();
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    std::string_view part =
        std::string_view(text).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Whole parts are compared, so "a/../b" fails but "a..b" passes.
    if (part == "..") return invalid();
    // Only a leading "." is refused: "./a" fails, "a/./b" passes.
    if (first && part == ".") return invalid();
    first = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return text;
}

}  // namespace raz::app
