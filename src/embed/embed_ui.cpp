// Build-time generator of the embedded interface table.
//
//   raz_embed_ui UI_FOLDER OUTPUT.cpp [MORE_FOLDER...]
//
// Every file below UI_FOLDER (and below each MORE_FOLDER, staged at build
// time, for example the interface libraries) becomes one entry under its
// URL path ("/" and its place below its folder), stored as one brotli
// stream; a path found in two folders is an error. Every ".js" file
// adds the SHA-256 of its bytes to the script hashes of the content security
// policy, every ".html" file gets the hashes of its own inline scripts, and
// "/favicon.png" is decoded into the pixels of the default window icon. The
// paths are placed in the slots of a perfect hash (hash and displace), so a
// lookup at run time is one hash and one comparison.
//
// The output is rewritten only when its text changes.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/context/asset_table.h"
#include "src/embed/inline_scripts.h"

namespace fs = std::filesystem;
using raz::app::Displacement;
using raz::app::path_hash;
using raz::app::PathHash;
using raz::app::slot_of;

namespace {

struct Entry {
  std::string path;
  std::string bytes;
  std::string stored;
  std::vector<std::string> inline_hashes;  // ".html" only
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "raz_embed_ui: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

BrotliEncoderMode mode_for(std::string_view path) {
  for (auto ext : {".html", ".js", ".css", ".md", ".txt", ".json", ".svg", ".mjs"}) {
    if (path.ends_with(ext)) return BROTLI_MODE_TEXT;
  }
  if (path.ends_with(".woff2") || path.ends_with(".woff") || path.ends_with(".ttf")) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

// The interface's own fonts are asked for at every start, and the window
// serves one request after another: decoding a compressed one takes some
// milliseconds that the first page waits for. They are stored as they are.
bool stored_as_is(std::string_view path) { return path.starts_with("/assets/fonts/"); }

// A brotli stream that holds `bytes` in uncompressed meta-blocks, which the
// decoder only copies: a window of 2^16, blocks of at most 2^24 bytes, an
// empty last block.
std::string uncompressed_stream(const std::string& bytes) {
  std::string out;
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint64_t value, int n) {
    bits |= value << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<char>(bits & 0xff));
      bits >>= 8;
      count -= 8;
    }
  };
  auto to_byte = [&] {
    if (count > 0) put(0, 8 - count);
  };
  put(0, 1);  // WBITS 16
  constexpr size_t kBlock = size_t{1} << 24;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t length = std::min(kBlock, bytes.size() - at);
    const uint64_t m = length - 1;
    const int nibbles = m < (1u << 16) ? 4 : m < (1u << 20) ? 5 : 6;
    put(0, 1);            // ISLAST
    put(nibbles - 4, 2);  // MNIBBLES
    put(m, nibbles * 4);  // MLEN - 1
    put(1, 1);            // ISUNCOMPRESSED
    to_byte();
    out.append(bytes, at, length);
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  to_byte();
  return out;
}

// One brotli stream; where compression does not pay, the encoder itself
// stores the bytes in uncompressed meta-blocks.
std::string compress(const std::string& bytes, BrotliEncoderMode mode) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-<standard base64>'"
std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) die("SHA-256 failed");
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string rgba;
};

Icon decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    die(std::string("favicon.png: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Icon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    die(std::string("favicon.png: ") + image.message);
  }
  return icon;
}

struct PerfectHash {
  uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<size_t> slot_entry;  // slot -> entry index
};

