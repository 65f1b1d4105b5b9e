// Links leaving the application (the URL rules, the opener, the about
// links, the navigation filter) and the tray with the interface language.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/app_state.h"
#include "src/library/desktop_open.h"
#include "src/shell/external_links.h"
#include "src/shell/language/language_state.h"
#include "src/shell/tray/tray.h"
#include "src/shell/url/url.h"
#include "src/testing/shell_sandbox.h"

namespace raz::app {
namespace {

using shell::headless::EmittedEvent;
using ::testing::ElementsAre;
using testing::make_temp_dir;
using testing::ScopedEnv;
using testing::ShellHarness;
using testing::text_of;

// Both fixtures add nothing to the sandbox; they only give the link tests and the tray tests
// suites of their own.
struct Links : testing::ShellSandbox {};
struct Tray : testing::ShellSandbox {};

// The title becomes part of the test's name, so it must be unique within the table and use only
// letters, digits and underscores.
struct UrlCase {
  const char* title;
  std::string input;
  bool ok;
  std::string expected;  // the serialisation or the message
};

// The parameter interface is added to the sandbox instead of using `TestWithParam`, which would
// bring in a second `Test` base.
class UrlRules : public testing::ShellSandbox, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UrlRules, ParseAndSerialise) {
  const auto& c = GetParam();
  auto r = parse_url(c.input);
  // A mismatch ends the test here and prints what the parser gave, either the URL or its message.
  ASSERT_EQ(r.has_value(), c.ok) << (r ? r->href : r.error().to_string());
  // One comparison serves both outcomes, because `expected` holds the serialisation for accepted
  // input and the message for refused input.
  EXPECT_EQ(r ? r->href : r.error().to_string(), c.expected);
  if (!r) return;
  // What the parser accepts reads back from its serialisation as itself.
  for (const std::string& text : {r->href, serialize_url(*r)}) {
    auto again = parse_url(text);
    ASSERT_TRUE(again) << text << ": " << again.error().to_string();
    EXPECT_EQ(again->href, r->href);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, UrlRules,
    ::testing::Values(
        UrlCase{"capitals_no_path", "HTTP://EXAMPLE.COM", true, "http://example.com/"},
        UrlCase{"default_port_dropped", "https://a.example:443/x", true, "https://a.example/x"},
        UrlCase{"other_port_kept", "http://a.example:8080", true, "http://a.example:8080/"},
        UrlCase{"dot_segments", "http://a/b/./c/../d?q=1 2#f g", true, "http://a/b/d?q=1%202#f%20g"},
        UrlCase{"backslashes", "https:\\\\a\\b", true, "https://a/b"},
        UrlCase{"idna", "https://bücher.example/", true, "https://xn--bcher-kva.example/"},
        UrlCase{"ipv4_hex", "http://0x7f.1/", true, "http://127.0.0.1/"},
        UrlCase{"ipv6", "http://[0:0:0:0:0:0:0:1]/", true, "http://[::1]/"},
        UrlCase{"userinfo", "http://us er:pw@a/", true, "http://us%20er:pw@a/"},
        UrlCase{"mailto", "mailto:Someone@Example.com", true, "mailto:Someone@Example.com"},
        UrlCase{"no_scheme", "example.com/page", false, "relative URL without a base"},
        UrlCase{"empty", "", false, "relative URL without a base"},
        UrlCase{"empty_host", "http://", false, "empty host"},
        UrlCase{"bad_port", "http://a:99999/", false, "invalid port number"},
        UrlCase{"largest_port", "http://a:65535/", true, "http://a:65535/"},
        UrlCase{"port_past_the_largest", "http://a:65536/", false, "invalid port number"},
        UrlCase{"port_zero", "http://a:0/", true, "http://a:0/"},
        UrlCase{"ipv4_largest_part", "http://1.2.3.255/", true, "http://1.2.3.255/"},
        UrlCase{"ipv4_last_part_largest", "http://1.16777215/", true, "http://1.255.255.255/"},
        UrlCase{"ipv4_last_part_too_large", "http://1.16777216/", false, "invalid IPv4 address"},
        UrlCase{"ipv4_four_parts", "http://1.2.3.4/", true, "http://1.2.3.4/"},
        UrlCase{"ipv4_five_parts", "http://1.2.3.4.5/", false, "invalid IPv4 address"},
        UrlCase{"ipv6_eight_pieces", "http://[1:2:3:4:5:6:7:8]/", true, "http://[1:2:3:4:5:6:7:8]/"},
        UrlCase{"ipv6_nine_pieces", "http://[1:2:3:4:5:6:7:8:9]/", false, "invalid IPv6 address"},
        UrlCase{"ipv6_embedded_ipv4_largest", "http://[::1.2.3.255]/", true, "http://[::102:3ff]/"},
        UrlCase{"ipv6_embedded_ipv4_too_large", "http://[::1.2.3.256]/", false, "invalid IPv6 address"},
        UrlCase{"letters_in_port", "http://a:8x/", false, "invalid port number"},
        UrlCase{"bad_ipv4", "http://1.2.3.256/", false, "invalid IPv4 address"},
        UrlCase{"bad_ipv6", "http://[1::2::3]/", false, "invalid IPv6 address"},
        UrlCase{"bad_domain_char", "http://a%3Cb/", false, "invalid domain character"},
        UrlCase{"other_scheme_keeps_slashes_past_two", "x:////[", true, "x:////["},
        UrlCase{"other_scheme_empty_host_path", "x:///a//b", true, "x:///a//b"},
        UrlCase{"hostless_path_not_read_as_host", "x:/..//a", true, "x:/.//a"},
        UrlCase{"punycode_label_in_any_case_checked", "Https://Xn--nxasmqnxahh~", false,
                "invalid international domain name"},
        UrlCase{"punycode_label_in_capitals", "http://XN--BCHER-KVA.example/", true, "http://xn--bcher-kva.example/"},
        UrlCase{"file_localhost_in_capitals", "file://locAlhost/etc/passwd", true, "file:///etc/passwd"},
        UrlCase{"punycode_label_mixed_case", "http://Xn--Bcher-Kva.example/", true, "http://xn--bcher-kva.example/"}),
    [](const auto& info) { return std::string(info.param.title); });

// What the desktop's opener was handed (xdg-open's one argument).
std::vector<std::string> handed(shell::headless::HeadlessApp& app) {
  std::vector<std::string> out;
  for (const auto& program : app.headless_desktop().take_programs()) {
    // These are expectations and not assertions, because a fatal assertion cannot be used in a
    // function that returns a value.
    EXPECT_EQ(program.size(), 2u);
    EXPECT_EQ(program.front(), "xdg-open");
    out.push_back(program.back());
  }
  return out;
}

// One case is one command call with its JSON arguments; `ok` decides how the last field is read.
struct LinkCase {
  const char* title;
  const char* command;
  std::string args;
  bool ok;
  std::string answer_or_handed;  // the message, or what the opener got
};

class LinkCommands : public testing::ShellSandbox, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkCommands, OpenOnlyWhatTheyMay) {
  const auto& c = GetParam();
  auto dir = make_temp_dir("links");
  // The variable is set before the harness starts, so that the application runs on the temporary
  // folder. Being declared first, it is also restored only after the harness is gone.
  ScopedEnv env("RAZ_DATA_DIR", dir.string());
  ShellHarness h;
  auto r = h.invoke(c.command, c.args);
  EXPECT_EQ(r.resolved, c.ok) << r.json;
  // Both outcomes look at the opener as well as at the answer: an accepted link reaches it exactly
  // once, and a refused one must not reach it at all.
  if (c.ok) EXPECT_THAT(handed(h.app()), ElementsAre(c.answer_or_handed));
  else {
    EXPECT_EQ(text_of(r.json), c.answer_or_handed);
    EXPECT_TRUE(handed(h.app()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkCommands,
    ::testing::Values(
        LinkCase{"http_normalised", "open_external_link", R"({"url":"HTTP://EXAMPLE.COM"})", true,
                 "http://example.com/"},
        LinkCase{"mailto", "open_external_link", R"({"url":"mailto:a@b.c"})", true, "mailto:a@b.c"},
        LinkCase{"ftp_refused", "open_external_link", R"({"url":"ftp://a"})", false, "不支持的外部链接"},
        LinkCase{"file_refused", "open_external_link", R"({"url":"file:///etc/passwd"})", false, "不支持的外部链接"},
        LinkCase{"other_scheme_slashes_refused", "open_external_link", R"({"url":"x:////["})", false,
                 "不支持的外部链接"},
        LinkCase{"option_like_text", "open_external_link", R"({"url":"--help"})", false, "relative URL without a base"},
        LinkCase{"no_scheme", "open_external_link", R"({"url":"example.com"})", false, "relative URL without a base"},
        LinkCase{
            "url_missing", "open_external_link", "{}", false,
            "invalid args `url` for command `open_external_link`: command open_external_link missing required key url"},
        LinkCase{"url_null", "open_external_link", R"({"url":null})", false,
                 "invalid args `url` for command `open_external_link`: invalid type: unit value, expected a borrowed "
                 "string"},
        LinkCase{"about_project", "open_about_link", R"({"target":"project"})", true,
                 "https://github.com/raz-zodu/raz-zodu"},
        LinkCase{"about_other_case", "open_about_link", R"({"target":"Project"})", false, "未知的关于页面链接"},
        LinkCase{"about_unknown", "open_about_link", R"({"target":"nope"})", false, "未知的关于页面链接"},
        LinkCase{"about_missing", "open_about_link", "{}", false,
                 "invalid args `target` for command `open_about_link`: command open_about_link missing required key "
                 "target"}),
    [](const auto& info) { return std::string(info.param.title); });

// `navigate` answers whether the window may follow the link itself. False covers two outcomes, a
// link handed to the desktop and a link refused, and the opener's list and the events tell them
// apart.
TEST_F(Links, TheFilterKeepsTheWindowAndHandsForeignLinksOut) {
  auto dir = make_temp_dir("filter");
  ScopedEnv env("RAZ_DATA_DIR", dir.string());
  ShellHarness h;
  auto& app = h.app();
  // Events sent during start-up are dropped, so that the exact lists below hold only what the
  // filter caused.
  app.clear_events();
  EXPECT_TRUE(app.navigate("main", "about:blank"));
  // On the same host the root with a query and a fragment stays in the window, while the path
  // "/docs" on the next line leaves it.
  EXPECT_TRUE(app.navigate("main", "https://www.razzodu.com/?a#b"));
  EXPECT_FALSE(app.navigate("main", "https://www.razzodu.com/docs"));
  EXPECT_FALSE(app.navigate("main", "mailto:a@b.c"));
  EXPECT_FALSE(app.navigate("main", "http://127.0.0.1:4175/"));
  EXPECT_FALSE(app.navigate("main", "file:///etc/passwd"));
  h.settle();
  // Four links were turned away but only three were handed out, in the order of the calls. The
  // fourth, the file link, accounts for the single error event below.
  EXPECT_THAT(handed(app), ElementsAre("https://www.razzodu.com/docs", "mailto:a@b.c", "http://127.0.0.1:4175/"));
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"", "app-error", "\"不支持的外部链接\""}));

  // With an opener that exits with 1 the window still does not follow the link, and the failure is
  // told by an event with another text.
  app.headless_desktop().set_exit_code("xdg-open", 1);
  app.clear_events();
  EXPECT_FALSE(app.navigate("main", "https://elsewhere.example/"));
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"", "app-error", "\"无法在浏览器中打开链接\""}));
}

