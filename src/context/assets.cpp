/*
 * Answers requests for interface files from an embedded table of brotli streams. A request's URL
 * is reduced to a decoded path, resolved through a list of fallbacks to a stored file,
 * decompressed, and returned with headers chosen from the file that answered. HTML files also get
 * a content security policy extended with the table's script hashes. The table is only read and
 * nothing decompressed is cached, so repeated requests repeat the work.
 */
#include "src/context/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "base/percent.h"
#include "src/context/content_security.h"

namespace raz::app {
namespace {

// Finds a path with one probe: the hash picks a bucket, and the bucket's displacement pair picks
// the slot. There is no collision chain to walk, so the table must be laid out with the same
// path_hash and slot_of.
const EmbeddedFile* find_file(const AssetTable& table, std::string_view path) {
  // Both sizes are divisors below, so an empty table must leave here.
  if (table.slots.empty() || table.displacements.empty()) return nullptr;
  PathHash h = path_hash(path, table.hash_key);
  const Displacement& d = table.displacements[h.h % table.displacements.size()];
  const EmbeddedFile& f = table.slots[slot_of(h, d, table.slots.size())];
  // A path that is not in the table still lands on some slot, and only this comparison turns it
  // away.
  return f.path == path ? &f : nullptr;
}

std::vector<std::uint8_t> decompress(const EmbeddedFile& f) {
  std::vector<std::uint8_t> out(f.plain_size);
  size_t size = out.size();
  // The size goes in as the buffer's capacity and comes back as the bytes written. A stream longer
  // than plain_size fails to decode, and a shorter one is caught by the comparison.
  if (BrotliDecoderDecompress(f.stored.size(), f.stored.data(), &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != f.plain_size) {
    // The table is made by the build; a stream that does not decode is a
    // defect of the build, answered as a missing file.
    out.clear();
    std::fprintf(stderr, "embedded file %.*s does not decompress\n", static_cast<int>(f.path.size()), f.path.data());
  }
  return out;
}

bool tracing() {
  // The environment is read once, at the first call, so setting the variable later has no effect.
  static const bool on = std::getenv("RAZ_TRACE_ASSETS") != nullptr;
  return on;
}

void trace(std::string_view path) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Dividing nanoseconds by 1000 gives microseconds, padded to six digits: 5 s and 1234567 ns
  // print as 5.001234.
  std::fprintf(stderr, "asset %.*s %lld.%06ld\n", static_cast<int>(path.size()), path.data(),
               static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetTable& table, std::string_view path) {
  const EmbeddedFile* f = find_file(table, path);
  if (!f) return std::nullopt;
  auto bytes = decompress(*f);
  // decompress reports failure as an empty vector, which shows here as a size that differs from
  // the recorded one.
  if (bytes.size() != f->plain_size) return std::nullopt;
  return bytes;
}

// The views returned point into the table's data, which must outlive them.
std::vector<std::string_view> script_hashes_for(const AssetTable& table, std::string_view page) {
  std::vector<std::string_view> out(table.script_hashes.begin(), table.script_hashes.end());
  for (const auto& p : table.page_hashes) {
    if (p.path == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

std::string_view media_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
  }};
  size_t slash = path.rfind('/');
  // Only the last segment counts, and it must be longer than the extension: "/a/.html" has the
  // name ".html" and falls through to the default type. The comparison is case-sensitive, so
  // "A.PNG" does too.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [ext, type] : kTypes) {
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
  std::string p(path);
  // For "/settings" the order is "/settings", "/settings.html", "/settings/index.html",
  // "/index.html". The candidate is a copy, so its text can be moved into the result.
  for (std::string candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    if (auto bytes = lookup_asset(table, candidate)) return ServedAsset{std::move(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

shell::SchemeResponse asset_response(const AssetTable& table, std::string_view url) {
  // The URL is split before decoding, so an encoded "%3F" stays part of the path instead of
  // starting a query.
  std::string path = base::percent_decode(shell::split_url(url).path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  shell::SchemeResponse response;
  auto asset = resolve_asset(table, path);
  if (!asset) {
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    std::string_view text = "not found";
    response.body = shell::Bytes(text.begin(), text.end());
    return response;
  }
  if (tracing()) trace(asset->path);
  // The type and the policy follow the file that answered, not the path asked for: a route that
  // falls back to "/index.html" is sent as HTML with that page's hashes.
  response.headers.emplace_back("Content-Type", std::string(media_type(asset->path)));
  if (asset->path.ends_with(".html")) {
    auto hashes = script_hashes_for(table, asset->path);
    response.headers.emplace_back("Content-Security-Policy", policy_with_hashes(embedded_policy(), hashes));
  }
  response.body = std::move(asset->bytes);
  return response;
}

shell::SchemeHandler asset_handler(const AssetTable& table) {
  // The table is captured by reference and must outlive the handler. The answer is given before
  // the call returns.
  return [&table](shell::App&, shell::SchemeRequest request, shell::SchemeResponder responder) {
    responder.respond(asset_response(table, request.url));
  };
}

}  // namespace raz::app
