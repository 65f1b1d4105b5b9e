// The update settings reader, the manifest address rules and the check
// against a loopback HTTPS feed (a CA made for the test), directly and
// through a proxy that records what it was asked.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "client/network/testing/tls_fixture.h"
#include "protocol/codec.h"
#include "shell/system_proxy.h"
#include "src/testing/harness.h"
#include "src/updates/update_commands.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
namespace nt = client::net::testing;
using protocol::UpdateSettings;
using protocol::UpdateSource;

// One JSON text and what reading it gives. Cases with a fault leave `expected` at its default,
// which is then not compared.
struct SettingsCase {
  const char* title;
  std::string json;
  std::string fault;  // empty: reads as `expected`
  UpdateSettings expected = {};
};

UpdateSettings settings(UpdateSource source, std::string github, std::string website, bool follow) {
  return UpdateSettings{source, std::move(github), std::move(website), follow};
}

class UpdateSettingsReader : public ::testing::TestWithParam<SettingsCase> {};

// Compares the whole struct on success, so the defaults of absent fields are checked too, and the
// full message on refusal.
TEST_P(UpdateSettingsReader, ReadsWithItsOwnDefaults) {
  const auto& c = GetParam();
  auto r = read_update_settings(c.json);
  if (c.fault.empty()) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.fault);
  }
}

// What github_url reads as when the JSON does not give it.
const std::string kProject = std::string(protocol::kProjectRepositoryUrl);

// The source reads as a plain name or as a map of one name to null, in exact case. An array fills
// source, github_url, website_url and follow_language in that order: a short one leaves the rest
// at their defaults, a fifth element is refused. Unknown keys such as "x" are passed over. The
// blank before website_url is kept here and trimmed later by update_manifest_url.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSettingsReader,
    ::testing::Values(
        SettingsCase{"empty", "{}", "", settings(UpdateSource::github, kProject, "", false)},
        SettingsCase{"website", R"({"source":"website","website_url":" https://a/m.json","x":[1]})", "",
                     settings(UpdateSource::website, kProject, " https://a/m.json", false)},
        SettingsCase{"map_source", R"({"source":{"website":null},"follow_language":true})", "",
                     settings(UpdateSource::website, kProject, "", true)},
        SettingsCase{"array", R"(["website"])", "", settings(UpdateSource::website, kProject, "", false)},
        SettingsCase{"map_value", R"({"source":{"website":true}})", "invalid type: boolean `true`, expected unit"},
        SettingsCase{"case", R"({"source":"Website"})", "unknown variant `Website`, expected `github` or `website`"},
        SettingsCase{"two_keys", R"({"source":{"github":null,"website":null}})",
                     "invalid value: map, expected map with a single key"},
        SettingsCase{"number_source", R"({"source":1})", "invalid type: integer `1`, expected string or map"},
        SettingsCase{"url_type", R"({"github_url":false})", "invalid type: boolean `false`, expected a string"},
        SettingsCase{"flag_type", R"({"follow_language":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        SettingsCase{"long_array", R"(["github","","",false,1])", "invalid length 5, expected fewer elements in array"},
        SettingsCase{"null", "null", "invalid type: unit value, expected struct UpdateSettings"}),
    [](const auto& info) { return std::string(info.param.title); });

struct AddressCase {
  const char* title;
  UpdateSource source;
  std::string address;
  std::string result;  // the manifest address, or the message
};

class ManifestAddress : public ::testing::TestWithParam<AddressCase> {};

// Sets just the address that belongs to the chosen source; the other keeps its default. One string
// holds either outcome, so an address where a message was expected fails the comparison, and the
// reverse.
TEST_P(ManifestAddress, FollowsTheSourceRules) {
  const auto& c = GetParam();
  UpdateSettings s;
  s.source = c.source;
  (c.source == UpdateSource::github ? s.github_url : s.website_url) = c.address;
  auto r = update_manifest_url(s);
  EXPECT_EQ(r ? r->href : r.error().to_string(), c.result);
}

