/*
 * Finds the bundled extension packages, copies one to a place the user picks, and lets the user
 * choose a clippings folder that is then indexed. A fixed table maps browser names to file names,
 * and both the listing and the export resolve paths through it. Dialogs and file work run as jobs
 * on the blocking pool, while the coroutines await them and talk to the service. A dialog closed
 * without a choice is a success with an empty value, not an error.
 */
#include "src/tools/web_clipper/web_clipper.h"

#include <sys/stat.h>

#include "base/blocking_pool.h"
#include "base/text.h"
#include "protocol/settings/shared_records.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/tools/note_import/note_import.h"

namespace raz::app {

namespace fs = std::filesystem;

namespace {

struct Package {
  std::string_view browser;
  std::string_view file;
};
constexpr Package kPackages[] = {{"chrome", "raz-web-clipper-chrome.zip"}, {"safari", "raz-web-clipper-safari.dmg"}};

// stat follows symbolic links, so a link to a regular file counts. A missing or unreadable path
// gives false rather than an error.
bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool directory(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Gives the path where the package would be, without checking that it exists; callers do that with
// regular_file. Names match exactly, including case.
base::Result<fs::path> clipper_package_path(shell::App& app, std::string_view browser) {
  for (const auto& p : kPackages) {
    if (p.browser != browser) continue;
    auto resources = RAZ_TRY(app.resource_dir());
    return resources / "clipper" / std::string(p.file);
  }
  return base::fail(std::string(kUnsupportedBrowser));
}

base::Result<WebClipperPackages> get_web_clipper(std::shared_ptr<AppState> state) {
  WebClipperPackages out;
  for (const auto& p : kPackages) {
    auto path = RAZ_TRY(clipper_package_path(state->app_handle(), p.browser));
    if (regular_file(path)) out.packages.emplace_back(p.browser);
  }
  return out;
}

asio::awaitable<base::Result<std::optional<std::string>>> export_web_clipper(std::string browser,
                                                                             std::shared_ptr<AppState> state) {
  RAZ_CO_CHECK(fs::path package, clipper_package_path(state->app_handle(), browser));
  if (!regular_file(package)) co_return base::fail(std::string(kNoClipperPackage));
  // The job gets a plain pointer; `state` stays in the coroutine frame while the job is awaited.
  shell::App* app = &state->app_handle();
  auto job = [app, source = std::move(package)]() -> base::Result<std::optional<std::string>> {
    shell::FileDialog dialog;
    dialog.file_name = source.filename().string();
    auto chosen = RAZ_TRY(app->save_file_blocking(std::move(dialog)));
    if (!chosen) return std::optional<std::string>{};
    std::error_code ec;
    // An existing file at the chosen path is replaced.
    fs::copy_file(source, *chosen, fs::copy_options::overwrite_existing, ec);
    if (ec) return base::fail(ec.message());
    return std::optional<std::string>(base::utf8_lossy(chosen->string()));
  };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

asio::awaitable<base::Result<std::optional<std::string>>> add_web_clipper_folder(std::shared_ptr<AppState> state) {
  shell::App* app = &state->app_handle();
  auto job = [app]() -> base::Result<std::optional<fs::path>> {
    shell::FileDialog dialog;
    // Starts in the clippings folder if it exists, else in the documents folder; without either
    // the dialog gets no starting directory.
    if (auto documents = documents_folder()) {
      fs::path clippings = *documents / "raz-zodu" / "clippings";
      dialog.directory = directory(clippings) ? clippings : *documents;
    }
    auto chosen = RAZ_TRY(app->pick_folder_blocking(std::move(dialog)));
    if (!chosen) return std::optional<fs::path>{};
    std::error_code ec;
    // Resolves links and dot segments, so that the comparison with the root paths below works on
    // the real location.
    auto canonical = fs::canonical(*chosen, ec);
    if (ec) return base::fail(ec.message());
    return std::optional<fs::path>(canonical);
  };
  RAZ_CO_TRY(auto chosen, base::run_blocking(std::move(job)));
  if (!chosen) co_return std::optional<std::string>{};
  fs::path folder = *chosen;
  RAZ_CO_TRY(auto roots, fetch_current_roots(state));
  bool indexed = false;
  // A folder inside an existing root is already covered: with root /a/docs, choosing /a/docs/clips
  // adds nothing.
  for (const auto& r : roots) indexed = indexed || lies_within(folder, fs::path(r.path));
  if (!indexed) {
    protocol::op::AddRoot add{base::utf8_lossy(folder.string())};
    // A refused root ends the call here, so a path is returned only for a folder that is indexed.
    RAZ_CO_TRY_VOID(tell(state, std::move(add)));
  }
  co_return std::optional<std::string>(base::utf8_lossy(folder.string()));
}

}  // namespace raz::app
