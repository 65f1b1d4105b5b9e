// The files of an import session: written by the interface into the
// output folder, read back from the destination, and copied into the
// destination when the import is finished.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/text.h"
#include "protocol/settings/shared_records.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"
#include "src/tools/note_import/note_import.h"

namespace raz::app {

namespace fs = std::filesystem;

namespace {

std::string sys() { return std::strerror(errno); }

base::Result<void> write_fd(int fd, std::string_view data) {
  if (int err = base::write_all(fd, data)) {
    ::close(fd);
    return base::fail(std::strerror(err));
  }
  if (::close(fd) != 0) return base::fail(sys());
  return {};
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the path exists (links followed); an error other than absence
// is the system's text.
base::Result<bool> exists_following(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return base::fail(sys());
}

bool names_symlink(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool names_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool names_nothing(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

std::string changed(const fs::path& target) {
  return std::string(kImportFileChanged) + base::utf8_lossy(target.string());
}

// Test builds stop the process dead at a named step of the copy, as a
// kill there would.
void step_reached([[maybe_unused]] std::string_view step) {
#ifdef RAZ_TEST_SEAMS
  if (const char* at = std::getenv("RAZ_TEST_IMPORT_KILL_AT"); at && step == at) ::raise(SIGKILL);
#endif
}

// Whether two files hold the same bytes, compared a block at a time: the
// sizes first, and neither file is ever held whole. `existing` lies in the
// user's folder: anything but a regular file there counts as changed.
base::Result<bool> same_content(const fs::path& ours, const fs::path& existing) {
  auto theirs = base::open_regular_file(existing);
  if (!theirs) return false;
  Fd b(*theirs);
  Fd a(::open(ours.c_str(), O_RDONLY | O_CLOEXEC));
  if (a.fd < 0) return base::fail(sys());
  struct stat sa {
  }, sb{};
  if (::fstat(a.fd, &sa) != 0 || ::fstat(b.fd, &sb) != 0) return base::fail(sys());
  if (sa.st_size != sb.st_size) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  std::vector<char> x(1 << 16), y(1 << 16);
  while (true) {
    ssize_t n = ::read(a.fd, x.data(), x.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(sys());
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      ssize_t m = ::read(b.fd, y.data() + got, static_cast<std::size_t>(n) - got);
      if (m < 0 && errno == EINTR) continue;
      if (m < 0) return base::fail(sys());
      if (m == 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (std::memcmp(x.data(), y.data(), got) != 0) return false;
    if (n == 0) {
      // Both at their end only when the other has nothing more either.
      char extra;
      ssize_t m;
      do m = ::read(b.fd, &extra, 1);
      while (m < 0 && errno == EINTR);
      return m == 0;
    }
  }
}

// Copies one of the session's own files into a new file (mode 0666 less
// the mask) that must not exist yet, a block at a time.
base::Result<void> copy_one_file(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return base::fail(sys());
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.fd < 0) return base::fail(sys());
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(sys());
    if (n == 0) break;
    if (int err = base::write_all(out.fd, std::string_view(buf.data(), static_cast<std::size_t>(n))))
      return base::fail(std::strerror(err));
  }
  int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0) return base::fail(sys());
  return {};
}

// The finish's record in the working folder: its step, the sibling
// folder and the destination, separated by NUL (which no path holds).
struct FinishRecord {
  std::string step;  // "staging", "placing" or "indexing"
  fs::path staging;
  fs::path destination;
};

base::Result<void> write_record(const fs::path& work_folder, const FinishRecord& r) {
  std::string text = r.step + '\0' + r.staging.string() + '\0' + r.destination.string();
  return base::write_file_atomically(work_folder / kFinishRecordName, text, 0600);
}

std::optional<FinishRecord> read_record(const fs::path& work_folder) {
  auto text = base::read_file(work_folder / kFinishRecordName);
  if (!text) return std::nullopt;
  auto a = text->find('\0');
  auto b = a == std::string::npos ? a : text->find('\0', a + 1);
  if (b == std::string::npos) return std::nullopt;
  FinishRecord r{text->substr(0, a), fs::path(text->substr(a + 1, b - a - 1)), fs::path(text->substr(b + 1))};
  // Only a sibling folder of this program's naming is ever touched.
  std::string name = r.staging.filename().string();
  if (!r.staging.is_absolute() || !name.starts_with(".") || name.find(".raz-import-") == std::string::npos ||
      r.staging.parent_path() != r.destination.parent_path())
    return std::nullopt;
  return r;
}

// The sibling folder for a copy into `destination`: hidden, beside it.
fs::path staging_name(const fs::path& destination) {
  std::random_device random;
  std::string tag = fmt::format("{:08x}{:08x}", random(), random());
  return destination.parent_path() / ("." + destination.filename().string() + ".raz-import-" + tag);
}

struct Progress {
  std::size_t files = 0;
};

// Writes into `staging` every file of `source` that `destination` lacks;
// a file the destination holds already must have the same bytes.
base::Result<void> stage_folder(const fs::path& source, const fs::path& destination, const fs::path& staging,
                                Progress& progress) {
  bool present = RAZ_TRY(exists_following(destination));
  if (present && names_symlink(destination)) return base::fail(std::string(kImportSymlink));
  if (present && !names_folder(destination)) return base::fail(std::strerror(EEXIST));
  if (::mkdir(staging.c_str(), 0777) != 0) return base::fail(sys());
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return base::fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return base::fail(ec.message());
    fs::path name = it->path().filename();
    fs::path target = destination / name;
    if (names_folder(it->path()) && !names_symlink(it->path())) {
      RAZ_TRY_VOID(stage_folder(it->path(), target, staging / name, progress));
      continue;
    }
    if (present && RAZ_TRY(exists_following(target))) {
      if (names_symlink(target) || !RAZ_TRY(same_content(it->path(), target))) return base::fail(changed(target));
      continue;
    }
    RAZ_TRY_VOID(copy_one_file(it->path(), staging / name));
    step_reached(fmt::format("staged-file-{}", ++progress.files));
  }
  if (ec) return base::fail(ec.message());
  return {};
}

// Moves what `staging` holds into `destination`. A destination that does
// not exist yet is the staging folder renamed: one step. Otherwise each
// entry moves on its own, never over a file (link, then unlink), so that
// running this again after a kill finishes the move.
base::Result<void> place_staged(const fs::path& staging, const fs::path& destination, Progress& progress) {
  // Moved already: the kill came after the rename (or the last unlink).
  if (names_nothing(staging)) return {};
  if (names_nothing(destination)) {
    if (::rename(staging.c_str(), destination.c_str()) == 0) return {};
    if (errno != EEXIST && errno != ENOTEMPTY) return base::fail(sys());
  }
  if (names_symlink(destination)) return base::fail(std::string(kImportSymlink));
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return base::fail(ec.message());
  for (const auto& from : entries) {
    fs::path to = destination / from.filename();
    if (names_folder(from) && !names_symlink(from)) {
      RAZ_TRY_VOID(place_staged(from, to, progress));
      continue;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno != EEXIST) return base::fail(sys());
      if (names_symlink(to) || !RAZ_TRY(same_content(from, to))) return base::fail(changed(to));
    }
    step_reached(fmt::format("placed-file-{}", ++progress.files));
    if (::unlink(from.c_str()) != 0) return base::fail(sys());
  }
  if (::rmdir(staging.c_str()) != 0) return base::fail(sys());
  return {};
}

struct Collected {
  std::vector<ImportFile> files;
  std::uint64_t bytes = 0;
};

std::string too_many_files() { return fmt::format(fmt::runtime(kImportTooManyFiles), kMaxImportFiles); }
std::string too_many_bytes() { return fmt::format(fmt::runtime(kImportTooLarge), kMaxImportBytes / (1024 * 1024)); }

base::Result<void> collect_import_files(const fs::path& destination, const fs::path& current, Collected& out) {
  std::error_code ec;
  fs::directory_iterator it(current, ec), end;
  if (ec) return base::fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return base::fail(ec.message());
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return base::fail(sys());
    if (S_ISDIR(st.st_mode)) {
      RAZ_TRY_VOID(collect_import_files(destination, it->path(), out));
    } else if (S_ISLNK(st.st_mode)) {
      return base::fail(std::string(kImportSymlink));
    } else if (S_ISREG(st.st_mode)) {
      // Both bounds hold before a byte of the file is read.
      if (out.files.size() >= kMaxImportFiles) return base::fail(too_many_files());
      std::uint64_t room = kMaxImportBytes - out.bytes;
      if (static_cast<std::uint64_t>(st.st_size) > room) return base::fail(too_many_bytes());
      // Opened as a regular file only: one swapped for a FIFO since the
      // look above is refused, never waited on.
      auto data = RAZ_TRY(base::read_regular_file(it->path(), room, too_many_bytes()));
      out.bytes += data.size();
      std::string rel = base::utf8_lossy(it->path().lexically_relative(destination).string());
      for (char& c : rel)
        if (c == '\\') c = '/';
      out.files.push_back({std::move(rel), base::base64_encode(data)});
    }
  }
  if (ec) return base::fail(ec.message());
  return {};
}

bool claim(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator of the root adds an empty last component.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

base::Result<void> copy_import_output(const fs::path& source, const fs::path& destination,
                                      const fs::path& work_folder) {
  if (RAZ_TRY(exists_following(destination)) && names_symlink(destination))
    return base::fail(std::string(kImportSymlink));
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return base::fail(ec.message());
  // What an earlier attempt of this session left (a clash stopped it).
  if (auto earlier = read_record(work_folder); earlier && earlier->step == "staging")
    fs::remove_all(earlier->staging, ec);
  FinishRecord record{"staging", staging_name(destination), destination};
  RAZ_TRY_VOID(write_record(work_folder, record));
  step_reached("recorded");
  Progress staged;
  if (auto done = stage_folder(source, destination, record.staging, staged); !done) {
    fs::remove_all(record.staging, ec);
    fs::remove(work_folder / kFinishRecordName, ec);
    return done;
  }
  step_reached("staged");
  record.step = "placing";
  RAZ_TRY_VOID(write_record(work_folder, record));
  step_reached("placing");
  Progress placed;
  if (auto done = place_staged(record.staging, destination, placed); !done) {
    // Only a file that appeared in the destination since the check above
    // stops the move; what was moved stays, as after any clash.
    fs::remove_all(record.staging, ec);
    fs::remove(work_folder / kFinishRecordName, ec);
    return done;
  }
  step_reached("placed");
  record.step = "indexing";
  RAZ_TRY_VOID(write_record(work_folder, record));
  step_reached("indexing");
  return {};
}

ImportRecovery recover_note_imports(const fs::path& temp) {
  ImportRecovery out;
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path work = it->path();
    if (!work.filename().string().starts_with(kWorkFolderPrefix)) continue;
    struct stat st {};
    if (::lstat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    int lock = ::open((work / kOwnerLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (lock >= 0 && !claim(lock)) {
      ::close(lock);  // a live session's
      continue;
    }
    if (lock < 0) {
      // No lock file: a session killed before it made one, or one being
      // made right now; only an old folder is taken for the first.
      auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
      if (age < std::chrono::minutes(1)) continue;
    }
    auto record = read_record(work);
    bool pending = false;
    if (record && record->step == "staging") {
      std::error_code ignored;
      fs::remove_all(record->staging, ignored);
    } else if (record && record->step == "placing") {
      Progress placed;
      pending = static_cast<bool>(place_staged(record->staging, record->destination, placed));
      if (!pending) {
        std::error_code ignored;
        fs::remove_all(record->staging, ignored);
      } else {
        (void)write_record(work, FinishRecord{"indexing", record->staging, record->destination});
      }
    } else if (record && record->step == "indexing") {
      pending = true;
    }
    if (pending) {
      out.pending.push_back({work, record->destination, lock});
      continue;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (lock >= 0) ::close(lock);
    ++out.removed;
  }
  return out;
}

asio::awaitable<base::Result<void>> index_import_destination(std::shared_ptr<AppState> state, fs::path destination) {
  RAZ_CO_TRY(auto roots, fetch_current_roots(state));
  std::optional<std::string> root;
  for (const auto& r : roots) {
    if (lies_within(destination, fs::path(r.path))) {
      root = r.path;
      break;
    }
  }
  protocol::Operation op = root ? protocol::Operation(protocol::op::RefreshRoot{*root})
                                : protocol::Operation(protocol::op::AddRoot{destination.string()});
  RAZ_CO_TRY_VOID(relay(state, std::move(op)));
  co_return base::Result<void>{};
}

asio::awaitable<void> recover_note_imports_at_start(std::shared_ptr<AppState> state) {
  auto scan = [] {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? ImportRecovery{} : recover_note_imports(temp);
  };
  auto found = co_await base::run_blocking(std::move(scan));
  if (!found) co_return;
  std::vector<PendingImportRoot> pending = std::move(found->pending);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    fs::path destination = pending[i].destination;
    auto indexing = index_import_destination(state, destination);
    auto indexed = co_await std::move(indexing);
    if (!indexed)
      std::fprintf(stderr, "raz-zodu: the imported folder %s is not indexed yet: %s\n", destination.c_str(),
                   indexed.error().to_string().c_str());
    // A folder whose root could not be asked for stays for the next start.
    auto finish = [work = pending[i].work_folder, lock = pending[i].owner_lock, done = indexed.has_value()] {
      if (done) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
      }
      if (lock >= 0) ::close(lock);
    };
    co_await base::run_blocking(std::move(finish));
  }
}

asio::awaitable<base::Result<void>> write_note_import_file(std::uint64_t session, std::string path, std::string data,
                                                           std::shared_ptr<Imports> imports) {
  RAZ_CO_CHECK(auto found, find_session(*imports, session));
  auto job = [s = std::move(found), path = std::move(path), data = std::move(data)]() -> base::Result<void> {
    RAZ_TRY(validate_import_path(path));
    std::lock_guard files(s->files);
    // The copy into the destination happens once: a later file would be
    // lost without a word.
    if (s->output_copied) return base::fail(std::string(kImportAlreadyCopied) + path);
    fs::path target = fs::path(s->output_folder()) / path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return base::fail(ec.message());
    auto bytes = base::base64_decode(data);
    if (!bytes) return base::fail(bytes.error());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return base::fail(sys());
    return write_fd(fd, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  };
  co_return co_await base::run_blocking(std::move(job));
}

asio::awaitable<base::Result<std::vector<ImportFile>>> read_note_import_files(std::uint64_t session,
                                                                              std::shared_ptr<Imports> imports) {
  RAZ_CO_CHECK(auto found, find_session(*imports, session));
  auto job = [destination = found->destination]() -> base::Result<std::vector<ImportFile>> {
    if (!RAZ_TRY(exists_following(destination))) return std::vector<ImportFile>{};
    if (names_symlink(destination)) return base::fail(std::string(kImportSymlink));
    Collected out;
    RAZ_TRY_VOID(collect_import_files(destination, destination, out));
    return std::move(out.files);
  };
  co_return co_await base::run_blocking(std::move(job));
}

asio::awaitable<base::Result<std::string>> finish_note_import(std::uint64_t session, std::shared_ptr<Imports> imports,
                                                              std::shared_ptr<AppState> state) {
  struct Copied {
    fs::path destination;
    bool had_output = false;
  };
  RAZ_CO_CHECK(auto found, find_session(*imports, session));
  auto job = [s = std::move(found)]() -> base::Result<Copied> {
    // Two finishes of one session copy once: the second waits here and
    // finds the copy made.
    std::lock_guard files(s->files);
    if (names_folder(s->output_folder()) && !s->output_copied) {
      RAZ_TRY_VOID(copy_import_output(s->output_folder(), s->destination, s->work_folder));
      s->output_copied = true;
    }
    return Copied{s->destination, names_folder(s->output_folder())};
  };
  RAZ_CO_TRY(Copied copied, base::run_blocking(std::move(job)));
  if (copied.had_output) {
    RAZ_CO_TRY_VOID(index_import_destination(state, copied.destination));
  }
  std::shared_ptr<ImportSession> taken = imports->take(session);
  // The working folder goes on the blocking pool, with no lock held. The
  // job is named before the co_await: g++ 12 destroys the captures of a
  // lambda made inside the co_await expression twice.
  if (taken) {
    auto remove = [t = std::move(taken)]() mutable { t.reset(); };
    co_await base::run_blocking(std::move(remove));
  }
  co_return base::utf8_lossy(copied.destination.string());
}

}  // namespace raz::app
