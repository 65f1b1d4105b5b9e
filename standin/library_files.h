// What the stand-in does to the user's own files when asked: a folder of
// the library moved to the trash of the home, files copied into a root.
// Both only ever add names: nothing in place is written over.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/results/results.h"

namespace raz::standin {

// What a file that is asked for and missing, or that is no regular file,
// is refused with (the path follows).
inline constexpr std::string_view kFileMissing = "文件不存在：";
inline constexpr std::string_view kNotRegular = "不是普通文件：";
inline constexpr std::string_view kFileNotAbsolute = "文件路径必须是绝对路径：";
// A move to the trash that the system refused (its text follows).
inline constexpr std::string_view kNotTrashed = "无法移到回收站：";

// The trash of the home, as freedesktop.org has it: $XDG_DATA_HOME/Trash
// (default ~/.local/share/Trash).
base::Result<std::filesystem::path> home_trash();

// Moves the folder `path` (a root or a folder inside one) into `trash`:
// "info/NAME.trashinfo" first, then the folder renamed to "files/NAME",
// NAME being its own name, or "NAME.2", "NAME.3", ... when taken. Gives
// the folder's path in normal form, so that the caller can forget the
// roots at or below it. Never copies: a folder on another file system
// than the trash is refused with the system's text.
base::Result<std::string> trash_folder(const std::string& path, const std::vector<protocol::Root>& roots,
                                       const std::filesystem::path& trash);

// Copies the regular files `paths` (absolute) into the folder of root
// `root`, each under its own name, or with " (2)", " (3)", ... before its
// extension when that is taken, with the source's permission bits. Every
// path is checked before a byte is copied; a copy that fails takes the
// copies of this request back. Gives the new files' paths in order.
base::Result<std::vector<std::string>> import_files(const std::string& root, const std::vector<std::string>& paths,
                                                    const std::vector<protocol::Root>& roots);

// Removes from `folder` the hidden files of copies that a stop cut short
// (their names have the form only these copies give).
void remove_interrupted_copies(const std::filesystem::path& folder);

}  // namespace raz::standin
