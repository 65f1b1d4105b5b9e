#include "src/settings/folder_choice.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "base/blocking_pool.h"
#include "base/text.h"
#include "protocol/codec.h"
#include "protocol/wire/operation.h"
#include "src/dispatcher/relay.h"

namespace raz::app::settings {

namespace fs = std::filesystem;
namespace op = protocol::op;

namespace {

// One folder dialog on the blocking pool: the user's answer, none when
// cancelled.
asio::awaitable<base::Result<std::optional<fs::path>>> ask_for_folder(shell::App* app, shell::FileDialog dialog) {
  auto job = [app, dialog = std::move(dialog)]() mutable { return app->pick_folder_blocking(std::move(dialog)); };
  auto answer = co_await base::run_blocking(std::move(job));
  co_return answer;
}

}  // namespace

std::optional<fs::path> dialog_start_folder(const std::string& current) {
  std::error_code ec;
  if (!current.empty() && fs::is_directory(current, ec)) return fs::path(current);
  // The text without its last component; trailing separators belong to it.
  std::string_view s = current;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  if (s.empty() || s == "/") return std::nullopt;
  auto cut = s.find_last_of('/');
  if (cut == std::string_view::npos) return fs::path();
  std::string_view parent = s.substr(0, cut);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return fs::path(parent.empty() ? std::string_view("/") : parent);
}

base::Result<std::string> chosen_folder_text(const fs::path& chosen) {
  if (!chosen.is_absolute()) return base::fail(std::string(kNotAPath));
  return base::utf8_lossy(chosen.native());
}

asio::awaitable<base::Result<std::optional<std::string>>> choose_chat_import_folder(std::shared_ptr<AppState> state) {
  // Both replies are read as a text, whatever kind carries it: another
  // payload fails with the reader's own words.
  RAZ_CO_TRY(std::string current, ask_payload(state, op::GetChatImportFolder{}, protocol::ReadPath::interface));
  auto start = dialog_start_folder(current);
  if (!start) co_return base::fail(fmt::format(fmt::runtime(kNoStartFolder), current));

  shell::FileDialog dialog;
  dialog.directory = std::move(*start);
  RAZ_CO_TRY(auto answer, ask_for_folder(&state->app_handle(), std::move(dialog)));
  if (!answer) co_return std::optional<std::string>();
  RAZ_CO_CHECK(std::string chosen, chosen_folder_text(*answer));

  RAZ_CO_TRY(std::string folder,
             ask_payload(state, op::SetChatImportFolder{std::move(chosen)}, protocol::ReadPath::interface));
  co_return std::optional<std::string>(std::move(folder));
}

asio::awaitable<base::Result<std::optional<std::string>>> choose_artifact_directory(
    std::string title, std::reference_wrapper<shell::App> app) {
  shell::FileDialog dialog;
  dialog.title = std::move(title);
  auto job = [app = &app.get(), dialog = std::move(dialog)]() mutable -> base::Result<std::optional<std::string>> {
    auto answer = RAZ_TRY(app->pick_folder_blocking(std::move(dialog)));
    if (!answer) return std::optional<std::string>();
    if (!answer->is_absolute()) return base::fail(std::string(kNotAPath));
    std::error_code ec;
    fs::path canonical = fs::canonical(*answer, ec);
    if (ec) return base::fail(ec.message());
    return std::optional<std::string>(base::utf8_lossy(canonical.native()));
  };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

}  // namespace raz::app::settings
