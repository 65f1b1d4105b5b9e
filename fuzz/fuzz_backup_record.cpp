// Reading the backup record from the plaintext of a backup file. A text
// either fails or gives a record within the backup's bounds whose written
// form reads back to a record that is written the same way again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/config/backup_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::app::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto backup = deserialize_backup(text);
  if (!backup) {
    if (backup.error().to_string().empty()) std::abort();
    return 0;
  }
  const Backup& b = *backup;
  if (b.roots.size() > kMaxBackupRoots || b.sites.size() > kMaxBackupSites || b.mcp.size() > kMaxBackupServers ||
      b.settings.mcp_servers.size() > kMaxBackupServers || b.answer.size() > kMaxBackupKeyBytes ||
      b.vux.size() > kMaxBackupKeyBytes || b.mineru.size() > kMaxBackupKeyBytes)
    std::abort();
  for (const auto& [id, credentials] : b.mcp) {
    if (credentials.env.size() > kMaxBackupCredentialEntries ||
        credentials.headers.size() > kMaxBackupCredentialEntries)
      std::abort();
  }
  auto written = serialize_backup(*backup);
  if (!written) return 0;
  auto back = deserialize_backup(*written);
  if (!back) std::abort();
  auto again = serialize_backup(*back);
  if (!again || *again != *written) std::abort();
  return 0;
}
