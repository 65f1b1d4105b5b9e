// Writing state files so that a reader sees either the old or the new
// content, never a torn one: a temporary file in the same folder, fsync,
// then rename over the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::base {

// Replaces `path` with `content`. The file gets `mode` (default 0644, less
// the umask); pass 0600 for files that hold secrets.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);

// The same, and the file stays open under its new name, locked (flock) from
// before its first byte: a journal whose lock tells that the change it
// records may still be under way. The descriptor is the caller's to close.
Result<int> write_locked_file_atomically(const std::filesystem::path& path, std::string_view content,
                                         unsigned mode = 0600);

// Puts the entries of the folder `dir` on disk (a name a rename gave or
// took there); a folder that cannot be opened is passed over.
void sync_folder(const std::filesystem::path& dir);

// Writes the whole of `content` to `fd`, again after an interrupted
// write: 0, or the errno of the write that failed (`fd` stays open).
int write_all(int fd, std::string_view content);

// Removes what interrupted writes of the named state files left in `dir`
// (their temporary files, which may hold secrets). A temporary file whose
// writer is still at work is left alone: every writer holds a lock on its
// own until the rename. Gives how many files it removed; failures to read
// the folder or remove a file are skipped.
size_t remove_interrupted_writes(const std::filesystem::path& dir, std::initializer_list<std::string_view> names);

// The message of a chosen path that is not a regular file (a folder, a
// FIFO, a device): reading one would block for good or mean nothing.
inline constexpr std::string_view kNotRegularFile = "所选路径不是普通文件";

// Opens a file the user chose for reading, refusing anything but a regular
// file before a byte is read: the open itself never blocks (a FIFO with no
// writer), and the descriptor returned blocks as usual again. Links are
// followed, since the user may have chosen one. Gives the open descriptor
// (close-on-exec), owned by the caller.
Result<int> open_regular_file(const std::filesystem::path& path);

// The message of a file in the data folder that is not a regular file (a
// FIFO, a socket, a device, a folder): the service and the application
// never wait on one, nor read one as their state.
// The path follows the text: "不是普通文件: <path>".
inline constexpr std::string_view kNotRegularDataFile = "不是普通文件";

// Opens a file of the data folder with `flags` (O_RDONLY, O_RDWR | O_CREAT,
// ...) so that the open itself never blocks (a FIFO with no writer, a
// device), and refuses anything but a regular file before it is used:
// kNotRegularDataFile and the path. Links are followed unless `flags` holds
// O_NOFOLLOW; the descriptor (close-on-exec, owned by the caller) blocks as
// usual again. Other failures are "无法打开文件 <path>" with the system's
// text, their errno in `*err` when given.
Result<int> open_data_file(const std::filesystem::path& path, int flags, unsigned mode = 0600, int* err = nullptr);

// For a file that a library opens itself (a database): refuses, without
// opening it, a path that names anything but a regular file (links
// followed); a missing file passes.
Result<void> check_data_file(const std::filesystem::path& path);

// check_data_file of a SQLite database and of its -wal, -shm and -journal
// files: SQLite would wait for good on a FIFO in place of any of them.
Result<void> check_database_files(const std::filesystem::path& database);

// How a whole file is read.
struct ReadOptions {
  // A file larger than this is refused before a byte is read, and one that
  // grows past it while it is read is refused then, with `too_large` (the
  // default "文件过大" when empty).
  size_t max_bytes = SIZE_MAX;
  std::string_view too_large = {};
  // Anything but a regular file (a FIFO, a folder, a device) is refused
  // before a byte is read, with `not_regular` (the default kNotRegularFile
  // and the path when empty); the open itself never blocks.
  bool regular_only = false;
  std::string_view not_regular = {};
  // A file of the program's own data folder: with `regular_only`, the
  // refusal is kNotRegularDataFile and the path.
  bool data_file = false;
  // Where the errno of a failed open, status or read goes (it is left as
  // it is for any other failure), for callers with texts of their own.
  int* err = nullptr;
};

// Reads a whole file: "无法读取文件 <path>" with the system's text when it
// cannot be opened or read.
Result<std::string> read_file(const std::filesystem::path& path, const ReadOptions& options = {});

// Reads what is left of the open file `fd` (owned by the caller) to its
// end; `name` is the path the failure texts give.
Result<std::string> read_file(int fd, const std::filesystem::path& name, const ReadOptions& options = {});

// Reads a whole regular file the user chose, refusing a file larger than
// `max_bytes` before reading it (message `too_large`, or the default
// "文件过大" when empty).
inline Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes = SIZE_MAX,
                                             std::string_view too_large = {}) {
  return read_file(path, {.max_bytes = max_bytes, .too_large = too_large, .regular_only = true});
}

// Reads a whole file of the data folder: anything but a regular file is
// refused before a byte is read (kNotRegularDataFile and the path), and the
// open never blocks.
inline Result<std::string> read_data_file(const std::filesystem::path& path, ReadOptions options = {}) {
  options.regular_only = true;
  options.data_file = true;
  return read_file(path, options);
}

}  // namespace raz::base