// A website address is trimmed and keeps its query and fragment, while a project address loses
// both. "owner/app.git.git/" shows that the slash and repeated ".git" endings go, leaving
// "owner/app"; "owner/.git" leaves no name and is refused. Port 443 is the default of https and
// drops out, whereas 8443 makes it another host address. A user name or a password alone is enough
// for refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestAddress,
    ::testing::Values(
        AddressCase{"website", UpdateSource::website, " https://u.example/feed/m.json?x=1#f ",
                    "https://u.example/feed/m.json?x=1#f"},
        AddressCase{"upper_scheme", UpdateSource::website, "HTTPS://u.example/m", "https://u.example/m"},
        AddressCase{"http", UpdateSource::website, "http://u.example/m", std::string(kUpdateUrlNotHttps)},
        AddressCase{"user", UpdateSource::website, "https://me@u.example/m", std::string(kUpdateUrlNotHttps)},
        AddressCase{"password", UpdateSource::website, "https://:pw@u.example/m", std::string(kUpdateUrlNotHttps)},
        AddressCase{"unparsable", UpdateSource::website, "https://exa mple/",
                    std::string(kBadUpdateUrl) + ": invalid domain character"},
        AddressCase{"relative", UpdateSource::website, "",
                    std::string(kBadUpdateUrl) + ": relative URL without a base"},
        AddressCase{"repo_git", UpdateSource::github, "https://github.com/owner/app.git.git/",
                    "https://github.com/owner/app/releases/latest/download/latest-v2.json"},
        AddressCase{"default_port", UpdateSource::github, "https://github.com:443/o/r?q#f",
                    "https://github.com/o/r/releases/latest/download/latest-v2.json"},
        AddressCase{"owner_only", UpdateSource::github, "https://github.com/owner", std::string(kBadProjectUrl)},
        AddressCase{"deep_path", UpdateSource::github, "https://github.com/owner/app/tree/main",
                    std::string(kBadProjectUrl)},
        AddressCase{"port", UpdateSource::github, "https://github.com:8443/owner/app", std::string(kBadProjectUrl)},
        AddressCase{"subdomain", UpdateSource::github, "https://www.github.com/owner/app", std::string(kBadProjectUrl)},
        AddressCase{"only_git", UpdateSource::github, "https://github.com/owner/.git", std::string(kBadProjectUrl)},
        AddressCase{"github_http", UpdateSource::github, "http://github.com/o/r", std::string(kUpdateUrlNotHttps)}),
    [](const auto& info) { return std::string(info.param.title); });

// A data directory with no proxy settings, the proxy variables cleared and
// the test CA trusted.
class Feed : public ::testing::Test {
 protected:
  // Both spellings of each proxy variable are cleared, since clients commonly read either.
  // REQUEST_METHOD marks a CGI process, in which many clients ignore HTTP_PROXY.
  static constexpr const char* kVars[] = {"REQUEST_METHOD", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                          "ALL_PROXY",      "all_proxy",  "NO_PROXY",   "no_proxy"};
  // Runs after the members are built, so the CA file of `pki` exists by the time its path is
  // exported. A test that wants a proxy sets it up in its own body, after this clearing.
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    shell::set_system_proxy_reader(nullptr);
    setenv("RAZ_TEST_CA_FILE", pki.ca_file.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("RAZ_TEST_CA_FILE");
    unsetenv("RAZ_TEST_CONNECT_TO");
    // The overload taking an error code does not throw, so a folder that cannot be removed does
    // not fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Saves a proxy in the two places the check reads: address and user name as JSON in the
  // preferences row with id 1, the password in credentials.json. Call it before the check and once
  // per test, as CREATE TABLE fails on a second call. A failed ASSERT here leaves this helper, not
  // the test calling it.
  void custom_proxy(int port) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "raz.sqlite").c_str(), &db), SQLITE_OK);
    std::string sql =
        "CREATE TABLE preferences (id INTEGER PRIMARY KEY, value TEXT);"
        "INSERT INTO preferences VALUES (1, '{\"model_proxy\":{\"mode\":\"custom\",\"url\":"
        "\"http://127.0.0.1:" +
        std::to_string(port) + "\",\"username\":\"me\"}}');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The temporary stream closes at the end of the statement, so the password is on disk before
    // the caller starts a check.
    std::ofstream(dir / "credentials.json") << R"({"proxy":"s3cret"})";
  }
  // Checks a website feed at `url` as if version `current` were running. The data directory is
  // passed along because the saved proxy settings are read from it.
  base::Result<UpdateCheck> check(const std::string& url, std::string_view current = "1.0.1") {
    UpdateSettings s;
    s.source = UpdateSource::website;
    s.website_url = url;
    return run_update_check(s, dir, current);
  }
  nt::TestPki pki = nt::TestPki::make({"github.com", "updates.example.test"});
  fs::path dir = testing::make_temp_dir("update-check");
};

struct FeedCase {
  const char* title;
  int status;
  std::string body;
  std::string answer;  // the check as JSON, or the message
  std::string current = "1.0.1";
};

// Takes the parameter through WithParamInterface because Feed already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class FeedAnswers : public Feed, public ::testing::WithParamInterface<FeedCase> {};

// Newer than the default running version 1.0.1. The check reports the package address without
// fetching it, so nothing has to listen on port 1, and it accepts a signature text that could not
// verify.
const std::string kNewer =
    R"({"version":"v1.2.0","notes":"n","platforms":{"linux-x86_64":{"url":"https://127.0.0.1:1/a.zip","signature":"…"}}})";

