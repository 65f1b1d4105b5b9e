/*
 * Exercises the proxy path from stored settings to a sent request. Cases write a preferences row
 * and a key file, load them into a settings record, resolve that record with the environment and a
 * substitute desktop reader into a rule set, and ask the matcher for a proxy or a direct
 * connection. The last cases run the whole chain through the shared client, against loopback
 * servers. Environment variables and the desktop reader are process-wide state, so the fixture
 * resets them before and after each case, and a case sets them before it resolves or builds a
 * client.
 */
#include "src/network/proxy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "client/network/testing/tls_fixture.h"

namespace raz::app::network {
namespace {

namespace fs = std::filesystem;
using protocol::ModelProxySettings;
using protocol::ProxyMode;

// A data directory of its own, with a preferences row and a key file when
// a case writes them. The proxy variables of the environment are cleared
// around every case.
class DataDir : public ::testing::Test {
 protected:
  // REQUEST_METHOD is in the list because its mere presence, even with an empty value, makes
  // system mode pass over HTTPS_PROXY. Left set in the shell that runs the tests, it would change
  // the results of the environment cases.
  static constexpr const char* kVars[] = {"REQUEST_METHOD", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                          "ALL_PROXY",      "all_proxy",  "NO_PROXY",   "no_proxy"};
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/raz-proxy-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    for (const char* v : kVars) unsetenv(v);
    // Drops a reader left by an earlier case, which would otherwise decide the outcome of system
    // mode here.
    shell::set_system_proxy_reader(nullptr);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    for (const char* v : kVars) unsetenv(v);
    shell::set_system_proxy_reader(nullptr);
  }
  // value: the SQL literal of the `value` column; none: no row.
  void database(std::optional<std::string> value_sql) {
    // An ASSERT in a helper returns from the helper alone. The calling case goes on, though it is
    // already marked as failed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "raz.sqlite").c_str(), &db), SQLITE_OK);
    std::string sql = "CREATE TABLE preferences (id INTEGER PRIMARY KEY, value TEXT);";
    // The value is spliced in as SQL, not bound, so a caller can store a real NULL with "NULL" and
    // must bring its own quotes for text, as in "'{}'".
    if (value_sql) sql += "INSERT INTO preferences VALUES (1, " + *value_sql + ");";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  void prefs(const std::string& json) {
    std::string quoted = "'";
    // A single quote is doubled, the SQL escape inside a literal: it's is stored through 'it''s'.
    for (char c : json) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    database(quoted + "'");
  }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the case loads it.
  void key_file(const std::string& text) { std::ofstream(dir_ / "credentials.json") << text; }
  fs::path dir_;
};

// Without a database the loader stops at the defaults: the key file holds a password, yet
// has_password stays false. Compare the next case, where the database exists and just the row is
// missing.
TEST_F(DataDir, NoDatabaseGivesTheDefaultRecordAndIgnoresTheKeyFile) {
  key_file(R"({"proxy":"pw"})");
  auto r = load_proxy_settings(dir_);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->mode, ProxyMode::system);
  EXPECT_FALSE(r->has_password);
  EXPECT_FALSE(r->stored_password);
}

// An existing table without row 1 also gives the default mode, but here the key file is read.
// Other entries in that file are passed over.
TEST_F(DataDir, NoRowStillReadsTheStoredPassword) {
  database(std::nullopt);
  key_file(R"({"other":"x","proxy":"pw"})");
  auto r = load_proxy_settings(dir_);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->mode, ProxyMode::system);
  EXPECT_TRUE(r->has_password);
  EXPECT_EQ(r->stored_password, "pw");
}

