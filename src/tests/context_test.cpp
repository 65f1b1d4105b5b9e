// The application context: identity, windows, icon, updater settings, the
// two content security policies, the permission grant as the shell
// enforces it, and the navigation rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>

#include "src/context/app_context.h"
#include "src/context/assets.h"
#include "src/context/content_security.h"
#include "src/context/permissions.h"
#include "src/shell/external_links.h"
#include "src/testing/harness.h"

namespace raz::app {
namespace {

using shell::headless::InvokeResult;
using testing::text_of;

// The windows are checked by position, main first and quick-search second, so reordering them in
// the context breaks this test even when their settings stay the same.
TEST(Context, IdentityAndWindows) {
  auto context = build_context(embedded_interface());
  ASSERT_TRUE(context);
  const auto& id = context->identity;
  EXPECT_EQ(id.product_name, "RAZ Zodu");
  EXPECT_EQ(id.version, "1.0.1");
  EXPECT_EQ(id.identifier, "com.raz.desktop");
  EXPECT_EQ(id.package_name, "raz-desktop");
  // The size is asserted because the next lines index the vector; with fewer than two windows they
  // would read past its end.
  ASSERT_EQ(context->windows.size(), 2u);
  const auto& main = context->windows[0];
  const auto& quick = context->windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "RAZ Zodu");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 850);
  EXPECT_EQ(main.min_width, 440);
  EXPECT_EQ(main.min_height, 600);
  // The flags are joined into one expectation, so a failure tells that some flag differs but not
  // which one.
  EXPECT_TRUE(main.visible && main.resizable && main.decorations && !main.always_on_top && !main.center);
  EXPECT_EQ(main.title_bar, shell::TitleBarStyle::Overlay);
  EXPECT_TRUE(main.hidden_title);
  EXPECT_EQ(quick.label, "quick-search");
  EXPECT_EQ(quick.url, "index.html?quick-search");
  // An em dash between spaces.
  EXPECT_EQ(quick.title, "RAZ Zodu \xE2\x80\x94 Quick Search");
  EXPECT_EQ(quick.width, 900);
  EXPECT_EQ(quick.height, 520);
  // The quick-search window leaves its minimum width unset, where the main window has 440; an
  // unset optional tests as false.
  EXPECT_FALSE(quick.min_width);
  EXPECT_TRUE(!quick.visible && !quick.resizable && !quick.decorations && quick.always_on_top && quick.center &&
              quick.skip_taskbar);
  // With no development address set, the windows' relative URLs such as "index.html" are not tied
  // to a development server here.
  EXPECT_FALSE(context->dev_url);
}

TEST(Context, TheDefaultWindowIconIsThePageIcon) {
  auto context = build_context(embedded_interface());
  // Both the context and its icon are asserted before the icon is dereferenced.
  ASSERT_TRUE(context && context->default_window_icon);
  const auto& icon = *context->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Four bytes per pixel, red, green, blue and alpha: 32 * 32 * 4 = 4096.
  EXPECT_EQ(icon.rgba.size(), 4096u);
  auto png = lookup_asset(embedded_interface(), "/favicon.png");
  ASSERT_TRUE(png);
  // The first eight bytes of a PNG file are its fixed signature. Comparing them shows that the
  // page icon is stored as PNG, while the window icon above is held as decoded pixels.
  EXPECT_EQ(std::string(png->begin(), png->begin() + 8), "\x89PNG\r\n\x1a\n");
}

// The updater's settings are compared as text, so key order and spacing count. The key is then
// decoded to show that it is a whole minisign public key file, and the same text must reach the
// context as the settings of its single configured plugin.
TEST(Context, UpdaterSettings) {
  EXPECT_EQ(updater_settings_json(), std::string(R"({"pubkey":")") + std::string(kUpdaterPublicKey) +
                                         R"(","requireSignedVersion":true,"windows":{"installMode":"passive"}})");
  // The decoding below uses the fixed length 152, so a key of another length has to stop the test
  // here.
  ASSERT_EQ(kUpdaterPublicKey.size(), 152u);
  unsigned char out[160];
  // Base64 turns every 4 characters into 3 bytes: 152 / 4 * 3 = 114, which fits the 160-byte
  // buffer. EVP_DecodeBlock returns -1 on malformed input, hence the check that n is positive
  // before the bytes are used.
  int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(kUpdaterPublicKey.data()), 152);
  ASSERT_GT(n, 0);
  std::string file(reinterpret_cast<char*>(out), 114);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key: ")) << file;
  // Two line ends: one closes the comment line, the other the line with the key.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  auto context = build_context(embedded_interface());
  EXPECT_EQ(context->plugin_settings.at("updater"), updater_settings_json());
  EXPECT_EQ(context->plugin_settings.size(), 1u);
}

