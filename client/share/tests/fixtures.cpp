/*
 * Builds ZIP archives byte by byte, so that a test can make the headers disagree with the data.
 * raw_zip writes each entry's local header and data to one string and its directory record to
 * another, then joins them and adds the end record. Numbers go through u16 and u32, low byte
 * first.
 */
#include "client/share/tests/fixtures.h"

#include <zlib.h>

namespace raz::client::share::testing {
namespace {
void u16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& s, std::uint32_t v) {
  u16(s, v & 0xFFFF);
  u16(s, v >> 16);
}
}  // namespace

std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // The XOR with a nonzero value makes the written checksum differ from the real one.
    std::uint32_t crc = crc32_of(e.data) ^ (e.bad_crc ? 0x1234u : 0u);
    auto size = static_cast<std::uint32_t>(e.data.size());
    // Only the uncompressed size can lie: 5 bytes with declared 100 are written as size 5,
    // declared 100.
    auto declared = e.declared < 0 ? size : static_cast<std::uint32_t>(e.declared);
    // Taken before the local header is written, since the directory record must point at its
    // start.
    auto offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, 0x0800);
    u16(out, e.method);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, size);
    u32(out, declared);
    u16(out, static_cast<std::uint32_t>(e.name.size()));
    u16(out, 0);
    out += e.name;
    out += e.data;
    u32(central, 0x02014b50);
    u16(central, e.made_by | 20);
    u16(central, 20);
    u16(central, 0x0800);
    u16(central, e.method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, size);
    u32(central, declared);
    u16(central, static_cast<std::uint32_t>(e.name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, e.external);
    u32(central, offset);
    central += e.name;
  }
  // Has to be read before central is appended, or it would point past the directory.
  auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

}  // namespace raz::client::share::testing