TEST_F(DataDir, ReadsTheModelProxyAndReplacesHasPassword) {
  // The record names no mode, and the result is custom, unlike the system mode of a missing row.
  // The spaces around the URL survive loading, since trimming belongs to the resolution.
  prefs(R"({"theme":"dark","model_proxy":{"url":" 127.0.0.1:7890 ","has_password":true,"password":"typed"}})");
  auto r = load_proxy_settings(dir_);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->mode, ProxyMode::custom);
  EXPECT_EQ(r->url, " 127.0.0.1:7890 ");
  // The stored has_password was true. The loader replaces it by whether the key file has a "proxy"
  // entry, and there is no key file yet.
  EXPECT_FALSE(r->has_password);
  EXPECT_EQ(r->password, "typed");
  key_file(R"({"proxy":"stored"})");
  auto both = load_proxy_settings(dir_);
  ASSERT_TRUE(both);
  // The typed and the stored password are kept side by side. Which of them is used is settled
  // later, in resolve_proxy.
  EXPECT_EQ(both->password, "typed");
  EXPECT_EQ(both->stored_password, "stored");
}

// What stands where the key file belongs, besides a file of text.
enum class KeyFileKind { text, folder, socket };

// One row of the failure table. The kind comes last and has a default, so rows about text files
// can leave it out.
struct LoadFailure {
  const char* name;
  std::optional<std::string> value_sql;  // none: no table at all
  const char* key_file;                  // nullptr: none
  // Just the start of the message is compared, so a row need not spell out the detail that follows
  // the prefix.
  const char* starts_with;
  KeyFileKind kind = KeyFileKind::text;
};
class LoadFailures : public DataDir, public ::testing::WithParamInterface<LoadFailure> {};
TEST_P(LoadFailures, AreReportedInTheirOwnWords) {
  const auto& c = GetParam();
  if (c.value_sql) {
    database(*c.value_sql);
  } else {
    // SQLite does not check the file header when it opens a file, only when a statement first
    // reads it. The expected message is therefore the one for reading, not the one for opening.
    std::ofstream(dir_ / "raz.sqlite") << "this is not a database at all, only text that fills a page........";
  }
  if (c.key_file) key_file(c.key_file);
  // Rows with a folder or a socket leave key_file null, because the path must still be free when
  // the directory is created or the socket bound.
  if (c.kind == KeyFileKind::folder) fs::create_directory(dir_ / "credentials.json");
  if (c.kind == KeyFileKind::socket) {
    // Binding a Unix socket creates an entry in the file system that outlasts the closed
    // descriptor. Opening that entry as a file fails with error 6, which the row expects.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir_ / "credentials.json").string();
    // Strictly less, because the copy below takes one byte more than the length, for the
    // terminating NUL.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto r = load_proxy_settings(dir_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with(c.starts_with)) << r.error().to_string();
}
// Positions count from 1. In "{} {}" the second value starts at column 4, and in the key file
// {"proxy":"p"} takes 13 columns and a space the 14th, so the rest starts at 15. Parse errors of
// the settings come without a prefix, while those of the key file carry the message for a bad key
// file. A key file that cannot be read as a file at all gives the bare system error.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailures,
    ::testing::Values(
        LoadFailure{"not_a_database", std::nullopt, nullptr, "无法读取代理设置: "},
        LoadFailure{"null_value", "NULL", nullptr, "无法读取代理设置: "},
        LoadFailure{"model_proxy_null", "'{\"model_proxy\":null}'", nullptr, "invalid type: null"},
        LoadFailure{"trailing_value", "'{} {}'", nullptr, "trailing characters at line 1 column 4"},
        LoadFailure{"trailing_value_after_array", "'[{}]\n [1]'", nullptr, "trailing characters at line 2 column 2"},
        LoadFailure{"repeated_key", "'{\"model_proxy\":{},\"model_proxy\":{}}'", nullptr, "duplicate field"},
        LoadFailure{"unknown_mode", "'{\"model_proxy\":{\"mode\":\"pac\"}}'", nullptr, "unknown variant"},
        LoadFailure{"key_file_number", "'{}'", "{\"proxy\":1}", "本地密钥文件格式无效: "},
        LoadFailure{"key_file_trailing", "'{}'", "{\"proxy\":\"p\"} {}",
                    "本地密钥文件格式无效: trailing characters at line 1 column 15"},
        // The system's own error for what stands there, not a
        // permission failure it did not have.
        LoadFailure{"key_file_folder", "'{}'", nullptr, "Is a directory (os error 21)", KeyFileKind::folder},
        LoadFailure{"key_file_socket", "'{}'", nullptr, "No such device or address (os error 6)", KeyFileKind::socket}),
    [](const auto& info) { return std::string(info.param.name); });

