// The interface locale registry: the shipped text, the rules of a registry
// text, and the one-time parse shared by every thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/locales/locales.h"
#include "protocol/registry.h"

namespace raz::protocol {
namespace {

// Comparing addresses shows that both functions hand out the same object on a second call and not
// an equal copy.
TEST(Locales, ShippedRegistryHasSixLanguagesAndChineseFirst) {
  const LocaleRegistry& r = load_locale_registry();
  EXPECT_EQ(&r, &load_locale_registry());
  EXPECT_EQ(default_interface_language(), "zh-CN");
  EXPECT_EQ(&default_interface_language(), &default_interface_language());
  std::vector<std::string> codes;
  // The expected codes are sorted by code, so the default language, zh-CN, is not the first of
  // them.
  for (const auto& [code, locale] : r.languages) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::string>{"en", "es", "ja", "ko", "zh-CN", "zh-TW"}));
  // The labels are given in the order open, quit, quick search.
  EXPECT_EQ(r.tray_labels("zh-CN"), (TrayLabels{"打开 RAZ Zodu", "退出 RAZ Zodu", "快捷搜索"}));
  EXPECT_EQ(r.tray_labels("en"), (TrayLabels{"Open RAZ Zodu", "Quit RAZ Zodu", "Quick Search"}));
  EXPECT_EQ(r.tray_labels("zh-TW").quick_search, "快捷搜尋");
  EXPECT_EQ(r.tray_labels("ja").quit, "RAZ Zodu を終了");
  EXPECT_EQ(r.tray_labels("ko").open, "RAZ Zodu 열기");
  EXPECT_EQ(r.tray_labels("es").quit, "Salir de RAZ Zodu");
  // Codes are matched exactly; an unknown one falls back to the default.
  EXPECT_EQ(r.tray_labels("EN"), r.tray_labels("zh-CN"));
}

// Looks in the raw text because the parsed record does not keep these keys:
// `RegisteredTypesRoundTrip` shows `label` read and then missing from what is written.
TEST(Locales, ShippedTextKeepsTheInterfaceKeysOfEveryLanguage) {
  for (const char* key :
       {"\"label\": \"简体中文\"", "\"format\": \"en-US\"", "\"docs\": \"zh-TW\"", "\"fold\": \"zh-Hant\""})
    EXPECT_NE(kBundledLocaleRegistry.find(key), std::string_view::npos) << key;
}

struct RegistryCase {
  const char* text;
  const char* expected;  // the default language, or the failure message
};

class RegistryText : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryText, ParsesOrFails) {
  auto r = parse_locale_registry(GetParam().text);
  // Folds both outcomes into one string, so a row that parses where a failure was expected shows
  // the language it found.
  EXPECT_EQ(r ? r->default_language : "error: " + r.error().message(), GetParam().expected);
}

// The columns can be counted out. In the second row the `en` object opens at column 43 and closes
// at 61, where `tray` is found missing; in the third the `tray` object closes at 73. For the
// repeated member, column 43 is the start of the value after the second key. The last row is
// well-formed JSON that breaks a rule between members, and its message has no position.
INSTANTIATE_TEST_SUITE_P(
    Rules, RegistryText,
    ::testing::Values(
        RegistryCase{
            R"({"defaultLanguage":"en","languages":{"en":{"label":"English","format":"en-US","docs":"en","fold":"en",)"
            R"("tray":{"open":"o","quit":"q","quickSearch":"s","extra":1}}}})",
            "en"},
        RegistryCase{R"({"defaultLanguage":"en","languages":{"en":{"label":"English"}}})",
                     "error: missing field `tray` at line 1 column 61"},
        RegistryCase{R"({"defaultLanguage":"en","languages":{"en":{"tray":{"open":"o","quit":"q"}}}})",
                     "error: missing field `quickSearch` at line 1 column 73"},
        RegistryCase{R"({"defaultLanguage":"en","defaultLanguage":"en","languages":{}})",
                     "error: duplicate field `defaultLanguage` at line 1 column 43"},
        RegistryCase{
            R"({"defaultLanguage":"fr","languages":{"en":{"tray":{"open":"o","quit":"q","quickSearch":"s"}}}})",
            "error: the default language `fr` is not one of the registry's languages"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the expected text cannot
      // serve as the name itself; the index keeps names distinct, as in `parses_0` and `fails_1`.
      std::string_view expected = info.param.expected;
      return (expected.starts_with("error") ? "fails_" : "parses_") + std::to_string(info.index);
    });

TEST(Locales, ParsedOnceWhateverTheNumberOfThreads) {
  LocaleRegistryOnce once(
      R"({"defaultLanguage":"en","languages":{"en":{"tray":{"open":"o","quit":"q","quickSearch":"s"}}}})");
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated under them.
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop goes on changing it while the threads run.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &once.default_language(); });
  for (auto& t : threads) t.join();
  for (const std::string* s : seen) {
    EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(*s, "en");
  }
  // Eight concurrent calls count as one parse, and the later call below adds none.
  EXPECT_EQ(once.parses(), 1);
  EXPECT_EQ(once.default_language(), "en");
  EXPECT_EQ(once.parses(), 1);
}

TEST(Locales, RegisteredTypesRoundTrip) {
  Registry r;
  register_settings_types(r);
  // Reads and writes the text, then does the same with the result, which must come out unchanged.
  // The type must be registered, as the result of `find` is dereferenced unchecked.
  auto probe = [&](const char* type, const char* text) {
    auto first = (*r.find(type))(text, ReadPath::wire);
    if (!first) return "error: " + first.error().message();
    auto second = (*r.find(type))(*first, ReadPath::wire);
    EXPECT_TRUE(second && *second == *first) << *first;
    return *first;
  };
  EXPECT_EQ(probe("TrayLabels", R"(["o","q","s"])"), R"({"open":"o","quit":"q","quickSearch":"s"})");
  EXPECT_EQ(probe("InterfaceLocale", R"({"label":"x","tray":["o","q","s"]})"),
            R"({"tray":{"open":"o","quit":"q","quickSearch":"s"}})");
  // Languages given as b, a are written as a, b, and the default language moves to the front.
  EXPECT_EQ(probe("LocaleRegistry",
                  R"({"languages":{"b":{"tray":["1","2","3"]},"a":{"tray":["o","q","s"]}},"defaultLanguage":"a"})"),
            R"({"defaultLanguage":"a","languages":{"a":{"tray":{"open":"o","quit":"q","quickSearch":"s"}},)"
            R"("b":{"tray":{"open":"1","quit":"2","quickSearch":"3"}}}})");
}

}  // namespace
}  // namespace raz::protocol
