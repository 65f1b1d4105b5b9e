/*
 * Turns a registry text into language records and serves one shared copy of the built-in one. The
 * text is parsed and its default language checked on the first request, and later requests return
 * references into that same stored registry. Label lookup leans on that check, since the default
 * entry is its fallback.
 */
#include "protocol/locales/locales.h"

#include <cstdio>
#include <cstdlib>

namespace raz::protocol {

namespace {
constexpr std::string_view kInvalidBundledRegistry = "the bundled interface locale registry must be valid";
}  // namespace

// Each language entry also holds the keys the web interface reads ("label",
// "format", "docs", "fold"); the desktop takes only "tray".
const std::string_view kBundledLocaleRegistry = R"json({
  "defaultLanguage": "zh-CN",
  "languages": {
    "zh-CN": {"label": "简体中文", "format": "zh-CN", "docs": "zh", "fold": "zh",
              "tray": {"open": "打开 RAZ Zodu", "quit": "退出 RAZ Zodu", "quickSearch": "快捷搜索"}},
    "en": {"label": "English", "format": "en-US", "docs": "en", "fold": "en",
           "tray": {"open": "Open RAZ Zodu", "quit": "Quit RAZ Zodu", "quickSearch": "Quick Search"}},
    "zh-TW": {"label": "繁體中文", "format": "zh-TW", "docs": "zh-TW", "fold": "zh-Hant",
              "tray": {"open": "開啟 RAZ Zodu", "quit": "結束 RAZ Zodu", "quickSearch": "快捷搜尋"}},
    "ja": {"label": "日本語", "format": "ja-JP", "docs": "ja", "fold": "ja",
           "tray": {"open": "RAZ Zodu を開く", "quit": "RAZ Zodu を終了", "quickSearch": "ショートカット検索"}},
    "ko": {"label": "한국어", "format": "ko-KR", "docs": "ko", "fold": "ko",
           "tray": {"open": "RAZ Zodu 열기", "quit": "RAZ Zodu 종료", "quickSearch": "단축키 검색"}},
    "es": {"label": "Español", "format": "es", "docs": "es", "fold": "es",
           "tray": {"open": "Abrir RAZ Zodu", "quit": "Salir de RAZ Zodu", "quickSearch": "Búsqueda rápida"}}
  }
})json";

const TrayLabels& LocaleRegistry::tray_labels(std::string_view code) const {
  // The map is keyed by `std::string` with the default ordering, so the view is copied for the
  // lookup.
  auto it = languages.find(std::string(code));
  // With the shipped text, "fr" is not found and yields the "zh-CN" labels. The default must
  // itself be a key, or the return below would dereference `end()`; a registry filled in by hand
  // has to keep this rule.
  if (it == languages.end()) it = languages.find(default_language);
  return it->second.tray;
}

base::Result<LocaleRegistry> parse_locale_registry(std::string_view text) {
  // Read as JSON text: a key given twice in one record fails.
  auto r = read_json<LocaleRegistry>(text, ReadPath::text);
  if (!r) return r;
  // The match is exact: a default of "zh-cn" fails against a "zh-CN" entry.
  if (!r->languages.contains(r->default_language))
    return base::fail("the default language `" + r->default_language + "` is not one of the registry's languages");
  return r;
}

const LocaleRegistry& LocaleRegistryOnce::get() {
  std::call_once(once_, [this] {
    ++parses_;
    auto r = parse_locale_registry(text_);
    if (!r) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kInvalidBundledRegistry.size()),
                   kInvalidBundledRegistry.data(), r.error().message().c_str());
      // Aborting inside the once-call means no caller can go on with an empty registry.
      std::abort();
    }
    registry_ = std::move(*r);
  });
  return registry_;
}

namespace {
LocaleRegistryOnce& bundled() {
  // Built on the first call, and the string literal behind the view outlives it.
  static LocaleRegistryOnce once(kBundledLocaleRegistry);
  return once;
}
}  // namespace

const LocaleRegistry& load_locale_registry() { return bundled().get(); }

const std::string& default_interface_language() { return bundled().default_language(); }

}  // namespace raz::protocol