// Hash and displace: buckets of about five paths, largest first, each given
// the first displacement pair that puts all its paths into free slots.
std::optional<PerfectHash> try_key(const std::vector<Entry>& entries, uint64_t key) {
  size_t n = entries.size();
  size_t r = std::max<size_t>(1, (n + 4) / 5);
  std::vector<PathHash> hashes;
  std::vector<std::vector<size_t>> buckets(r);
  for (size_t i = 0; i < n; ++i) {
    hashes.push_back(path_hash(entries[i].path, key));
    buckets[hashes.back().h % r].push_back(i);
  }
  std::vector<size_t> order(r);
  for (size_t b = 0; b < r; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  PerfectHash out;
  out.key = key;
  out.displacements.assign(r, Displacement{});
  std::vector<bool> taken(n, false);
  out.slot_entry.assign(n, 0);
  for (size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        Displacement d{d1, d2};
        std::vector<size_t> slots;
        bool ok = true;
        for (size_t i : buckets[b]) {
          size_t s = slot_of(hashes[i], d, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(s);
        }
        if (!ok) continue;
        for (size_t k = 0; k < slots.size(); ++k) {
          taken[slots[k]] = true;
          out.slot_entry[slots[k]] = buckets[b][k];
        }
        out.displacements[b] = d;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return out;
}

PerfectHash perfect_hash(const std::vector<Entry>& entries) {
  for (uint64_t key = 1; key < 100000; ++key) {
    if (auto ph = try_key(entries, key)) return *ph;
  }
  die("no perfect hash found");
}

// A C++ string literal of any bytes (octal escapes never run into the next
// character; no "?" so no trigraph can form).
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void bytes_array(std::ostringstream& o, const std::string& name, std::string_view bytes) {
  o << "const std::uint8_t " << name << "[] = {";
  if (bytes.empty()) o << "0";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) o << "\n    ";
    o << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  o << "};\n";
}

std::string generate(const std::vector<Entry>& entries, const PerfectHash& ph, const Icon& icon) {
  std::ostringstream o;
  o << "// Generated by raz_embed_ui from the interface folder. Do not edit.\n"
       "#include <cstdint>\n#include <string_view>\n\n#include \"src/context/asset_table.h\"\n\n"
       "namespace raz::app {\nnamespace {\n\n";
  for (size_t i = 0; i < entries.size(); ++i) bytes_array(o, "file" + std::to_string(i), entries[i].stored);
  bytes_array(o, "icon", icon.rgba);

  o << "\nconst EmbeddedFile slots[] = {\n";
  for (size_t s = 0; s < entries.size(); ++s) {
    size_t i = ph.slot_entry[s];
    o << "    {" << literal(entries[i].path) << ", {file" << i << ", " << entries[i].stored.size() << "}, "
      << entries[i].bytes.size() << "},\n";
  }
  if (entries.empty()) o << "    {},\n";
  o << "};\n\nconst Displacement displacements[] = {\n";
  for (const auto& d : ph.displacements) o << "    {" << d.d1 << ", " << d.d2 << "},\n";
  o << "};\n\nconst std::string_view script_hashes[] = {\n";
  size_t scripts = 0;
  for (const auto& e : entries) {
    if (e.path.ends_with(".js")) {
      o << "    " << literal(script_hash(e.bytes)) << ",\n";
      ++scripts;
    }
  }
  if (scripts == 0) o << "    {},\n";
  o << "};\n\n";
  size_t pages = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].path.ends_with(".html")) continue;
    o << "const std::string_view page" << i << "[] = {";
    for (const auto& h : entries[i].inline_hashes) o << literal(h) << ", ";
    if (entries[i].inline_hashes.empty()) o << "{}";
    o << "};\n";
    ++pages;
  }
  o << "\nconst PageHashes page_hashes[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].path.ends_with(".html")) continue;
    o << "    {" << literal(entries[i].path) << ", {page" << i << ", " << entries[i].inline_hashes.size() << "}},\n";
  }
  if (pages == 0) o << "    {},\n";
  o << "};\n\n}  // namespace\n\n"
       "const AssetTable& embedded_interface() {\n"
       "  static const AssetTable table{\n"
    << "      " << ph.key << "ull,\n"
    << "      {slots, " << entries.size() << "},\n"
    << "      {displacements, " << ph.displacements.size() << "},\n"
    << "      {script_hashes, " << scripts << "},\n"
    << "      {page_hashes, " << pages << "},\n"
    << "      " << icon.width << ", " << icon.height << ",\n"
    << "      {icon, " << icon.rgba.size() << "},\n"
    << "  };\n  return table;\n}\n\n}  // namespace raz::app\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: raz_embed_ui UI_FOLDER OUTPUT.cpp [MORE_FOLDER...]\n");
    return 2;
  }
  fs::path output = argv[2];
  std::vector<fs::path> folders{argv[1]};
  for (int i = 3; i < argc; ++i) folders.emplace_back(argv[i]);

  std::vector<Entry> entries;
  for (const auto& folder : folders) {
    if (!fs::is_directory(folder)) die(folder.string() + " is not a folder");
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      if (!item.is_regular_file()) continue;
      Entry e;
      e.path = "/" + fs::relative(item.path(), folder).generic_string();
      e.bytes = read_file(item.path());
      entries.push_back(std::move(e));
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i].path == entries[i - 1].path) die(entries[i].path + " is in two folders");

  Icon icon;
  for (auto& e : entries) {
    e.stored = stored_as_is(e.path) ? uncompressed_stream(e.bytes) : compress(e.bytes, mode_for(e.path));
    if (e.path.ends_with(".html")) {
      for (auto script : raz::app::embed::inline_scripts(e.bytes)) e.inline_hashes.push_back(script_hash(script));
    }
    if (e.path == "/favicon.png") icon = decode_png(e.bytes);
  }
  if (icon.rgba.empty()) die("the interface needs a /favicon.png: it is the default window icon");

  PerfectHash ph = perfect_hash(entries);
  std::string text = generate(entries, ph, icon);

  std::error_code ec;
  if (fs::exists(output, ec) && read_file(output) == text) return 0;
  fs::path tmp = output;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, output, ec);
  if (ec) die("cannot write " + output.string() + ": " + ec.message());
  return 0;
}
