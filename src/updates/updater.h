// The application's own signed-update component: it reads the release
// manifest from its endpoints, downloads the archive of this platform and
// checks its minisign signature against the application's public key, and
// installs a verified archive into the install prefix, all or nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/network/http_client.h"

namespace raz::app::updates {

namespace net = ::raz::client::net;

// A download larger than this is refused, whatever the server says.
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;
// What an archive may unpack to, and how many entries it may hold.
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
inline constexpr std::uint64_t kMaxArchiveEntries = 100'000;

struct UpdaterSettings {
  std::string pubkey;  // base64 of a minisign public-key file
  // The signature's trusted comment must state the release's version.
  bool require_signed_version = true;
};

// The settings of the application context (in test builds the public key
// may come from RAZ_TEST_UPDATER_PUBKEY).
UpdaterSettings app_updater_settings();

// One release that counts as an update.
struct UpdateRecord {
  std::string version;          // canonical semantic version
  std::string current_version;  // the running one
  std::string notes;
  std::string download_url;
  std::string signature;  // as the manifest carries it
  UpdaterSettings settings;
  std::chrono::seconds timeout{15};
  std::function<void(net::ClientOptions&)> client_hook;
};

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using EndCallback = std::function<void()>;

class Updater {
 public:
  Updater(UpdaterSettings settings, std::string current_version);

  // HTTPS addresses only, at least one.
  base::Result<void> set_endpoints(std::vector<std::string> urls);
  void set_timeout(std::chrono::seconds timeout) { timeout_ = timeout; }
  // Applied to the options of every client the updater makes.
  void set_client_hook(std::function<void(net::ClientOptions&)> hook) { hook_ = std::move(hook); }
  base::Result<void> build() const;

  // Blocking. None: no release newer than the running version.
  base::Result<std::optional<UpdateRecord>> check() const;

 private:
  UpdaterSettings settings_;
  std::string current_version_;
  std::vector<std::string> endpoints_;
  std::chrono::seconds timeout_{15};
  std::function<void(net::ClientOptions&)> hook_;
};

// Blocking: one GET, following at most 10 redirects by hand, every hop
// over HTTPS and each hop with its own proxy choice. A redirect answer
// without a usable Location fails.
base::Result<net::Response> fetch_https(const net::HttpClient& client, std::string url, std::string accept,
                                        std::string_view user_agent);

// Blocking: fetches the archive (Accept application/octet-stream, the
// record's time-out for the whole transfer, at most kMaxArchiveBytes),
// reporting each chunk and the end of the body, then verifies it. Gives
// the bytes only when the signature holds.
base::Result<std::string> download_update(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                          const EndCallback& on_end);

// Checks the archive's signature and signed version against the record.
base::Result<void> verify_update(const UpdateRecord& record, std::string_view archive);

// The install prefix of a running executable: the folder that holds it, or
// that folder's parent when it is named "bin".
base::Result<std::filesystem::path> install_prefix(const std::filesystem::path& executable);

// The running executable as the system named it when the process started,
// read once. After an install the running image is no longer in the prefix
// (it went out with the old tree), so a later look at /proc/self/exe would
// name a folder that is gone.
const base::Result<std::filesystem::path>& startup_executable();

// Blocking: verifies the archive again, unpacks it into a temporary folder
// beside the prefix (".<prefix name>.update-XXXXXX", holding the unpacked
// tree and a journal of the swap), and swaps every installed item it holds
// into the prefix. Each item is exchanged with the installed one in one
// step, so every installed name stays filled at every moment; a failure
// puts back what was swapped. A process killed on the way leaves the
// journal, from which `settle_interrupted_installs` finishes the swap.
// `executable` (relative to the prefix) must be in the archive, so a new
// tree can always be started again. The archive's files together may
// unpack to at most `max_unpacked` bytes.
base::Result<void> install_update(const UpdateRecord& record, std::string_view archive,
                                  const std::filesystem::path& prefix, const std::filesystem::path& executable,
                                  std::uint64_t max_unpacked = kMaxUnpackedBytes);

// Blocking, at start-up before anything reads the installed tree: every
// folder an interrupted install left beside `prefix` is settled. With a
// journal the swap is finished (or, when it was being undone or cannot go
// on, undone), so the prefix holds the old tree or the new one, whole; then
// the folder is removed. An install still at work in another process (it
// holds a lock on its folder) is left alone. Gives how many folders were
// removed.
std::size_t settle_interrupted_installs(const std::filesystem::path& prefix);

// The same for the installation the running executable belongs to.
void settle_interrupted_installs_at_start();

}  // namespace raz::app::updates