TEST_P(FeedAnswers, GiveTheCheckOrItsMessage) {
  const auto& c = GetParam();
  nt::LoopbackServer server(
      &pki, [&](const nt::ServerRequest&) { return nt::ServerReply{.status = c.status, .body = c.body}; });
  auto r = check(server.url("/latest.json"), c.current);
  // A successful check is compared as JSON text, which pins the field names, their order and the
  // null of a missing download address as well as the values.
  if (r) {
    auto json = protocol::write_json(*r);
    EXPECT_EQ(*json, c.answer);
  } else {
    EXPECT_EQ(r.error().to_string(), c.answer);
  }
}

// Versions lose blanks and leading v's: " vv1.0.0 " becomes 1.0.0. Build metadata does not count
// in the order, so 1.0.1+build.7 is no update to 1.0.1. A pre-release on offer is refused, but one
// may be running: 1.0.1-rc.1 stands above 1.0.0. A package for this platform is needed only when
// the release is newer, so the older ones pass with empty platforms, while 1.2.0 with a package
// for another platform is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedAnswers,
    ::testing::Values(
        FeedCase{
            "newer", 200, kNewer,
            R"({"current_version":"1.0.1","latest_version":"1.2.0","available":true,"notes":"n","download_url":"https://127.0.0.1:1/a.zip"})"},
        FeedCase{
            "build_part", 200, R"({"version":"1.0.1+build.7","platforms":{}})",
            R"({"current_version":"1.0.1","latest_version":"1.0.1+build.7","available":false,"notes":"","download_url":null})"},
        FeedCase{
            "older", 200, R"({"version":" vv1.0.0 ","notes":"","platforms":{}})",
            R"({"current_version":"1.0.1","latest_version":"1.0.0","available":false,"notes":"","download_url":null})"},
        FeedCase{
            "array_form", 200, R"(["2.0.0","x",{"linux-x86_64":["https://h.example/b.zip"]}])",
            R"({"current_version":"1.0.1","latest_version":"2.0.0","available":true,"notes":"x","download_url":"https://h.example/b.zip"})"},
        FeedCase{
            "later_key_wins", 200,
            R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://h/"},"linux-x86_64":{"url":"https://h.example/2"}}})",
            R"({"current_version":"1.0.1","latest_version":"2.0.0","available":true,"notes":"","download_url":"https://h.example/2"})"},
        FeedCase{"pre_release", 200, R"({"version":"1.2.0-beta.1","platforms":{}})", std::string(kPreRelease)},
        FeedCase{
            "pre_release_running", 200, R"({"version":"1.0.0","platforms":{}})",
            R"({"current_version":"1.0.1-rc.1","latest_version":"1.0.0","available":false,"notes":"","download_url":null})",
            "1.0.1-rc.1"},
        FeedCase{"status", 503, "busy", "更新检查失败（HTTP 503）"},
        FeedCase{"not_found", 404, "", "更新检查失败（HTTP 404）"},
        FeedCase{"other_platform", 200, R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://h/"}}})",
                 std::string(kNoPackage)},
        FeedCase{"http_package", 200,
                 R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"http://h.example/a.zip"}}})",
                 std::string(kUpdateUrlNotHttps)}),
    [](const auto& info) { return std::string(info.param.title); });

// A repeated `version` field is refused, whereas a repeated platform key in the cases above lets
// the later one win. Versions follow semantic versioning: "1.2" lacks its third number and
// "01.2.0" has a leading zero.
TEST_F(Feed, RefusalsCarryTheirReasons) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":"1.2","platforms":{}})", "发布版本号无效: "},
      {R"({"version":"01.2.0","platforms":{}})", "发布版本号无效: "},
      {R"({"version":"1.2.0"})", "error decoding response body: missing field `platforms`"},
      {R"({"version":"1.2.0","version":"1.3.0","platforms":{}})",
       "error decoding response body: duplicate field `version`"},
      {R"({"version":"1.2.0","platforms":{}} x)", "error decoding response body: "},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{}}})", "error decoding response body: missing field `url`"},
  };
  for (const auto& [body, start] : cases) {
    nt::LoopbackServer server(&pki, [&](const nt::ServerRequest&) { return nt::ServerReply{.body = body}; });
    auto r = check(server.url("/m"));
    ASSERT_FALSE(r) << body;
    // Compares the start alone, because some of the expected texts leave out the detail that
    // follows the colon.
    EXPECT_TRUE(r.error().to_string().starts_with(start)) << r.error().to_string();
  }
  auto r = run_update_check(UpdateSettings{}, dir, "1.0");
  ASSERT_FALSE(r);
}