// A key file that parses but lacks the entry is no error. It overrides the has_password of the
// stored record, which claims true.
TEST_F(DataDir, AKeyFileWithoutTheEntryMeansNoPassword) {
  prefs(R"({"model_proxy":{"mode":"custom","url":"","has_password":true}})");
  key_file("{}");
  auto r = load_proxy_settings(dir_);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->mode, ProxyMode::custom);
  EXPECT_FALSE(r->has_password);
}

// ---- resolution -----------------------------------------------------------------------

ModelProxySettings custom(std::string url, std::string user = "", std::optional<std::string> pw = std::nullopt,
                          std::optional<std::string> stored = std::nullopt, std::string bypass = "") {
  // The two passwords are optional: none means not given, while an empty typed password is a value
  // of its own that a case can pass.
  ModelProxySettings s;
  s.mode = ProxyMode::custom;
  s.url = std::move(url);
  s.username = std::move(user);
  s.password = std::move(pw);
  s.stored_password = std::move(stored);
  s.bypass = std::move(bypass);
  return s;
}

// One row of the custom-mode table. The flag ok tells whether result is read as the expected URL
// or as the exact error text.
struct CustomCase {
  const char* name;
  ModelProxySettings settings;
  const char* result;  // the proxy URL, or the message
  bool ok;
};
class CustomMode : public DataDir, public ::testing::WithParamInterface<CustomCase> {};
TEST_P(CustomMode, GivesOneProxyForBothSchemesOrItsMessage) {
  const auto& c = GetParam();
  // This value makes system mode fail with the unsupported-proxy message, so a case that passes
  // also shows that custom mode does not take its proxy from the environment.
  setenv("HTTPS_PROXY", "socks4://ignored", 1);
  auto r = resolve_proxy(c.settings);
  if (!c.ok) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.result);
    return;
  }
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r->has_value());
  // One address serves both schemes, so the same text is expected twice.
  EXPECT_EQ((*r)->proxy_for_http, c.result);
  EXPECT_EQ((*r)->proxy_for_https, c.result);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomMode,
    ::testing::Values(CustomCase{"host_and_port", custom("127.0.0.1:7890"), "http://127.0.0.1:7890/", true},
                      CustomCase{"socks5", custom("socks5://127.0.0.1:1080"), "socks5://127.0.0.1:1080", true},
                      CustomCase{"socks5h", custom("socks5h://proxy.test:1080"), "socks5h://proxy.test:1080", true},
                      CustomCase{"empty", custom("  "), "请填写代理地址，例如 http://127.0.0.1:7890", false},
                      CustomCase{"socks4", custom("socks4://h:1"), kBadCustomUrl.data(), false},
                      CustomCase{"ftp", custom("ftp://h:1"), kBadCustomUrl.data(), false},
                      CustomCase{"path", custom("http://h:1/proxy"), kBadCustomUrl.data(), false},
                      CustomCase{"empty_query", custom("http://h:1/?"), kBadCustomUrl.data(), false},
                      CustomCase{"user_in_url", custom("http://u@h:1"), "代理地址不能包含用户名或密码", false},
                      CustomCase{"user_trimmed_stored_password", custom("h:1", " us er ", "", "s:p@"),
                                 "http://us%20er:s%3Ap%40@h:1/", true},
                      CustomCase{"typed_password_first", custom("h:1", "u", "typed", "stored"), "http://u:typed@h:1/",
                                 true},
                      CustomCase{"no_user_no_credentials", custom("h:1", "", "typed"), "http://h:1/", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataDir, NoneModeIgnoresTheEnvironment) {
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  ModelProxySettings s;
  s.mode = ProxyMode::none;
  auto r = resolve_proxy(s);
  // There are two layers: the Result succeeded, and the optional inside it is empty, which means a
  // direct connection.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST_F(DataDir, CustomModeTakesNoProxyEvenBesideRequestMethod) {
  setenv("REQUEST_METHOD", "GET", 1);
  setenv("NO_PROXY", "corp", 1);
  // The settings' list is split at semicolons, spaces and commas alike. Its entries come after
  // those of NO_PROXY, so "corp" is first in the expected order.
  auto r = resolve_proxy(custom("h:1", "", std::nullopt, std::nullopt, "a;b c,d"));
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->domains, (std::vector<std::string>{"corp", "a", "b", "c", "d"}));
}

