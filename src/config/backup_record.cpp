#include "src/config/backup_record.h"

namespace raz::app::config {

namespace {

using protocol::json::Element;

// Counts the members of an object or the elements of an array, stopping
// one past `bound`.
template <class Container>
size_t count_up_to(Container c, size_t bound) {
  size_t n = 0;
  for ([[maybe_unused]] auto item : c)
    if (++n > bound) break;
  return n;
}

bool string_over(Element e, size_t bound) {
  std::string_view s;
  return !e.get(s) && s.size() > bound;
}

// env or headers of one tool server's credentials.
base::Result<void> check_credential_map(Element e) {
  simdjson::dom::object map;
  if (e.get(map)) return {};
  if (count_up_to(map, kMaxBackupCredentialEntries) > kMaxBackupCredentialEntries)
    return base::fail(std::string(kTooManyCredentials));
  for (auto member : map)
    if (member.key.size() > kMaxBackupKeyBytes || string_over(member.value, kMaxBackupKeyBytes))
      return base::fail(std::string(kKeyTooLong));
  return {};
}

// The bounds, on the parsed text before the record is built. What is not
// of the expected kind here is left to the record's reader to refuse.
base::Result<void> check_bounds(Element root) {
  simdjson::dom::object top;
  if (root.get(top)) return {};
  for (auto member : top) {
    const std::string_view key = member.key;
    Element value = member.value;
    if (key == "roots") {
      simdjson::dom::object roots;
      if (!value.get(roots) && count_up_to(roots, kMaxBackupRoots) > kMaxBackupRoots)
        return base::fail(std::string(kTooManyRoots));
    } else if (key == "sites") {
      simdjson::dom::array sites;
      if (!value.get(sites) && count_up_to(sites, kMaxBackupSites) > kMaxBackupSites)
        return base::fail(std::string(kTooManySites));
    } else if (key == "answer" || key == "vux" || key == "mineru") {
      if (string_over(value, kMaxBackupKeyBytes)) return base::fail(std::string(kKeyTooLong));
    } else if (key == "mcp") {
      simdjson::dom::object servers;
      if (value.get(servers)) continue;
      if (count_up_to(servers, kMaxBackupServers) > kMaxBackupServers) return base::fail(std::string(kTooManyServers));
      for (auto server : servers) {
        simdjson::dom::object credentials;
        if (server.value.get(credentials)) continue;
        for (auto part : credentials) RAZ_TRY_VOID(check_credential_map(part.value));
      }
    } else if (key == "settings") {
      simdjson::dom::object settings;
      if (value.get(settings)) continue;
      for (auto part : settings) {
        simdjson::dom::array list;
        if (part.key == "mcp_servers" && !part.value.get(list) &&
            count_up_to(list, kMaxBackupServers) > kMaxBackupServers)
          return base::fail(std::string(kTooManyServers));
      }
    }
  }
  return {};
}

}  // namespace

bool is_bound_refusal(std::string_view message) {
  for (auto bound : {kTooManyRoots, kTooManySites, kTooManyServers, kTooManyCredentials, kKeyTooLong})
    if (message == bound) return true;
  return false;
}

base::Result<std::string> serialize_backup(const Backup& backup) { return protocol::write_json(backup); }

base::Result<Backup> deserialize_backup(std::string_view bytes) {
  protocol::ParserLease lease;
  auto root = lease.doc().parse(bytes);
  if (!root) return base::fail(root.error());
  RAZ_TRY_VOID(check_bounds(*root));
  protocol::ReadCtx c(protocol::Style::text);
  Backup out{};
  if (!protocol::read_element(*root, out, c))
    return base::fail(protocol::failure_text(c, bytes, protocol::ReadPath::text));
  return out;
}

}  // namespace raz::app::config
