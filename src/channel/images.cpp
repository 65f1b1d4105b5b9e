/*
 * Turns the images of a Markdown text into byte ranges that can be rewritten, applies such
 * rewrites, and reads and checks image bytes. collect_markdown_images parses the text with cmark,
 * then maps each image node's line and column back to bytes through line_starts and locate, which
 * accepts a place only after check_construct has confirmed it. The ranges index the original text,
 * and apply_replacements expects them that way. On the download side, fetch_remote_image checks
 * the address and wraps the client as a Sender; download_image_limited judges status and size
 * while the reply arrives, and detect_image_format has the last word on the body.
 */
#include "src/channel/images.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "client/public_http/public_http.h"

namespace raz::app::channel {
namespace {

// Offsets where each line begins; "\n", "\r\n" and a lone "\r" end a line,
// as they do for the parser.
std::vector<size_t> line_starts(std::string_view text) {
  // Entry k is the offset of line k + 1, so "a\r\nb" gives {0, 3}. A text that ends in a line
  // break gets a last entry equal to its size, so an entry is not always a readable offset.
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < text.size(); ++i) {
    // The "\r" of a "\r\n" pair is passed over and its "\n" counts; otherwise the pair would make
    // two lines and shift every later one against the parser's numbering.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) starts.push_back(i + 1);
  }
  return starts;
}

// Owns the parsed tree. Nodes and the URL strings read from them belong to it and are valid only
// while it lives; a copy would free the same tree twice. `p` can be null, so users test it before
// walking.
struct Doc {
  cmark_node* p = nullptr;
  explicit Doc(std::string_view text) : p(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT)) {}
  ~Doc() {
    if (p) cmark_node_free(p);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
};

// Searches all depths, so an image wrapped in emphasis or in a link within the outer image's text
// is found too.
bool has_image_inside(cmark_node* image) {
  for (cmark_node* c = cmark_node_first_child(image); c; c = cmark_node_next(c)) {
    if (cmark_node_get_type(c) == CMARK_NODE_IMAGE || has_image_inside(c)) return true;
  }
  return false;
}

bool inside_image(cmark_node* node) {
  for (cmark_node* p = cmark_node_parent(node); p; p = cmark_node_parent(p))
    if (cmark_node_get_type(p) == CMARK_NODE_IMAGE) return true;
  return false;
}

// The first line is not looked at, only those after a line break. "![a\n\nb](u)" has starts {0, 4,
// 5}, and the line at 4 holds just "\n", so the answer is true. A text ending in a line break also
// counts, since its last line is empty. Paragraphs end at a blank line, so no inline image can
// contain one.
bool has_blank_line(std::string_view s) {
  auto starts = line_starts(s);
  for (size_t i = 1; i < starts.size(); ++i) {
    size_t b = starts[i];
    size_t e = i + 1 < starts.size() ? starts[i + 1] : s.size();
    std::string_view line = s.substr(b, e - b);
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  }
  return false;
}

// The text alone holds exactly one inline image with this destination.
bool is_lone_inline_image(std::string_view construct, std::string_view url) {
  // Parsing the candidate by itself proves where it ends: "![a](u))" leaves a text node after the
  // image and fails. A reference image fails as well, because its definition is not part of the
  // piece.
  Doc doc(construct);
  if (!doc.p) return false;
  cmark_node* para = cmark_node_first_child(doc.p);
  if (!para || cmark_node_next(para) || cmark_node_get_type(para) != CMARK_NODE_PARAGRAPH) return false;
  cmark_node* img = cmark_node_first_child(para);
  if (!img || cmark_node_next(img) || cmark_node_get_type(img) != CMARK_NODE_IMAGE) return false;
  const char* u = cmark_node_get_url(img);
  return url == (u ? u : "");
}

enum class Kind { inline_image, reference, shortcut };

struct Located {
  size_t start = 0, end = 0;
  Kind kind = Kind::inline_image;
};

// Whether [s, e) of the text is the whole construct of the image.
std::optional<Located> check_construct(std::string_view text, size_t s, size_t e, std::string_view url) {
  // The bounds are tested before substr, and the length test ensures that there is something after
  // "![" for back() to look at.
  if (e <= s + 2 || e > text.size() || text.substr(s, 2) != "![") return std::nullopt;
  std::string_view construct = text.substr(s, e - s);
  if (has_blank_line(construct)) return std::nullopt;
  if (construct.back() == ')') {
    if (construct.find("](") == std::string_view::npos || !is_lone_inline_image(construct, url)) return std::nullopt;
    return Located{s, e, Kind::inline_image};
  }
  if (construct.back() != ']') return std::nullopt;
  // Reference images are taken only on one line, where the parser's
  // columns are exact.
  if (construct.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  // A full "![a][b]" and a collapsed "![a][]" both contain "][" and have a label to replace; a
  // bare "![a]" has none.
  return Located{s, e, construct.find("][") != std::string_view::npos ? Kind::reference : Kind::shortcut};
}

// Converts the parser's position to bytes and tries it, then falls back to searching for the
// closing bracket. `not_before` is the end of the last image located, so an earlier construct is
// not matched again. Nothing is returned when no candidate passes check_construct.
std::optional<Located> locate(std::string_view text, const std::vector<size_t>& starts, cmark_node* node,
                              std::string_view url, size_t not_before) {
  int start_line = cmark_node_get_start_line(node);
  int start_column = cmark_node_get_start_column(node);
  int end_line = cmark_node_get_end_line(node);
  int end_column = cmark_node_get_end_column(node);
  if (start_line < 1 || start_column < 1 || end_line < 1 || end_column < 1) return std::nullopt;
  auto offset = [&](int line, int column) -> std::optional<size_t> {
    if (static_cast<size_t>(line) > starts.size()) return std::nullopt;
    size_t o = starts[static_cast<size_t>(line) - 1] + static_cast<size_t>(column) - 1;
    if (o >= text.size()) return std::nullopt;
    return o;
  };
  // The parser's start line can be that of a later line of a construct
  // that spans lines; its start column is right. Look back a few lines.
  constexpr int kLookBack = 40;
  // Tries the reported line and up to 39 before it. The first line with "![" at that column
  // decides: if no end fits there, the search stops instead of trying still earlier lines.
  for (int line = start_line; line >= 1 && line > start_line - kLookBack; --line) {
    auto s = offset(line, start_column);
    if (!s || *s < not_before || text.substr(*s, 2) != "![") continue;
    if (auto e = offset(end_line, end_column)) {
      // The parser's end column is that of the last byte, while the range excludes its end, hence
      // the + 1.
      if (auto found = check_construct(text, *s, *e + 1, url)) return found;
    }
    // The end of a construct whose title spans lines: the first ")" after
    // which the text alone is that image.
    size_t pos = *s + 2;
    // A ")" may belong to the destination: for "![a](x(1).png)" the piece up to the first one,
    // "![a](x(1)", is no image alone, and the second one completes it. The count bounds the work,
    // as each try can parse again.
    for (int tries = 0; tries < 64; ++tries) {
      pos = text.find(')', pos);
      if (pos == std::string_view::npos) break;
      if (auto found = check_construct(text, *s, pos + 1, url)) return found;
      // Longer candidates would contain the same blank line, so none of them could pass.
      if (has_blank_line(text.substr(*s, pos + 1 - *s))) break;
      ++pos;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The reason phrases of the statuses an image host commonly answers.
constexpr std::array<std::pair<long, std::string_view>, 18> kReasons = {{
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {413, "Payload Too Large"},
    {415, "Unsupported Media Type"},
    {429, "Too Many Requests"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
}};

bool is_redirect(long status) { return status >= 300 && status < 400; }

// Image dimensions from the headers of the four publishable formats.
struct Size {
  // 64 bits wide so that the product of two 32-bit sides, as a PNG header can state, does not
  // overflow in the pixel check.
  unsigned long long width = 0, height = 0;
};

// These readers do no bounds check; the caller has made sure of the length. The casts to unsigned
// char keep bytes above 0x7F from turning negative. Bytes 01 02 are 258 here and 513 in le16.
uint32_t be16(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}
uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
uint32_t le24(std::string_view b, size_t at) {
  return le16(b, at) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16);
}

base::Result<Size> png_size(std::string_view b) {
  // Eight signature bytes and a four-byte chunk length come before the type at 12; width and
  // height follow at 16 and 20, which makes 24 bytes the least that can be read.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return base::fail("Format error decoding Png: invalid header");
  return Size{be32(b, 16), be32(b, 20)};
}

base::Result<Size> gif_size(std::string_view b) {
  if (b.size() < 10) return base::fail("Format error decoding Gif: unexpected end of file");
  return Size{le16(b, 6), le16(b, 8)};
}

// Walks the segments from just after the two-byte start marker until a frame header gives the
// size. Each round moves forward by at least one byte, so the loop ends on damaged input too.
base::Result<Size> jpeg_size(std::string_view b) {
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return base::fail("Format error decoding Jpeg: invalid marker");
    auto marker = static_cast<unsigned char>(b[i + 1]);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers stand alone; reading a length after them would take the next marker for one.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    size_t length = be16(b, i + 2);
    // The length counts its own two bytes but not the marker, so less than 2 is impossible. A
    // segment at offset 2 with length 16 puts the next marker at 2 + 2 + 16 = 20.
    if (length < 2) return base::fail("Format error decoding Jpeg: invalid segment length");
    // C4, C8 and CC lie in the range of the frame headers but are not frame headers, so they are
    // skipped like any other segment.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) break;
      // After marker, length and one precision byte comes the height at 5 and then the width at 7,
      // hence the swapped order.
      return Size{be16(b, i + 7), be16(b, i + 5)};
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // no frame header before the scan
    i += 2 + length;
  }
  return base::fail("Format error decoding Jpeg: no frame header");
}

base::Result<Size> webp_size(std::string_view b) {
  // 30 bytes cover the furthest read of all three chunk kinds, such as le24 at 27.
  if (b.size() < 30) return base::fail("Format error decoding WebP: unexpected end of file");
  std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (b.substr(23, 3) != std::string_view("\x9d\x01\x2a", 3))
      return base::fail("Format error decoding WebP: invalid frame header");
    // Only the low 14 bits are the size; the upper two hold a scaling hint.
    return Size{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (static_cast<unsigned char>(b[20]) != 0x2F) return base::fail("Format error decoding WebP: invalid signature");
    // Two 14-bit fields, each storing the size less one: for 100 by 50 the low bits are 99 and the
    // next ones 49.
    uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
    return Size{(bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull};
  }
  if (chunk == "VP8X") return Size{le24(b, 24) + 1ull, le24(b, 27) + 1ull};
  return base::fail("Format error decoding WebP: unknown chunk");
}

}  // namespace

std::map<std::string, std::vector<ByteRange>> collect_markdown_images(std::string_view text) {
  std::map<std::string, std::vector<ByteRange>> out;
  Doc doc(text);
  if (!doc.p) return out;
  auto starts = line_starts(text);
  size_t not_before = 0;
  cmark_iter* iter = cmark_iter_new(doc.p);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    // Images are containers and are visited on entry and on exit; taking both would record them
    // twice.
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    if (cmark_node_get_type(node) != CMARK_NODE_IMAGE) continue;
    // An image inside another image's text is that text, and the outer
    // construct's parts cannot be told apart by their brackets.
    if (inside_image(node) || has_image_inside(node)) continue;
    const char* u = cmark_node_get_url(node);
    std::string url = u ? u : "";
    auto found = locate(text, starts, node, url, not_before);
    if (!found) continue;
    // Nodes come in document order, so moving this forward makes a second identical image match
    // its own place.
    not_before = found->end;
    std::string_view construct = text.substr(found->start, found->end - found->start);
    ByteRange range;
    switch (found->kind) {
      // With "![a](u)" at offset 10, "](" is found at 3, so the range is [14, 17), the "(u)". A
      // shortcut gets an empty range, where a replacement becomes an insertion.
      case Kind::inline_image: range = {found->start + construct.find("](") + 1, found->end}; break;
      case Kind::reference: range = {found->start + construct.find("][") + 1, found->end}; break;
      case Kind::shortcut: range = {found->end, found->end}; break;
    }
    out[url].push_back(range);
  }
  cmark_iter_free(iter);
  return out;
}

std::string apply_replacements(std::string_view text, std::vector<Replacement> replacements) {
  // Taken from the largest start down, as if each were applied to the text
  // the ones after it left. Rather than moving the tail at every step, the
  // kept pieces are gathered back to front and joined once: the text's
  // size plus the replacements', whatever their number. A range that
  // reaches past the text, or into one taken already, is left alone.
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) { return a.range.start > b.range.start; });
  // `text` points into `replacements`, which must not be changed or reordered once pieces are
  // being collected.
  struct Piece {
    size_t kept_start, kept_end;  // the original text after the range
    const std::string* text;
  };
  std::vector<Piece> pieces;
  pieces.reserve(replacements.size());
  size_t limit = text.size();
  size_t total = text.size();
  for (const auto& r : replacements) {
    // `limit` is the start of the last range taken. For "abcdef" with [4, 5) as "Y" and [1, 2) as
    // "X", it goes 6, 4, 1, and the pieces join to "aXcdYf".
    if (r.range.start > r.range.end || r.range.end > limit) continue;
    pieces.push_back({r.range.end, limit, &r.text});
    total = total - (r.range.end - r.range.start) + r.text.size();
    limit = r.range.start;
  }
  std::string out;
  out.reserve(total);
  out.append(text.substr(0, limit));
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    out.append(*it->text);
    out.append(text.substr(it->kept_start, it->kept_end - it->kept_start));
  }
  return out;
}