TEST_F(Links, TheDataDirectoryOpensInTheFileManager) {
  auto dir = make_temp_dir("open-data");
  ScopedEnv env("RAZ_DATA_DIR", dir.string());
  ShellHarness h;
  EXPECT_EQ(h.invoke("open_data_directory").json, "null");
  // The exact list also proves that a single program was started, with the folder as its one
  // argument.
  EXPECT_THAT(h.app().headless_desktop().take_programs(),
              ElementsAre(std::vector<std::string>{"xdg-open", dir.string()}));
}

TEST_F(Tray, ThePictureIsCutAndRecoloured) {
  // Every pixel starts with alpha 0, so any opacity in the result comes from the four pixels set
  // below.
  shell::Image icon{64, 64, shell::Bytes(64 * 64 * 4, 0)};
  auto put = [&](int x, int y, std::uint8_t red, std::uint8_t alpha) {
    // Pixels lie row by row with four bytes each: (9, 8) starts at byte (8 * 64 + 9) * 4 = 2084.
    auto* p = &icon.rgba[(y * 64 + x) * 4];
    p[0] = p[1] = p[2] = red;
    p[3] = alpha;
  };
  // Cutting 64 to 48 removes 8 pixels on each side, so (8, 8) becomes (0, 0) and (10, 8) becomes
  // (2, 0). The new alpha of these opaque pixels is 255 minus their brightness: 255 gives 0, 0
  // gives 255 and 128 gives 127.
  put(8, 8, 255, 255);   // white: transparent
  put(9, 8, 0, 255);     // black: opaque
  put(10, 8, 128, 255);  // mid grey: 127
  put(0, 0, 0, 255);     // in the cut border
  auto out = tray_image(icon);
  ASSERT_EQ(out.width, 48u);
  ASSERT_EQ(out.height, 48u);
  // The row length is now 48, and the added 3 picks the alpha byte.
  auto alpha = [&](int x, int y) { return out.rgba[(y * 48 + x) * 4 + 3]; };
  // Zero here also shows that the opaque black pixel from the border did not land in the corner.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(1, 0), 255);
  EXPECT_EQ(alpha(2, 0), 127);
  // The three colour bytes joined by "or" are zero only if each one is, so the picture is black
  // throughout and its shape lies in the alpha alone.
  for (size_t i = 0; i < out.rgba.size(); i += 4) ASSERT_EQ(out.rgba[i] | out.rgba[i + 1] | out.rgba[i + 2], 0);
}

