#include "client/share/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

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

ReadOutcome read_whole(const fs::path& path) {
  ReadOutcome out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.err = errno;
    return out;
  }
  char buf[kReadPiece];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.err = errno;
      break;
    }
    if (n == 0) break;
    out.data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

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
  std::string text;  // a note's text without NUL
};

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

std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    // One code point at a time: a good lead byte and its tail.
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n > 0 && n <= rest.size() && !utf8_error(rest.substr(0, n))) {
      out.append(rest.substr(0, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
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

base::Result<PreparedShare> build_share_package(const fs::path& path, std::uint64_t max_zip) {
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

  PreparedShare share;
  std::map<fs::path, FileEntry> files;
  for (const auto& note : notes) {
    auto read = read_whole(note);
    if (read.err) return fail_errno(read.err);
    if (auto bad = utf8_error(read.data)) return base::fail(base::Error(std::string(kNotUtf8)).caused_by(*bad));
    std::string text;
    text.reserve(read.data.size());
    for (char c : read.data) {
      if (c == '\0') ++share.removed_nul_count;
      else text += c;
    }
    for (const auto& reference : collect_image_references(text)) {
      auto image = RAZ_TRY(resolve_image_reference(reference, note, share_folder));
      if (image && !files.contains(*image)) files.emplace(*image, FileEntry{});
    }
    files.insert_or_assign(note, FileEntry{true, std::move(text)});
  }
  if (files.size() > kMaxEntries) return base::fail(std::string(kTooManyFiles));

  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, bool> keys;
  for (auto& [file, entry] : files) {
    std::string bytes;
    if (entry.note) {
      bytes = std::move(entry.text);
    } else {
      auto read = read_whole(file);
      if (read.err == ENOENT || read.err == EACCES || read.err == EPERM) continue;
      if (read.err) return fail_errno(read.err);
      auto name = RAZ_TRY(relative_share_name(file.lexically_relative(share_folder)));
      if (!check_package_content(name, read.data)) continue;
      bytes = std::move(read.data);
    }
    auto name = RAZ_TRY(relative_share_name(file.lexically_relative(share_folder)));
    if (!keys.emplace(name_key(name), true).second) return base::fail(std::string(kDuplicateName) + name);
    if (!entry.note) ++share.image_count;
    entries.emplace_back(std::move(name), std::move(bytes));
  }

  share.folder = RAZ_TRY(TempFolder::create_in(fs::temp_directory_path()));
  fs::path zip_path = share.folder.path() / "package.zip";
  {
    int zip_error = 0;
    zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_EXCL, &zip_error);
    if (!za) {
      zip_error_t err;
      zip_error_init_with_code(&err, zip_error);
      std::string text = zip_text(&err);
      zip_error_fini(&err);
      return base::fail(text);
    }
    auto added = add_entries(za, entries);
    if (!added) {
      zip_discard(za);
      return base::unexpected(added.error());
    }
    if (zip_close(za) != 0) {
      std::string text = zip_text(za);
      zip_discard(za);
      return base::fail(text);
    }
  }
  entries.clear();
  auto size = fs::file_size(zip_path, ec);
  if (ec) return fail_ec(ec);
  if (size > max_zip) return base::fail(std::string(kZipTooLarge));
  share.size = size;

  auto key = random_bytes(kKeySize);
  std::copy(key.begin(), key.end(), share.key.begin());
  auto zip = read_whole(zip_path);
  if (zip.err) return fail_errno(zip.err);
  auto sealed = RAZ_TRY(seal_share_package(zip.data, share.key));
  RAZ_TRY_VOID(write_new_file(share.folder.path() / "package.enc",
                              std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), 0600));
  if (::unlink(zip_path.c_str()) != 0) return fail_errno(errno);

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
    RAZ_TRY_VOID(check_portable_name(name));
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
  result.path = lossy_utf8(final_folder.native());
  return result;
}

}  // namespace raz::client::share