base::Result<std::string> detect_image_format(std::string_view b) {
  // AVIF is recognised by its brand alone and returns before the dimension check, so its size is
  // not known to the caller.
  if (b.size() > 11 && b.substr(4, 7) == "ftypavi" && (b[11] == 's' || b[11] == 'f')) return std::string("avif");
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
  };
  Size size;
  std::string ext;
  if (starts(std::string_view("\x89PNG\r\n\x1A\n", 8))) {
    size = RAZ_TRY(png_size(b));
    ext = "png";
  } else if (starts("\xFF\xD8\xFF")) {
    size = RAZ_TRY(jpeg_size(b));
    ext = "jpg";
  } else if (starts("GIF87a") || starts("GIF89a")) {
    size = RAZ_TRY(gif_size(b));
    ext = "gif";
  } else if (starts("RIFF") && starts("WEBP", 8)) {
    size = RAZ_TRY(webp_size(b));
    ext = "webp";
  } else if (starts("BM") || starts(std::string_view("II\x2A\0", 4)) || starts(std::string_view("MM\0\x2A", 4))) {
    return base::fail(std::string(kImageUnsupported));  // BMP and TIFF are read, never published
  } else {
    return base::fail(std::string(kUnknownFormat));
  }
  // The limit itself is allowed: 8000 by 6000 is exactly 48,000,000 pixels and passes.
  if (size.width == 0 || size.height == 0 || size.width * size.height > kMaxImagePixels)
    return base::fail(std::string(kImageDimensions));
  return ext;
}