// Lists the menu as "id=label" in its own order, so one comparison checks the ids, the texts and
// the order. The tray must exist, as the optional is read without a check.
std::vector<std::string> labels(const std::optional<shell::headless::TrayState>& tray) {
  std::vector<std::string> out;
  for (const auto& item : tray->menu) out.push_back(item.id + "=" + item.label);
  return out;
}

TEST_F(Tray, ItsMenuActsAndFollowsTheLanguage) {
  auto dir = make_temp_dir("tray");
  ScopedEnv env("RAZ_DATA_DIR", dir.string());
  ShellHarness h;
  auto& app = h.app();
  auto tray = app.tray("main");
  // The fields below are read through the optional, so the test has to stop here if there is no
  // tray.
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "RAZ Zodu");
  EXPECT_TRUE(tray->icon_as_template);
  EXPECT_EQ(tray->icon->width, 24u);
  EXPECT_THAT(labels(tray),
              ElementsAre("raz-quick-search=快捷搜索", "raz-open=打开 RAZ Zodu", "raz-quit=退出 RAZ Zodu"));

  // Quitting from the tray asks the interface; the process lives on.
  app.clear_events();
  app.click_tray_item("main", "raz-quit");
  // Each click is followed by a settle, so that work the click has queued is done before its
  // effect is checked.
  h.settle();
  EXPECT_FALSE(app.exit_code());
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"", "quit-requested", "null"}));
  app.click_tray_item("main", "raz-quick-search");
  h.settle();
  EXPECT_TRUE(app.window_state("quick-search")->visible);
  // The main window is asked to close first, so that the open item is tried after a close request.
  app.request_close("main");
  app.click_tray_item("main", "raz-open");
  h.settle();
  EXPECT_TRUE(app.window_state("main")->visible);

  // What the service's settings say reaches the tray and the interface.
  auto state = app.state<AppState>();
  app.clear_events();
  // Chinese is already the language in force, so this call must send nothing.
  state->interface_events().interface_language("zh-CN");
  EXPECT_TRUE(app.events().empty());
  state->interface_events().interface_language("en");
  // The tray is asked for again after each change, so that the labels compared are the current
  // ones.
  EXPECT_THAT(labels(app.tray("main")),
              ElementsAre("raz-quick-search=Quick Search", "raz-open=Open RAZ Zodu", "raz-quit=Quit RAZ Zodu"));
  // A language without labels of its own gets the Chinese ones in the tray, yet the interface is
  // still told "fr" itself.
  state->interface_events().interface_language("fr");
  EXPECT_THAT(labels(app.tray("main")),
              ElementsAre("raz-quick-search=快捷搜索", "raz-open=打开 RAZ Zodu", "raz-quit=退出 RAZ Zodu"));
  state->interface_events().interface_language("zh-CN");
  // Four calls leave three events, as the first changed nothing. The last one counts although the
  // tray's labels stay the same, because the language goes from "fr" to "zh-CN".
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"", "interface-language-changed", "\"en\""},
                                        EmittedEvent{"", "interface-language-changed", "\"fr\""},
                                        EmittedEvent{"", "interface-language-changed", "\"zh-CN\""}));
}

}  // namespace
}  // namespace raz::app
