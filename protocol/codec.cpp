#include "protocol/codec.h"

namespace raz::protocol {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

namespace {
thread_local std::unique_ptr<json::Document> t_spare;
}  // namespace

ParserLease::ParserLease() : doc_(t_spare ? std::move(t_spare) : std::make_unique<json::Document>()) {}

ParserLease::~ParserLease() {
  if (doc_ && !t_spare && doc_->capacity() <= (8u << 20)) t_spare = std::move(doc_);
}

std::string failure_text(const ReadCtx& c, std::string_view text, ReadPath path) {
  if (path != ReadPath::text) return c.message();
  return c.message() + json::position_suffix(json::locate(text, c.fail_path(), c.fail_at_end()));
}

}  // namespace raz::protocol
