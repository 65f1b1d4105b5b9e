/*
 * Takes a chat photo from a file path or a data URL, checks it, and stores it with a small JSON
 * record of its name below the data directory. Both ways in read the generation number from the
 * lock file first, then gather the bytes, and meet in one storing function. That function compares
 * the content with the extension, re-encodes everything but HEIC through libvips, and writes only
 * if the generation is still the same under a shared lock. The libvips function table is shared by
 * the whole process and filled once, on first need. The coroutines at the end hand this blocking
 * work to the blocking pool.
 */
#include "src/tools/images/chat_images.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vips/vips.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/private_folder.h"
#include "base/text.h"
#include "src/app_state.h"

namespace raz::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockName = "chat-images.lock";
constexpr std::string_view kFolderName = "chat-images";
// Reported when the lock file holds some bytes but fewer than the eight of a generation number.
constexpr std::string_view kShortLock = "unexpected end of file";
constexpr std::string_view kHeaderUnreadable = "图片文件头无效";

// Call it straight after the failing call; where a descriptor must be closed first, the code saves
// errno beforehand, since close may change it.
std::string errno_text() { return std::strerror(errno); }

// The lock file, opened and locked shared; closing releases the lock.
class LockFile {
 public:
  // Creates the lock file when there is none; a new file is empty, which generation() reads as 0.
  // Waits while another holder has the lock exclusively.
  static base::Result<LockFile> open(const fs::path& data_directory) {
    std::string path = (data_directory / kLockName).string();
    // Never waits on a FIFO or a device in the lock's place.
    int err = 0;
    auto opened = base::open_data_file(path, O_RDWR | O_CREAT, 0600, &err);
    // `err` stays 0 when the refusal has no errno behind it, and then the error's own text is
    // passed on.
    if (!opened) return err ? base::fail(std::string(std::strerror(err))) : base::fail(opened.error());
    int fd = *opened;
    // A signal can interrupt the wait, which is then simply started again.
    while (::flock(fd, LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::fail(std::strerror(e));
    }
    return LockFile(fd);
  }
  // The source is left with -1, so its destructor does not close the descriptor and drop the lock
  // the new object now holds.
  LockFile(LockFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads the eight-byte little-endian number at the start of the file. An empty file counts as
  // generation 0, while one to seven bytes are an error.
  base::Result<std::uint64_t> generation() const {
    std::uint8_t buf[8];
    std::size_t got = 0;
    while (got < sizeof buf) {
      // pread takes its own offset, so the shared file position is not used and repeated calls
      // read the same bytes.
      ssize_t n = ::pread(fd_, buf + got, sizeof buf - got, static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(errno_text());
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == 0) return 0;
    if (got < sizeof buf) return base::fail(std::string(kShortLock));
    std::uint64_t v = 0;
    // Works from the highest byte down: a file starting 02 01 with the rest zero gives 0x0102, or
    // 258.
    for (int i = 7; i >= 0; --i) v = (v << 8) | buf[i];
    return v;
  }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_;
};

bool begins(std::span<const std::uint8_t> b, std::size_t at, std::string_view s) {
  if (b.size() < at + s.size()) return false;
  return std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

// Compares the leading bytes with the signature of the format the extension names. `ext` must be
// lower case and without its dot; an extension not listed here never matches.
bool content_matches(std::string_view ext, std::span<const std::uint8_t> b) {
  if (ext == "jpg" || ext == "jpeg") return begins(b, 0, "\xFF\xD8\xFF");
  if (ext == "png") return begins(b, 0, std::string_view("\x89PNG\r\n\x1A\n", 8));
  if (ext == "gif") return begins(b, 0, "GIF87a") || begins(b, 0, "GIF89a");
  if (ext == "bmp") return begins(b, 0, "BM");
  // The lengths are spelled out because these marks hold a zero byte, at which a view made from
  // the plain literal would end.
  if (ext == "tif" || ext == "tiff")
    return begins(b, 0, std::string_view("II\x2A\0", 4)) || begins(b, 0, std::string_view("MM\0\x2A", 4));
  // Bytes 4 to 7 between the two marks hold the RIFF size and are not compared.
  if (ext == "webp") return b.size() >= 12 && begins(b, 0, "RIFF") && begins(b, 8, "WEBP");
  if (ext == "heic" || ext == "heif") return heif_brand_matches(b);
  return false;
}

// The image library is loaded on the first photo, not with the program:
// it brings some fifty libraries of its own (HDF5, OpenEXR, FFTW...) whose
// loading and relocation every start would otherwise pay for.
//
// Every function the photos need: its name in the library, and the member
// of Vips that holds it.
#define RAZ_VIPS_FUNCTIONS(X)                          \
  X(vips_version, version)                             \
  X(vips_init, init)                                   \
  X(vips_cache_set_max, cache_set_max)                 \
  X(vips_cache_set_max_mem, cache_set_max_mem)         \
  X(vips_concurrency_set, concurrency_set)             \
  X(vips_error_buffer, error_buffer)                   \
  X(vips_error_clear, error_clear)                     \
  X(vips_image_new_from_buffer, image_new_from_buffer) \
  X(vips_image_copy_memory, image_copy_memory)         \
  X(vips_image_get_width, image_get_width)             \
  X(vips_image_get_height, image_get_height)           \
  X(vips_image_get_bands, image_get_bands)             \
  X(vips_image_get_format, image_get_format)           \
  X(vips_format_sizeof, format_sizeof)                 \
  X(vips_resize, resize)                               \
  X(vips_colourspace, colourspace)                     \
  X(vips_extract_band, extract_band)                   \
  X(vips_cast, cast)                                   \
  X(vips_jpegsave_buffer, jpegsave_buffer)             \
  X(vips_pngsave_buffer, pngsave_buffer)               \
  X(g_object_unref, object_unref)                      \
  X(g_free, free)

// One typed pointer per function in the list above. decltype uses only the header's declaration,
// so naming the functions here does not link the program to the library.
struct Vips {
#define RAZ_VIPS_MEMBER(fn, member) decltype(&::fn) member;
  RAZ_VIPS_FUNCTIONS(RAZ_VIPS_MEMBER)
#undef RAZ_VIPS_MEMBER
};

// Looks up every function the photos need; the text of the first failure.
std::string load_vips(Vips& v) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
  // the library's symbols out of later lookups by others. The handle is never closed, because the
  // pointers must stay valid until exit.
  void* lib = ::dlopen(RAZ_VIPS_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror may return null, and building a string from null is not allowed.
    const char* why = ::dlerror();
    return why ? why : RAZ_VIPS_SONAME;
  }
  std::string missing;
  // Keeps the first missing name only. The GLib functions are found through the same handle, since
  // dlsym also searches a library's dependencies.
  auto find = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    if (!fn && missing.empty()) missing = name;
  };
// `#fn` turns the listed function into the name to look up, so the pointer's type and its name
// come from the same list entry.
#define RAZ_VIPS_FIND(fn, member) find(v.member, #fn);
  RAZ_VIPS_FUNCTIONS(RAZ_VIPS_FIND)
#undef RAZ_VIPS_FIND
  if (!missing.empty()) return "no " + missing + " in " RAZ_VIPS_SONAME;
  // The check VIPS_INIT makes: the library's interface is the one these
  // declarations were compiled against.
  if (v.version(3) - v.version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE)
    return fmt::format("{} has interface {}, {} expected", RAZ_VIPS_SONAME, v.version(3) - v.version(5),
                       VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
  if (v.init("raz-zodu") != 0) return "vips_init failed";
  return {};
}

// call_once guards both variables below: they are written only inside it, and each caller that
// returns from it sees the finished values.
std::once_flag vips_once;
Vips vips_fns{};
bool vips_ready = false;

// Gives the function table, loading the library on the first call. A failed load is remembered and
// not tried again, so later calls fail at once; the detailed reason goes to stderr only that first
// time.
base::Result<const Vips*> start_vips() {
  std::call_once(vips_once, [] {
    std::string why = load_vips(vips_fns);
    vips_ready = why.empty();
    if (vips_ready) {
      // No cache: every photo is decoded once, and the cache would hold
      // decoded pixels of photos long gone.
      vips_fns.cache_set_max(0);
      // Nothing decoded is kept for a later photo.
      vips_fns.cache_set_max_mem(0);
      // One thread per photo: a decoding error in a worker thread could
      // otherwise end as a warning and a partly black image.
      vips_fns.concurrency_set(1);
    } else {
      std::fprintf(stderr, "raz-zodu: the image library did not load: %s\n", why.c_str());
    }
  });
  if (!vips_ready) return base::fail("the image library did not start");
  return &vips_fns;
}

// Takes the library's pending error text. It is copied before the clearing, and cleared so that it
// does not turn up in the message for a later photo.
std::string vips_text(const Vips& v) {
  std::string text = v.error_buffer();
  v.error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown image error" : text;
}

// The size a PNG, GIF or BMP header declares, read where each format
// keeps it; none for other formats or a header too short to hold it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declared_size(std::span<const std::uint8_t> b) {
  auto be32 = [&](std::size_t at) {
    return std::uint64_t(b[at]) << 24 | std::uint64_t(b[at + 1]) << 16 | std::uint64_t(b[at + 2]) << 8 | b[at + 3];
  };
  // Reads `n` bytes with the lowest first: 40 01 gives 0x0140, or 320.
  auto le = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
  };
  // A PNG's first chunk must be IHDR, with the width in bytes 16 to 19 and the height in 20 to 23,
  // hence the 24 bytes required.
  if (content_matches("png", b) && b.size() >= 24 && begins(b, 12, "IHDR")) return std::pair{be32(16), be32(20)};
  if (content_matches("gif", b) && b.size() >= 10) return std::pair{le(6, 2), le(8, 2)};
  if (content_matches("bmp", b) && b.size() >= 26) {
    // The height is signed: negative for rows stored top down.
    auto height = static_cast<std::int32_t>(le(22, 4));
    // Widened to 64 bits before the sign is turned, because the lowest 32-bit value has no
    // positive counterpart in 32 bits.
    return std::pair{le(18, 4), static_cast<std::uint64_t>(height < 0 ? -std::int64_t(height) : height)};
  }
  return std::nullopt;
}

// Why a header did not open. Some of the library's loaders only warn about
// a bad header and leave no text behind: a side of 0 is named as such, and
// anything else is an unreadable photo.
std::string header_failure(const Vips& v, std::span<const std::uint8_t> bytes) {
  std::string text = v.error_buffer();
  v.error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // A declared side of 0 wins over whatever text the library left.
  if (auto size = declared_size(bytes); size && (size->first == 0 || size->second == 0))
    return std::string(kImageSizeInvalid);
  return std::string(kPhotoUnreadable) + (text.empty() ? std::string(kHeaderUnreadable) : text);
}

// An owned vips image.
struct Img {
  // Null means nothing is owned; otherwise this object holds one reference and drops it in the
  // destructor.
  VipsImage* p = nullptr;
  Img() = default;
  explicit Img(VipsImage* i) : p(i) {}
  Img(Img&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  // The swap hands the old image to the right-hand side, so in `current = Img(out)` the temporary
  // releases it at the end of the statement.
  Img& operator=(Img&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Img() {
    if (p) vips_fns.object_unref(p);
  }
};

// The file as it will be stored. The sides stay 0 when the photo was not decoded.
struct Encoded {
  std::vector<std::uint8_t> bytes;
  std::string extension;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes the photo, shrinks it if a side is too long, and encodes it as JPEG or PNG. Both size
// checks must stay ahead of the decoding. `bytes` must outlive the opened image, because the
// library reads from that buffer without copying it.
base::Result<Encoded> normalise(std::string_view ext, const std::vector<std::uint8_t>& bytes) {
  const Vips& v = *RAZ_TRY(start_vips());
  // Opening reads the header only; the pixels are decoded below.
  Img img(v.image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_RANDOM, "fail_on",
                                  VIPS_FAIL_ON_ERROR, nullptr));
  if (!img.p) return base::fail(header_failure(v, bytes));
  // A negative side is held at 0, which the dimension check refuses; cast directly, it would
  // become a huge number.
  auto width = static_cast<std::uint64_t>(std::max(0, v.image_get_width(img.p)));
  auto height = static_cast<std::uint64_t>(std::max(0, v.image_get_height(img.p)));
  RAZ_TRY_VOID(check_image_dimensions(width, height));
  // The decode below holds every pixel at once: what the header declares
  // is measured before a byte of it is allocated.
  RAZ_TRY_VOID(check_decode_memory(width, height, static_cast<std::uint64_t>(std::max(0, v.image_get_bands(img.p))),
                                   static_cast<std::uint64_t>(v.format_sizeof(v.image_get_format(img.p)))));
  // This is where the pixels are really decoded, so damage behind a good header shows up here.
  Img decoded(v.image_copy_memory(img.p));
  if (!decoded.p) return base::fail(std::string(kPhotoUnreadable) + vips_text(v));
  Img current = std::move(decoded);
  int w = v.image_get_width(current.p);
  int h = v.image_get_height(current.p);
  if (std::max(w, h) > static_cast<int>(kMaxStoredSide)) {
    // The smaller ratio makes both sides fit and keeps the proportions. Were the limit 2000, 4000
    // by 3000 would become 2000 by 1500, and 8000 by 1 would round to a height of 0, which is held
    // at 1.
    double factor = std::min(double(kMaxStoredSide) / w, double(kMaxStoredSide) / h);
    int nw = std::max(1, static_cast<int>(std::lround(w * factor)));
    int nh = std::max(1, static_cast<int>(std::lround(h * factor)));
    VipsImage* out = nullptr;
    // The scales are worked out again from the rounded sides, one per axis, so that the result is
    // aimed at exactly `nw` by `nh`.
    if (v.resize(current.p, &out, double(nw) / w, "vscale", double(nh) / h, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) !=
        0)
      return base::fail(std::string(kPhotoUnsaveable) + vips_text(v));
    current = Img(out);
  }
  // JPEG and WebP become JPEG; PNG, GIF, BMP and TIFF become PNG.
  bool jpeg = ext == "jpg" || ext == "jpeg" || ext == "webp";
  if (jpeg) {
    VipsImage* out = nullptr;
    // Has to come before the bands are cut: only in sRGB are the first three bands red, green and
    // blue, whatever the photo used before.
    if (v.colourspace(current.p, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      return base::fail(std::string(kPhotoUnsaveable) + vips_text(v));
    current = Img(out);
    if (v.image_get_bands(current.p) > 3) {
      // Drops what follows the three colours, such as transparency, which JPEG cannot hold. `out`
      // can be reused because `current` already owns the image it pointed to.
      if (v.extract_band(current.p, &out, 0, "n", 3, nullptr) != 0)
        return base::fail(std::string(kPhotoUnsaveable) + vips_text(v));
      current = Img(out);
    }
    // JPEG is written from 8-bit samples, so wider ones are converted first.
    if (v.image_get_format(current.p) != VIPS_FORMAT_UCHAR) {
      if (v.cast(current.p, &out, VIPS_FORMAT_UCHAR, nullptr) != 0)
        return base::fail(std::string(kPhotoUnsaveable) + vips_text(v));
      current = Img(out);
    }
  }
  void* buf = nullptr;
  size_t len = 0;
  // "strip" leaves metadata such as EXIF out of the stored copy.
  int rc = jpeg ? v.jpegsave_buffer(current.p, &buf, &len, "Q", kJpegQuality, "strip", TRUE, "interlace", FALSE,
                                    "optimize_coding", FALSE, nullptr)
                : v.pngsave_buffer(current.p, &buf, &len, "strip", TRUE, nullptr);
  if (rc != 0) return base::fail(std::string(kPhotoUnsaveable) + vips_text(v));
  Encoded e;
  e.bytes.assign(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  // The library allocated this buffer with GLib, so it goes back through g_free once its content
  // has been copied.
  v.free(buf);
  e.extension = jpeg ? "jpg" : "png";
  e.width = static_cast<std::uint32_t>(v.image_get_width(current.p));
  e.height = static_cast<std::uint32_t>(v.image_get_height(current.p));
  return e;
}

// Makes a 32-digit hex name from the first 16 bytes of a SHA-256 over the photo's name, its first
// 4096 bytes at most, and the clock in nanoseconds. The clock gives the same photo a different
// name when it is stored again later.
std::string identifier(const std::string& name, std::span<const std::uint8_t> received) {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0.
  unsigned __int128 n = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
  std::uint8_t time[16];
  // Laid out lowest byte first by hand, so the hashed bytes do not depend on the machine's byte
  // order.
  for (int i = 0; i < 16; ++i) time[i] = static_cast<std::uint8_t>(n >> (8 * i));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, name.data(), name.size());
  EVP_DigestUpdate(ctx, received.data(), std::min<std::size_t>(received.size(), 4096));
  EVP_DigestUpdate(ctx, time, sizeof time);
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Creates or empties the file, readable and writable by its owner only, and writes until nothing
// is left, since one write may take only part of the data.
base::Result<void> write_whole(const fs::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(errno_text());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::fail(std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Checked because some file systems report a failed write only at close.
  if (::close(fd) != 0) return base::fail(errno_text());
  return {};
}

// Changes A to Z only, whatever the locale, and leaves the bytes of non-ASCII characters alone.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Also true for an empty string, so a missing name gets the default one too.
bool only_white_space(std::string_view s) {
  // ASCII white space and the common Unicode spaces the interface may send.
  std::string_view rest = s;
  while (!rest.empty()) {
    unsigned char c = rest.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      rest.remove_prefix(1);
      continue;
    }
    bool matched = false;
    for (std::string_view u : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                               "\xE2\x81\x9F", "\xE3\x80\x80"}) {
      if (rest.starts_with(u)) {
        rest.remove_prefix(u.size());
        matched = true;
        break;
      }
    }
    // Covers U+2000 to U+200A, which share their first two bytes and differ in the last, 80 to 8A.
    if (!matched && rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A) {
      rest.remove_prefix(3);
      matched = true;
    }
    if (!matched) return false;
  }
  return true;
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

}  // namespace

// The lock is released on return, so the number is a snapshot; store_chat_image compares it again
// under its own lock.
base::Result<std::uint64_t> chat_images_generation(const fs::path& data_directory) {
  auto lock = RAZ_TRY(LockFile::open(data_directory));
  return lock.generation();
}

base::Result<void> check_image_dimensions(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return base::fail(std::string(kImageSizeInvalid));
  // In normalise both sides come from an int, so their product stays below 2^62 and cannot
  // overflow.
  if (width * height > kMaxPixels) return base::fail(fmt::format(fmt::runtime(kImagePixelsTemplate), kMaxPixels));
  return {};
}

base::Result<void> check_decode_memory(std::uint64_t width, std::uint64_t height, std::uint64_t bands,
                                       std::uint64_t sample_bytes) {
  // Four factors below 2^32 each: their product fits 128 bits.
  auto bounded = [](std::uint64_t f) { return static_cast<unsigned __int128>(std::min<std::uint64_t>(f, 1ull << 32)); };
  // The product is the size of the decoded pixels: 4000 by 3000 with 3 bands of 1 byte needs
  // 36,000,000 bytes.
  if (bounded(width) * bounded(height) * bounded(bands) * bounded(sample_bytes) > kMaxDecodeBytes)
    return base::fail(fmt::format(fmt::runtime(kImageMemoryTemplate), kMaxDecodeBytes / (1024 * 1024)));
  return {};
}

// Expects "ftyp" at byte 4 and looks only at the main brand in bytes 8 to 11, not at the list of
// compatible brands that may follow.
bool heif_brand_matches(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || !begins(b, 4, "ftyp")) return false;
  for (std::string_view brand : {"heic", "heix", "hevc", "hevx", "mif1", "msf1", "heim", "heis"})
    if (begins(b, 8, brand)) return true;
  return false;
}

// `generation` must have been read before the photo was gathered, so that a change in between is
// noticed here. `extension` must be lower case.
base::Result<protocol::ChatImage> store_chat_image(const fs::path& data_directory, std::uint64_t generation,
                                                   const std::string& name, std::string_view extension,
                                                   std::vector<std::uint8_t> bytes) {
  if (bytes.size() > kMaxPhotoBytes) return base::fail(std::string(kPhotoTooLarge));
  if (!content_matches(extension, bytes)) return base::fail(std::string(kPhotoContentMismatch));
  Encoded stored;
  // HEIC photos are kept byte for byte and not decoded, so their width and height are reported as
  // 0.
  if (extension == "heic" || extension == "heif") {
    stored.extension = std::string(extension);
    stored.bytes = bytes;
  } else {
    stored = RAZ_TRY(normalise(extension, bytes));
  }
  // Taken only after the slow decoding, to hold it briefly, and kept until return: no one can get
  // the exclusive lock between the generation check and the last write.
  auto lock = RAZ_TRY(LockFile::open(data_directory));
  // A different number means the store changed since this job began, and the photo is refused
  // before anything is written.
  if (RAZ_TRY(lock.generation()) != generation) return base::fail(std::string(kPhotoMissing));
  fs::path folder = data_directory / kFolderName;
  RAZ_TRY_VOID(base::create_private_directories(folder));
  // Uses the bytes as received, not the re-encoded ones.
  std::string id = identifier(name, bytes);
  std::string file = id + "." + stored.extension;
  fs::path photo = folder / file;
  // The photo goes first, so a record is written only for a photo that was written in full.
  RAZ_TRY_VOID(write_whole(photo, stored.bytes));
  // json_string has to supply the quotes around the name, as none are added here.
  std::string json = "{\"name\":" + shell::json_string(name) + "}";
  RAZ_TRY_VOID(
      write_whole(folder / (id + ".json"), std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())));
  protocol::ChatImage image;
  // The id handed out includes the extension, while the record's file name is built from the bare
  // hex name.
  image.id = file;
  image.name = name;
  image.width = stored.width;
  image.height = stored.height;
  image.path = base::utf8_lossy(photo.string());
  return image;
}

// Reads a photo from disk and stores it under its file name. The generation is read before
// anything else, so the whole reading falls within the span that store_chat_image checks.
base::Result<protocol::ChatImage> load_photo_file(const fs::path& data_directory, const std::string& path) {
  auto generation = RAZ_TRY(chat_images_generation(data_directory));
  fs::path p(path);
  std::string file_name = p.filename().string();
  auto dot = file_name.rfind('.');
  // A dot in first place marks a hidden file, so ".png" has no extension, while "a.b.PNG" gives
  // "png".
  std::string ext = dot == std::string::npos || dot == 0 ? std::string{} : file_name.substr(dot + 1);
  ext = ascii_lower(ext);
  static constexpr std::string_view accepted[] = {"jpg", "jpeg", "png",  "gif",  "webp",
                                                  "bmp", "tif",  "tiff", "heic", "heif"};
  bool ok = false;
  for (auto a : accepted) ok = ok || a == ext;
  if (!ok) return base::fail(std::string(kPhotoExtension));
  struct stat st {};
  // The type is checked before opening because opening a FIFO for reading would wait for a writer.
  if (::stat(path.c_str(), &st) != 0) return base::fail(errno_text());
  if (!S_ISREG(st.st_mode)) return base::fail(std::string(kPhotoMissing));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(errno_text());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asked again of the open descriptor, since the path may have come to name another file after
  // the first check.
  if (::fstat(fd, &st) != 0) return base::fail(errno_text());
  if (!S_ISREG(st.st_mode)) return base::fail(std::string(kPhotoMissing));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPhotoBytes) return base::fail(std::string(kPhotoTooLarge));
  std::vector<std::uint8_t> bytes;
  // One byte more than the limit, so that a file which grew after the size check is told apart
  // from one exactly at the limit.
  bytes.resize(kMaxPhotoBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxPhotoBytes) return base::fail(std::string(kPhotoTooLarge));
  bytes.resize(got);
  // A file name that is not valid UTF-8 is replaced by the default name.
  std::string name = file_name.empty() || !base::valid_utf8(file_name) ? std::string(kDefaultPhotoName) : file_name;
  return store_chat_image(data_directory, generation, name, ext, std::move(bytes));
}

// Stores a photo sent as a data URL: "data:image/png;base64,..." leaves "png" as the type and the
// rest as payload. The type alone, without the "data:image/" prefix, is accepted too.
base::Result<protocol::ChatImage> decode_photo_data_url(const fs::path& data_directory, const std::string& name,
                                                        const std::string& data) {
  auto generation = RAZ_TRY(chat_images_generation(data_directory));
  constexpr std::string_view marker = ";base64,";
  auto at = data.find(marker);
  if (at == std::string::npos) return base::fail(std::string(kPhotoDataInvalid));
  std::string_view header = std::string_view(data).substr(0, at);
  std::string_view payload = std::string_view(data).substr(at + marker.size());
  while (header.starts_with("data:image/")) header.remove_prefix(std::string_view("data:image/").size());
  header = trim_ascii(header);
  std::string ext;
  // The type must match as a whole, so one with further parameters is refused. The spellings are
  // brought together: "jpeg" becomes "jpg" and "heif" becomes "heic".
  if (header == "jpg" || header == "jpeg") ext = "jpg";
  else if (header == "png" || header == "gif" || header == "bmp" || header == "webp" || header == "tiff")
    ext = std::string(header);
  else if (header == "heic" || header == "heif") ext = "heic";
  else return base::fail(std::string(kPhotoTypeUnsupported));
  // Measured on the text, before decoding allocates memory for the result.
  if (payload.size() > kMaxPhotoBase64) return base::fail(std::string(kPhotoTooLarge));
  auto bytes = base::base64_decode(payload);
  if (!bytes) return base::fail(std::string(kPhotoDataInvalid));
  std::string display = only_white_space(name) ? std::string(kDefaultPhotoName) : name;
  return store_chat_image(data_directory, generation, display, ext, std::move(*bytes));
}

asio::awaitable<base::Result<protocol::ChatImage>> save_chat_image(std::string path, std::shared_ptr<AppState> state) {
  // The folder is fetched here, before the hand-over, and the job owns its copies, so it does not
  // touch the application state while it runs.
  auto job = [dir = state->data_directory(), path = std::move(path)] { return load_photo_file(dir, path); };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

asio::awaitable<base::Result<protocol::ChatImage>> save_chat_image_data(std::string name, std::string data,
                                                                        std::shared_ptr<AppState> state) {
  // Name and data are moved into the job, which avoids copying a long data URL and keeps both
  // alive until the job is done.
  auto job = [dir = state->data_directory(), name = std::move(name), data = std::move(data)] {
    return decode_photo_data_url(dir, name, data);
  };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

}  // namespace raz::app
