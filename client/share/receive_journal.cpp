/*
 * Keeps a crash journal of small files, each naming a temporary folder, and clears up after
 * processes that died. open_in creates an entry and holds an exclusive flock on it,
 * record_extraction stores the path, and destruction unlinks the entry. The kernel drops a flock
 * once its last descriptor is closed, even after SIGKILL, so sweep_interrupted_receives tries each
 * lock without waiting and treats one it obtains as ownerless. The path must be recorded before
 * its folder is made, or a kill in between leaves a folder that no entry names.
 */
#include "client/share/receive_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "client/share/container.h"

namespace raz::client::share {
namespace fs = std::filesystem;
namespace {

// open_in writes this prefix and the sweep matches it, so a change here leaves entries with the
// old prefix unswept.
constexpr std::string_view kEntryPrefix = "receive-";
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// An entry names one path; anything longer is not one of ours.
constexpr std::size_t kMaxEntryBytes = PATH_MAX + 1;

base::unexpected<base::Error> fail_errno(int err) { return base::fail(std::string(std::strerror(err))); }

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Locks a freshly created entry. A sweep that removed it between the
// creation and the lock leaves it without a name: the caller starts anew.
bool lock_linked(int fd) {
  // Blocks while a sweep holds the entry; a signal only restarts the wait.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// The path of an entry: whole (ended by its NUL) and absolute. A torn
// record was being written before its folder was made.
std::optional<fs::path> record_of(std::string_view content) {
  auto end = content.find('\0');
  // The first NUL must also be the last byte: "/a" plus NUL has it at 2 with size 3 and passes,
  // while "/a" alone or with bytes after the NUL is refused.
  if (end == std::string_view::npos || end + 1 != content.size()) return std::nullopt;
  std::string_view one = content.substr(0, end);
  if (one.empty() || one.front() != '/') return std::nullopt;
  return fs::path(std::string(one));
}

}  // namespace

bool is_extraction_name(std::string_view name) {
  // Four characters of ".tmp" and six more make ten, as in ".tmpAb12Cd". The sweep relies on this
  // test before it deletes a tree.
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (!alnum(c)) return false;
  return true;
}

base::Result<ReceiveEntry> ReceiveEntry::open_in(const fs::path& folder) {
  // Makes only the last path component, so the parent must exist. A folder already there keeps its
  // mode.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno(errno);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name(kEntryPrefix);
    // Each random byte picks one of 36 characters: 40 % 36 is 4, which gives 'e'. A clash is
    // caught by O_EXCL below and costs one attempt.
    for (auto b : random_bytes(16)) name += kAlphabet[b % kAlphabet.size()];
    fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail_errno(errno);
    }
    if (!lock_linked(fd)) {
      ::close(fd);
      continue;
    }
    ReceiveEntry entry;
    entry.fd_ = fd;
    entry.path_ = std::move(path);
    return entry;
  }
  return fail_errno(EEXIST);
}

ReceiveEntry::ReceiveEntry(ReceiveEntry&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

ReceiveEntry& ReceiveEntry::operator=(ReceiveEntry&& other) noexcept {
  // Without this test a self-move would unlink the object's own entry.
  if (this != &other) {
    close_entry();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ReceiveEntry::~ReceiveEntry() { close_entry(); }

void ReceiveEntry::close_entry() {
  if (fd_ < 0) return;
  // Unlinked while still locked, so a sweep never reads a finished entry.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

base::Result<void> ReceiveEntry::record_extraction(const fs::path& extraction) {
  std::string content = extraction.native();
  content += '\0';
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Writing starts at offset 0, so a shorter second path would leave the tail of the first behind
  // its NUL, and record_of would then refuse the entry.
  if (::ftruncate(fd_, static_cast<off_t>(content.size())) != 0) return fail_errno(errno);
  if (::fdatasync(fd_) != 0) return fail_errno(errno);
  return {};
}

SweepCounts sweep_interrupted_receives(const fs::path& folder) {
  SweepCounts counts;
  std::error_code ec;
  // Paths are gathered first, so that no entry is unlinked while the directory is still being
  // read. A folder that cannot be opened gives zero counts.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kEntryPrefix)) entries.push_back(it->path());
  }
  for (const auto& path : entries) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // A locked entry belongs to a reception that still runs.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxEntryBytes) {
      ::close(fd);
      continue;
    }
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t n = ::pread(fd, content.data(), content.size(), 0);
    // A failed read leaves the content empty; record_of then yields nothing and only the entry
    // itself is removed.
    content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (auto extraction = record_of(content)) {
      struct stat est {};
      if (is_extraction_name(extraction->filename().native()) && ::lstat(extraction->c_str(), &est) == 0 &&
          S_ISDIR(est.st_mode)) {
        std::error_code rec;
        fs::remove_all(*extraction, rec);
        if (!rec) ++counts.extractions;
      }
    }
    ::unlink(path.c_str());
    ::close(fd);
    ++counts.entries;
  }
  return counts;
}

void kill_at_step([[maybe_unused]] const char* variable, [[maybe_unused]] std::string_view step) {
#ifdef RAZ_TEST_SEAMS
  const char* at = std::getenv(variable);
  if (!at || !*at) return;
  std::string_view wanted = at;
  long nth = 1;
  if (auto colon = wanted.find(':'); colon != std::string_view::npos) {
    // "seal:2" gives step "seal" and pass 2. The pointer is moved past the colon because strtol
    // needs the NUL-terminated original.
    nth = std::strtol(at + colon + 1, nullptr, 10);
    wanted = wanted.substr(0, colon);
  }
  if (wanted != step) return;
  // Passes are counted for each variable: one names one step.
  static std::mutex mutex;
  static std::map<std::string, long, std::less<>> passes;
  std::lock_guard lock(mutex);
  // SIGKILL runs no destructors, so entries stay on disk for a sweep to find.
  if (++passes[variable] == nth) ::raise(SIGKILL);
#endif
}

void receive_step(std::string_view step) { kill_at_step("RAZ_TEST_SHARE_RECEIVE_KILL_AT", step); }

}  // namespace raz::client::share
