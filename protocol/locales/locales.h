// The interface locale registry built into the program: the interface
// languages, the default one, and each language's tray menu labels.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/codec.h"

namespace raz::protocol {

struct TrayLabels {
  std::string open;          // shows the main window
  std::string quit;          // asks to quit
  std::string quick_search;  // toggles the quick-search window
  friend bool operator==(const TrayLabels&, const TrayLabels&) = default;
};

// One interface language. Its other keys stay in the registry text but are
// not read by the desktop.
struct InterfaceLocale {
  TrayLabels tray;
  friend bool operator==(const InterfaceLocale&, const InterfaceLocale&) = default;
};

struct LocaleRegistry {
  std::string default_language;
  std::map<std::string, InterfaceLocale> languages;  // by exact, case-sensitive code

  // The tray labels of `code`, or of the default language when the
  // registry has no such code.
  const TrayLabels& tray_labels(std::string_view code) const;
  friend bool operator==(const LocaleRegistry&, const LocaleRegistry&) = default;
};

// Reads a registry text; its default language must be one of its codes.
base::Result<LocaleRegistry> parse_locale_registry(std::string_view text);

// A registry text parsed once, on first use from any thread; later callers
// wait for and share the result. A text that does not parse stops the
// program.
class LocaleRegistryOnce {
 public:
  // `text` must outlive the object.
  explicit LocaleRegistryOnce(std::string_view text) : text_(text) {}
  const LocaleRegistry& get();
  const std::string& default_language() { return get().default_language; }
  // How many times the text was parsed (one after the first use).
  int parses() const { return parses_; }

 private:
  std::string_view text_;
  std::once_flag once_;
  LocaleRegistry registry_;
  int parses_ = 0;
};

// The registry text as shipped.
extern const std::string_view kBundledLocaleRegistry;

// The shipped registry, parsed once for the life of the program.
const LocaleRegistry& load_locale_registry();
// Its default language ("zh-CN" as shipped); the same text on every call.
const std::string& default_interface_language();

template <>
struct RecordDef<TrayLabels> {
  static constexpr std::string_view expecting = "struct TrayLabels";
  static constexpr auto fields = std::tuple{
      required("open", &TrayLabels::open),
      required("quit", &TrayLabels::quit),
      required("quickSearch", &TrayLabels::quick_search),
  };
};

template <>
struct RecordDef<InterfaceLocale> {
  static constexpr std::string_view expecting = "struct InterfaceLocale";
  static constexpr auto fields = std::tuple{required("tray", &InterfaceLocale::tray)};
};

template <>
struct RecordDef<LocaleRegistry> {
  static constexpr std::string_view expecting = "struct LocaleRegistry";
  static constexpr auto fields = std::tuple{
      required("defaultLanguage", &LocaleRegistry::default_language),
      required("languages", &LocaleRegistry::languages),
  };
};

}  // namespace raz::protocol
