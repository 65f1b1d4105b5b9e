/*
 * Reads and writes a backup's array of site records. Reading makes one pass over an item to
 * collect its known members, then decodes them in a fixed order, and the kind decides which
 * further members are required. Positions are pushed on the ReadCtx before nested values are
 * decoded. Writing leaves each record to write_value and uses none of the tables here.
 */
#include "src/config/site_record.h"

#include <array>
#include <optional>

namespace raz::app::config {

namespace {

using protocol::Element;
using protocol::ElementType;
using protocol::ReadCtx;
namespace msg = protocol::msg;

constexpr std::array<std::string_view, 2> kKinds = {"published", "subscribed"};
// read_site uses these by index, so the order is fixed: 0 to 4 serve both kinds, 5 and 6
// published, 7 to 9 subscribed.
constexpr std::array<std::string_view, 10> kKeys = {"id",   "code",  "kind",      "settings", "progress",
                                                    "path", "owner", "localPath", "rssUrl",   "credential"};

// An empty value means the key was absent; a JSON null counts as present and is left to the
// member's codec.
struct Seen {
  std::array<std::optional<Element>, kKeys.size()> value;
  std::array<uint32_t, kKeys.size()> position{};
};

int key_index(std::string_view key) {
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<int>(i);
  return -1;
}

// Needs value[i] to be set, since it is dereferenced unchecked.
template <class T>
bool read_at(const Seen& seen, int i, T& out, ReadCtx& c) {
  c.push(seen.position[i]);
  bool ok = protocol::Codec<T>::read(*seen.value[i], out, c);
  c.pop();
  return ok;
}

template <class T>
bool read_required(const Seen& seen, int i, T& out, ReadCtx& c) {
  if (!seen.value[i]) return c.fail(msg::missing_field(kKeys[i]), true);
  return read_at(seen, i, out, c);
}

bool read_site(Element e, SiteRecord& out, ReadCtx& c) {
  if (e.type() != ElementType::OBJECT) return protocol::fail_type(c, e, "struct Record");
  simdjson::dom::object object = e.get_object().value_unsafe();
  Seen seen;
  uint32_t position = 0;
  for (auto m : object) {
    // Unknown members are skipped but still counted: with an unknown key first and id second, id
    // has position 1.
    uint32_t at = position++;
    int i = key_index(m.key);
    if (i < 0) continue;
    // A repeated key fails unless the context is collapsed; then the last value wins.
    if (seen.value[i] && !c.collapsed()) {
      c.push(at);
      c.fail(msg::duplicate_field(m.key));
      c.pop();
      return false;
    }
    seen.value[i] = m.value;
    seen.position[i] = at;
  }
  if (!read_required(seen, 0, out.id, c) || !read_required(seen, 1, out.code, c) ||
      !read_required(seen, 3, out.settings, c) || !read_required(seen, 4, out.progress, c))
    return false;
  if (!seen.value[2]) return c.fail(msg::missing_field("kind"), true);
  c.push(seen.position[2]);
  Element tag = *seen.value[2];
  if (tag.type() != ElementType::STRING) return protocol::fail_type(c, tag, "variant identifier");
  std::string_view kind = tag.get_string().value_unsafe();
  if (kind != kKinds[0] && kind != kKinds[1]) return c.fail(msg::unknown_variant(kind, kKinds));
  c.pop();
  // Members of the other kind are not decoded, so a published site that also has an rssUrl is
  // accepted.
  if (kind == kKinds[0]) {
    channel::Published p;
    if (!read_required(seen, 5, p.path, c) || !read_required(seen, 6, p.owner, c)) return false;
    out.kind = std::move(p);
    return true;
  }
  channel::Subscribed s;
  if (!read_required(seen, 7, s.local_path, c) || !read_required(seen, 8, s.rss_url, c)) return false;
  if (seen.value[9] && !read_at(seen, 9, s.credential, c)) return false;
  out.kind = std::move(s);
  return true;
}

}  // namespace

bool SiteListCodec::read(Element e, std::vector<SiteRecord>& out, ReadCtx& c) {
  if (e.type() != ElementType::ARRAY) return protocol::fail_type(c, e, "a sequence");
  simdjson::dom::array array = e.get_array().value_unsafe();
  // On failure, out keeps the items before the bad one: if the third fails, it holds two.
  out.clear();
  uint32_t i = 0;
  for (Element item : array) {
    SiteRecord site;
    c.push(i++);
    if (!read_site(item, site, c)) return false;
    c.pop();
    out.push_back(std::move(site));
  }
  return true;
}

void SiteListCodec::write(const std::vector<SiteRecord>& v, protocol::Writer& w) {
  w.begin_array();
  for (const auto& site : v) protocol::write_value(w, site);
  w.end_array();
}

}  // namespace raz::app::config