// The policy is compared as one string, so the order of directives and of the sources within them
// counts too. The adjacent literals join without a separator; each keeps its own trailing space
// where the text breaks.
TEST(ContentSecurity, ReleasePolicy) {
  EXPECT_EQ(release_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "media-src 'self' raz-media: http://raz-media.localhost https://raz-media.localhost; connect-src ipc: "
            "http://ipc.localhost http://127.0.0.1:1420 ws://127.0.0.1:1420 https://www.razzodu.com; frame-src "
            "'self' https://www.razzodu.com; worker-src 'self' blob:; object-src 'none'; base-uri 'none'");
}

// Counting from default-src as one, the sixth directive, connect-src, gains ports 4191 and 4184.
// The seventh and eighth change places, worker-src now coming before frame-src, and frame-src
// gains ports 4175 and 4184. A source added to one policy has to be added to the other by hand in
// these expectations.
TEST(ContentSecurity, DevelopmentPolicyDiffersInDirectivesSixToEight) {
  EXPECT_EQ(development_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "media-src 'self' raz-media: http://raz-media.localhost https://raz-media.localhost; connect-src ipc: "
            "http://ipc.localhost http://127.0.0.1:1420 ws://127.0.0.1:1420 http://127.0.0.1:4191 "
            "http://127.0.0.1:4184 https://www.razzodu.com; worker-src 'self' blob:; frame-src 'self' "
            "http://127.0.0.1:4175 http://127.0.0.1:4184 https://www.razzodu.com; object-src 'none'; base-uri "
            "'none'");
}

// The directive is found by its whole name: script-srcx begins with the same letters and stays as
// it was. A script-src without sources still takes the hashes, each after one space.
TEST(ContentSecurity, HashesGoIntoScriptSrcOnly) {
  std::vector<std::string_view> hashes{"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'; script-srcx y", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; script-srcx y");
  EXPECT_EQ(policy_with_hashes("script-src", hashes), "script-src 'sha256-a' 'sha256-b'");
  // An empty list of hashes must give the policy back unchanged, without a stray space after
  // script-src.
  EXPECT_EQ(policy_with_hashes(release_policy(), {}), release_policy());
}

// Adding or removing a grant means changing the total, the count of its plugin and the sorted
// position together: 8 + 1 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 32 = 97.
TEST(Permissions, GrantNinetySevenCommandsToBothWindows) {
  auto grants = interface_grants();
  ASSERT_EQ(grants.size(), 97u);
  std::set<std::string> keys;
  for (size_t i = 0; i < grants.size(); ++i) {
    keys.insert(grants[i].command);
    // ElementsAre compares in order, so each grant has to name main before quick-search.
    EXPECT_THAT(grants[i].windows, ::testing::ElementsAre("main", "quick-search"));
    if (i) {
      // Strictly ascending commands mean both that the list is sorted and that no command is
      // granted twice.
      EXPECT_LT(grants[i - 1].command, grants[i].command);
    }
  }
  EXPECT_EQ(keys.size(), 97u);
  std::map<std::string, size_t> per_plugin;
  // Position 7 is just past "plugin:". In "plugin:window|close" the bar is at 13, so 13 - 7 = 6
  // characters are taken, which gives "window".
  for (const auto& k : keys) per_plugin[k.substr(7, k.find('|') - 7)]++;
  EXPECT_EQ(per_plugin, (std::map<std::string, size_t>{{"app", 8},
                                                       {"dialog", 1},
                                                       {"event", 4},
                                                       {"image", 5},
                                                       {"menu", 22},
                                                       {"path", 8},
                                                       {"resources", 1},
                                                       {"tray", 12},
                                                       {"webview", 4},
                                                       {"window", 32}}));
  for (auto k : {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
                 "plugin:window|toggle_maximize", "plugin:dialog|open", "plugin:app|version"}) {
    EXPECT_TRUE(keys.count(k)) << k;
  }
}

// The answer is JSON when the call resolves, quotes included for a string, and the bare message
// when it is rejected. The title becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct AclCase {
  const char* title;
  std::string window;
  std::string command;
  std::string payload;
  bool resolved;
  std::string answer;
};

class Acl : public ::testing::TestWithParam<AclCase> {};