// Counts the requests the server has seen across the whole test, so the expected totals build on
// each other. A check added in between shifts each later total.
TEST_F(Feed, AsksForJsonAndFollowsHttpsRedirectsOnly) {
  nt::LoopbackServer server(&pki, [&](const nt::ServerRequest& q) {
    // The Location is relative and must be resolved against the address that was asked for.
    if (q.target == "/old") return nt::ServerReply{.status = 302, .headers = {{"Location", "/new"}}};
    if (q.target == "/plain") return nt::ServerReply{.status = 301, .headers = {{"Location", "http://127.0.0.1:1/m"}}};
    if (q.target == "/loop") return nt::ServerReply{.status = 307, .headers = {{"Location", "/loop"}}};
    // "/hop/N" is N redirects away from the manifest.
    if (q.target.starts_with("/hop/") && q.target != "/hop/0")
      return nt::ServerReply{.status = 302,
                             .headers = {{"Location", "/hop/" + std::to_string(std::stoi(q.target.substr(5)) - 1)}}};
    return nt::ServerReply{.body = kNewer};
  });
  auto r = check(server.url("/old"));
  ASSERT_TRUE(r) << r.error().to_string();
  auto seen = server.requests();
  // One request for /old and one for /new. The headers are looked at on the second, which shows
  // that they are sent again after a redirect.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/new");
  EXPECT_EQ(seen[1].headers["accept"], "application/json");
  EXPECT_EQ(seen[1].headers["user-agent"], "RAZ-Zodu/1.0.1");
  EXPECT_FALSE(check(server.url("/plain")));
  auto loop = check(server.url("/loop"));
  ASSERT_FALSE(loop);
  // Two requests for /old and /new, one for /plain, whose http target is not followed, and eleven
  // for /loop: the first and ten redirects. That makes 14.
  EXPECT_EQ(server.requests().size(), 2u + 1u + 11u);
  // Ten redirects are followed; an eleventh is not.
  auto ten = check(server.url("/hop/10"));
  EXPECT_TRUE(ten) << ten.error().to_string();
  // /hop/10 down to /hop/0 is eleven requests, the last of which gets the manifest: 14 + 11 = 25.
  EXPECT_EQ(server.requests().size(), 14u + 11u);
  auto eleven = check(server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().to_string(), "too many redirects");
  // /hop/11 down to /hop/1 is eleven requests again; the redirect to /hop/0 would be the eleventh
  // and is not followed, so the total is 36.
  EXPECT_EQ(server.requests().size(), 25u + 11u);
}

// The proxy is given the backend's port and tunnels there whatever host the client names. A check
// for github.com thus ends at the loopback server, with TLS running through the tunnel.
TEST_F(Feed, TheCodeHostFormGoesThroughTheConfiguredProxy) {
  nt::LoopbackServer backend(&pki, [&](const nt::ServerRequest&) { return nt::ServerReply{.body = kNewer}; });
  nt::FakeProxy proxy(backend.port());
  custom_proxy(proxy.port());
  // The source is left at its default, github, so the manifest address is built from the project
  // address below.
  UpdateSettings s;
  s.github_url = "https://github.com/raz/app.git";
  auto r = run_update_check(s, dir, "1.0.1");
  ASSERT_TRUE(r) << r.error().to_string();
  auto seen = proxy.seen();
  // A single CONNECT that already carries the credentials: the client sends them at once instead
  // of waiting for the proxy to ask.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "github.com:443");
  EXPECT_EQ(seen[0].proxy_authorization, "Basic bWU6czNjcmV0");  // me:s3cret
  // The path is seen here and not at the proxy, which was told just the host and port. It also
  // shows ".git" dropped from the project address.
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].target, "/raz/app/releases/latest/download/latest-v2.json");
}

TEST_F(Feed, AFailingProxyNeverShowsItsPassword) {
  // Nothing listens on this port, so the connection to the proxy fails while its user name and
  // password are in use; the message of that failure is what gets searched.
  custom_proxy(nt::closed_port());
  UpdateSettings s;
  s.source = UpdateSource::website;
  s.website_url = "https://updates.example.test/m.json";
  auto r = run_update_check(s, dir, "1.0.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().find("s3cret"), std::string::npos) << r.error().to_string();
}

TEST_F(Feed, ABadProxyAddressIsReportedBeforeAnyRequest) {
  // A scheme outside the three that the expected message lists. The exact message shows that the
  // proxy address is judged first, as a failed lookup or connection would read differently.
  setenv("HTTPS_PROXY", "socks4://x", 1);
  auto r = check("https://updates.example.test/m.json");
  // Comes before the assertions because a failed ASSERT leaves the test at once and would keep the
  // variable set in the process.
  unsetenv("HTTPS_PROXY");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "仅支持 HTTP、HTTPS 和 SOCKS5 代理");
}

}  // namespace
}  // namespace raz::app
