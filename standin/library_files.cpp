#include "standin/library_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/atomic_file.h"
#include "base/percent.h"
#include "base/private_folder.h"
#include "standin/data_dir.h"
#include "standin/knowledge.h"
#include "standin/library.h"
#include "standin/maintenance.h"

namespace raz::standin {

namespace fs = std::filesystem;

namespace {

// Names tried for one file or folder before giving up: far more copies of
// one name than anyone keeps, and a bound on the tries.
constexpr int kMostSameNames = 10000;
constexpr size_t kCopyChunk = size_t{1} << 20;

std::string errno_text(int err) { return std::strerror(err); }

// A path in normal form, without a trailing separator.
std::string normal_form(const std::string& path) {
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The hidden name of a copy under way: "." NAME "." 16 hex digits ".tmp".
constexpr size_t kTokenLength = 16;
constexpr std::string_view kCopySuffix = ".tmp";

bool copy_under_way(std::string_view name) {
  if (name.size() < 1 + 1 + 1 + kTokenLength + kCopySuffix.size() || name[0] != '.' || !name.ends_with(kCopySuffix))
    return false;
  name.remove_suffix(kCopySuffix.size());
  std::string_view token = name.substr(name.size() - kTokenLength);
  return name[name.size() - kTokenLength - 1] == '.' &&
         std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A file being written under a hidden temporary name in its folder, then
// put in place under a name nobody holds (rename without replacing). A
// stop before that leaves only the hidden file, which the walks skip.
class NewFile {
 public:
  static base::Result<NewFile> create(const fs::path& dir, const std::string& name) {
    auto token = RAZ_TRY(new_token());
    NewFile f;
    f.dir_ = dir;
    f.tmp_ = dir / ("." + name + "." + token.substr(0, kTokenLength) + std::string(kCopySuffix));
    f.fd_ = ::open(f.tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f.fd_ < 0) return base::fail(base::Error("无法写入文件 " + (dir / name).string()).caused_by(errno_text(errno)));
    return f;
  }
  NewFile() = default;
  NewFile(NewFile&& o) noexcept : dir_(std::move(o.dir_)), tmp_(std::move(o.tmp_)), fd_(o.fd_) { o.fd_ = -1; }
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }
  int fd() const { return fd_; }

  // The content written: its mode set, on disk, closed. 0 or the errno.
  int finish(unsigned mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return errno;
    int err = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return err;
  }
  // Gives the file the name `name` unless something holds it already: 0,
  // EEXIST (still unnamed; try another) or the errno.
  int place(const std::string& name) {
    const fs::path target = dir_ / name;
    if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return errno;
    tmp_.clear();
    return 0;
  }

 private:
  fs::path dir_, tmp_;
  int fd_ = -1;
};

// NAME for the first try, then "NAME.2", "NAME.3", ... as the trash has it.
std::string trashed_name(const std::string& name, int n) { return n == 1 ? name : name + "." + std::to_string(n); }

// NAME for the first try, then "stem (2).ext", "stem (3).ext", ...; a name
// whose only dot leads it has no extension.
std::string copy_name(const std::string& name, int n) {
  if (n == 1) return name;
  const std::string number = " (" + std::to_string(n) + ")";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// Copies what is left of `from` into `to`: 0 or the errno.
int copy_all(int from, int to) {
  auto buf = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (;;) {
    ssize_t n = ::read(from, buf.get(), kCopyChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int err = base::write_all(to, std::string_view(buf.get(), static_cast<size_t>(n)))) return err;
  }
}

}  // namespace

base::Result<fs::path> home_trash() { return RAZ_TRY(user_data_home()) / "Trash"; }

base::Result<std::string> trash_folder(const std::string& path, const std::vector<protocol::Root>& roots,
                                       const fs::path& trash) {
  const std::string folder = normal_form(RAZ_TRY(authorize_path(path, roots)));
  std::error_code ec;
  auto status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return base::fail(std::string(kFolderMissing) + path);
  if (!fs::is_directory(status)) return base::fail(std::string(kNotAFolder) + path);
  const fs::path files = trash / "files", info = trash / "info";
  RAZ_TRY_VOID(base::create_private_directories(files));
  RAZ_TRY_VOID(base::create_private_directories(info));
  const std::string name = fs::path(folder).filename().string();
  auto refused = [&](int err) {
    return base::fail(base::Error(std::string(kNotTrashed) + path).caused_by(errno_text(err)));
  };
  if (name.empty()) return refused(EBUSY);
  const std::string text =
      "[Trash Info]\nPath=" + base::percent_encode_path(folder) + "\nDeletionDate=" + local_time_now() + "\n";

  for (int n = 1; n <= kMostSameNames; ++n) {
    const std::string candidate = trashed_name(name, n);
    struct stat st {};
    if (::lstat((files / candidate).c_str(), &st) == 0) continue;
    // The info file claims the name first. A stop between it and the move
    // leaves an info file without its file, which the trash ignores.
    NewFile record = RAZ_TRY(NewFile::create(info, candidate + ".trashinfo"));
    if (int err = base::write_all(record.fd(), text)) return refused(err);
    if (int err = record.finish(0600)) return refused(err);
    const int claimed = record.place(candidate + ".trashinfo");
    if (claimed == EEXIST) continue;
    if (claimed != 0) return refused(claimed);
    base::sync_folder(info);
    const fs::path info_file = info / (candidate + ".trashinfo");
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, (files / candidate).c_str(), RENAME_NOREPLACE) == 0) {
      base::sync_folder(files);
      base::sync_folder(fs::path(folder).parent_path());
      return folder;
    }
    // Another file system (EXDEV) and every other refusal: the folder stays
    // where it is, and so does nothing of the claim.
    const int err = errno;
    ::unlink(info_file.c_str());
    if (err != EEXIST) return refused(err);
  }
  return refused(EEXIST);
}

base::Result<std::vector<std::string>> import_files(const std::string& root, const std::vector<std::string>& paths,
                                                    const std::vector<protocol::Root>& roots) {
  const std::string folder = normal_form(root);
  bool is_root = fs::path(root).is_absolute() &&
                 std::any_of(roots.begin(), roots.end(), [&](const auto& r) { return normal_form(r.path) == folder; });
  if (!is_root) return base::fail(std::string(kOutsideLibrary) + root);
  for (const auto& p : paths) {
    if (p.empty() || !fs::path(p).is_absolute()) return base::fail(std::string(kFileNotAbsolute) + p);
    std::error_code ec;
    auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return base::fail(std::string(kFileMissing) + p);
    if (!fs::is_regular_file(status)) return base::fail(std::string(kNotRegular) + p);
  }

  std::vector<std::string> placed;
  // A request ends whole or not at all: a failure takes back its copies.
  auto take_back = [&](base::Error e) -> base::Result<std::vector<std::string>> {
    for (const auto& f : placed) ::unlink(f.c_str());
    if (!placed.empty()) base::sync_folder(folder);
    return base::fail(std::move(e));
  };
  for (const auto& p : paths) {
    const std::string name = fs::path(p).filename().string();
    auto failed = [&](int err) { return base::Error("无法复制文件 " + p).caused_by(errno_text(err)); };
    auto source = base::open_regular_file(p);
    if (!source) return take_back(source.error());
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{*source};
    struct stat st {};
    if (::fstat(*source, &st) != 0) return take_back(failed(errno));
    auto copy = NewFile::create(folder, name);
    if (!copy) return take_back(copy.error());
    if (int err = copy_all(*source, copy->fd())) return take_back(failed(err));
    if (int err = copy->finish(st.st_mode & 0777)) return take_back(failed(err));
    int err = EEXIST;
    std::string taken;
    for (int n = 1; n <= kMostSameNames && err == EEXIST; ++n) {
      taken = copy_name(name, n);
      err = copy->place(taken);
    }
    if (err != 0) return take_back(failed(err));
    placed.push_back((fs::path(folder) / taken).string());
  }
  if (!placed.empty()) base::sync_folder(folder);
  return placed;
}

void remove_interrupted_copies(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (copy_under_way(name) && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ::unlink(it->path().c_str());
  }
}

}  // namespace raz::standin
