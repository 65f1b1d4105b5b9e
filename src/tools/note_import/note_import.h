// Note-import sessions: the interface converts exports of other note
// applications into Markdown itself and writes the files into a session's
// private working folder; finishing copies them, without overwriting
// anything that differs, into the destination folder and has the service
// index it. For Apple Notes the session holds a private copy of the Notes
// database, read by bounded read-only queries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "src/tools/note_import/import_path.h"
#include "src/tools/note_import/imports.h"

namespace raz::app {

class AppState;

inline constexpr std::string_view kUnknownImportSource = "未知的导入来源";
inline constexpr std::string_view kImportClosed = "导入已关闭";
inline constexpr std::string_view kApplePermissionRequired = "APPLE_NOTES_PERMISSION_REQUIRED";
inline constexpr std::string_view kAppleUnreadable = "无法读取 Apple Notes 数据文件：";
inline constexpr std::string_view kNoNotesDatabase = "此导入没有备忘录数据库";
inline constexpr std::string_view kNoNotesAttachments = "此导入没有备忘录附件";
inline constexpr std::string_view kReadOnlyNotes = "只允许读取备忘录数据库";
inline constexpr std::string_view kOneStatementOnly = "只允许执行一条查询语句";
inline constexpr std::string_view kInvalidSqlParameter = "Invalid SQL parameter";
inline constexpr std::string_view kAttachmentOutside = "附件位于备忘录文件夹之外";
inline constexpr std::string_view kAttachmentMissing = "找不到附件：";
inline constexpr std::string_view kImportSymlink = "导入目录包含符号链接，请选择其他位置";
inline constexpr std::string_view kImportFileChanged = "文件已更改，请重新导入：";
inline constexpr std::string_view kImportAlreadyCopied = "导入文件已复制到目标文件夹，不能再写入：";
inline constexpr std::string_view kNoFullDiskAccess =
    "此系统没有“完全磁盘访问权限”设置，请确认当前用户可以读取备忘录数据库文件";

// The working folders in the temporary directory: their name's start, the
// lock file their live session holds and the finish's record of its step.
inline constexpr std::string_view kWorkFolderPrefix = "raz-note-import-";
inline constexpr std::string_view kOwnerLockName = "owner.lock";
inline constexpr std::string_view kFinishRecordName = "finish";

// Bounds of what one reply may carry and how long one query may run.
inline constexpr std::size_t kMaxQueryRows = 100'000;
inline constexpr std::size_t kMaxQueryBytes = 64 * 1024 * 1024;
inline constexpr int kQuerySeconds = 10;
inline constexpr std::uint64_t kMaxAttachmentBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxImportFiles = 20'000;
inline constexpr std::uint64_t kMaxImportBytes = 256 * 1024 * 1024;
inline constexpr std::string_view kQueryTooManyRows = "查询结果超过 {} 行上限";
inline constexpr std::string_view kQueryTooLarge = "查询结果超过 {} MiB 上限";
inline constexpr std::string_view kQueryTooSlow = "查询超过 {} 秒时限，已停止";
inline constexpr std::string_view kAttachmentTooLarge = "附件超过 {} MiB 上限";
inline constexpr std::string_view kImportTooManyFiles = "导入目录的文件超过 {} 个上限";
inline constexpr std::string_view kImportTooLarge = "导入目录的文件超过 {} MiB 上限";

// The folder name a source gives the destination, or none.
std::optional<std::string_view> import_folder_name(std::string_view source);
// The default destination: Documents/raz-zodu/notes.
base::Result<std::filesystem::path> default_import_destination();
// A new identifier: the time in microseconds, above every earlier one.
std::uint64_t next_session_id();

struct AppleNotesCopy {
  protocol::RawJson folders;  // JSON array of {ID, NAME}
  std::filesystem::path container;
};
base::Result<AppleNotesCopy> copy_apple_notes(const std::filesystem::path& work_folder,
                                              const std::optional<std::string>& apple_path);
// One read-only statement with its parameters; the JSON array of its rows.
base::Result<std::string> run_readonly_query(sqlite3* db, const std::string& sql,
                                             const std::vector<protocol::RawJson>& params);

struct PreparedImport {
  std::uint64_t session = 0;
  std::string destination;
  protocol::RawJson folders;
};

asio::awaitable<base::Result<PreparedImport>> prepare_note_import(std::string source,
                                                                  std::optional<std::string> destination,
                                                                  std::optional<std::string> apple_path,
                                                                  std::shared_ptr<Imports> imports);
base::Result<void> close_note_import(std::uint64_t session, std::shared_ptr<Imports> imports);
// The open session `id` (kImportClosed when there is none), found under the
// sessions' lock, which is released before the database or any file is
// touched; the record stays alive while a job holds it.
base::Result<std::shared_ptr<ImportSession>> find_session(Imports& imports, std::uint64_t id);
asio::awaitable<base::Result<std::optional<std::string>>> choose_note_import_folder(std::shared_ptr<AppState> state);
base::Result<void> open_full_disk_access();

asio::awaitable<base::Result<protocol::RawJson>> query_apple_notes(std::uint64_t session, std::string sql,
                                                                   std::vector<protocol::RawJson> params,
                                                                   std::shared_ptr<Imports> imports);
asio::awaitable<base::Result<std::string>> read_apple_attachment(std::uint64_t session, std::string account,
                                                                 std::string path, std::shared_ptr<Imports> imports);

struct ImportFile {
  std::string path;
  std::string data;
};
asio::awaitable<base::Result<void>> write_note_import_file(std::uint64_t session, std::string path, std::string data,
                                                           std::shared_ptr<Imports> imports);
asio::awaitable<base::Result<std::vector<ImportFile>>> read_note_import_files(std::uint64_t session,
                                                                              std::shared_ptr<Imports> imports);
asio::awaitable<base::Result<std::string>> finish_note_import(std::uint64_t session, std::shared_ptr<Imports> imports,
                                                              std::shared_ptr<AppState> state);

// Copies the output folder `source` into `destination` without changing a
// file already there: every new file is first written into a sibling
// folder of the destination, which then becomes the destination in one
// rename (or, when the destination exists, has its files moved into it).
// The step reached is recorded in `work_folder`, so that a start after a
// kill at any step finishes or removes what was left
// (recover_note_imports).
base::Result<void> copy_import_output(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      const std::filesystem::path& work_folder);

// An import whose files were placed when the process ended: its folder
// still needs the service's root. `owner_lock` keeps the working folder
// claimed until it is removed.
struct PendingImportRoot {
  std::filesystem::path work_folder;
  std::filesystem::path destination;
  int owner_lock = -1;
};
struct ImportRecovery {
  std::vector<PendingImportRoot> pending;
  std::size_t removed = 0;
};
// Blocking: looks at every working folder in `temp` whose session is gone
// (its lock is free); a copy cut short before its files were placed is
// undone, one cut short while placing them is finished. Folders with
// nothing left to do are removed; the others are handed back.
ImportRecovery recover_note_imports(const std::filesystem::path& temp);
// Asks the service to index `destination`: the root that holds it is
// refreshed, or the folder becomes a new root.
asio::awaitable<base::Result<void>> index_import_destination(std::shared_ptr<AppState> state,
                                                             std::filesystem::path destination);
// The start's part: recovery on the blocking pool, then the roots left
// pending; a folder whose root could not be asked for stays for the next
// start.
asio::awaitable<void> recover_note_imports_at_start(std::shared_ptr<AppState> state);
// Whether `path` is `root` or lies below it, counted in whole components.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::PreparedImport> {
  static constexpr std::string_view expecting = "struct PreparedImport";
  static constexpr auto fields = std::tuple{
      required("session", &app::PreparedImport::session),
      required("destination", &app::PreparedImport::destination),
      required("folders", &app::PreparedImport::folders),
  };
};
template <>
struct RecordDef<app::ImportFile> {
  static constexpr std::string_view expecting = "struct ImportFile";
  static constexpr auto fields =
      std::tuple{required("path", &app::ImportFile::path), required("data", &app::ImportFile::data)};
};
}  // namespace raz::protocol
