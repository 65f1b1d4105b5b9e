/*
 * Decides which names and contents a share package may carry, and how a refused name is shown.
 * Paths are split at '/' and their parts tested one by one; the same strict UTF-8 decoder serves
 * these tests, the search for encoding faults and the escaping of names. Case mapping and
 * normalisation go through UTF-16 because ICU works on it. Content is judged by extension: notes
 * as text, images by comparing the type the extension promises with the first match in an ordered
 * signature table. Nothing here changes shared state.
 */
#include "client/share/names.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <vector>

namespace raz::client::share {
namespace {

// One code point of UTF-8, or none for a bad sequence (then `len` is 1).
std::optional<char32_t> decode(std::string_view s, std::size_t i, std::size_t& len) {
  // The index i must lie inside s. Bytes are read as unsigned, since a plain char may be negative
  // and would fail the range tests.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  std::size_t n;
  char32_t cp;
  // C0 and C1 could only begin overlong forms, and F5 upwards only code points past U+10FFFF, so
  // they are refused as lead bytes.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return std::nullopt;
  if (i + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char t = b(i + k);
    if ((t & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (t & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 AF would decode to
  // 0x2F, below 0x800. Two-byte forms need no test, as C2 80 already gives 0x80.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return std::nullopt;
  // Set only on success, so a caller that adds len after a bad sequence moves on by one byte.
  len = n;
  return cp;
}

std::u16string to_utf16(std::string_view s) {
  // UTF-8 never needs more UTF-16 units than it has bytes; the extra unit is for the terminator.
  // Ill-formed input becomes U+FFFD, and a failed conversion gives an empty string.
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(len) : 0);
  return out;
}

std::string to_utf8(const std::u16string& s) {
  // One UTF-16 unit takes at most three bytes, and a surrogate pair takes four for its two units,
  // so this always suffices.
  std::string out(s.size() * 3 + 1, '\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(s.data()),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(len) : 0);
  return out;
}

// Runs an ICU string function of the form (destination, capacity, source, length, status) that
// returns the length it needs. The first buffer is a guess; a result that does not fit is asked
// for again with the exact length.
template <class F>
std::u16string icu_map(const std::u16string& in, F f) {
  std::u16string out(in.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = f(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                  reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len), u'\0');
    // The status must be cleared first, because ICU functions return at once when handed a
    // failure. The exact-length buffer has no room for a terminator, which ICU reports as a
    // warning that U_SUCCESS accepts.
    status = U_ZERO_ERROR;
    len = f(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
            reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), &status);
  }
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(len) : 0);
  return out;
}

std::u16string to_upper(const std::u16string& s) {
  return icu_map(s, [](UChar* d, int32_t dn, const UChar* src, int32_t sn, UErrorCode* st) {
    // The empty locale is the root locale, so the result does not depend on the user's language,
    // as it would with the Turkish i.
    return u_strToUpper(d, dn, src, sn, "", st);
  });
}

// Whether a name's stem is a Windows device name in any case. "com1" becomes "COM1" with the rest
// "1" and is reserved; "COM10" leaves "10" and is not, and neither is a bare "COM".
bool reserved_stem(std::string_view stem) {
  std::string upper = to_utf8(to_upper(to_utf16(stem)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() < 4 || (upper.substr(0, 3) != "COM" && upper.substr(0, 3) != "LPT")) return false;
  std::string_view rest = std::string_view(upper).substr(3);
  // The superscript digits take two bytes in UTF-8, so the rest is compared as a string and not as
  // one character.
  for (std::string_view d : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "¹", "²", "³"})
    if (rest == d) return true;
  return false;
}

// The slash is missing here because callers split the path at it before testing the parts. The
// ranges cover the C0 controls, DEL and the C1 controls.
bool forbidden(char32_t c) {
  return c == U'<' || c == U'>' || c == U':' || c == U'\\' || c == U'|' || c == U'?' || c == U'*' || c == U'"' ||
         c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool component_ok(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  // Windows drops trailing spaces and dots, so two different names could end up as one file there.
  if (part.back() == ' ' || part.back() == '.') return false;
  // The stem ends at the first dot, not the last: "nul.tar.gz" is tested as "nul" and refused.
  if (reserved_stem(part.substr(0, part.find('.')))) return false;
  for (std::size_t i = 0; i < part.size();) {
    std::size_t len;
    auto cp = decode(part, i, len);
    // A bad sequence has no code point to test; len is then 1 and the walk goes on with the next
    // byte. The encoding itself is checked by relative_share_name.
    if (cp && forbidden(*cp)) return false;
    i += len;
  }
  return true;
}

struct Signature {
  std::string_view mime;
  bool (*match)(std::string_view);
};

// Input too short to hold the signature at this offset is no match, so the matchers need no length
// tests of their own for it.
bool at(std::string_view b, std::size_t off, std::string_view sig) {
  return b.size() >= off + sig.size() && b.substr(off, sig.size()) == sig;
}
using namespace std::string_view_literals;

// The brands of an ISO base media "ftyp" box: major first.
std::vector<std::string_view> ftyp_brands(std::string_view b) {
  std::vector<std::string_view> brands;
  // The smallest header is 16 bytes: size, "ftyp", major brand and minor version.
  if (b.size() < 16 || !at(b, 4, "ftyp")) return brands;
  std::size_t box = (static_cast<unsigned char>(b[0]) << 24) | (static_cast<unsigned char>(b[1]) << 16) |
                    (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
  if (box < 16) return brands;
  brands.push_back(b.substr(8, 4));
  // Compatible brands start at 16, behind the minor version at 12. A box of 24 bytes gives the
  // brands at 8, 16 and 20. The end is the shorter of box and input, and the list stops at 64
  // whatever size the box claims.
  for (std::size_t off = 16; off + 4 <= std::min(box, b.size()) && brands.size() < 64; off += 4)
    brands.push_back(b.substr(off, 4));
  return brands;
}
bool major_in(std::string_view b, std::initializer_list<std::string_view> set) {
  auto brands = ftyp_brands(b);
  if (brands.empty()) return false;
  for (auto s : set)
    if (brands[0] == s) return true;
  return false;
}
bool any_brand_in(std::string_view b, std::initializer_list<std::string_view> set) {
  for (auto brand : ftyp_brands(b))
    for (auto s : set)
      if (brand == s) return true;
  return false;
}
// The sv suffix keeps the NUL inside the signature; a plain literal would be cut at it.
bool is_tiff(std::string_view b) { return at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv); }
bool is_zip(std::string_view b) { return at(b, 0, "PK\x03\x04"sv); }

// Executables and e-books first, then images in their fixed order, then a
// few kinds that only ever name a mismatch.
const std::array kSignatures = {
    Signature{"application/wasm", [](std::string_view b) { return at(b, 0, "\0asm"sv); }},
    Signature{"application/x-executable",
              [](std::string_view b) {
                // The literal is split because "\x7FE" would take the E as a further hexadecimal
                // digit.
                return at(b, 0,
                          "\x7F"
                          "ELF"sv);
              }},
    Signature{"application/vnd.microsoft.portable-executable", [](std::string_view b) { return at(b, 0, "MZ"); }},
    Signature{"application/x-mach-binary",
              [](std::string_view b) {
                // The 32-bit and 64-bit magic numbers in both byte orders, then that of universal
                // binaries, which Java class files share.
                return at(b, 0, "\xFE\xED\xFA\xCE"sv) || at(b, 0, "\xFE\xED\xFA\xCF"sv) ||
                       at(b, 0, "\xCE\xFA\xED\xFE"sv) || at(b, 0, "\xCF\xFA\xED\xFE"sv) ||
                       at(b, 0, "\xCA\xFE\xBA\xBE"sv);
              }},
    Signature{"application/vnd.android.dex", [](std::string_view b) { return at(b, 0, "dex\n"); }},
    Signature{"application/epub+zip",
              [](std::string_view b) { return is_zip(b) && at(b, 30, "mimetypeapplication/epub+zip"); }},
    Signature{"application/x-mobipocket-ebook", [](std::string_view b) { return at(b, 60, "BOOKMOBI"); }},
    Signature{"image/jpeg", [](std::string_view b) { return at(b, 0, "\xFF\xD8\xFF"sv); }},
    Signature{"image/jp2", [](std::string_view b) { return at(b, 0, "\0\0\0\x0CjP  \r\n\x87\n"sv); }},
    Signature{"image/png", [](std::string_view b) { return at(b, 0, "\x89PNG\r\n\x1A\n"sv); }},
    Signature{"image/gif", [](std::string_view b) { return at(b, 0, "GIF87a") || at(b, 0, "GIF89a"); }},
    Signature{"image/webp", [](std::string_view b) { return at(b, 0, "RIFF") && at(b, 8, "WEBP"); }},
    Signature{"image/x-canon-cr2", [](std::string_view b) { return is_tiff(b) && at(b, 8, "CR"); }},
    Signature{"image/tiff", is_tiff},
    Signature{"image/bmp", [](std::string_view b) { return at(b, 0, "BM") && b.size() >= 14; }},
    Signature{"image/vnd.ms-photo", [](std::string_view b) { return at(b, 0, "II\xBC"sv); }},
    Signature{"image/vnd.adobe.photoshop", [](std::string_view b) { return at(b, 0, "8BPS"); }},
    Signature{"image/vnd.microsoft.icon", [](std::string_view b) { return at(b, 0, "\0\0\x01\0"sv); }},
    Signature{"image/heif",
              [](std::string_view b) {
                // The major brands mif1 and msf1 name only the container, so an HEVC brand must be
                // listed too. A file with major mif1 and the brand avif therefore falls through to
                // the AVIF entry.
                return major_in(b, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"}) ||
                       (major_in(b, {"mif1", "msf1"}) && any_brand_in(b, {"heic", "heix", "hevc", "hevx"}));
              }},
    Signature{"image/avif",
              [](std::string_view b) {
                // Must stay ahead of the video/mp4 entry, which accepts whatever ftyp box is left.
                return any_brand_in(b, {"avif", "avis"});
              }},
    Signature{"image/jxl",
              [](std::string_view b) { return at(b, 0, "\xFF\x0A"sv) || at(b, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv); }},
    Signature{"image/openraster",
              [](std::string_view b) { return is_zip(b) && at(b, 30, "mimetypeimage/openraster"); }},
    Signature{"image/vnd.djvu",
              [](std::string_view b) { return at(b, 0, "AT&TFORM") && (at(b, 12, "DJVU") || at(b, 12, "DJVM")); }},
    Signature{"video/mp4", [](std::string_view b) { return !ftyp_brands(b).empty(); }},
    Signature{"audio/mpeg", [](std::string_view b) { return at(b, 0, "ID3"); }},
    Signature{"font/woff2", [](std::string_view b) { return at(b, 0, "wOF2"); }},
    Signature{"application/pdf", [](std::string_view b) { return at(b, 0, "%PDF"); }},
    Signature{"application/zip", is_zip},
    Signature{"application/gzip", [](std::string_view b) { return at(b, 0, "\x1F\x8B"sv); }},
};

}  // namespace

// The index is the byte offset where the faulty sequence begins: "ab" followed by FF reports index
// 2. Empty text is valid.
std::optional<std::string> utf8_error(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    if (!decode(text, i, len)) return "invalid utf-8 sequence from index " + std::to_string(i);
    i += len;
  }
  return std::nullopt;
}

base::Result<void> check_portable_name(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A leading, trailing or doubled slash yields an empty part and is refused here, as is an
    // empty path. "a/b" is tested as "a" and then "b".
    if (!component_ok(part)) return base::fail(std::string(kNotPortable) + std::string(path));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

namespace {

// Characters that change the direction of the text around them, or are
// invisible marks of direction.
bool bidi_control(char32_t c) {
  // The Arabic letter mark, the two direction marks, the embeddings and overrides, and the
  // isolates.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Shown as it stands: UTF-8 without control or direction characters.
bool shown_as_is(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !bidi_control(c); }

}  // namespace

base::Result<void> check_received_name(std::string_view path) {
  auto checked = check_portable_name(path);
  if (checked) return {};
  for (std::size_t i = 0; i < path.size();) {
    std::size_t len = 0;
    auto cp = decode(path, i, len);
    // One character unfit for display replaces the whole message by the escaped form; otherwise
    // the original error is returned after the loop.
    if (!cp || !shown_as_is(*cp)) return base::fail(std::string(kNotPortable) + escaped_name(path));
    i += len;
  }
  return checked;
}

std::string escaped_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 0;
    auto cp = decode(name, i, len);
    if (cp && shown_as_is(*cp)) {
      out.append(name.substr(i, len));
    } else if (cp && *cp >= 0x80) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(*cp >> shift) & 15];
    } else {
      // Reached by ASCII controls, DEL and bytes that do not decode. In these cases len is 1, so
      // exactly one byte is written: 1B becomes \x1B. A backslash already in the name stays
      // single, so the result is for reading and cannot be reversed with certainty.
      auto byte = static_cast<unsigned char>(name[i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
    i += len;
  }
  return out;
}

// Joins the parts with '/' into the name used inside the package, and refuses paths that are
// absolute or contain "..".
base::Result<std::string> relative_share_name(const std::filesystem::path& relative) {
  std::string joined;
  bool first = true;
  for (const auto& part : relative) {
    const std::string& text = part.native();
    if (text.empty()) continue;  // a trailing separator
    if (text == ".") {
      // A path that begins with "." is refused, while a later one is skipped: "a/./b" becomes
      // "a/b".
      if (first) return base::fail(std::string(kOutsideShare));
      continue;
    }
    first = false;
    // The root of an absolute path comes as a part that is itself "/", so the search for a slash
    // catches it.
    if (text == ".." || text.find('/') != std::string::npos) return base::fail(std::string(kOutsideShare));
    if (utf8_error(text)) return base::fail(std::string(kNotUnicode));
    if (!joined.empty()) joined += '/';
    joined += text;
  }
  if (relative.has_root_path()) return base::fail(std::string(kOutsideShare));
  // Also refuses a path without any parts, since the joined name is then empty.
  RAZ_TRY_VOID(check_portable_name(joined));
  return joined;
}

std::string lowercase_extension(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  auto dot = name.rfind('.');
  // "a.tar.MD" gives "md", while ".md" has its only dot in front and gives nothing.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  if (utf8_error(ext)) return {};
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

// Expects the extension as lowercase_extension returns it. The types must be spelled as in
// kSignatures, because check_package_content compares the two strings.
std::optional<std::string_view> image_mime_for_extension(std::string_view extension) {
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  if (extension == "avif") return "image/avif";
  return std::nullopt;
}

std::optional<std::string_view> sniff_mime(std::string_view bytes) {
  // The order decides, since formats overlap: a CR2 image is also a TIFF, and an EPUB is also a
  // ZIP, so the narrower entries come first in the table.
  for (const auto& s : kSignatures)
    if (s.match(bytes)) return s.mime;
  return std::nullopt;
}

base::Result<void> check_package_content(std::string_view name, std::string_view bytes) {
  std::string ext = lowercase_extension(name);
  if (ext == "md") {
    if (auto e = utf8_error(bytes)) return base::fail(base::Error(std::string(kNotUtf8)).caused_by(*e));
    // NUL is valid UTF-8 and passes the check above, so it needs a test of its own.
    if (bytes.find('\0') != std::string_view::npos) return base::fail(std::string(kNulInNote) + std::string(name));
    return {};
  }
  auto mime = image_mime_for_extension(ext);
  if (!mime) return base::fail(std::string(kNotAllowed));
  auto detected = sniff_mime(bytes);
  // Unknown content is refused like a wrong type: JPEG bytes named x.png are detected as
  // image/jpeg, which is not image/png.
  if (!detected || *detected != *mime) return base::fail(std::string(kImageMismatch) + std::string(name));
  return {};
}

// Makes names equal that differ in case or in composition: "É.md" written with one code point or
// as E and a combining accent gives "é.md" both times. The key is for comparison and does not
// replace the name.
std::string name_key(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  std::u16string text = to_utf16(name);
  // If ICU cannot supply the normaliser, the key rests on lower-casing alone.
  if (U_SUCCESS(status)) {
    text = icu_map(text, [nfc](UChar* d, int32_t dn, const UChar* src, int32_t sn, UErrorCode* st) {
      // This ICU call takes the source before the destination, so the lambda puts the arguments in
      // its order.
      return unorm2_normalize(nfc, src, sn, d, dn, st);
    });
  }
  text = icu_map(text, [](UChar* d, int32_t dn, const UChar* src, int32_t sn, UErrorCode* st) {
    return u_strToLower(d, dn, src, sn, "", st);
  });
  return to_utf8(text);
}

}  // namespace raz::client::share
