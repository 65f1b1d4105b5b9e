#include "client/share/package.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "base/atomic_file.h"
#include "base/text.h"
#include "client/share/image_refs.h"
#include "client/share/names.h"
#include "client/share/receive_journal.h"

namespace raz::client::share {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// 1980-01-01 00:00:00 in MS-DOS form.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr std::size_t kReadPiece = 64 * 1024;

base::unexpected<base::Error> fail_errno(int err) { return base::fail(std::string(std::strerror(err))); }
base::unexpected<base::Error> fail_ec(const std::error_code& ec) { return base::fail(ec.message()); }

std::string zip_text(zip_error_t* err) { return zip_error_strerror(err); }
std::string zip_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

struct ReadOutcome {
  std::string data;
  int err = 0;
};

base::Result<void> write_new_file(const fs::path& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail_errno(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail_errno(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail_errno(errno);
  return {};
}

base::Result<void> add_entries(zip_t* za, const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [name, bytes] : entries) {
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!src) return base::fail(zip_text(za));
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return base::fail(zip_text(za));
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFREG | 0644) << 16) !=
            0)
      return base::fail(zip_text(za));
  }
  return {};
}

// A share name or the extraction's final folder name, as UTF-8 text.
std::optional<std::string> last_component(const fs::path& path, bool strip_extension) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path trimmed(text);
  fs::path name = trimmed.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string out = strip_extension ? trimmed.stem().native() : name.native();
  if (out.empty() || utf8_error(out)) return std::nullopt;
  return out;
}

struct FileEntry {
  bool note = false;
};

// Opens a note or an image for reading; anything but a regular file is
// refused before a byte is read (a FIFO would block for good). -1 with
// `err` set, or with `err` 0 for a file that is not regular.
int open_for_reading(const fs::path& path, int& err) {
  err = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISREG(st.st_mode) ? errno : 0;
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads until `out` holds `want` bytes more or the file ends.
int read_up_to(int fd, std::string& out, std::size_t want) {
  std::size_t goal = out.size() + want;
  char buf[kReadPiece];
  while (out.size() < goal) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, goal - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return 0;
}

ReadOutcome read_note(const fs::path& path) {
  ReadOutcome out;
  int err = 0;
  Fd file(open_for_reading(path, err));
  if (file.fd < 0) {
    out.err = err ? err : -1;
    return out;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) == 0) out.data.reserve(static_cast<std::size_t>(st.st_size));
  out.err = read_up_to(file.fd, out.data, SIZE_MAX - 1);
  return out;
}

// The note's text must be UTF-8. The vector check accepts exactly what
// utf8_error accepts (well-formed UTF-8: no overlong forms, surrogates or
// code points past U+10FFFF) at a fraction of its time; only a note it
// refuses is walked again for the place of the fault.
base::Result<void> check_note_text(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return {};
  if (auto bad = utf8_error(text)) return base::fail(base::Error(std::string(kNotUtf8)).caused_by(*bad));
  return {};
}

base::unexpected<base::Error> note_read_failure(int err) {
  if (err < 0) return base::fail(std::string(base::kNotRegularFile));
  return fail_errno(err);
}

// Removes the NUL characters in place, a run at a time; gives their number.
std::uint64_t remove_nul(std::string& text) {
  std::size_t at = text.find('\0');
  if (at == std::string::npos) return 0;
  std::size_t out = at, count = 0;
  while (at < text.size()) {
    ++count;
    std::size_t next = text.find('\0', at + 1);
    std::size_t end = next == std::string::npos ? text.size() : next;
    std::memmove(text.data() + out, text.data() + at + 1, end - at - 1);
    out += end - at - 1;
    at = end;
  }
  text.resize(out);
  return count;
}