shell::SystemProxySettings system_settings(shell::SystemProxyEntry http, shell::SystemProxyEntry https,
                                           std::optional<std::vector<std::string>> exceptions = std::nullopt) {
  shell::SystemProxySettings s;
  s.http = std::move(http);
  s.https = std::move(https);
  s.exceptions = std::move(exceptions);
  return s;
}
void install(shell::SystemProxySettings s) {
  // The settings are captured by value because the reader is called later, when the parameter of
  // this function is gone.
  shell::set_system_proxy_reader([s]() -> base::Result<std::optional<shell::SystemProxySettings>> { return s; });
}
// A default-constructed record is in system mode, so nothing has to be set.
ModelProxySettings system_mode() { return ModelProxySettings{}; }

// One row of the system-mode table: the desktop's answer, the variables to set, and the outcome. A
// null message expects success, and success with neither URL expects a direct connection.
struct SystemCase {
  const char* name;
  shell::SystemProxySettings system;
  std::vector<std::pair<const char*, const char*>> env;
  std::optional<std::string> http, https;  // expected, or
  const char* message;                     // the failure
};
class SystemMode : public DataDir, public ::testing::WithParamInterface<SystemCase> {};
TEST_P(SystemMode, CombinesTheDesktopSettingsAndTheEnvironment) {
  const auto& c = GetParam();
  // Both sources must be in place before resolve_proxy runs, since it reads them during the call.
  install(c.system);
  for (auto [k, v] : c.env) setenv(k, v, 1);
  auto r = resolve_proxy(system_mode());
  if (c.message) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    return;
  }
  ASSERT_TRUE(r) << r.error().to_string();
  // With no proxy for either scheme the whole result is empty. A rule set without proxies would be
  // the wrong answer here.
  if (!c.http && !c.https) {
    EXPECT_FALSE(r->has_value());
    return;
  }
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->proxy_for_http, c.http);
  EXPECT_EQ((*r)->proxy_for_https, c.https);
}
// Entries are flag, host, port. A flag of 1 turns a proxy on and 2 does not, and ports 0 and 70000
// lie outside 1 to 65535. A bare ::1 gains brackets in the URL. A blank HTTP_PROXY still counts as
// set: http_proxy is not consulted, and ALL_PROXY then wins over the desktop's "sys". Proxies from
// the environment replace the desktop's, unless REQUEST_METHOD exists. A bad bypass pattern is an
// error just when there is a proxy to bypass; otherwise the result is simply direct.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemMode,
    ::testing::Values(
        SystemCase{"port_zero", system_settings({1, "h", 0}, {}), {}, {}, {}, "系统代理端口无效"},
        SystemCase{"port_too_big", system_settings({1, "h", 70000}, {}), {}, {}, {}, "系统代理端口无效"},
        SystemCase{"no_host", system_settings({1, std::nullopt, 80}, {}), {}, {}, {}, "系统代理缺少地址"},
        SystemCase{"flag_two_is_off", system_settings({2, "h", 1}, {}), {}, {}, {}, nullptr},
        SystemCase{"ipv6_in_brackets", system_settings({1, "::1", 3128}, {}), {}, "http://[::1]:3128/", {}, nullptr},
        SystemCase{"only_https", system_settings({}, {1, "p", 8}), {}, {}, "http://p:8/", nullptr},
        SystemCase{"empty_upper_hides_lower",
                   system_settings({1, "sys", 1}, {}),
                   {{"HTTP_PROXY", " "}, {"http_proxy", "http://lower:1"}, {"ALL_PROXY", "socks5://all:2"}},
                   "socks5://all:2",
                   "socks5://all:2",
                   nullptr},
        SystemCase{"all_proxy_for_both",
                   system_settings({}, {}),
                   {{"ALL_PROXY", "socks5://a:1"}},
                   "socks5://a:1",
                   "socks5://a:1",
                   nullptr},
        SystemCase{"socks4_refused",
                   system_settings({}, {}),
                   {{"HTTPS_PROXY", "socks4://x"}},
                   {},
                   {},
                   "仅支持 HTTP、HTTPS 和 SOCKS5 代理"},
        SystemCase{"request_method_ignores_env",
                   system_settings({}, {1, "s", 9}),
                   {{"REQUEST_METHOD", ""}, {"HTTPS_PROXY", "socks4://x"}},
                   {},
                   "http://s:9/",
                   nullptr},
        SystemCase{"bad_pattern_with_proxy",
                   system_settings({1, "h", 1}, {}, std::vector<std::string>{"**.local"}),
                   {},
                   {},
                   {},
                   "系统代理绕过规则无效"},
        SystemCase{"bad_pattern_without_proxy",
                   system_settings({}, {}, std::vector<std::string>{"**.local"}),
                   {},
                   {},
                   {},
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataDir, AnUnreadableDesktopStoreFails) {
  shell::set_system_proxy_reader(
      []() -> base::Result<std::optional<shell::SystemProxySettings>> { return base::fail("store down"); });
  auto r = resolve_proxy(system_mode());
  ASSERT_FALSE(r);
  // The full text is the fixed message, so the reader's own "store down" does not reach the user.
  EXPECT_EQ(r.error().to_string(), "无法读取系统代理设置");
}

TEST_F(DataDir, BypassEntriesBecomeNetworksPatternsAndDomains) {
  install(
      system_settings({1, "h", 1}, {}, std::vector<std::string>{"*.local,169.254/16", "intranet", ".Corp", "[::1]"}));
  setenv("NO_PROXY", "10/8,10.0.0.0/33,<LOCAL>,example.test.,192.168.0.0/+16,+172.+16/+12,fd00::/+8", 1);
  auto r = resolve_proxy(system_mode());
  ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error().to_string());
  const ProxyRules& rules = **r;
  // In order: 169.254/16 and ::1 from the desktop, then 10/8, 192.168/16 and 172.16/12 from
  // NO_PROXY. The desktop's entries come first, and the indexes below rely on that.
  ASSERT_EQ(rules.networks.size(), 5u);
  EXPECT_EQ(rules.networks[0].prefix, 16);
  EXPECT_EQ(rules.networks[0].address[0], 169);
  EXPECT_EQ(rules.networks[0].address[1], 254);
  EXPECT_TRUE(rules.networks[1].v6);
  // An address without a prefix length stands for itself alone, which is all 128 bits for IPv6.
  EXPECT_EQ(rules.networks[1].prefix, 128);
  EXPECT_EQ(rules.networks[2].address[0], 10);
  EXPECT_EQ(rules.networks[2].prefix, 8);
  // A plain name in the desktop's list becomes a pattern for that exact host. In NO_PROXY a plain
  // name becomes a domain, which covers the hosts below it too.
  ASSERT_EQ(rules.patterns.size(), 2u);
  EXPECT_EQ(rules.patterns[0].text(), "*.local");
  EXPECT_EQ(rules.patterns[1].text(), "intranet");
  // A prefix length with a plus sign, after a whole dotted quad as after
  // abbreviated numbers; an IPv6 address takes no sign.
  EXPECT_EQ(rules.networks[3].address[0], 192);
  EXPECT_EQ(rules.networks[3].address[1], 168);
  EXPECT_EQ(rules.networks[3].prefix, 16);
  EXPECT_EQ(rules.networks[4].address[0], 172);
  EXPECT_EQ(rules.networks[4].address[1], 16);
  EXPECT_EQ(rules.networks[4].prefix, 12);
  // ".Corp" is stored as "corp": the leading dot is removed and the letters are lowered.
  EXPECT_EQ(rules.domains, (std::vector<std::string>{"corp", "10.0.0.0/33", "example.test", "fd00::/+8"}));
  EXPECT_TRUE(rules.simple_hosts_direct);
  EXPECT_EQ(match_proxy(rules, "http://intranet/"), std::nullopt);
  // The pattern must match the whole host, and this one has a dot, so neither the pattern nor the
  // rule for simple hosts applies.
  EXPECT_EQ(match_proxy(rules, "http://a.intranet/"), "http://h:1/");
  EXPECT_EQ(match_proxy(rules, "http://192.168.7.8/"), std::nullopt);
  EXPECT_EQ(match_proxy(rules, "http://192.169.7.8/"), "http://h:1/");
  // A prefix of 12 fixes the first byte and the upper four bits of the second, so 172.16 to 172.31
  // are direct. The next lines step just past that edge with 172.32.
  EXPECT_EQ(match_proxy(rules, "http://172.31.0.1/"), std::nullopt);
  EXPECT_EQ(match_proxy(rules, "http://172.32.0.1/"), "http://h:1/");
}

