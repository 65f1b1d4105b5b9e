/*
 * Loads the stored proxy settings, combines them with the environment or the system's
 * configuration, and decides for each request URL whether it goes through a proxy or directly.
 * build_http_client runs the chain in order: load_proxy_settings, resolve_proxy, apply_proxy,
 * whose installed function calls match_proxy for each URL it is given. The ProxyRules value
 * carries the result between these steps; add_rule sorts each bypass entry into its networks,
 * domains or patterns, and match_proxy consults them. Errors met while loading or resolving are
 * returned to the caller and are not turned into a direct connection. In the optional results, an
 * empty value means no proxy.
 */
#include "src/network/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/atomic_file.h"
#include "client/data_files.h"
#include "protocol/codec.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/shell/url/url.h"

namespace raz::app::network {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPasswordKey = "proxy";
constexpr std::string_view kPatternUnclosed = "unclosed character class";
constexpr std::string_view kPatternStars = "`**` must be a whole path component";
constexpr std::string_view kBadUtf8 = "invalid utf-8 sequence";

// ---- Unicode white space -----------------------------------------------------------

// The length of the white-space character at the start of `s`, or 0.
size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Reads past the end give 0, which equals none of the bytes tested below, so a character cut off
  // at the end of the text is not taken for white space.
  auto u = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (c == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (c == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;
  // These are U+2000 to U+200A, the line and paragraph separators U+2028 and U+2029, and U+202F,
  // all sharing the lead bytes E2 80.
  if (c == 0xE2 && u(1) == 0x80 && ((u(2) >= 0x80 && u(2) <= 0x8A) || u(2) == 0xA8 || u(2) == 0xA9 || u(2) == 0xAF))
    return 3;
  if (c == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;
  if (c == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;
  return 0;
}
// The same at the end of `s`.
size_t space_before_end(std::string_view s) {
  // The match must fill the whole suffix. For text ending in C2 A0, length 1 sees only A0 and
  // finds nothing, then length 2 finds the no-break space and returns 2.
  for (size_t len : {1, 2, 3})
    if (s.size() >= len && space_at(s.substr(s.size() - len)) == len) return len;
  return 0;
}

}  // namespace

// The result is a view into the caller's text, so it must not outlive that text. Text made only of
// white space gives an empty view.
std::string_view trim_unicode(std::string_view s) {
  while (size_t n = space_at(s)) s.remove_prefix(n);
  while (size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

namespace {

// Changes only A to Z, so bytes of non-ASCII characters stay as they are and the locale plays no
// part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// ---- IP addresses -------------------------------------------------------------------

struct Ip {
  bool v6 = false;
  // In network byte order. An IPv4 address fills only the first four bytes and the rest stay zero.
  std::array<uint8_t, 16> bytes{};
};

// Accepts only complete addresses: "10.1" is refused here and has to go through the abbreviated
// form in parse_network.
std::optional<Ip> parse_ip(std::string_view text) {
  // inet_pton needs text ending in NUL, which a string_view does not promise.
  std::string s(text);
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

// Reads digits with one optional leading "+". With max 255, "+8" gives 8, while "", "+" and "300"
// give nothing.
std::optional<unsigned> parse_decimal(std::string_view s, unsigned max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v at or below max before the next multiplication, so long
    // digit strings cannot overflow.
    if (v > max) return std::nullopt;
  }
  return v;
}

// Reads "address/length". An empty result means only that the entry is not a network, and add_rule
// then tries its other forms. "192.168/16" is no whole address, so the loop below stores 192 and
// 168, leaves the other two bytes zero and sets prefix 16.
std::optional<IpNetwork> parse_network(std::string_view entry) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view addr = entry.substr(0, slash), len = entry.substr(slash + 1);
  if (auto ip = parse_ip(addr)) {
    // A whole address with a plain decimal prefix length.
    if (!len.empty() && std::all_of(len.begin(), len.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      auto p = parse_decimal(len, ip->v6 ? 128 : 32);
      if (p) return IpNetwork{ip->v6, ip->bytes, static_cast<int>(*p)};
    }
    // An IPv6 address has no other form; a dotted quad is still read as
    // four numbers below, where a prefix length "+8" is 8.
    if (ip->v6) return std::nullopt;
  }
  // Abbreviated IPv4: one to four numbers, missing parts zero.
  IpNetwork n;
  size_t parts = 0;
  std::string_view rest = addr;
  while (true) {
    auto dot = rest.find('.');
    auto piece = rest.substr(0, dot);
    auto v = parse_decimal(piece, 255);
    // Refuses a fifth number before it is stored, and also an empty piece, as in "10./8" or
    // "10..1/8".
    if (!v || parts == 4) return std::nullopt;
    n.address[parts++] = static_cast<uint8_t>(*v);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  auto p = parse_decimal(len, 32);
  if (!p) return std::nullopt;
  n.prefix = static_cast<int>(*p);
  return n;
}

bool is_loopback(const Ip& ip) {
  if (!ip.v6) return ip.bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip.bytes == one) return true;
  bool mapped = std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](uint8_t b) { return b == 0; }) &&
                ip.bytes[10] == 0xFF && ip.bytes[11] == 0xFF;
  return mapped && ip.bytes[12] == 127;
}

// ---- host patterns ------------------------------------------------------------------

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The end of the bracket set starting at `p[i]` == '[', or npos.
size_t set_end(std::string_view p, size_t i) {
  // A "]" directly after "[" or "[!" is a member of the set, not its end: in "[]a]" the set closes
  // at the last bracket.
  size_t j = i + 1;
  if (j < p.size() && p[j] == '!') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') ++j;
  return j < p.size() ? j : std::string_view::npos;
}

// Takes the text between the brackets, without them. A leading "!" inverts the result: for "!a-c"
// the character "d" hits nothing, so it matches.
bool set_matches(std::string_view set, char c) {
  bool negate = !set.empty() && set[0] == '!';
  if (negate) set.remove_prefix(1);
  bool hit = false;
  for (size_t k = 0; k < set.size(); ++k) {
    // A range needs a character on both sides of the "-". In "a-" there is none after it, so "a"
    // and "-" are each compared as plain members.
    if (k + 2 < set.size() && set[k + 1] == '-') {
      char lo = fold(set[k]), hi = fold(set[k + 2]);
      if (fold(c) >= lo && fold(c) <= hi) hit = true;
      k += 2;
    } else if (fold(set[k]) == fold(c)) {
      hit = true;
    }
  }
  return hit != negate;
}

// Matches the whole of `s`, ignoring ASCII case, and returns to the latest star when a later part
// fails. For "a*b" and "acbb", the star first covers nothing, then "c"; "b" matches but one letter
// is left over, so the star grows to "cb" and the last "b" completes the match. `?` and a set each
// consume one byte, and a star crosses dots and slashes.
bool glob(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      // Remembers where the pattern goes on after the star and where its covered text starts.
      // Earlier stars need no memory, since the latest one can absorb whatever they could.
      star_p = pi;
      star_s = si;
      continue;
    }
    if (pi < p.size()) {
      if (p[pi] == '?') {
        ++pi;
        ++si;
        continue;
      }
      if (p[pi] == '[') {
        // Relies on HostPattern::compile having refused unclosed sets: with npos here the
        // arithmetic on `e` would be wrong. Both use set_end, so they agree on where a set closes.
        size_t e = set_end(p, pi);
        if (set_matches(p.substr(pi + 1, e - pi - 1), s[si])) {
          pi = e + 1;
          ++si;
          continue;
        }
      } else if (fold(p[pi]) == fold(s[si])) {
        ++pi;
        ++si;
        continue;
      }
    }
    // A mismatch is final without a star; with one, the star takes one more byte and the rest of
    // the pattern is tried again from there.
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Stars left over match nothing, so "a*" also accepts "a".
  return pi == p.size();
}

// ---- reading the settings -----------------------------------------------------------

struct Preferences {
  protocol::ModelProxyWire model_proxy;
};

// Must be declared after its Database, as in load_proxy_settings: locals are destroyed in reverse
// order, and sqlite3_close refuses to close a connection that still has an unfinalized statement.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};
// Closes the handle on every return path. That includes a failed open, after which SQLite may
// still have handed out a handle; closing a null one does nothing.
struct Database {
  sqlite3* db = nullptr;
  ~Database() { sqlite3_close(db); }
};

base::Error with_cause(std::string_view message, std::string cause) {
  return base::Error(std::string(message)).caused_by(std::move(cause));
}

bool valid_utf8(std::string_view s) { return protocol::is_valid_utf8(s); }

// The system's own text of an error number, as the service words it:
// "Is a directory (os error 21)".
std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The whole key file; none when it does not exist. Any other failure (no
// permission, a folder) is the system's own error for it. The file is
// opened without waiting and read only when it is a regular file, so that
// a FIFO or a device in its place cannot hold the caller (a socket cannot
// be opened: its error is the system's).
base::Result<std::optional<std::string>> read_key_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite errno.
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>{};
    return base::fail(os_error_text(err));
  }
  // A folder fails as reading it does; a FIFO or a device is not a key
  // file (a read of one would meet no end, or wait).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    // `st` starts zeroed, so a mode of 0 means fstat itself failed and `err` is its error.
    // Otherwise errno is not meaningful and the file's type picks the message.
    const bool known = st.st_mode != 0, folder = S_ISDIR(st.st_mode);
    ::close(fd);
    if (!known) return base::fail(os_error_text(err));
    if (folder) return base::fail(os_error_text(EISDIR));
    return base::fail(std::string(base::kNotRegularDataFile) + ": " + path.string());
  }
  std::string text;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    // A read interrupted by a signal is repeated; it is neither the end of the file nor a failure.
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return base::fail(os_error_text(e));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace
}  // namespace raz::app::network

namespace raz::protocol {
// A specialization must be declared before the first use that would instantiate the template. The
// app namespace is therefore closed and reopened here, ahead of the read_json<Preferences> call in
// load_proxy_settings.
template <>
struct RecordDef<app::network::Preferences> {
  static constexpr std::string_view expecting = "struct Preferences";
  static constexpr auto fields = std::tuple{
      default_empty("model_proxy", &app::network::Preferences::model_proxy),
  };
};
}  // namespace raz::protocol

namespace raz::app::network {

bool IpNetwork::contains(bool is_v6, const std::array<uint8_t, 16>& a) const {
  if (is_v6 != v6) return false;
  int bits = prefix;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((a[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

// Only checks the syntax; the text is stored unchanged and glob interprets it on each match. "**"
// passes alone or between slashes, while "a**" and "***" are refused.
base::Result<HostPattern> HostPattern::compile(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      size_t e = set_end(text, i);
      if (e == std::string_view::npos) return base::fail(std::string(kPatternUnclosed));
      // Skips the set's content, so stars inside brackets are members and do not count towards a
      // run.
      i = e;
    } else if (text[i] == '*') {
      size_t j = i;
      while (j < text.size() && text[j] == '*') ++j;
      size_t run = j - i;
      if (run >= 3) return base::fail(std::string(kPatternStars));
      if (run == 2) {
        bool starts = i == 0 || text[i - 1] == '/';
        bool ends = j == text.size() || text[j] == '/';
        if (!starts || !ends) return base::fail(std::string(kPatternStars));
      }
      // The loop's own increment then moves to the first character after the run.
      i = j - 1;
    }
  }
  HostPattern p;
  p.text_ = std::string(text);
  return p;
}

bool HostPattern::matches(std::string_view host) const { return glob(text_, host); }

// Without a database the normalized defaults are returned and the key file is not read. Otherwise
// the settings come from the preferences row and the password from the key file.
base::Result<protocol::ModelProxySettings> load_proxy_settings(const fs::path& data_directory) {
  fs::path db_path = data_directory / std::string(kDatabaseName);
  std::error_code ec;
  bool exists = fs::exists(db_path, ec);
  // Separates a database that could not be looked up, which is an error, from one that does not
  // exist.
  if (ec) return base::fail(os_error_text(ec.value()));
  if (!exists) return protocol::normalize_model_proxy({});

  protocol::ModelProxyWire wire;
  {
    // The enclosing block closes the database before the key file is read.
    Database db;
    std::string path = db_path.string();
    // SQLite takes a C string, so a NUL inside the path would make it open a different, shorter
    // path.
    if (path.find('\0') != std::string::npos)
      return base::fail(with_cause(kOpenDatabaseFailed, "path holds a NUL byte"));
    if (auto regular = base::check_database_files(db_path); !regular)
      return base::fail(with_cause(kOpenDatabaseFailed, regular.error().to_string()));
    int rc = sqlite3_open_v2(path.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite may fail without giving a handle, for example when out of memory; the message then
      // has to come from the return code alone.
      std::string cause = db.db ? sqlite3_errmsg(db.db) : sqlite3_errstr(rc);
      return base::fail(with_cause(kOpenDatabaseFailed, cause));
    }
    sqlite3_extended_result_codes(db.db, 1);
    // Waits up to five seconds for a lock held by another connection before reporting the database
    // as busy.
    sqlite3_busy_timeout(db.db, 5000);
    Statement st;
    if (sqlite3_prepare_v2(db.db, "SELECT value FROM preferences WHERE id=1", -1, &st.s, nullptr) != SQLITE_OK)
      return base::fail(with_cause(kReadSettingsFailed, sqlite3_errmsg(db.db)));
    int step = sqlite3_step(st.s);
    // With no row the step ends in SQLITE_DONE, `wire` keeps its defaults and loading goes on.
    if (step == SQLITE_ROW) {
      // The type must be asked before sqlite3_column_text, which may convert the value and so
      // leave its type undefined.
      if (sqlite3_column_type(st.s, 0) != SQLITE_TEXT)
        return base::fail(with_cause(kReadSettingsFailed, "value is not text"));
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
      // The byte count is asked after the text, so it describes the UTF-8 form. Using it keeps the
      // text whole even if it holds a NUL.
      std::string json(text, static_cast<size_t>(sqlite3_column_bytes(st.s, 0)));
      if (!valid_utf8(json)) return base::fail(with_cause(kReadSettingsFailed, std::string(kBadUtf8)));
      auto prefs = protocol::read_json<Preferences>(json, protocol::ReadPath::text);
      if (!prefs) return base::fail(prefs.error());
      wire = std::move(prefs->model_proxy);
    } else if (step != SQLITE_DONE) {
      return base::fail(with_cause(kReadSettingsFailed, sqlite3_errmsg(db.db)));
    }
  }
  protocol::ModelProxySettings out = protocol::normalize_model_proxy(wire);

  fs::path key_path = data_directory / client::kCredentialsFile;
  auto key_text = read_key_file(key_path);
  if (!key_text) return base::fail(std::move(key_text).error());
  // The outer result has been checked; this tests the inner optional, which is empty when there is
  // no key file. That is no error and leaves the password as it is.
  if (*key_text) {
    const std::string& s = **key_text;
    if (!valid_utf8(s)) return base::fail(std::string("stream did not contain valid UTF-8"));
    auto map = protocol::read_json<std::map<std::string, std::string>>(s, protocol::ReadPath::text);
    if (!map) return base::fail(with_cause(kBadKeyFile, map.error().to_string()));
    if (auto it = map->find(std::string(kPasswordKey)); it != map->end()) out.stored_password = it->second;
  }
  // Follows the presence of the entry, not its content: an empty string in the key file still
  // counts as a password.
  out.has_password = out.stored_password.has_value();
  return out;
}

// The upper-case name is tried first. A value that is not UTF-8 is skipped like an unset one, but
// a blank value ends the search: with HTTP_PROXY="" the variable http_proxy is not looked at. The
// text is returned untrimmed, and parse_proxy_address trims it.
std::optional<std::string> read_env_proxy_var(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (!v || !valid_utf8(v)) continue;
    if (trim_unicode(v).empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

base::Result<std::optional<std::string>> parse_proxy_address(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  std::string s(trim_unicode(*text));
  if (s.find("://") == std::string::npos) s = "http://" + s;
  auto url = parse_url(s);
  if (!url) return base::fail(with_cause(kBadProxyAddress, url.error().to_string()));
  static constexpr std::array<std::string_view, 4> schemes{"http", "https", "socks5", "socks5h"};
  if (std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end() || url->host.empty())
    return base::fail(std::string(kUnsupportedProxy));
  return std::optional<std::string>(url->href);
}

namespace {

base::Result<std::optional<std::string>> read_system_entry(const shell::SystemProxyEntry& e) {
  // A disabled entry is left unchecked, so a missing host or a bad port in it causes no error.
  if (e.enabled != 1) return std::optional<std::string>{};
  if (!e.host) return base::fail(std::string(kSystemNoHost));
  if (!e.port || *e.port < 1 || *e.port > 65535) return base::fail(std::string(kSystemBadPort));
  std::string host = *e.host;
  Ip probe;
  // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" with port 8080
  // becomes "[::1]:8080". The scheme is added later by parse_proxy_address.
  if (inet_pton(AF_INET6, host.c_str(), probe.bytes.data()) == 1) host = "[" + host + "]";
  return std::optional<std::string>(host + ":" + std::to_string(*e.port));
}

// `is_sep` gets the remaining text and returns the length of the separator at its start, or 0, so
// separators may span several bytes. Empty pieces are kept: "a,,b" gives three and "" gives one,
// so callers have to skip blanks.
std::vector<std::string> split(std::string_view s, auto is_sep) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    size_t n = is_sep(s.substr(i));
    if (n) {
      out.push_back(cur);
      cur.clear();
      i += n;
    } else {
      cur += s[i++];
    }
  }
  out.push_back(cur);
  return out;
}

// The order of the tests decides an entry's kind: "<local>", a network such as "10/8", a single
// address such as "[::1]", a wildcard pattern, then a name. `from_bypass_text` matters only for a
// name without a leading dot: from bypass text it covers its subdomains too, from the system's
// list it matches that host alone.
base::Result<void> add_rule(ProxyRules& rules, std::string_view raw, bool from_bypass_text) {
  std::string_view entry = trim_unicode(raw);
  if (entry.empty()) return {};
  if (ascii_lower(entry) == "<local>") {
    rules.simple_hosts_direct = true;
    return {};
  }
  if (auto n = parse_network(entry)) {
    rules.networks.push_back(*n);
    return {};
  }
  // match_proxy strips the same brackets and trailing dots from the host, so "example.com." in a
  // rule and in a URL meet in one form.
  std::string_view s = entry;
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (auto ip = parse_ip(s)) {
    // A single address becomes a network with the full prefix, so match_proxy needs only one kind
    // of address check.
    rules.networks.push_back(IpNetwork{ip->v6, ip->bytes, ip->v6 ? 128 : 32});
    return {};
  }
  auto compile = [&](std::string_view text) -> base::Result<void> {
    auto p = HostPattern::compile(text);
    if (!p) return base::fail(with_cause(kBadBypassRule, p.error().to_string()));
    rules.patterns.push_back(std::move(*p));
    return {};
  };
  if (s.find_first_of("*?") != std::string_view::npos) return compile(s);
  // Leading dots are dropped because match_proxy puts the boundary back: ".example.com" is stored
  // as "example.com" and covers both that host and "a.example.com".
  if (from_bypass_text || (!s.empty() && s.front() == '.')) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    rules.domains.push_back(ascii_lower(s));
    return {};
  }
  return compile(s);
}

}  // namespace

// Gives empty rules for mode none, and also when neither scheme ends up with a proxy. Custom mode
// takes the address from the settings; the remaining branch takes it from the environment and the
// system.
base::Result<std::optional<ProxyRules>> resolve_proxy(const protocol::ModelProxySettings& settings) {
  using protocol::ProxyMode;
  if (settings.mode == ProxyMode::none) return std::optional<ProxyRules>{};

  std::optional<std::string> http, https;
  std::vector<std::string> system_exceptions;
  std::string bypass_text;

  if (settings.mode == ProxyMode::custom) {
    std::string text(trim_unicode(settings.url));
    if (text.empty()) return base::fail(std::string(kEmptyCustomUrl));
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto url = parse_url(text);
    static constexpr std::array<std::string_view, 4> schemes{"http", "https", "socks5", "socks5h"};
    // Only a bare proxy address is accepted: beyond scheme, host and port, nothing but a path of
    // "/" may follow.
    if (!url || std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end() || url->host.empty() ||
        !(url->path.empty() || url->path == "/") || url->query || url->fragment)
      return base::fail(std::string(kBadCustomUrl));
    if (!url->username.empty() || !url->password.empty()) return base::fail(std::string(kCredentialsInUrl));
    std::string_view user = trim_unicode(settings.username);
    // Without a user name neither password is used. With one, a non-empty password in the settings
    // comes before the stored one.
    if (!user.empty()) {
      if (!url->has_authority || url->host.empty()) return base::fail(std::string(kBadUsername));
      // User name and password may hold characters such as "@" or ":" that would otherwise be read
      // as part of the URL's structure.
      url->username = encode_userinfo(user);
      const std::optional<std::string>& pw =
          settings.password && !settings.password->empty() ? settings.password : settings.stored_password;
      if (pw) url->password = encode_userinfo(*pw);
    }
    http = https = serialize_url(*url);
    // Even in custom mode the environment's bypass list applies. The first name that is set to
    // valid UTF-8 wins, even if its value is empty.
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      const char* v = std::getenv(name);
      if (v && valid_utf8(v)) {
        bypass_text = v;
        break;
      }
    }
  } else {
    auto system = shell::read_system_proxy();
    if (!system) return base::fail(std::string(kSystemUnreadable));
    std::optional<std::string> sys_http, sys_https;
    if (*system) {
      const auto& s = **system;
      // The system's entries are read before the environment, so a bad enabled entry is an error
      // even when a variable would have replaced it.
      sys_http = RAZ_TRY(read_system_entry(s.http));
      sys_https = RAZ_TRY(read_system_entry(s.https));
      if (s.exceptions)
        for (const auto& e : *s.exceptions)
          for (auto& piece : split(e, [](std::string_view t) -> size_t { return t[0] == ',' ? 1 : 0; }))
            system_exceptions.push_back(std::move(piece));
      if (s.exclude_simple_hostnames == 1) system_exceptions.emplace_back("<local>");
    }
    // REQUEST_METHOD marks a CGI process, where HTTP_PROXY can come from a request's "Proxy"
    // header. The proxy variables, NO_PROXY among them, are then left aside and only the system's
    // entries count.
    if (std::getenv("REQUEST_METHOD")) {
      http = sys_http;
      https = sys_https;
    } else {
      auto all = read_env_proxy_var("ALL_PROXY", "all_proxy");
      http = read_env_proxy_var("HTTP_PROXY", "http_proxy");
      // The scheme's own variable comes first, then ALL_PROXY, then the system. A blank HTTP_PROXY
      // counts as unset, so it does not switch the proxy off.
      if (!http) http = all ? all : sys_http;
      https = read_env_proxy_var("HTTPS_PROXY", "https_proxy");
      if (!https) https = all ? all : sys_https;
      bypass_text = read_env_proxy_var("NO_PROXY", "no_proxy").value_or("");
    }
  }

  // The settings' own bypass list joins the text.
  std::vector<std::string> own;
  for (auto& piece : split(settings.bypass,
                           [](std::string_view t) -> size_t { return t[0] == ',' || t[0] == ';' ? 1 : space_at(t); })) {
    std::string_view p = trim_unicode(piece);
    if (!p.empty()) own.emplace_back(p);
  }
  if (!own.empty()) {
    // The list is added to the environment's, not put in its place: "a.com" with own entries
    // "b.com" and "10/8" gives "a.com,b.com,10/8". If the text was empty, the leading comma yields
    // a blank piece that add_rule skips.
    bypass_text += ",";
    for (size_t i = 0; i < own.size(); ++i) bypass_text += (i ? "," : "") + own[i];
  }

  ProxyRules rules;
  rules.proxy_for_http = RAZ_TRY(parse_proxy_address(http));
  rules.proxy_for_https = RAZ_TRY(parse_proxy_address(https));
  // Checked before the bypass rules are compiled, so a malformed rule is no error when there is no
  // proxy to bypass.
  if (!rules.proxy_for_http && !rules.proxy_for_https) return std::optional<ProxyRules>{};
  for (const auto& e : system_exceptions) RAZ_TRY_VOID(add_rule(rules, e, false));
  for (const auto& e : split(bypass_text, [](std::string_view t) -> size_t { return t[0] == ',' ? 1 : 0; }))
    RAZ_TRY_VOID(add_rule(rules, e, true));
  return std::optional<ProxyRules>(std::move(rules));
}

// Returns the proxy for one request, or nothing for a direct connection. Loopback targets go
// direct whatever the rules say, then each kind of bypass rule is tried, and only then does the
// URL's scheme choose the proxy. A URL that does not parse, or has a scheme other than http and
// https, gets none.
std::optional<std::string> match_proxy(const ProxyRules& rules, std::string_view request_url) {
  auto url = parse_url(request_url);
  if (!url) return std::nullopt;
  std::string_view h = url->host;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string host = ascii_lower(h);
  if (host == "localhost" || host.ends_with(".localhost")) return std::nullopt;
  // Addresses are tested before simple names because an IPv6 address has no dot either and would
  // otherwise pass for one.
  if (auto ip = parse_ip(host)) {
    if (is_loopback(*ip)) return std::nullopt;
    for (const auto& n : rules.networks)
      if (n.contains(ip->v6, ip->bytes)) return std::nullopt;
  } else if (rules.simple_hosts_direct && host.find('.') == std::string::npos) {
    return std::nullopt;
  }
  // A longer host must have a dot just before the domain: "a.example.com" matches "example.com",
  // but "myexample.com" does not.
  for (const auto& d : rules.domains)
    if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'))
      return std::nullopt;
  // Patterns are tried on addresses as well, so "10.*" bypasses the proxy for 10.1.2.3.
  for (const auto& p : rules.patterns)
    if (p.matches(host)) return std::nullopt;
  if (url->scheme == "http") return rules.proxy_for_http;
  if (url->scheme == "https") return rules.proxy_for_https;
  return std::nullopt;
}

void apply_proxy(net::ClientOptions& options, std::optional<ProxyRules> rules) {
  if (!rules) {
    options.proxy = nullptr;
    return;
  }
  // The function may be copied along with the options; the shared pointer lets all copies use one
  // constant set of rules and keeps it alive as long as any of them exists.
  auto shared = std::make_shared<const ProxyRules>(std::move(*rules));
  options.proxy = [shared](std::string_view url) { return match_proxy(*shared, url); };
}

#ifdef RAZ_TEST_SEAMS
// Compiled only with RAZ_TEST_SEAMS, as is its call in build_http_client. Variables that are not
// set leave the options unchanged.
void apply_test_redirection(net::ClientOptions& options) {
  if (const char* ca = std::getenv("RAZ_TEST_CA_FILE")) options.ca_file = ca;
  if (const char* to = std::getenv("RAZ_TEST_CONNECT_TO"))
    for (auto& entry : split(to, [](std::string_view t) -> size_t { return t[0] == ',' ? 1 : 0; }))
      if (!entry.empty()) options.connect_to.push_back(entry);
}
#endif

// The settings, the environment and the system's configuration are read once, here. A client keeps
// the rules it was built with, so a later change takes effect only in a newly built client.
base::Result<std::shared_ptr<net::HttpClient>> build_http_client() {
  auto dir = RAZ_TRY(resolve_data_directory());
  auto settings = RAZ_TRY(load_proxy_settings(dir));
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(150);
  auto rules = RAZ_TRY(resolve_proxy(settings));
  apply_proxy(options, std::move(rules));
#ifdef RAZ_TEST_SEAMS
  apply_test_redirection(options);
#endif
  return std::make_shared<net::HttpClient>(std::move(options));
}

}  // namespace raz::app::network
