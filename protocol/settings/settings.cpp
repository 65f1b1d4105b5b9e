/*
 * Supplies the default values of the settings records and settles the mode of a proxy record read
 * from JSON. `default_settings` starts from the member initialisers and lays the values of the
 * smaller default functions over them; `RecordDef<Settings>` takes its fallbacks from the result.
 * `normalize_model_proxy` stands between the JSON form and the held record, and decodes the url as
 * UTF-8 through `has_text` when no mode was given.
 */
#include <cstdint>

#include "protocol/locales/locales.h"
#include "protocol/settings/settings.h"

namespace raz::protocol {

ModelConfig answer_model_defaults() {
  ModelConfig m;
  m.url = kAnswerDefaultUrl;
  m.model = kAnswerDefaultModel;
  m.models = {std::string(kAnswerDefaultModel)};
  return m;
}

ModelConfig vux_model_defaults() {
  ModelConfig m;
  m.url = kVuxDefaultUrl;
  m.model = kVuxDefaultModel;
  return m;
}

MineruConfig default_mineru_settings() { return {}; }

std::string project_repository_url() { return std::string(kProjectRepositoryUrl); }

UpdateSettings default_update_settings() {
  UpdateSettings u;
  u.source = UpdateSource::website;
  u.website_url = kUpdateFeedUrl;
  u.follow_language = true;
  return u;
}

Settings default_settings() {
  Settings s;
  s.mineru = default_mineru_settings();
  s.updates = default_update_settings();
  s.answer = answer_model_defaults();
  s.vux = vux_model_defaults();
  s.language = default_interface_language();
  s.excluded = {".git", "node_modules", "dist", "target", ".venv", "venv", "__pycache__"};
  return s;
}

namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Whether `s` holds anything but white space, that is, whether trimming it
// at both ends would leave text. A byte that does not decode counts as
// text.
bool has_text(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut short by the end of the text stops here, which keeps `p[i + k]` below within
    // bounds.
    if (len == 0 || i + len > n) return true;
    // The mask keeps the payload bits of the lead byte. For E3 80 80, `len` is 3 and the mask
    // 0x0F, so `cp` starts at 3 and the two following bytes make it 0x3000, a white space.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return true;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!is_white_space(cp)) return true;
    i += len;
  }
  return false;
}

}  // namespace

ModelProxySettings normalize_model_proxy(const ModelProxyWire& wire) {
  ModelProxySettings out;
  if (wire.mode) out.mode = *wire.mode;
  else out.mode = has_text(wire.url) ? ProxyMode::custom : ProxyMode::system;
  out.url = wire.url;
  out.username = wire.username;
  out.bypass = wire.bypass;
  out.has_password = wire.has_password;
  out.password = wire.password;
  return out;
}

}  // namespace raz::protocol
