// Small files for the share tests: image signatures, folders of notes, and
// ZIPs written entry by entry with the fields a hostile archive would bend.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

// Parameterised cases print (and are listed) by their title.
#define RAZ_PRINT_CASES_BY_TITLE             \
  template <class T>                         \
  requires requires(const T& t) { t.title; } \
  [[maybe_unused]] void PrintTo(const T& c, std::ostream* os) { *os << c.title; }

namespace raz::client::share::testing {

inline std::string png_bytes() { return std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "png body"; }
inline std::string jpeg_bytes() { return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) + "jpeg body"; }
inline std::string gif_bytes() { return "GIF89a gif body"; }

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder removed at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::string t = (std::filesystem::temp_directory_path() / "raz-share-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
    path_ = std::filesystem::canonical(path_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// One entry of a hand-written ZIP.
struct RawEntry {
  std::string name;
  std::string data;                // stored as it is (method 0)
  std::uint16_t made_by = 3 << 8;  // Unix
  std::uint32_t external = static_cast<std::uint32_t>(S_IFREG | 0644) << 16;
  std::int64_t declared = -1;  // the uncompressed size to write, -1 for the real one
  bool bad_crc = false;
  std::uint16_t method = 0;
};

std::uint32_t crc32_of(const std::string& data);

// A stored (uncompressed) ZIP of the entries exactly as described.
std::string raw_zip(const std::vector<RawEntry>& entries);

}  // namespace raz::client::share::testing