// Whether the ZIP name flags the name as UTF-8: any byte the writer does
// not count as plain ASCII text.
bool needs_utf8_flag(std::string_view name) {
  for (unsigned char c : name)
    if (!((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t')) return true;
  return false;
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void set32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes a share ZIP to a file entry by entry, laid out as the libzip
// writer of write_share_zip lays it out (version 2.0, DEFLATE level 6, the
// fixed time, Unix 0644, no extra fields), so that both give the same
// bytes. Each entry's local header is written first and its CRC and sizes
// filled in when the entry ends; only the output buffer and the
// compressor's state are held, never an entry's compressed bytes whole.
// Every write is refused once the ZIP would pass `limit`.
class ZipStream {
 public:
  ZipStream(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}
  ~ZipStream() {
    if (deflating_) deflateEnd(&z_);
  }
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  base::Result<void> begin(const std::string& name) {
    Central c;
    c.name = name;
    c.offset = written_ + pending_.size();
    c.flags = needs_utf8_flag(name) ? 0x0800 : 0;
    std::string& h = pending_;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, c.flags);
    put16(h, 8);
    put16(h, kDosTime);
    put16(h, kDosDate);
    put32(h, 0);  // CRC, compressed and uncompressed size: at the end
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<std::uint32_t>(name.size()));
    put16(h, 0);
    h += name;
    entries_.push_back(std::move(c));
    std::memset(&z_, 0, sizeof z_);
    // The writer's own settings: raw DEFLATE, level 6, the largest window
    // and memory level.
    if (deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
      return base::fail(zip_error_text(ZIP_ER_MEMORY));
    deflating_ = true;
    crc_ = crc32(0, nullptr, 0);
    in_ = 0;
    out_start_ = written_ + pending_.size();
    return check_limit();
  }

  base::Result<void> write(std::string_view data) {
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data.data()), data.size());
    in_ += data.size();
    // An entry that would need the 64-bit fields (a file of gigabytes that
    // compresses well) unpacks past what any package may hold.
    if (in_ > 0xFFFFFFFFu) return base::fail(std::string(kUnpackedTooLarge));
    return pump(data, Z_NO_FLUSH);
  }

  base::Result<void> end() {
    RAZ_TRY_VOID(pump({}, Z_FINISH));
    deflateEnd(&z_);
    deflating_ = false;
    Central& c = entries_.back();
    c.crc = static_cast<std::uint32_t>(crc_);
    c.compressed = written_ + pending_.size() - out_start_;
    c.size = in_;
    char fields[12];
    set32(fields, c.crc);
    set32(fields + 4, static_cast<std::uint32_t>(c.compressed));
    set32(fields + 8, static_cast<std::uint32_t>(c.size));
    std::uint64_t at = c.offset + 14;
    if (at >= written_) {
      std::memcpy(pending_.data() + (at - written_), fields, sizeof fields);
    } else {
      if (::pwrite(fd_, fields, sizeof fields, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof fields))
        return fail_errno(errno ? errno : EIO);
    }
    return {};
  }

  // The central directory and its end record; gives the ZIP's size.
  base::Result<std::uint64_t> finish() {
    std::uint64_t directory = written_ + pending_.size();
    std::string& d = pending_;
    for (const auto& c : entries_) {
      put32(d, 0x02014b50);
      put16(d, (ZIP_OPSYS_UNIX << 8) | 63);
      put16(d, 20);
      put16(d, c.flags);
      put16(d, 8);
      put16(d, kDosTime);
      put16(d, kDosDate);
      put32(d, c.crc);
      put32(d, static_cast<std::uint32_t>(c.compressed));
      put32(d, static_cast<std::uint32_t>(c.size));
      put16(d, static_cast<std::uint32_t>(c.name.size()));
      put16(d, 0);
      put16(d, 0);
      put16(d, 0);
      put16(d, 0);
      put32(d, static_cast<std::uint32_t>(S_IFREG | 0644) << 16);
      put32(d, static_cast<std::uint32_t>(c.offset));
      d += c.name;
      if (pending_.size() >= kFlushAt) RAZ_TRY_VOID(flush());
    }
    std::uint64_t end_of_directory = written_ + pending_.size();
    put32(d, 0x06054b50);
    put16(d, 0);
    put16(d, 0);
    put16(d, static_cast<std::uint32_t>(entries_.size()));
    put16(d, static_cast<std::uint32_t>(entries_.size()));
    put32(d, static_cast<std::uint32_t>(end_of_directory - directory));
    put32(d, static_cast<std::uint32_t>(directory));
    put16(d, 0);
    RAZ_TRY_VOID(check_limit());
    RAZ_TRY_VOID(flush());
    return written_;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;

  struct Central {
    std::string name;
    std::uint64_t offset = 0, compressed = 0, size = 0;
    std::uint32_t crc = 0, flags = 0;
  };

  static std::string zip_error_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
  }

  base::Result<void> check_limit() const {
    if (written_ + pending_.size() > limit_) return base::fail(std::string(kZipTooLarge));
    return {};
  }

  base::Result<void> pump(std::string_view data, int mode) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = 0;
    std::size_t left = data.size();
    char buf[kReadPiece];
    while (true) {
      if (z_.avail_in == 0 && left > 0) {
        auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        z_.avail_in = piece;
        left -= piece;
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      int rc = deflate(&z_, left > 0 ? Z_NO_FLUSH : mode);
      if (rc == Z_STREAM_ERROR) return base::fail(zip_error_text(ZIP_ER_INTERNAL));
      pending_.append(buf, sizeof buf - z_.avail_out);
      RAZ_TRY_VOID(check_limit());
      if (pending_.size() >= kFlushAt) RAZ_TRY_VOID(flush());
      if (mode == Z_FINISH && left == 0) {
        if (rc == Z_STREAM_END) return {};
      } else if (z_.avail_in == 0 && left == 0 && z_.avail_out != 0) {
        return {};
      }
    }
  }

  base::Result<void> flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
      ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_errno(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    written_ += pending_.size();
    pending_.clear();
    return {};
  }

  int fd_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;  // bytes in the file
  std::string pending_;        // bytes after them, not yet written
  std::vector<Central> entries_;
  z_stream z_{};
  bool deflating_ = false;
  uLong crc_ = 0;
  std::uint64_t in_ = 0, out_start_ = 0;
};

// A file in `folder` that has no name, so that a kill leaves nothing of it:
// the ZIP before sealing is plain text of the notes.
base::Result<int> unnamed_file(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail_errno(errno);
  // A file system without unnamed files: a named one, unlinked at once.
  fs::path path = folder / "package.zip";
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno(errno);
  if (::unlink(path.c_str()) != 0) {
    int err = errno;
    ::close(fd);
    return fail_errno(err);
  }
  return fd;
}

}  // namespace

