// The interface's own folder browser (one folder's child folders, and the
// places and mounted volumes to start from) and the blocking jobs behind
// the native folder pickers of the configuration commands.
//
// Mounted volumes are those below /media/$USER and /run/media/$USER, the
// folders where the desktop mounts removable and network volumes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kNoHomeFolder = "无法获取用户目录";

struct FolderChild {
  std::string name;
  std::string path;
};
struct FolderListing {
  std::string path;
  std::optional<std::string> parent;  // written as null
  std::string home;
  std::vector<FolderChild> folders;
};
struct FolderLocation {
  std::string kind;
  std::string path;
  std::optional<std::string> name;  // left out when none
};
struct FolderLocations {
  std::vector<FolderLocation> places;
  std::vector<FolderLocation> volumes;
};

// The sort of the browser: by the full Unicode lower-case form, compared
// as UTF-8 bytes, stable.
void sort_by_lower_case(std::vector<std::string>& names);

base::Result<FolderListing> list_child_folders(std::optional<std::string> path, bool show_hidden);
// `mount_parents` are the folders whose mount points are volumes.
FolderLocations list_folder_locations(const std::vector<std::filesystem::path>& mount_parents);
std::vector<std::filesystem::path> volume_folders();

asio::awaitable<base::Result<FolderListing>> browse_folders(std::optional<std::string> path, bool show_hidden);
asio::awaitable<base::Result<FolderLocations>> folder_locations();

// The jobs of the folder-choice commands: the chosen location, or none.
base::Result<std::optional<std::filesystem::path>> pick_chat_import_folder(shell::App& app, const std::string& current);
base::Result<std::optional<std::string>> pick_artifact_folder(shell::App& app, const std::string& title);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::FolderChild> {
  static constexpr std::string_view expecting = "struct FolderChild";
  static constexpr auto fields =
      std::tuple{required("name", &app::FolderChild::name), required("path", &app::FolderChild::path)};
};
template <>
struct RecordDef<app::FolderListing> {
  static constexpr std::string_view expecting = "struct FolderListing";
  static constexpr auto fields = std::tuple{
      required("path", &app::FolderListing::path),
      required("parent", &app::FolderListing::parent),
      required("home", &app::FolderListing::home),
      required("folders", &app::FolderListing::folders),
  };
};
template <>
struct RecordDef<app::FolderLocation> {
  static constexpr std::string_view expecting = "struct FolderLocation";
  static constexpr auto fields = std::tuple{
      required("kind", &app::FolderLocation::kind),
      required("path", &app::FolderLocation::path),
      optional("name", &app::FolderLocation::name).omit_if_unset(),
  };
};
template <>
struct RecordDef<app::FolderLocations> {
  static constexpr std::string_view expecting = "struct FolderLocations";
  static constexpr auto fields = std::tuple{required("places", &app::FolderLocations::places),
                                            required("volumes", &app::FolderLocations::volumes)};
};
}  // namespace raz::protocol
