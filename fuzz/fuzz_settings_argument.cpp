// The `settings` argument of save_settings, read from arbitrary JSON text
// as the application reads it. A read either yields a record, which must
// write and read back to the same record, or fails with a reason that
// never quotes the text of a secret member it met (numbers, flags and
// other texts are described as they are); it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"
#include "protocol/wire/secrets.h"
#include "src/settings/settings_value.h"

namespace {

// The texts that stand under a secret member name anywhere in `e`.
void secret_texts(simdjson::dom::element e, bool secret, std::vector<std::string>& out, int depth) {
  if (depth > 64) return;
  if (e.is_string()) {
    if (secret) out.emplace_back(e.get_string().value_unsafe());
    return;
  }
  if (e.is_object()) {
    auto object = raz::protocol::wire::json_object(e);
    for (auto field : object)
      secret_texts(field.value, secret || raz::protocol::wire::is_secret_key(field.key), out, depth + 1);
  } else if (e.is_array()) {
    auto array = raz::protocol::wire::json_array(e);
    for (auto item : array) secret_texts(item, secret, out, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  protocol::ParserLease lease;
  auto root = lease.doc().parse(text);
  if (!root) return 0;
  // Gathered before the read, which may use the parser again.
  std::vector<std::string> secrets;
  secret_texts(*root, false, secrets, 0);
  auto first = app::settings::read_settings_value(*root);
  if (!first) {
    // A described text is quoted in double quotes: no secret's text may be.
    const auto& reason = first.error();
    for (const auto& secret : secrets)
      if (!secret.empty() && reason.find("\"" + secret + "\"") != std::string::npos) std::abort();
    return 0;
  }
  auto written = protocol::write_json(*first);
  if (!written) std::abort();
  protocol::ParserLease again;
  auto reparsed = again.doc().parse(*written);
  if (!reparsed) std::abort();
  auto second = app::settings::read_settings_value(*reparsed);
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