std::string temporary_name() {
  auto raw = random_bytes(6);
  std::string name = ".tmp";
  for (auto b : raw) name += kNameAlphabet[b % kNameAlphabet.size()];
  return name;
}

base::Result<TempFolder> TempFolder::create_in(const fs::path& parent) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    fs::path candidate = parent / temporary_name();
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      TempFolder f;
      f.path_ = candidate;
      return f;
    }
    if (errno != EEXIST) return fail_errno(errno);
  }
  return fail_errno(EEXIST);
}

TempFolder TempFolder::adopt(fs::path path) {
  TempFolder f;
  f.path_ = std::move(path);
  return f;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

base::Result<std::string> write_share_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!mem) return base::fail(zip_text(&err));
  zip_source_keep(mem);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
  if (!za) {
    std::string text = zip_text(&err);
    zip_source_free(mem);
    return base::fail(text);
  }
  auto added = add_entries(za, entries);
  if (!added) {
    zip_discard(za);
    zip_source_free(mem);
    return base::unexpected(added.error());
  }
  if (zip_close(za) != 0) {
    std::string text = zip_text(za);
    zip_discard(za);
    zip_source_free(mem);
    return base::fail(text);
  }
  std::string out;
  if (zip_source_open(mem) == 0) {
    char buf[kReadPiece];
    zip_int64_t n;
    while ((n = zip_source_read(mem, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    zip_source_close(mem);
  }
  zip_source_free(mem);
  return out;
}

// Out of the test builds the kill point's name is not even in the program.
void build_step([[maybe_unused]] std::string_view step) {
#ifdef RAZ_TEST_SEAMS
  kill_at_step("RAZ_TEST_SHARE_BUILD_KILL_AT", step);
#endif
}

base::Result<PreparedShare> build_share_package(const fs::path& path, const std::optional<fs::path>& journal,
                                                std::uint64_t max_zip) {
  std::error_code ec;
  auto link_status = fs::symlink_status(path, ec);
  if (ec) return fail_ec(ec);
  if (fs::is_symlink(link_status)) return base::fail(std::string(kSymlinkChosen));
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail_ec(ec);
  bool folder = fs::is_directory(link_status);
  fs::path share_folder = folder ? canonical : canonical.parent_path();

  std::vector<fs::path> notes;
  if (folder) {
    fs::recursive_directory_iterator it(share_folder, fs::directory_options::none, ec);
    if (ec) return fail_ec(ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return fail_ec(ec);
      auto st = it->symlink_status(ec);
      if (ec) return fail_ec(ec);
      if (!fs::is_regular_file(st)) continue;
      if (lowercase_extension(it->path().native()) != "md") continue;
      notes.push_back(it->path());
      if (notes.size() > kMaxEntries) return base::fail(std::string(kTooManyFiles));
    }
    if (ec) return fail_ec(ec);
    if (notes.empty()) return base::fail(std::string(kNoNotes));
  } else {
    if (lowercase_extension(canonical.native()) != "md") return base::fail(std::string(kNoNotes));
    notes.push_back(canonical);
  }
  std::sort(notes.begin(), notes.end());

  // Each note is read here for its image references and read again when
  // it is packed, so that only one entry is ever in memory.
  PreparedShare share;
  std::map<fs::path, FileEntry> files;
  for (const auto& note : notes) {
    auto read = read_note(note);
    if (read.err) return note_read_failure(read.err);
    RAZ_TRY_VOID(check_note_text(read.data));
    remove_nul(read.data);
    for (const auto& reference : collect_image_references(read.data)) {
      auto image = RAZ_TRY(resolve_image_reference(reference, note, share_folder));
      if (image && !files.contains(*image)) files.emplace(*image, FileEntry{});
    }
    files.insert_or_assign(note, FileEntry{true});
  }
  if (files.size() > kMaxEntries) return base::fail(std::string(kTooManyFiles));

  if (journal) {
    share.journal_entry = RAZ_TRY(ReceiveEntry::open_in(*journal));
    fs::path parent = fs::temp_directory_path();
    for (int attempt = 0; share.folder.path().empty(); ++attempt) {
      fs::path candidate = parent / temporary_name();
      RAZ_TRY_VOID(share.journal_entry->record_extraction(candidate));
      if (::mkdir(candidate.c_str(), 0700) == 0) share.folder = TempFolder::adopt(std::move(candidate));
      else if (errno != EEXIST || attempt == 63) return fail_errno(errno);
    }
  } else {
    share.folder = RAZ_TRY(TempFolder::create_in(fs::temp_directory_path()));
  }
  build_step("folder_created");
  Fd zip_file(RAZ_TRY(unnamed_file(share.folder.path())));
  ZipStream zip(zip_file.fd, max_zip);
  std::map<std::string, bool> keys;
  std::string bytes;
  for (const auto& [file, entry] : files) {
    bytes.clear();
    Fd image;
    if (entry.note) {
      auto read = read_note(file);
      if (read.err) return note_read_failure(read.err);
      RAZ_TRY_VOID(check_note_text(read.data));
      share.removed_nul_count += remove_nul(read.data);
      bytes = std::move(read.data);
    } else {
      // An image is told by its first bytes (every signature lies within
      // the first few hundred), then copied a piece at a time.
      int err = 0;
      image.fd = open_for_reading(file, err);
      if (image.fd < 0 && (err == 0 || err == ENOENT || err == EACCES || err == EPERM)) continue;
      if (image.fd < 0) return fail_errno(err);
      err = read_up_to(image.fd, bytes, kReadPiece);
      if (err == ENOENT || err == EACCES || err == EPERM) continue;
      if (err) return fail_errno(err);
      auto name = RAZ_TRY(relative_share_name(file.lexically_relative(share_folder)));
      if (!check_package_content(name, bytes)) continue;
    }
    auto name = RAZ_TRY(relative_share_name(file.lexically_relative(share_folder)));
    if (!keys.emplace(name_key(name), true).second) return base::fail(std::string(kDuplicateName) + name);
    RAZ_TRY_VOID(zip.begin(name));
    RAZ_TRY_VOID(zip.write(bytes));
    while (image.fd >= 0) {
      bytes.clear();
      int err = read_up_to(image.fd, bytes, kReadPiece);
      if (err) return fail_errno(err);
      if (bytes.empty()) break;
      RAZ_TRY_VOID(zip.write(bytes));
    }
    RAZ_TRY_VOID(zip.end());
    if (!entry.note) ++share.image_count;
    build_step("entry_written");
  }
  share.size = RAZ_TRY(zip.finish());
  build_step("zip_written");

  // Sealed into a file of its own and renamed once it is whole.
  auto key = random_bytes(kKeySize);
  std::copy(key.begin(), key.end(), share.key.begin());
  OPENSSL_cleanse(key.data(), key.size());
  fs::path partial = share.folder.path() / ("." + std::string(kSealedPackageFile));
  {
    Fd sealed(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (sealed.fd < 0) return fail_errno(errno);
    build_step("sealing");
    RAZ_TRY_VOID(seal_share_package_file(zip_file.fd, share.size, share.key, sealed.fd));
    int fd = std::exchange(sealed.fd, -1);
    if (::close(fd) != 0) return fail_errno(errno);
  }
  build_step("sealed");
  if (::rename(partial.c_str(), (share.folder.path() / kSealedPackageFile).c_str()) != 0) return fail_errno(errno);
  build_step("renamed");

  share.markdown_count = notes.size();
  auto name = last_component(path, !folder);
  if (!name) return base::fail(std::string(kBadShareName));
  RAZ_TRY_VOID(check_portable_name(*name));
  share.name = std::move(*name);

  share.id = uuid_text(uuid_v4_bytes());
  auto a = uuid_v4_bytes(), b = uuid_v4_bytes();
  std::array<std::uint8_t, 32> request{};
  std::copy(a.begin(), a.end(), request.begin());
  std::copy(b.begin(), b.end(), request.begin() + 16);
  share.request_key = encode_share_key(request);
  return share;
}

namespace {

struct ZipReader {
  zip_t* za = nullptr;
  ~ZipReader() {
    if (za) zip_discard(za);
  }
};

struct EntryFile {
  zip_file_t* f = nullptr;
  ~EntryFile() {
    if (f) zip_fclose(f);
  }
};

bool dos_style(zip_uint8_t opsys) {
  return opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_OS_2 || opsys == ZIP_OPSYS_WINDOWS_NTFS ||
         opsys == ZIP_OPSYS_VFAT;
}

base::Result<void> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_ec(ec);
  return {};
}

// The extraction folder, recorded in the journal before it exists. Made
// with the final folder's permissions, since it becomes that folder.
base::Result<TempFolder> make_extraction_folder(const fs::path& parent, ReceiveEntry* entry) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    fs::path candidate = parent / temporary_name();
    if (entry) RAZ_TRY_VOID(entry->record_extraction(candidate));
    receive_step("extraction_recorded");
    if (::mkdir(candidate.c_str(), 0777) == 0) return TempFolder::adopt(std::move(candidate));
    if (errno != EEXIST) return fail_errno(errno);
  }
  return fail_errno(EEXIST);
}

// Some file systems cannot rename without replacing; the test builds can
// take that road on any file system.
bool plain_rename_only() {
#ifdef RAZ_TEST_SEAMS
  const char* forced = std::getenv("RAZ_TEST_SHARE_RECEIVE_PLAIN_RENAME");
  return forced && *forced == '1';
#else
  return false;
#endif
}

// Gives the extraction folder its final name, the share name or the first
// free "name (N)", in one rename. Never replaces anything: where the file
// system cannot refuse to replace, a name that exists is skipped and a
// rename onto a folder that holds something fails, so at worst an empty
// folder made in the instant between the two is taken over.
base::Result<fs::path> rename_to_final(const fs::path& extraction, const fs::path& root, const std::string& base) {
  bool plain = plain_rename_only();
  for (std::uint64_t n = 1;; ++n) {
    fs::path candidate = root / (n == 1 ? base : base + " (" + std::to_string(n) + ")");
    if (!plain) {
      if (::renameat2(AT_FDCWD, extraction.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
        return candidate;
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail_errno(errno);
      plain = true;
    }
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return fail_errno(errno);
    if (::rename(extraction.c_str(), candidate.c_str()) == 0) return candidate;
    if (errno == EEXIST || errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR) continue;
    return fail_errno(errno);
  }
}

}  // namespace

base::Result<ReceivedShare> read_share_package(std::string_view bytes, const fs::path& destination,
                                               std::string_view share_name,
                                               const std::optional<EncryptionInfo>& encryption,
                                               const std::optional<fs::path>& journal) {
  std::string zip_bytes = RAZ_TRY(open_share_package(bytes, encryption));
  RAZ_TRY_VOID(make_folders(destination));
  std::error_code ec;
  fs::path target_root = fs::canonical(destination, ec);
  if (ec) return fail_ec(ec);
  // Declared before the extraction folder, so that it goes after it.
  std::optional<ReceiveEntry> entry;
  if (journal) entry = RAZ_TRY(ReceiveEntry::open_in(*journal));
  receive_step("journal_opened");
  TempFolder extraction = RAZ_TRY(make_extraction_folder(target_root, entry ? &*entry : nullptr));
  receive_step("extraction_created");

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &err);
  if (!src) return base::fail(zip_text(&err));
  ZipReader reader;
  reader.za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!reader.za) {
    std::string text = zip_text(&err);
    zip_source_free(src);
    zip_error_fini(&err);
    return base::fail(text);
  }
  zip_int64_t count = zip_get_num_entries(reader.za, 0);
  if (count < 0) return base::fail(zip_text(reader.za));
  if (static_cast<std::uint64_t>(count) > kMaxEntries) return base::fail(std::string(kTooManyEntries));
  if (count == 0) return base::fail(std::string(kNoReceivedNotes));

  // Before anything is written: every declared size and their sum stay
  // within our bounds, so that no entry can make us hold or write more.
  std::uint64_t declared_total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(reader.za, static_cast<zip_uint64_t>(i), 0, &st) != 0) return base::fail(zip_text(reader.za));
    std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    declared_total += size;
    if (size > kMaxEntryUnpacked || declared_total > kMaxTotalUnpacked)
      return base::fail(std::string(kUnpackedTooLarge));
  }

  ReceivedShare result;
  std::map<std::string, bool> keys;
  std::string data;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(reader.za, index, 0, &st) != 0) return base::fail(zip_text(reader.za));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      zip_error_t e;
      zip_error_init_with_code(&e, ZIP_ER_COMPNOTSUPP);
      std::string text = zip_text(&e);
      zip_error_fini(&e);
      return base::fail(text);
    }
    EntryFile file;
    file.f = zip_fopen_index(reader.za, index, 0);
    if (!file.f) return base::fail(zip_text(reader.za));

    std::string stored = st.name ? st.name : "";
    bool folder_entry = !stored.empty() && stored.back() == '/';
    std::string name = stored;
    while (!name.empty() && name.back() == '/') name.pop_back();
    RAZ_TRY_VOID(check_received_name(name));
    if (!keys.emplace(name_key(name), true).second) return base::fail(std::string(kDuplicatePath));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(reader.za, index, 0, &opsys, &attributes) != 0)
      return base::fail(zip_text(reader.za));
    if (attributes != 0 && opsys == ZIP_OPSYS_UNIX) {
      mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) return base::fail(std::string(kSpecialEntry));
    }
    (void)dos_style;  // an MS-DOS-style entry is a folder or a regular file

    fs::path target = extraction.path() / name;
    if (folder_entry) {
      RAZ_TRY_VOID(make_folders(target));
      continue;
    }
    // In pieces, never more than the declared size and one byte.
    std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    data.clear();
    char buf[kReadPiece];
    while (data.size() <= declared) {
      std::uint64_t want = std::min<std::uint64_t>(sizeof buf, declared + 1 - data.size());
      zip_int64_t n = zip_fread(file.f, buf, want);
      if (n < 0) {
        // A stream that ends short of its declared size is a size fault,
        // whatever the reader calls it.
        zip_error_t* fe = zip_file_get_error(file.f);
        if (zip_error_code_zip(fe) == ZIP_ER_INCONS && data.size() < declared)
          return base::fail(std::string(kSizeMismatch));
        return base::fail(std::string(zip_error_strerror(fe)));
      }
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    if (data.size() != declared) return base::fail(std::string(kSizeMismatch));
    RAZ_TRY_VOID(check_package_content(name, data));
    if (lowercase_extension(name) == "md") ++result.markdown_count;
    else ++result.image_count;
    RAZ_TRY_VOID(make_folders(target.parent_path()));
    RAZ_TRY_VOID(write_new_file(target, data, 0666));
    receive_step("entry_written");
  }
  if (result.markdown_count == 0) return base::fail(std::string(kNoReceivedNotes));
  receive_step("extracted");

  fs::path final_folder = RAZ_TRY(rename_to_final(extraction.path(), target_root, std::string(share_name)));
  extraction.release();
  receive_step("renamed");
  result.path = base::utf8_lossy(final_folder.native());
  return result;
}

}  // namespace raz::client::share
