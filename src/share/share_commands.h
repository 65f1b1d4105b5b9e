// The share commands: preparing a package, uploading it, receiving one by
// its code, cancelling a share, the settings, the clipboard and the
// history; and the task that prunes expired history entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "client/share/history/history.h"
#include "client/share/package.h"
#include "client/share/settings.h"
#include "protocol/codec.h"
#include "shell/shell.h"
#include "src/share/shares.h"

namespace raz::app {

struct PreparedSummary {
  std::string id;
  std::string name;
  std::uint64_t markdown_count = 0;
  std::uint64_t image_count = 0;
  std::uint64_t removed_nul_count = 0;
  std::uint64_t size = 0;
};

asio::awaitable<base::Result<PreparedSummary>> prepare_share(std::string path, std::shared_ptr<Shares> shares);

// Forgets a prepared share package; an id without an entry is no error.
base::Result<void> close_share(std::string id, std::shared_ptr<Shares> shares);
base::Result<client::share::ShareSettings> get_share_settings();
base::Result<void> save_share_settings(client::share::ShareSettings settings);
base::Result<std::optional<std::string>> share_clipboard(shell::App& app);
base::Result<std::vector<client::share::ShareHistoryEntry>> get_share_history();

// Removes what receptions that a kill or a power cut interrupted left in
// the folders they received into, as their journal in the data directory
// records it; on the blocking pool.
asio::awaitable<void> sweep_interrupted_receives(std::filesystem::path data_directory);

// Prunes the history at once and every 30 s for the life of the process;
// a failure is one line on standard error.
asio::awaitable<void> prune_share_records_loop();

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::PreparedSummary> {
  using R = app::PreparedSummary;
  static constexpr std::string_view expecting = "struct PreparedSummary";
  static constexpr auto fields = std::tuple{
      required("id", &R::id),
      required("name", &R::name),
      required("markdown_count", &R::markdown_count),
      required("image_count", &R::image_count),
      required("removed_nul_count", &R::removed_nul_count),
      required("size", &R::size),
  };
};
template <>
struct RecordDef<client::share::ReceivedShare> {
  using R = client::share::ReceivedShare;
  static constexpr std::string_view expecting = "struct ReceivedShare";
  static constexpr auto fields = std::tuple{
      required("path", &R::path),
      required("markdown_count", &R::markdown_count),
      required("image_count", &R::image_count),
  };
};
}  // namespace raz::protocol
