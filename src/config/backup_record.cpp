#include "src/config/backup_record.h"

#include <array>
#include <tuple>

namespace raz::app::config {

namespace {

using protocol::json::Element;

// The member names of record R in member order: the array form gives its
// values in this order.
template <class R>
const auto& member_names() {
  static const auto names =
      std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                 protocol::RecordDef<R>::fields);
  return names;
}

// Calls `visit(name, value)` for each member of a record of type R given
// in either form: an object by its keys, an array by the member names in
// order (values past the last name are the reader's to refuse). Anything
// else is left to the reader.
template <class R, class Visit>
base::Result<void> for_each_member(Element record, Visit&& visit) {
  simdjson::dom::object object;
  if (!record.get(object)) {
    for (auto member : object) RAZ_TRY_VOID(visit(member.key, member.value));
    return {};
  }
  simdjson::dom::array array;
  if (record.get(array)) return {};
  const auto& names = member_names<R>();
  size_t i = 0;
  for (auto value : array) {
    if (i == names.size()) break;
    RAZ_TRY_VOID(visit(names[i++], value));
  }
  return {};
}

// A name (a tool server's id, a variable's or header's name) as a refusal
// shows it: at most 64 bytes, cut where a character begins.
std::string shown(std::string_view name) {
  constexpr size_t kShown = 64;
  if (name.size() <= kShown) return std::string(name);
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "…";
}

// The causes are names of members and numbers only, the same in every
// language of the interface.
base::unexpected<base::Error> too_many(std::string_view bound, size_t count) {
  return base::fail(base::Error(std::string(bound)).caused_by(std::to_string(count)));
}

// A key, a credential value or a credential's name past its limit, named
// by where it stands (never by its text), with its size.
base::unexpected<base::Error> too_long(const std::string& where, size_t bytes) {
  return base::fail(base::Error(std::string(kKeyTooLong)).caused_by(where).caused_by(std::to_string(bytes) + " B"));
}

base::Result<void> check_text(Element e, const std::string& where) {
  std::string_view s;
  if (!e.get(s) && s.size() > kMaxBackupKeyBytes) return too_long(where, s.size());
  return {};
}

// env or headers of one tool server's credentials.
base::Result<void> check_credential_map(Element e, const std::string& where) {
  simdjson::dom::object map;
  if (e.get(map)) return {};
  if (size_t n = map.size(); n > kMaxBackupCredentialEntries)
    return base::fail(base::Error(std::string(kTooManyCredentials)).caused_by(where).caused_by(std::to_string(n)));
  for (auto member : map) {
    if (member.key.size() > kMaxBackupKeyBytes) return too_long(where + "[name]", member.key.size());
    // Named only when refused: a backup holds a quarter of a million of them.
    std::string_view value;
    if (!member.value.get(value) && value.size() > kMaxBackupKeyBytes)
      return too_long(where + "." + shown(member.key), value.size());
  }
  return {};
}

// The bounds, on the parsed text before the record is built. What is not
// of the expected kind here is left to the record's reader to refuse.
base::Result<void> check_bounds(Element root) {
  return for_each_member<Backup>(root, [](std::string_view key, Element value) -> base::Result<void> {
    if (key == "roots") {
      simdjson::dom::object roots;
      if (!value.get(roots) && roots.size() > kMaxBackupRoots) return too_many(kTooManyRoots, roots.size());
    } else if (key == "sites") {
      simdjson::dom::array sites;
      if (!value.get(sites) && sites.size() > kMaxBackupSites) return too_many(kTooManySites, sites.size());
    } else if (key == "answer" || key == "vux" || key == "mineru") {
      return check_text(value, std::string(key));
    } else if (key == "mcp") {
      simdjson::dom::object servers;
      if (value.get(servers)) return {};
      if (servers.size() > kMaxBackupServers) return too_many(kTooManyServers, servers.size());
      for (auto server : servers) {
        const std::string id = "mcp." + shown(server.key);
        RAZ_TRY_VOID(for_each_member<protocol::McpCredentials>(server.value, [&](std::string_view part, Element map) {
          return check_credential_map(map, id + "." + std::string(part));
        }));
      }
    } else if (key == "settings") {
      return for_each_member<protocol::Settings>(value, [](std::string_view part, Element list) -> base::Result<void> {
        simdjson::dom::array servers;
        if (part == "mcp_servers" && !list.get(servers) && servers.size() > kMaxBackupServers)
          return too_many(kTooManyServers, servers.size());
        return {};
      });
    }
    return {};
  });
}

}  // namespace

bool is_bound_refusal(const base::Error& error) {
  for (auto bound : {kTooManyRoots, kTooManySites, kTooManyServers, kTooManyCredentials, kKeyTooLong})
    if (error.message() == bound) return true;
  return false;
}

base::Result<void> check_backup_bounds(std::string_view json) {
  protocol::ParserLease lease;
  auto root = lease.doc().parse(json);
  if (!root) return {};
  return check_bounds(*root);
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
