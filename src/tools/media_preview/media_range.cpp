/*
 * Holds the text parsing behind the media previews: file name to MIME type, Range header to byte
 * range, and scheme URL to preview id. The functions keep no state and touch no files. Input that
 * the first two cannot use gives an empty optional, which the callers turn into a refusal.
 */
#include <charconv>

#include "src/tools/media_preview/media_preview.h"

namespace raz::app {

namespace {

struct MediaType {
  std::string_view extension;
  std::string_view mime;
};
// Extensions must be lower case here, because media_type_for lowers the name's extension before
// comparing.
constexpr MediaType kMediaTypes[] = {
    {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"}, {"mp4", "video/mp4"}, {"mov", "video/quicktime"},
};

bool visible_or_tab(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x21 && c <= 0x7e))) return false;
  return true;
}

// An unsigned decimal with an optional leading "+", nothing else.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars takes no sign for an unsigned type and reports overflow, so "++5", "-5" and 2^64
  // all fail; the end check refuses trailing text such as "5x".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string_view> media_type_for(std::string_view path) {
  // Only the last path component counts, so "/a.mp3/clip" has no extension.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A name that only begins with a dot has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& t : kMediaTypes)
    if (t.extension == ext) return t.mime;
  return std::nullopt;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_media_range(std::string_view value, std::uint64_t size) {
  if (!visible_or_tab(value)) return std::nullopt;
  constexpr std::string_view prefix = "bytes=";
  if (!value.starts_with(prefix)) return std::nullopt;
  value.remove_prefix(prefix.size());
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // An empty file has no last byte, and size - 1 below would wrap.
  if (size == 0) return std::nullopt;
  std::string_view first = value.substr(0, dash);
  std::string_view second = value.substr(dash + 1);
  std::uint64_t start = 0;
  std::uint64_t end = size - 1;
  if (!first.empty()) {
    auto s = read_number(first);
    if (!s) return std::nullopt;
    start = *s;
    if (!second.empty()) {
      auto e = read_number(second);
      if (!e) return std::nullopt;
      // An end past the file is cut to its last byte: "bytes=100-999" of 500 bytes gives 100 to
      // 499. A list such as "0-4,10-20" fails in read_number at the comma.
      end = std::min(end, *e);
    }
  } else {
    if (second.empty()) return std::nullopt;
    auto n = read_number(second);
    if (!n) return std::nullopt;
    // A suffix asks for the last n bytes: "-200" of 500 starts at 300, "-900" starts at 0, and
    // "-0" starts at 500 and is refused below.
    start = *n > size ? 0 : size - *n;
  }
  if (start > end) return std::nullopt;
  return std::pair{start, end};
}

std::string media_identifier(std::string_view url) {
  // Past "scheme://host": the path runs to the query or fragment.
  std::string_view rest = url;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace raz::app
