/*
 * Uploads a prepared package, receives one by its code and cancels an uploaded one, each as a
 * single job on the blocking pool that the command awaits. The steps in a job run in order and the
 * first failure ends it. The history ties upload to cancel: upload records the request id and key
 * that cancel later needs.
 */
#include "src/share/share_network.h"

#include "base/blocking_pool.h"
#include "client/share/history/history.h"
#include "client/share/receive_journal.h"
#include "client/share/settings.h"
#include "src/network/proxy.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app {

namespace share = client::share;
namespace net = client::net;

asio::awaitable<base::Result<share::UploadedShare>> upload_share(std::string id, std::shared_ptr<Shares> shares) {
  // This reference keeps the package and its temporary folder alive until the upload ends, even if
  // close_share drops the entry meanwhile.
  std::shared_ptr<PreparedShare> prepared = shares->find(id);
  if (!prepared) co_return base::fail(std::string(kPreparedGone));
  auto job = base::run_blocking([prepared]() -> base::Result<share::UploadedShare> {
    auto uploaded = RAZ_TRY(share::upload_share_package(*prepared, network::build_http_client));
    auto dir = resolve_data_directory();
    base::Result<void> recorded =
        dir ? share::ShareHistory(*dir).append(
                  {prepared->id, prepared->request_key, uploaded.code, uploaded.name, uploaded.expires_at})
            : base::Result<void>(base::unexpected(dir.error()));
    // The package is already on the service here, so the error says that the upload itself
    // succeeded.
    if (!recorded)
      return base::fail(base::Error(std::string(kUploadedNotRecorded)).caused_by(recorded.error().to_string()));
    return uploaded;
  });
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<share::ReceivedShare>> receive_share(std::string code, std::string directory) {
  // Checked before any request is made. "分享码：abcd2345" becomes "ABCD2345".
  RAZ_CO_CHECK(auto normalised, share::parse_share_code(code));
  auto job = base::run_blocking([code = std::move(normalised), directory]() -> base::Result<share::ReceivedShare> {
    // One client for the information and the download.
    auto client = RAZ_TRY(network::build_http_client());
    auto info = RAZ_TRY(share::fetch_share_info(*client, code));
    auto bytes = RAZ_TRY(share::download_share_package(*client, info));
    // Recorded in the data directory, so that the next start removes what
    // a killed reception left in the user's folder.
    std::optional<std::filesystem::path> journal;
    if (auto dir = resolve_data_directory()) journal = *dir / share::kReceiveJournalFolder;
    return share::read_share_package(bytes, directory, info.name, info.encryption, journal);
  });
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<void>> cancel_share(std::string code) {
  auto job = base::run_blocking([code]() -> base::Result<void> {
    auto dir = RAZ_TRY(resolve_data_directory());
    share::ShareHistory history(dir);
    // The code is looked up as given, without normalising: "abcd2345" does not find "ABCD2345".
    auto [request_id, request_key] = RAZ_TRY(history.find(code));
    // The remote share goes first. If that fails, the entry stays with its key, and the cancel can
    // be repeated.
    RAZ_TRY_VOID(share::cancel_remote_share(code, request_id, request_key, network::build_http_client));
    return history.remove(request_id);
  });
  co_return co_await std::move(job);
}

}  // namespace raz::app
