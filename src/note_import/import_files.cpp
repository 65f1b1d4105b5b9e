// The files of an import session: written by the interface into the
// output folder, read back from the destination, and copied into the
// destination when the import is finished.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "protocol/settings/shared_records.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"
#include "src/images/base64.h"
#include "src/note_import/note_import.h"
#include "src/note_import/whole_file.h"

namespace raz::app {

namespace fs = std::filesystem;

namespace {

// Reads errno when called, so it must follow the failing system call directly, before anything
// else can overwrite the value.
std::string sys() { return std::strerror(errno); }

// Takes over the descriptor and closes it on success and failure alike, so callers must not close
// it again. The write error is held in `err`, which keeps the close from changing the reported
// text.
base::Result<void> write_fd(int fd, std::string_view data) {
  if (int err = base::write_all(fd, data)) {
    ::close(fd);
    return base::fail(std::strerror(err));
  }
  // Some file systems report a failed write only at close, so the data counts as written only once
  // this succeeds.
  if (::close(fd) != 0) return base::fail(sys());
  return {};
}

// Whether the path exists (links followed); an error other than absence
// is the system's text.
base::Result<bool> exists_following(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return true;
  // ENOTDIR also means absent: for "a/b" where "a" is a regular file, nothing can exist at that
  // path. A link whose target is missing ends up here too, since stat follows it.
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

struct Collected {
  std::vector<ImportFile> files;
  std::uint64_t bytes = 0;
};

// Walks the tree depth first. `destination` stays the same at each level so that names come out
// relative to it, while `current` descends. `out` is shared by the whole recursion, so both limits
// apply to the tree, not to one folder.
base::Result<void> collect_import_files(const fs::path& destination, const fs::path& current, Collected& out) {
  std::error_code ec;
  fs::directory_iterator it(current, ec), end;
  if (ec) return base::fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return base::fail(ec.message());
    // symlink_status does not follow links, so a link is seen as such and ends the read instead of
    // leading out of the destination or round in a loop. Sockets, pipes and devices match no
    // branch and are skipped.
    auto type = it->symlink_status(ec).type();
    if (ec) return base::fail(ec.message());
    if (type == fs::file_type::directory) {
      RAZ_TRY_VOID(collect_import_files(destination, it->path(), out));
    } else if (type == fs::file_type::symlink) {
      return base::fail(std::string(kImportSymlink));
    } else if (type == fs::file_type::regular) {
      if (out.files.size() >= kMaxImportFiles)
        return base::fail(fmt::format(fmt::runtime(kImportTooManyFiles), kMaxImportFiles));
      auto data = RAZ_TRY(read_whole_file(it->path()));
      out.bytes += data.size();
      // Counts the raw bytes; the base64 text that is returned is about a third larger, 4
      // characters for 3 bytes.
      if (out.bytes > kMaxImportBytes)
        return base::fail(fmt::format(fmt::runtime(kImportTooLarge), kMaxImportBytes / (1024 * 1024)));
      // For destination "/n/Import" and file "/n/Import/a/b.md" this gives "a/b.md".
      std::string rel = lossy_utf8(it->path().lexically_relative(destination).string());
      for (char& c : rel)
        if (c == '\\') c = '/';
      out.files.push_back({std::move(rel), base64_encode(data)});
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check. Without this one, a partial listing would pass as complete.
  if (ec) return base::fail(ec.message());
  return {};
}

// Holds the lock for the whole of `work`, so the session cannot be erased meanwhile and file work
// of different sessions never overlaps. `work` must neither lock `imports.mutex` again, which is
// not recursive, nor suspend.
template <class F>
auto with_session(Imports& imports, std::uint64_t id, F work) -> decltype(work(std::declval<ImportSession&>())) {
  std::lock_guard lock(imports.mutex);
  auto it = imports.sessions.find(id);
  if (it == imports.sessions.end()) return base::fail(std::string(kImportClosed));
  return work(*it->second);
}

}  // namespace

// Compares whole components, so "/notes/ab" does not lie within "/notes/a" although the text is a
// prefix. The root lies within itself. Links and ".." are not resolved.
bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator of the root adds an empty last component.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Merges the source tree into the destination without overwriting. A failure leaves the files
// copied so far, yet a repeated call gets past them because equal contents are accepted.
base::Result<void> copy_import_output(const fs::path& source, const fs::path& destination) {
  if (RAZ_TRY(exists_following(destination)) && names_symlink(destination))
    return base::fail(std::string(kImportSymlink));
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return base::fail(ec.message());
  fs::directory_iterator it(source, ec), end;
  if (ec) return base::fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return base::fail(ec.message());
    fs::path target = destination / it->path().filename();
    // names_folder follows links, so the second test is what keeps the copy from descending into a
    // linked folder.
    if (names_folder(it->path()) && !names_symlink(it->path())) {
      RAZ_TRY_VOID(copy_import_output(it->path(), target));
      continue;
    }
    auto data = RAZ_TRY(read_whole_file(it->path()));
    if (RAZ_TRY(exists_following(target))) {
      if (names_symlink(target)) return base::fail(std::string(kImportFileChanged) + lossy_utf8(target.string()));
      auto existing = RAZ_TRY(read_whole_file(target));
      if (existing != data) return base::fail(std::string(kImportFileChanged) + lossy_utf8(target.string()));
      continue;
    }
    // O_EXCL makes the open fail if something has appeared at the target since the check, or if a
    // link with a missing target sits there, which exists_following reports as absent.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return base::fail(sys());
    RAZ_TRY_VOID(write_fd(fd, data));
  }
  if (ec) return base::fail(ec.message());
  return {};
}

asio::awaitable<base::Result<void>> write_note_import_file(std::uint64_t session, std::string path, std::string data,
                                                           std::shared_ptr<Imports> imports) {
  co_return with_session(*imports, session, [&](ImportSession& s) -> base::Result<void> {
    // Must come before the join below, where an absolute right-hand path would replace the output
    // folder.
    RAZ_TRY(validate_import_path(path));
    // The copy into the destination happens once: a later file would be
    // lost without a word.
    if (s.output_copied) return base::fail(std::string(kImportAlreadyCopied) + path);
    fs::path target = fs::path(s.output_folder()) / path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return base::fail(ec.message());
    // Decoded before the file is opened, since O_TRUNC empties an earlier version at once:
    // malformed data leaves that version as it was.
    auto bytes = base64_decode(data);
    if (!bytes) return base::fail(bytes.error());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return base::fail(sys());
    return write_fd(fd, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  });
}

asio::awaitable<base::Result<std::vector<ImportFile>>> read_note_import_files(std::uint64_t session,
                                                                              std::shared_ptr<Imports> imports) {
  co_return with_session(*imports, session, [&](ImportSession& s) -> base::Result<std::vector<ImportFile>> {
    // A destination not yet created is an empty list, not an error.
    if (!RAZ_TRY(exists_following(s.destination))) return std::vector<ImportFile>{};
    if (names_symlink(s.destination)) return base::fail(std::string(kImportSymlink));
    Collected out;
    RAZ_TRY_VOID(collect_import_files(s.destination, s.destination, out));
    return std::move(out.files);
  });
}

// Works in three steps: copy under the lock, tell the other side through relay without it, then
// drop the session under the lock again. If a relay fails the session stays, so the call can be
// repeated.
asio::awaitable<base::Result<std::string>> finish_note_import(std::uint64_t session, std::shared_ptr<Imports> imports,
                                                              std::shared_ptr<AppState> state) {
  struct Copied {
    fs::path destination;
    bool had_output = false;
  };
  auto copied = with_session(*imports, session, [&](ImportSession& s) -> base::Result<Copied> {
    if (names_folder(s.output_folder()) && !s.output_copied) {
      RAZ_TRY_VOID(copy_import_output(s.output_folder(), s.destination));
      // Set only after a complete copy, so a failed one is tried again by the next call.
      s.output_copied = true;
    }
    // Asks whether output exists, not whether this call copied it. A repeat after a failed relay
    // skips the copy but still sends the refresh or add.
    return Copied{s.destination, names_folder(s.output_folder())};
  });
  if (!copied) co_return base::fail(copied.error());
  if (copied->had_output) {
    protocol::Operation list = protocol::op::ListRoots{};
    auto reply = co_await relay(state, std::move(list));
    if (!reply) co_return base::fail(reply.error());
    auto roots = protocol::read_json<std::vector<protocol::Root>>(reply->text, protocol::ReadPath::wire);
    if (!roots) co_return base::fail(roots.error());
    std::optional<std::string> root;
    for (const auto& r : *roots) {
      // The first root that holds the destination wins. With root "/home/u/notes", destination
      // "/home/u/notes/Import" refreshes that root; with no match, the destination itself is added
      // as a root.
      if (lies_within(copied->destination, fs::path(r.path))) {
        root = r.path;
        break;
      }
    }
    protocol::Operation op = root ? protocol::Operation(protocol::op::RefreshRoot{*root})
                                  : protocol::Operation(protocol::op::AddRoot{copied->destination.string()});
    auto done = co_await relay(state, std::move(op));
    if (!done) co_return base::fail(done.error());
  }
  std::shared_ptr<ImportSession> taken;
  {
    std::lock_guard lock(imports->mutex);
    // Looked up afresh because the lock was free during the relays; a session already gone is not
    // an error.
    if (auto it = imports->sessions.find(session); it != imports->sessions.end()) {
      taken = std::move(it->second);
      imports->sessions.erase(it);
      // The working folder goes here, while the lock is held.
      taken.reset();
    }
  }
  co_return lossy_utf8(copied->destination.string());
}

}  // namespace raz::app
