#include "src/library/file_commands.h"

#include "base/blocking_pool.h"
#include "protocol/wire/operation.h"
#include "src/dispatcher/relay.h"
#include "src/library/desktop_open.h"

namespace raz::app::library {

namespace op = protocol::op;

namespace {

// A file that may be handed to the default application: an absolute path
// (never mistaken for an option) naming a regular file.
bool openable(const std::string& path) { return !path.empty() && path.front() == '/' && names_regular_file(path); }

using DesktopCall = base::Result<void> (*)(shell::Desktop&, const std::string&);

// Runs a desktop call (it waits for a program) on the blocking pool.
asio::awaitable<base::Result<void>> on_desktop(shell::Desktop* desktop, DesktopCall call, std::string path) {
  auto job = [desktop, call, path = std::move(path)] { return call(*desktop, path); };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

}  // namespace

// Inside these coroutines every awaitable is a named local before it is
// awaited: temporaries of an awaited expression are not safe with this
// compiler's coroutines. The authorised path is the reply's payload, a JSON
// string, whatever kind of success carries it.

asio::awaitable<base::Result<void>> reveal_path(std::string path, std::shared_ptr<AppState> state) {
  shell::Desktop* desktop = &state->app_handle().desktop();
  op::AuthorizePath authorize{std::move(path)};
  RAZ_CO_TRY(std::string authorised, ask_payload(std::move(state), std::move(authorize)));
  auto job = on_desktop(desktop, reveal_in_file_manager, std::move(authorised));
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<void>> open_source_file(std::string path, std::shared_ptr<AppState> state) {
  shell::Desktop* desktop = &state->app_handle().desktop();
  op::AuthorizePath authorize{std::move(path)};
  RAZ_CO_TRY(std::string authorised, ask_payload(std::move(state), std::move(authorize)));
  if (!openable(authorised)) co_return base::fail(std::string(kSourceUnavailable));
  auto job = on_desktop(desktop, open_with_default_app, std::move(authorised));
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<void>> reveal_docling_log(std::shared_ptr<AppState> state) {
  auto log = state->data_directory() / "docling" / "install-diagnostics.log";
  if (!names_regular_file(log)) co_return base::fail(std::string(kNoInstallLog));
  std::string path = std::filesystem::absolute(log).string();
  auto job = on_desktop(&state->app_handle().desktop(), reveal_in_file_manager, std::move(path));
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<void>> open_index_history_file(int64_t id, std::string path,
                                                            std::shared_ptr<AppState> state) {
  shell::Desktop* desktop = &state->app_handle().desktop();
  op::AuthorizeIndexHistoryFile authorize{id, std::move(path)};
  RAZ_CO_TRY(std::string authorised, ask_payload(std::move(state), std::move(authorize)));
  // A path that is gone, or that is not an absolute path to a file, is
  // what the default application would have refused: nothing is started.
  if (!openable(authorised)) co_return base::fail(std::string(kOpenFailed));
  auto job = on_desktop(desktop, open_with_default_app, std::move(authorised));
  co_return co_await std::move(job);
}

}  // namespace raz::app::library
