/*
 * Checks the shortcut parser, the URL splitter and the JSON string quoting against fixed inputs
 * and exact expected results. The larger tests walk a table of cases and put the input text in the
 * trace, so a failure shows which row broke. Error messages are compared word for word, so
 * rewording one in the parser means changing it here too.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

#include "shell/shell.h"

namespace raz::shell {
namespace {

// One row feeds two checks: the normalized text and the key name from keysym(). For "Super+Alt+K"
// these differ, "Super+Alt+KeyK" against "k".
struct ParseCase {
  std::string text;
  std::string canonical;  // empty: the text must fail
  std::string keysym;
};

TEST(Accelerator, ParsesModifiersAndOneKey) {
  const std::vector<ParseCase> cases = {
      {"CommandOrControl+Shift+Space", "Control+Shift+Space", "space"},
      {"  cmdorctrl + shift + SPACE ", "Control+Shift+Space", "space"},
      {"CmdOrControl+Shift+Space", "Control+Shift+Space", "space"},
      {"CommandOrCtrl+Shift+Space", "Control+Shift+Space", "space"},
      {"Ctrl+Shift+Space", "Control+Shift+Space", "space"},
      {"Super+Alt+K", "Super+Alt+KeyK", "k"},
      {"Cmd+Option+k", "Super+Alt+KeyK", "k"},
      {"command+KeyK", "Super+KeyK", "k"},
      {"Alt+F12", "Alt+F12", "F12"},
      {"Shift+1", "Shift+Digit1", "1"},
      {"Control+Digit1", "Control+Digit1", "1"},
      {"Ctrl+Up", "Control+ArrowUp", "Up"},
      {"Ctrl+ArrowLeft", "Control+ArrowLeft", "Left"},
      {"Alt+Esc", "Alt+Escape", "Escape"},
      {"Ctrl+,", "Control+Comma", "comma"},
      {"Ctrl+/", "Control+Slash", "slash"},
      {"Ctrl+NumpadAdd", "Control+NumpadAdd", "KP_Add"},
      {"AudioVolumeUp", "AudioVolumeUp", "XF86AudioRaiseVolume"},
      {"Shift+Enter", "Shift+Enter", "Return"},
      {"", "", ""},
      {"   ", "", ""},
      {"Ctrl+Shift", "", ""},
      {"Ctrl++Space", "", ""},
      {"Ctrl+A+B", "", ""},
      {"Hyper+Space", "", ""},
      {"Ctrl+NoSuchKey", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    // Rows that must fail stop here, so their keysym column is never compared.
    if (c.canonical.empty()) {
      EXPECT_FALSE(parsed);
      continue;
    }
    // Fatal on purpose: the next lines dereference the result. A failure here also ends the test,
    // leaving later rows unchecked.
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->to_string(), c.canonical);
    EXPECT_EQ(parsed->keysym(), c.keysym);
  }
}

TEST(Accelerator, MessagesNameTheFaultyPart) {
  // error() is read without first checking that parsing failed, so these inputs must stay invalid.
  EXPECT_EQ(parse_accelerator("").error().to_string(), "the shortcut is empty");
  EXPECT_EQ(parse_accelerator("Ctrl+Shift").error().to_string(), "the shortcut \"Ctrl+Shift\" names no key");
  EXPECT_EQ(parse_accelerator("Ctrl+A+B").error().to_string(), "the shortcut \"Ctrl+A+B\" names more than one key");
  EXPECT_EQ(parse_accelerator("Ctrl+Nope").error().to_string(), "unknown key \"Nope\" in the shortcut \"Ctrl+Nope\"");
  EXPECT_EQ(parse_accelerator("Ctrl++A").error().to_string(), "the shortcut \"Ctrl++A\" has an empty part");
}

// Equality ignores the order and spelling of the modifiers, but Control and Super remain distinct.
TEST(Accelerator, DifferentWordingsNameTheSameShortcut) {
  auto a = parse_accelerator("CommandOrControl+Shift+Space");
  auto b = parse_accelerator("shift+cmdorctrl+space");
  auto c = parse_accelerator("Super+Shift+Space");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

// An absent part is nullopt, not an empty string; scheme and path are plain strings, so a relative
// URL has scheme "".
struct UrlCase {
  std::string url;
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(SplitUrl, GivesTheFiltersParts) {
  // A scheme's default port is dropped: https with 443 gives no port, while 8443 is kept. Scheme
  // and host come back in lower case, user info disappears, IPv6 brackets stay, and a URL with a
  // host but no path gets "/". Without a host, as in "about:blank", the text after the colon
  // becomes the path.
  const std::vector<UrlCase> cases = {
      {"raz://localhost/index.html?quick-search", "raz", "localhost", std::nullopt, "/index.html", "quick-search",
       std::nullopt},
      {"HTTPS://Example.COM", "https", "example.com", std::nullopt, "/", std::nullopt, std::nullopt},
      {"https://example.com:443/?a#b", "https", "example.com", std::nullopt, "/", "a", "b"},
      {"https://example.com:8443/x", "https", "example.com", 8443, "/x", std::nullopt, std::nullopt},
      {"http://127.0.0.1:4175/", "http", "127.0.0.1", 4175, "/", std::nullopt, std::nullopt},
      {"http://user:pw@host:80/p", "http", "host", std::nullopt, "/p", std::nullopt, std::nullopt},
      {"http://[::1]:8080/p", "http", "[::1]", 8080, "/p", std::nullopt, std::nullopt},
      {"about:blank", "about", std::nullopt, std::nullopt, "blank", std::nullopt, std::nullopt},
      {"about:srcdoc", "about", std::nullopt, std::nullopt, "srcdoc", std::nullopt, std::nullopt},
      {"mailto:someone@example.com", "mailto", std::nullopt, std::nullopt, "someone@example.com", std::nullopt,
       std::nullopt},
      {"index.html", "", std::nullopt, std::nullopt, "index.html", std::nullopt, std::nullopt},
      {"/relative/path", "", std::nullopt, std::nullopt, "/relative/path", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts p = split_url(c.url);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.query, c.query);
    EXPECT_EQ(p.fragment, c.fragment);
  }
}

TEST(JsonString, EscapesForThePage) {
  // The result includes the surrounding quotes, and the newline becomes a backslash followed by n.
  EXPECT_EQ(json_string("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(json_string("快捷搜索"), "\"快捷搜索\"");
}

}  // namespace
}  // namespace raz::shell