std::string status_text(long status) {
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", code, reason);
  return std::to_string(status);
}

// The callbacks record why they stopped the transfer in locals they hold by reference, so `send`
// must be done with them when it returns. The URL is copied first because the request is moved
// away.
ImageResult<Downloaded> download_image_limited(const Sender& send, net::Request request) {
  long status = 0;
  bool too_large = false;
  bool bad_status = false;
  std::string body;
  std::string url = request.url;
  request.on_head = [&](const net::Response& head) -> base::Result<void> {
    status = head.status;
    // Several heads can arrive for one request when redirects are followed; the body starts afresh
    // with each.
    body.clear();
    // A redirect goes back to the client, which follows it or hands it on.
    if (is_redirect(status) || (status >= 200 && status <= 299)) return {};
    bad_status = true;
    return base::fail("status");
  };
  request.on_body = [&](std::string_view piece) -> base::Result<void> {
    if (is_redirect(status)) return {};
    // Checked before appending, so the buffer never grows past the limit.
    if (body.size() + piece.size() > kMaxImageBytes) {
      too_large = true;
      return base::fail(std::string(kImageTooLarge));
    }
    body.append(piece);
    return {};
  };
  auto response = send(std::move(request));
  // The recorded reasons are tested before a plain failure of `send`, so the caller gets their
  // message and not the one that merely stopped the transfer. A redirect handed back unfollowed
  // also lands here and becomes kImageRequestFailed.
  if (bad_status || (response && !(response->status >= 200 && response->status <= 299))) {
    long code = response ? response->status : status;
    if (code >= 400 && code <= 599) {
      std::string kind = code < 500 ? "client" : "server";
      return base::unexpected(ImageFailure{base::Error(fmt::format("HTTP status {} error ({}) for url ({})", kind,
                                                                   status_text(code), net::redact_url(url))),
                                           true, code});
    }
    return base::unexpected(ImageFailure{base::Error(std::string(kImageRequestFailed))});
  }
  if (too_large) return base::unexpected(ImageFailure{base::Error(std::string(kImageTooLarge))});
  if (!response) return base::unexpected(ImageFailure{response.error(), true, 0});
  auto ext = detect_image_format(body);
  if (!ext) return base::unexpected(ImageFailure{ext.error()});
  return Downloaded{std::move(body), std::move(*ext)};
}

ImageResult<Downloaded> fetch_remote_image(const net::GuardedClient& client, std::string_view url) {
  if (!net::is_plain_https_url(url))
    return base::unexpected(ImageFailure{base::Error(std::string(kImageAddressInvalid))});
  net::Request request;
  request.url = std::string(url);
  return download_image_limited([&client](net::Request r) { return client.send(std::move(r)); }, std::move(request));
}

}  // namespace raz::app::channel