// The settings' own bypass list: "10.0.0.0/+8" is the network 10.0.0.0/8.
TEST_F(DataDir, ASignedPrefixLengthInTheSettingsIsANetwork) {
  auto r = resolve_proxy(custom("127.0.0.1:7890", "", std::nullopt, std::nullopt, "10.0.0.0/+8"));
  ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error().to_string());
  ASSERT_EQ((*r)->networks.size(), 1u);
  EXPECT_EQ((*r)->networks[0].prefix, 8);
  // The entry must be taken as a network and not also kept as a domain text.
  EXPECT_TRUE((*r)->domains.empty());
  EXPECT_EQ(match_proxy(**r, "https://10.1.2.3/"), std::nullopt);
  EXPECT_EQ(match_proxy(**r, "https://11.1.2.3/"), "http://127.0.0.1:7890/");
}

// ---- patterns and the matcher -------------------------------------------------------

struct PatternCase {
  const char* name;
  const char* pattern;
  const char* host;
  bool matches;
};
// Needs no data directory, since a pattern and a host are the whole input.
class Patterns : public ::testing::TestWithParam<PatternCase> {};
TEST_P(Patterns, MatchTheWholeHost) {
  auto p = HostPattern::compile(GetParam().pattern);
  // The pattern must compile before p is dereferenced below.
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->matches(GetParam().host), GetParam().matches);
}
// A star also runs across dots, so "*.local" takes a.b.local, but the dot itself must be there.
// Inside a set some characters lose their meaning: a "]" placed first, a "-" placed last and a "*"
// are literals. In "h[a-p]st" the letter o falls within a to p, so host matches. "host" against
// host.x shows that a matching start is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, Patterns,
    ::testing::Values(PatternCase{"star_dots", "*.local", "a.b.local", true},
                      PatternCase{"star_needs_dot", "*.local", "local", false},
                      PatternCase{"case", "*.LOCAL", "x.local", true}, PatternCase{"question", "h?st", "host", true},
                      PatternCase{"range", "h[a-p]st", "host", true}, PatternCase{"negated", "h[!o]st", "host", false},
                      PatternCase{"bracket_first", "[]x]", "]", true}, PatternCase{"hyphen_last", "a[b-]", "a-", true},
                      PatternCase{"literal_star", "a[*]", "a*", true},
                      PatternCase{"double_star_alone", "**", "any.host", true},
                      PatternCase{"whole_only", "host", "host.x", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatternsInvalid, AreRefused) {
  // Three stars, two stars beside other text, and a set without its closing bracket are errors,
  // not literal text.
  for (const char* bad : {"***", "**.local", "a**", "[abc"}) EXPECT_FALSE(HostPattern::compile(bad)) << bad;
}

struct MatchCase {
  const char* name;
  const char* url;
  bool direct;
};
// The rule set shared by the matcher cases. Both schemes use the same proxy, so a row has to say
// only whether the request goes direct. The patterns are dereferenced without a check, so the ones
// listed here must be valid.
ProxyRules sample_rules() {
  ProxyRules r;
  r.proxy_for_http = "http://proxy:1/";
  r.proxy_for_https = "http://proxy:1/";
  r.domains = {"corp", "example.com"};
  // A wildcard pattern and a plain name from the system's exception list.
  r.patterns = {*HostPattern::compile("*.local"), *HostPattern::compile("*.example.org"),
                *HostPattern::compile("intranet.test")};
  // The family stays IPv4 by default and the other bytes stay zero. With a prefix of 8 just the
  // first byte counts.
  IpNetwork ten;
  ten.address[0] = 10;
  ten.prefix = 8;
  r.networks = {ten};
  r.simple_hosts_direct = true;
  return r;
}
class Matcher : public ::testing::TestWithParam<MatchCase> {};
TEST_P(Matcher, ChoosesDirectOrTheProxy) {
  // A fresh rule set is built for each row, so no row depends on another.
  auto got = match_proxy(sample_rules(), GetParam().url);
  if (GetParam().direct) {
    EXPECT_EQ(got, std::nullopt);
  } else {
    EXPECT_EQ(got, "http://proxy:1/");
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, Matcher,
                         ::testing::Values(MatchCase{"localhost", "https://localhost/", true},
                                           MatchCase{"LOCALHOST", "https://LOCALHOST:8/", true},
                                           MatchCase{"printer_localhost", "http://printer.localhost/", true},
                                           MatchCase{"loopback_v4", "https://127.10.0.1/", true},
                                           MatchCase{"loopback_v6", "https://[::1]:9/", true},
                                           MatchCase{"loopback_mapped", "https://[::ffff:127.0.0.1]/", true},
                                           MatchCase{"simple_host", "http://printer/", true},
                                           MatchCase{"domain_itself", "https://corp/", true},
                                           MatchCase{"domain_sub", "https://a.corp./", true},
                                           MatchCase{"domain_suffix_only", "https://acorp/x", true /* simple */},
                                           MatchCase{"domain_suffix_dotted", "https://a.acorp.com/", false},
                                           // Each form of entry on both sides of a label boundary.
                                           MatchCase{"dotted_domain_itself", "https://example.com/", true},
                                           MatchCase{"dotted_domain_sub", "https://a.b.EXAMPLE.com/", true},
                                           MatchCase{"dotted_domain_glued", "https://notexample.com/", false},
                                           MatchCase{"dotted_domain_glued_sub", "https://a.notexample.com/", false},
                                           MatchCase{"dotted_domain_as_prefix", "https://example.com.test/", false},
                                           MatchCase{"pattern", "https://A.LOCAL/", true},
                                           MatchCase{"wildcard_sub", "https://a.example.org/", true},
                                           MatchCase{"wildcard_glued", "https://notexample.org/", false},
                                           MatchCase{"wildcard_needs_its_label", "https://example.org/", false},
                                           MatchCase{"plain_name_itself", "https://intranet.test/", true},
                                           MatchCase{"plain_name_sub", "https://a.intranet.test/", false},
                                           MatchCase{"plain_name_glued", "https://myintranet.test/", false},
                                           MatchCase{"network", "https://10.2.3.4/", true},
                                           MatchCase{"network_text_glued", "https://110.2.3.4/", false},
                                           MatchCase{"mapped_not_v4_network", "https://[::ffff:10.2.3.4]/", false},
                                           MatchCase{"outside", "https://example.test/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatcherSchemes, OnlyTheSchemesOwnProxy) {
  ProxyRules r;
  r.proxy_for_http = "http://p:1/";
  // A scheme without a proxy goes direct. It does not borrow the proxy of the other scheme.
  EXPECT_EQ(match_proxy(r, "https://example.test/"), std::nullopt);
  EXPECT_EQ(match_proxy(r, "http://example.test/"), "http://p:1/");
  // A private address gets no special treatment. It is direct only if a network in the rules
  // contains it, and this set has none.
  EXPECT_EQ(match_proxy(r, "http://10.1.1.1/"), "http://p:1/");
}

// ---- the shared client ----------------------------------------------------------------

TEST_F(DataDir, SharedClientGoesThroughTheConfiguredProxy) {
  // The certificate must carry the host name of the request below, because the client verifies it
  // through the tunnel.
  auto pki = net::testing::TestPki::make({"share.example.test"});
  // Answers with a redirect, so that a client that follows it would be noticed by its status.
  net::testing::LoopbackServer backend(&pki, [](const net::testing::ServerRequest&) {
    return net::testing::ServerReply{.status = 302, .headers = {{"Location", "/next"}}, .body = ""};
  });
  // The proxy leads to the backend's port whatever name is asked for, so the test host never has
  // to resolve.
  net::testing::FakeProxy proxy(backend.port());
  // The port is known only once the proxy is running, so it is put into the JSON here. The record
  // has a user but no password, which comes from the key file.
  prefs(R"({"model_proxy":{"mode":"custom","url":"127.0.0.1:)" + std::to_string(proxy.port()) +
        R"(","username":"me"}})");
  key_file(R"({"proxy":"secret"})");
  // build_http_client takes no arguments. It finds the data directory and the test CA through
  // these variables, so they must be set before the call.
  setenv("RAZ_DATA_DIR", dir_.c_str(), 1);
  setenv("RAZ_TEST_CA_FILE", pki.ca_file.c_str(), 1);
  auto client = build_http_client();
  // The client received the CA file when it was built, so the requests below do not need the
  // variable any more.
  unsetenv("RAZ_TEST_CA_FILE");
  ASSERT_TRUE(client) << client.error().to_string();
  auto r = (*client)->send({.url = "https://share.example.test/upload"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 302);  // handed back, not followed
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  // An https request asks the proxy for a tunnel to host and port, with 443 filled in. The path
  // /upload is not part of the target.
  EXPECT_EQ(seen[0].target, "share.example.test:443");
  EXPECT_EQ(seen[0].proxy_authorization, "Basic bWU6c2VjcmV0");  // me:secret
  // Loopback destinations go direct whatever the rules.
  auto direct = (*client)->send({.url = backend.url("/")});
  ASSERT_TRUE(direct) << direct.error().to_string();
  // The count is unchanged, so the second request did not pass through the proxy.
  EXPECT_EQ(proxy.seen().size(), 1u);
}

TEST_F(DataDir, SharedClientReportsAnUnopenableDatabase) {
  // A directory in the place of the database exists but cannot be opened as one, so this is an
  // error and not the missing-database case that gives defaults.
  fs::create_directory(dir_ / "raz.sqlite");
  setenv("RAZ_DATA_DIR", dir_.c_str(), 1);
  auto client = build_http_client();
  // The failure shows when the client is built, before any request is sent.
  ASSERT_FALSE(client);
  // The messages for opening and for reading both start with these characters, so the case holds
  // at whichever of the two steps the failure appears.
  EXPECT_TRUE(client.error().to_string().starts_with("无法")) << client.error().to_string();
}

}  // namespace
}  // namespace raz::app::network
