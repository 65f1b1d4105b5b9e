/*
 * Edits shell start-up files in two passes driven by a JSON record. The first pass loads the
 * record, takes the recorded blocks out of in-memory copies and then writes those copies back; the
 * second picks files from the environment, builds one block and appends it to them. The record is
 * saved before the append it describes, so an interrupted run leaves an entry without a block
 * rather than a block without an entry. Leftover temporary files of the rewrites are cleaned up by
 * a separate call that ignores errors.
 */
#include "cli/terminal_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/private_folder.h"
#include "cli/receipt.h"

namespace raz::cli {

namespace fs = std::filesystem;

namespace {

// Keeps unset apart from set but empty, so the caller decides what an empty value means.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

base::Error unreadable(const fs::path& path, std::string cause) {
  return base::Error(fmt::format(fmt::runtime(kShellFileUnreadable), path_text(path))).caused_by(std::move(cause));
}

void remove_all_of(std::string& text, std::string_view piece) {
  // An empty piece is found at any position and erases nothing, so the loop would not end.
  if (piece.empty()) return;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// The file a start-up path stands for: a symbolic link is followed to its
// target, which is the file rewritten (the link stays a link).
fs::path rewrite_target(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return fs::path(resolved);
  return path;
}

// A start-up file is rewritten only when it may be written: its content is
// replaced through a temporary file and a rename, which the folder alone
// would allow, so a read-only file would otherwise change all the same.
// The refusal is the one a write of the file itself meets.
base::Result<void> check_writable(const fs::path& path) {
  const fs::path target = rewrite_target(path);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::fail(os_error_text(errno, path));
  }
  // Tested apart from faccessat, which grants root write access even when the mode has no write
  // bit.
  if ((st.st_mode & 0222) == 0) return base::fail(os_error_text(EACCES, path));
  // AT_EACCESS asks for the effective user, the one a real write would be checked against.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return base::fail(os_error_text(errno, path));
  return {};
}

// Replaces a start-up file's content so that a crash leaves the old or the
// new text, never a torn one: a temporary file beside it with the
// original's mode, flushed, then renamed over it.
base::Result<void> rewrite_atomically(const fs::path& path, std::string_view content) {
  const fs::path target = rewrite_target(path);
  mode_t mode = 0644;
  struct stat st;
  // Masks out the file type and keeps the permission bits; 0644 stays for a file that does not
  // exist yet.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return base::write_file_atomically(target, content, mode);
}

}  // namespace

std::string quote_folder(std::string_view folder) {
  std::string q = "'";
  for (char c : folder) {
    // Closes the single quotes, adds a double-quoted quote and opens them again: it's becomes
    // 'it'"'"'s'.
    if (c == '\'') q += "'\"'\"'";
    else q += c;
  }
  q += "'";
  return q;
}

std::string path_block(std::string_view folder, bool fish) {
  const std::string q = quote_folder(folder);
  // Both forms test PATH first, so reading the block twice adds the folder once. The colons around
  // $PATH let the pattern match the first and last entries too: with PATH=/usr/bin, ":/usr/bin:"
  // lacks ":/h/bin:", so PATH becomes /h/bin:/usr/bin.
  std::string lines = fish ? fmt::format("if not contains -- {0} $PATH\n    set -gx PATH {0} $PATH\nend", q)
                           : fmt::format("case \":$PATH:\" in *:{0}:*) ;; *) export PATH={0}:\"$PATH\" ;; esac", q);
  // The leading line break puts the marker on its own line even if the file's last line is
  // unterminated. It belongs to the recorded text, so removal takes it out as well.
  return fmt::format("\n{}\n{}\n{}\n", kBeginMarker, lines, kEndMarker);
}

base::Result<ShellFiles> shell_files(const fs::path& home) {
  // The default covers an unset SHELL; an empty one yields an empty name and ends as unsupported.
  const std::string shell = env("SHELL").value_or("/bin/zsh");
  const std::string name = fs::path(shell).filename().string();
  ShellFiles out;
  if (!protocol::is_valid_utf8(name)) return base::fail(fmt::format(fmt::runtime(kShellUnsupported), path_text(shell)));
  if (name == "zsh") {
    auto zdotdir = env("ZDOTDIR");
    fs::path z = zdotdir && !zdotdir->empty() ? fs::path(*zdotdir) : home;
    out.files = {z / ".zprofile", z / ".zshrc"};
  } else if (name == "bash") {
    fs::path login = home / ".profile";
    // A bash login shell reads just the first of these that exists. Creating .bash_profile beside
    // an existing .profile would hide the latter, so .profile is also the fallback when none is
    // there.
    for (const char* candidate : {".bash_profile", ".bash_login", ".profile"}) {
      if (RAZ_TRY(path_exists(home / candidate))) {
        login = home / candidate;
        break;
      }
    }
    out.files = {login, home / ".bashrc"};
  } else if (name == "sh" || name == "dash" || name == "ksh") {
    out.files = {home / ".profile"};
  } else if (name == "fish") {
    auto xdg = env("XDG_CONFIG_HOME");
    fs::path c = xdg && !xdg->empty() ? fs::path(*xdg) : home / ".config";
    out.files = {c / "fish" / "config.fish"};
    out.fish = true;
  } else {
    return base::fail(fmt::format(fmt::runtime(kShellUnsupported), shell));
  }
  return out;
}

base::Result<std::string> read_shell_file(const fs::path& path) {
  int err = 0;
  auto text = read_whole_file(path, &err);
  if (!text) {
    // Lets a first installation, with no record or start-up file yet, proceed as if the file were
    // empty.
    if (err == ENOENT) return std::string();
    return base::fail(unreadable(path, err ? std::strerror(err) : text.error().to_string()));
  }
  if (!protocol::is_valid_utf8(*text)) return base::fail(unreadable(path, "stream did not contain valid UTF-8"));
  return std::move(*text);
}

base::Result<Registration> parse_terminal_registration(std::string_view text) {
  if (text.empty()) return Registration{};
  auto r = protocol::read_json<Registration>(text, protocol::ReadPath::text);
  if (!r) return base::fail(base::Error(std::string(kRecordDamaged)).caused_by(r.error().to_string()));
  return std::move(*r);
}

base::Result<void> write_terminal_registration(const fs::path& record, const Registration& registration) {
  auto text = protocol::write_json(registration);
  if (!text) return base::fail(text.error());
  // Replaced whole, so that a kill never leaves a torn record that every
  // later installation would refuse as damaged.
  return base::write_file_atomically(record, *text, 0600);
}

base::Result<void> configure_terminal_path(const fs::path& home, const fs::path& data_directory,
                                           const fs::path& bin_folder, bool remove) {
  const fs::path record = data_directory / kTerminalRecordFile;
  auto registration = RAZ_TRY(parse_terminal_registration(RAZ_TRY(read_shell_file(record))));

  // Every recorded block is checked before any file is written. Two blocks
  // of one file work on the same pending text.
  std::vector<fs::path> order;
  std::map<fs::path, std::string> pending;
  for (const auto& block : registration.blocks) {
    const fs::path file(block.file);
    auto found = pending.find(file);
    std::string text = found != pending.end() ? found->second : RAZ_TRY(read_shell_file(file));
    // The recorded text must occur byte for byte. If it doesn't but a begin marker is present, the
    // block counts as edited and the call fails; with neither, the block is already gone and the
    // entry is passed over.
    if (text.find(block.text) != std::string::npos && !block.text.empty()) {
      if (found == pending.end()) RAZ_TRY_VOID(check_writable(file));
      remove_all_of(text, block.text);
      if (found == pending.end()) order.push_back(file);
      pending[file] = std::move(text);
    } else if (text.find(kBeginMarker) != std::string::npos) {
      return base::fail(fmt::format(fmt::runtime(kBlockEdited), block.file));
    }
  }
  // If a write fails here, the old record still stands. A repeated run finds no text or marker in
  // the files already done, skips them and continues with the rest.
  for (const auto& file : order) RAZ_TRY_VOID(rewrite_atomically(file, pending[file]));

  if (remove) {
    if (RAZ_TRY(path_exists(record)) && ::unlink(record.c_str()) != 0) return base::fail(os_error_text(errno, record));
    return {};
  }

  RAZ_TRY_VOID(base::create_private_directories(data_directory));
  // Clears the blocks but keeps the other field, then saves before shell_files can fail, so an
  // unsupported shell doesn't leave removed blocks on record.
  registration.blocks.clear();
  RAZ_TRY_VOID(write_terminal_registration(record, registration));

  auto shell = RAZ_TRY(shell_files(home));
  const std::string block = path_block(path_text(bin_folder), shell.fish);
  for (const auto& file : shell.files) {
    auto text = RAZ_TRY(read_shell_file(file));
    // Recorded blocks are out by now, so a marker still found has no entry in the record.
    if (text.find(kBeginMarker) != std::string::npos)
      return base::fail(fmt::format(fmt::runtime(kUnrecordedBlock), path_text(file)));
    RAZ_TRY_VOID(create_folders(file.parent_path()));
    registration.blocks.push_back(ShellBlock{path_text(file), block});
    // Must precede the append: a kill in between leaves an entry whose text is absent, which the
    // next run skips. In the other order the next run would meet an unrecorded marker and refuse.
    RAZ_TRY_VOID(write_terminal_registration(record, registration));
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      return base::fail(
          base::Error(fmt::format(fmt::runtime(kCannotConfigure), path_text(file))).caused_by(std::strerror(errno)));
    }
    if (int err = base::write_all(fd, block)) {
      ::close(fd);
      return base::fail(os_error_text(err, file));
    }
    // The fsync error is saved before close can change errno, and close runs either way; the fsync
    // error is reported first.
    int synced = ::fsync(fd) == 0 ? 0 : errno;
    int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced || closed) return base::fail(os_error_text(synced ? synced : closed, file));
  }
  return {};
}

// Failures are dropped step by step: with a damaged record the current shell's files are still
// handled, and with an unsupported shell the recorded ones are.
void finish_interrupted_path_edits(const fs::path& home, const fs::path& data_directory) {
  std::vector<fs::path> files;
  if (auto text = read_shell_file(data_directory / kTerminalRecordFile))
    if (auto registration = parse_terminal_registration(*text))
      for (const auto& block : registration->blocks) files.emplace_back(block.file);
  if (auto shell = shell_files(home)) files.insert(files.end(), shell->files.begin(), shell->files.end());
  for (const auto& file : files) {
    // Temporary files lie beside the link's target, so the link's own folder would be the wrong
    // place to look.
    const fs::path target = rewrite_target(file);
    base::remove_interrupted_writes(target.parent_path(), {target.filename().string()});
  }
}

}  // namespace raz::cli
