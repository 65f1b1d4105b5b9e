#include "src/config/backup_record.h"

namespace raz::app::config {

base::Result<std::string> serialize_backup(const Backup& backup) { return protocol::write_json(backup); }

base::Result<Backup> deserialize_backup(std::string_view bytes) {
  return protocol::read_json<Backup>(bytes, protocol::ReadPath::text);
}

}  // namespace raz::app::config
