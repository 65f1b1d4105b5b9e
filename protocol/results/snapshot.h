// The whole state of the knowledge base in one result, and the indexing
// options of one root folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/conversations.h"
#include "protocol/results/files.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/shared_records.h"

namespace raz::protocol {

struct FolderIndexOptions {
  // An absent list differs from an empty one: it is left out when written.
  std::optional<std::vector<std::string>> extensions;
  FileTypes file_types;
  bool convert_other_formats = false;
  std::optional<std::vector<std::string>> conversion_formats;
  friend bool operator==(const FolderIndexOptions&, const FolderIndexOptions&) = default;
};

struct Snapshot {
  std::vector<Root> roots;
  std::vector<FileInfo> files;
  Settings settings;
  std::vector<Conversation> conversations;
  std::vector<Draft> drafts;
};

template <>
struct RecordDef<FolderIndexOptions> {
  static constexpr std::string_view expecting = "struct FolderIndexOptions";
  static constexpr auto fields = std::tuple{
      default_none("extensions", &FolderIndexOptions::extensions).omit_if_unset(),
      required("file_types", &FolderIndexOptions::file_types),
      required("convert_other_formats", &FolderIndexOptions::convert_other_formats),
      default_none("conversion_formats", &FolderIndexOptions::conversion_formats).omit_if_unset(),
  };
};

template <>
struct RecordDef<Snapshot> {
  static constexpr std::string_view expecting = "struct Snapshot";
  static constexpr auto fields = std::tuple{
      required("roots", &Snapshot::roots),       required("files", &Snapshot::files),
      required("settings", &Snapshot::settings), required("conversations", &Snapshot::conversations),
      required("drafts", &Snapshot::drafts),
  };
};

}  // namespace raz::protocol
