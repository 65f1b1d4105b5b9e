// The table of embedded interface files as the build lays it out: every
// file below the interface folder, stored as one brotli stream under its URL
// path, placed in the slots of a perfect hash over the paths; the script
// hashes of the content security policy; and the pixels of the page icon,
// which are also the application's default window icon.
//
// The build-time generator (src/embed) writes one such table into the
// executable; tests may lay out tables of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace raz::app {

struct EmbeddedFile {
  std::string_view path;                 // "/index.html"
  std::span<const std::uint8_t> stored;  // one brotli stream
  std::size_t plain_size = 0;            // bytes once decompressed
};

// Slot of a path: bucket = h % buckets, slot = (f1 + d1 * f2 + d2) % slots,
// with h, f1 and f2 from `path_hash` and (d1, d2) the bucket's pair.
struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// The hashes of the inline scripts of one page.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const EmbeddedFile> slots;  // one file per slot
  std::span<const Displacement> displacements;
  // "'sha256-…'", one per script file, in path order.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;  // one per ".html" file
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::span<const std::uint8_t> icon_rgba;  // of "/favicon.png"
};

// The three numbers a path's slot is computed from.
struct PathHash {
  std::uint64_t h;
  std::uint32_t f1;
  std::uint32_t f2;
};

// 64-bit FNV-1a over the key's bytes and the path, then a final mix.
constexpr PathHash path_hash(std::string_view path, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 8; ++i) {
    h ^= (key >> (8 * i)) & 0xff;
    h *= 0x100000001b3ull;
  }
  for (char c : path) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return {h, static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h) | 1u};
}

constexpr std::size_t slot_of(const PathHash& p, const Displacement& d, std::size_t slots) {
  return static_cast<std::size_t>((p.f1 + static_cast<std::uint64_t>(d.d1) * p.f2 + d.d2) % slots);
}

// The table compiled into the executable.
const AssetTable& embedded_interface();

}  // namespace raz::app
