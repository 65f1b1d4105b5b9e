// PATH blocks in the user's shell start-up files: after the tool is
// installed in ~/.local/bin a marked block that puts that folder on PATH is
// appended to the login shell's start-up files, and every block written is
// recorded in `cli-terminal-path.json` so that removal takes out exactly the
// text that was added. A block the user edited, or a marked block the record
// does not know, is never overwritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/codec.h"

namespace raz::cli {

inline constexpr std::string_view kTerminalRecordFile = "cli-terminal-path.json";
inline constexpr std::string_view kBeginMarker = "# >>> RAZ CLI PATH >>>";
inline constexpr std::string_view kEndMarker = "# <<< RAZ CLI PATH <<<";

inline constexpr std::string_view kShellFileUnreadable = "无法读取终端配置：{}";
inline constexpr std::string_view kRecordDamaged = "CLI 终端配置记录损坏";
inline constexpr std::string_view kBlockEdited = "RAZ 终端配置已被修改，未覆盖：{}";
inline constexpr std::string_view kShellUnsupported = "暂不支持自动配置此终端：{}";
inline constexpr std::string_view kUnrecordedBlock = "终端中已存在未登记的 RAZ 配置，未覆盖：{}";
inline constexpr std::string_view kCannotConfigure = "无法配置终端：{}";

struct ShellBlock {
  std::string file;
  std::string text;
  friend bool operator==(const ShellBlock&, const ShellBlock&) = default;
};

struct Registration {
  std::vector<ShellBlock> blocks;
  // Not used here: a value read is written back unchanged.
  std::optional<std::string> windows_path;
  friend bool operator==(const Registration&, const Registration&) = default;
};

// The start-up files of the login shell (from SHELL, ZDOTDIR and
// XDG_CONFIG_HOME) and whether they take the fish form.
struct ShellFiles {
  std::vector<std::filesystem::path> files;
  bool fish = false;
};
base::Result<ShellFiles> shell_files(const std::filesystem::path& home);

// The folder quoted for the shell: in single quotes, each "'" written as
// '"'"'.
std::string quote_folder(std::string_view folder);
// The whole block: line break, begin marker, the PATH line(s), end marker,
// each followed by a line break.
std::string path_block(std::string_view folder, bool fish);

// The whole file as UTF-8 text; a missing file is empty.
base::Result<std::string> read_shell_file(const std::filesystem::path& path);
base::Result<Registration> parse_terminal_registration(std::string_view text);
base::Result<void> write_terminal_registration(const std::filesystem::path& record, const Registration& registration);

// Removes every recorded block, then (unless `remove`) adds a block for the
// current shell's files.
base::Result<void> configure_terminal_path(const std::filesystem::path& home,
                                           const std::filesystem::path& data_directory,
                                           const std::filesystem::path& bin_folder, bool remove);

// Removes the temporary files that a killed rewrite of a start-up file left
// beside it (the recorded files and the current shell's).
void finish_interrupted_path_edits(const std::filesystem::path& home, const std::filesystem::path& data_directory);

}  // namespace raz::cli

namespace raz::protocol {
template <>
struct RecordDef<::raz::cli::ShellBlock> {
  static constexpr std::string_view expecting = "struct ShellBlock";
  static constexpr auto fields = std::tuple{
      required("file", &::raz::cli::ShellBlock::file),
      required("text", &::raz::cli::ShellBlock::text),
  };
};
template <>
struct RecordDef<::raz::cli::Registration> {
  static constexpr std::string_view expecting = "struct Registration";
  static constexpr auto fields = std::tuple{
      default_empty("blocks", &::raz::cli::Registration::blocks),
      default_none("windows_path", &::raz::cli::Registration::windows_path),
  };
};
}  // namespace raz::protocol