// Each case runs in a harness of its own, so no window state carries over from another case.
TEST_P(Acl, TheShellEnforcesTheGrant) {
  const auto& c = GetParam();
  testing::Harness h;
  InvokeResult r = h.invoke(c.command, c.payload, c.window);
  EXPECT_EQ(r.resolved, c.resolved) << r.json;
  EXPECT_EQ(c.resolved ? r.json : text_of(r.json), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, Acl,
    ::testing::Values(AclCase{"version", "main", "plugin:app|version", "{}", true, "\"1.0.1\""},
                      AclCase{"identifier", "quick-search", "plugin:app|identifier", "{}", true, "\"com.raz.desktop\""},
                      AclCase{"query_another_window", "main", "plugin:window|is_visible", R"({"label":"quick-search"})",
                              true, "false"},
                      AclCase{"title", "quick-search", "plugin:window|title", "{}", true,
                              "\"RAZ Zodu \u2014 Quick Search\""},
                      AclCase{"shortcut", "main", "plugin:global-shortcut|register", R"({"shortcut":"Ctrl+K"})", false,
                              "Command plugin:global-shortcut|register not allowed by ACL"},
                      AclCase{"updater", "quick-search", "plugin:updater|check", "{}", false,
                              "Command plugin:updater|check not allowed by ACL"},
                      AclCase{"message_dialog", "main", "plugin:dialog|message", R"({"message":"x"})", false,
                              "Command plugin:dialog|message not allowed by ACL"},
                      AclCase{"save_dialog", "main", "plugin:dialog|save", "{}", false,
                              "Command plugin:dialog|save not allowed by ACL"},
                      AclCase{"set_size", "main", "plugin:window|set_size", R"({"width":10,"height":10})", false,
                              "Command plugin:window|set_size not allowed by ACL"}),
    [](const auto& info) { return std::string(info.param.title); });

// The refusal message alone would not prove that the command was stopped, so the window's state is
// read as well: main starts visible and must still be. The granted minimize then changes the
// state, which shows that the state does follow commands that run.
TEST(Permissions, ARefusedCommandDoesNotRun) {
  testing::Harness h;
  InvokeResult r = h.invoke("plugin:window|hide", "{}");
  EXPECT_EQ(text_of(r.json), "Command plugin:window|hide not allowed by ACL");
  EXPECT_TRUE(h.app().window_state("main")->visible);
  // A granted one runs.
  EXPECT_TRUE(h.invoke("plugin:window|minimize", "{}").resolved);
  EXPECT_TRUE(h.app().window_state("main")->minimized);
}

TEST(Permissions, TheDialogsOpenCommandIsGranted) {
  testing::Harness h;
  // The reply is set up before the call, because the command takes its answer from it instead of
  // from a person.
  h.app().answer_next_dialog({true, {"/home/user/notes"}});
  InvokeResult r = h.invoke("plugin:dialog|open", R"({"options":{"directory":true}})");
  EXPECT_TRUE(r.resolved);
  // Without a request for several folders, the chosen one comes back as a plain JSON string and
  // not as an array.
  EXPECT_EQ(r.json, "\"/home/user/notes\"");
}

struct NavigationCase {
  std::string url;
  bool development_origins;
  bool allowed;
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

// The address is split first and judged by its parts, so the cases can vary scheme, host, port,
// path, query and fragment one at a time.
TEST_P(Navigation, KeepsTheWindowsOnTheApplicationsPages) {
  const auto& c = GetParam();
  EXPECT_EQ(admits_navigation(shell::split_url(c.url), c.development_origins), c.allowed) << c.url;
}

// For the public site only the root page passes: a query or fragment is fine, /pricing is not, and
// port 443 equals no port because it is the default of https, while 8443 is refused. The
// development addresses depend on the flag: port 4175 is refused without it and admitted with it,
// and port 4184 is admitted with a path as well. Port 4176, or no port at all, stays refused even
// with the flag.
INSTANTIATE_TEST_SUITE_P(
    ExternalLinks, Navigation,
    ::testing::Values(
        NavigationCase{"raz://localhost/index.html", false, true},
        NavigationCase{"raz://localhost/index.html?quick-search", false, true},
        NavigationCase{"raz://elsewhere/index.html", false, false},
        NavigationCase{"http://raz.localhost/x", false, true}, NavigationCase{"https://raz.localhost/x", false, true},
        NavigationCase{"about:blank", false, true}, NavigationCase{"about:srcdoc", false, true},
        NavigationCase{"about:config", false, false}, NavigationCase{"https://www.razzodu.com/", false, true},
        NavigationCase{"https://www.razzodu.com/?a=1#b", false, true},
        NavigationCase{"https://www.razzodu.com", false, true},
        NavigationCase{"https://www.razzodu.com:443/", false, true},
        NavigationCase{"https://www.razzodu.com:8443/", false, false},
        NavigationCase{"https://www.razzodu.com/pricing", false, false},
        NavigationCase{"http://www.razzodu.com/", false, false},
        NavigationCase{"mailto:someone@example.com", false, false}, NavigationCase{"file:///etc/passwd", false, false},
        NavigationCase{"index.html", false, false}, NavigationCase{"http://127.0.0.1:4175/", false, false},
        NavigationCase{"http://127.0.0.1:4175/", true, true}, NavigationCase{"http://127.0.0.1:4184/x", true, true},
        NavigationCase{"http://127.0.0.1:4176/", true, false}, NavigationCase{"http://127.0.0.1/", true, false}));

}  // namespace
}  // namespace raz::app
