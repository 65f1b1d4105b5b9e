/*
 * Turns absolute URL text into encoded parts plus a normalised href, and writes a URL back from
 * its parts. parse_url cleans the text, reads the scheme, cuts off the fragment and then takes one
 * of three branches: file, a URL with an authority, or one without. Hosts go through parse_host,
 * which picks IPv6, IPv4 or domain handling, and paths through parse_path. Both rely on encode,
 * whose Set argument decides which bytes are escaped. A failed step ends the parse with one of the
 * fixed messages. serialize_url rebuilds the text from the fields when there is an authority and
 * otherwise returns the stored href.
 */
#include "src/shell/url/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/percent.h"

namespace raz::app {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadIdna = "invalid international domain name";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

base::unexpected<base::Error> fail(std::string_view m) { return base::fail(std::string(m)); }

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return base::hex_value(c) >= 0; }
using base::hex_value;
// ASCII letters only, so the bytes of UTF-8 text pass through unchanged whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// No value means that a written port is kept, as there is no default to drop it against.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
// For these schemes a backslash counts as a slash and an empty path becomes "/". "file" has no
// default port, so it is named separately.
bool special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

enum class Set { c0, fragment, query, special_query, path, userinfo };

// Tells whether a byte must be escaped. The sets build on one another: userinfo contains path,
// which contains query. Controls, DEL and non-ASCII bytes are in every set, while "%" is in none,
// so an escape already in the text, such as "%20", is not escaped a second time.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::c0: return false;
    case Set::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query: return in_set(c, Set::query) || c == '\'';
    case Set::path: return in_set(c, Set::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

// Appends to out without clearing it, so callers can build up a longer string. It works byte by
// byte: "é" in UTF-8 is C3 A9 and becomes "%C3%A9".
void encode(std::string& out, std::string_view s, Set set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
}

// "%" is not listed, so the host of a non-special scheme may carry escapes; forbidden_domain adds
// it for hosts that have already been decoded.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
  }
  return false;
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// One IPv4 part: decimal, 0x hex or leading-zero octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // What remains of a bare "0x" is empty and counts as zero. A plain "0" does not come this way,
  // since both prefixes need two characters.
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && hex(c)) d = hex_value(c);
    else if (digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    // v is at most 2^40 before this step, so the product fits 64 bits. The cap also stays above
    // 2^32, the largest limit in parse_ipv4, so a capped number is still refused there.
    v = v * radix + d;
    if (v > (1ull << 40)) v = 1ull << 40;  // already too large; keep it bounded
  }
  return v;
}

// The labels of a host between its dots (an empty one where two dots meet
// or at an end).
std::vector<std::string_view> dot_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running one step past the last character pushes the final label. Even an empty host gives one
  // empty part, which lets callers use back() unchecked.
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts, and "a.1" counts too, although parse_ipv4 then refuses it.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = dot_parts(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits count even when they are no valid number: "09" is bad octal, yet the host must fail as
  // an address and not pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// Accepts one to four parts and writes four decimal bytes. The last part fills whatever bytes the
// earlier ones leave.
base::Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = dot_parts(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail(kBadIpv4);
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail(kBadIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kBadIpv4);
  // With four parts the limit is 2^8, with one part 2^32. "127.1" has two, so the limit is 2^24
  // and the sum 127 * 2^24 + 1 gives 127.0.0.1.
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kBadIpv4);
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Takes the address without its brackets and returns it with them, in lower case and shortened.
// piece is the next slot to fill; compress remembers the slot after "::".
base::Result<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> a{};
  int piece = 0;
  std::optional<int> compress;
  size_t i = 0;
  // Reading past the end gives a zero byte, which is no digit, colon or dot, so the look-ahead
  // below needs no bounds checks.
  auto at = [&](size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return fail(kBadIpv6);
    i = 2;
    // "::" takes a slot of its own, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return fail(kBadIpv6);
    if (at(i) == ':') {
      if (compress) return fail(kBadIpv6);
      ++i;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    while (length < 4 && hex(at(i))) {
      value = value * 16 + hex_value(at(i));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // A dotted tail fills two pieces, so it can start at piece 6 at the latest. Its first digits
      // were just read as hex, hence the step back below.
      if (length == 0 || piece > 6) return fail(kBadIpv6);
      i -= length;
      int seen = 0;
      while (i < in.size()) {
        std::optional<int> v4;
        if (seen > 0) {
          if (at(i) == '.' && seen < 4) ++i;
          else return fail(kBadIpv6);
        }
        if (!digit(at(i))) return fail(kBadIpv6);
        while (digit(at(i))) {
          int n = at(i) - '0';
          // A first digit of 0 allows no further digit, so "0" passes and "01" is refused.
          if (!v4) v4 = n;
          else if (*v4 == 0) return fail(kBadIpv6);
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return fail(kBadIpv6);
          ++i;
        }
        // Two decimal bytes share one piece: 192 and 168 become 0xC0A8. piece moves on after the
        // second and the fourth.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail(kBadIpv6);
      break;
    } else if (at(i) == ':') {
      ++i;
      // A single colon at the end, as in "1:", promises a piece that does not follow.
      if (i >= in.size()) return fail(kBadIpv6);
    } else if (i < in.size()) {
      return fail(kBadIpv6);
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces written after "::" to the end, last one first. "1::2" has 2 in slot 2 with
    // piece 3 and compress 2, so one swap puts it in slot 7 and leaves zeros between.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kBadIpv6);
  }
  // The longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int k = 0; k < 8;) {
    if (a[k] != 0) {
      ++k;
      continue;
    }
    int j = k;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and best_len starting at 1
    // leaves a lone zero written out.
    if (j - k > best_len) {
      best = k;
      best_len = j - k;
    }
    k = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int k = 0; k < 8; ++k) {
    if (ignore0 && a[k] == 0) continue;
    ignore0 = false;
    if (k == best) {
      // The piece before the run has already written its colon, so one more makes "::"; at the
      // very start both are needed.
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    uint16_t v = a[k];
    // The body runs at least once, so a zero piece is written as "0"; leading zeros are not
    // written.
    do {
      h.insert(h.begin(), digits[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (k != 7) out += ':';
  }
  return out + "]";
}

// Plain ASCII names are just lowercased; other names and those containing "xn--" go through ICU.
base::Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered;
  for (char c : domain) lowered += lower(c);
  // Any label in Punycode form ("xn--" in whatever case) is checked too.
  if (ascii && lowered.find("xn--") == std::string::npos) return lowered;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return fail(kBadIdna);
  // Should the result not fit, ICU reports a buffer overflow in status, which the check below
  // turns into a refusal.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Length limits of DNS do not apply to URLs; hyphen placement is not
  // checked either.
  uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                     UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults of the name in info.errors and not in status, so both have to be checked
  // before n is used.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail(kBadIdna);
  out.resize(n);
  return out;
}

base::Result<std::string> parse_host(std::string_view input, bool is_special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here too, so the input has at least two characters when the brackets are
    // cut off.
    if (input.back() != ']') return fail(kBadIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Such a host keeps its case and its escapes; it is neither decoded nor read as IPv4.
  if (!is_special) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
    std::string out;
    encode(out, input, Set::c0);
    return out;
  }
  // Decoding comes before the character check, since an escape can hide a separator: "a%2Fb"
  // becomes "a/b" and is refused.
  std::string ascii = RAZ_TRY(domain_to_ascii(base::percent_decode(input)));
  if (ascii.empty()) return fail(kEmptyHost);
  for (char c : ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// An escaped dot counts as a dot, so "%2e" cannot slip past the removal of dot segments in
// parse_path.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path of a hierarchical URL, from its first "/" (or empty).
std::string parse_path(std::string_view path, bool is_special) {
  std::vector<std::string> segments;
  size_t i = 0;
  if (!path.empty() && (path[0] == '/' || (is_special && path[0] == '\\'))) i = 1;
  if (path.empty()) return is_special ? "/" : "";
  size_t start = i;
  // The extra round at path.size() closes the last segment, for which end is true.
  for (; i <= path.size(); ++i) {
    bool end = i == path.size();
    if (!end && path[i] != '/' && !(is_special && path[i] == '\\')) continue;
    std::string_view seg = path.substr(start, i - start);
    if (double_dot(seg)) {
      // ".." drops the segment before it, so "/a/b/../c" becomes "/a/c"; at the root there is
      // nothing to drop.
      if (!segments.empty()) segments.pop_back();
      // The empty segment keeps the trailing slash: "/a/b/.." becomes "/a/".
      if (end) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (end) segments.emplace_back();
    } else {
      std::string s;
      encode(s, seg, Set::path);
      segments.push_back(std::move(s));
    }
    start = i + 1;
  }
  std::string out;
  for (auto& s : segments) out += "/" + s;
  if (out.empty()) out = "/";
  return out;
}

}  // namespace

base::Result<Url> parse_url(std::string_view raw) {
  if (raw.size() > std::numeric_limits<uint32_t>::max()) return fail(kTooLong);
  // Leading and trailing C0 controls and spaces go; tabs and newlines
  // anywhere go.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  if (input.empty() || !alpha(input[0])) return fail(kRelative);
  size_t colon = 0;
  while (colon < input.size() && (alpha(input[colon]) || digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  // "example.com/x" stops at its slash and is relative, but "localhost:8080" passes with
  // "localhost" as its scheme.
  if (colon >= input.size() || input[colon] != ':') return fail(kRelative);
  Url url;
  for (size_t k = 0; k < colon; ++k) url.scheme += lower(input[k]);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  bool is_special = special(url.scheme);

  // Fragment and query come off the end first.
  std::optional<std::string_view> fragment, query;
  // Cutting at the first "#" before any other split keeps a "?", "/" or "@" in the fragment from
  // being read as structure.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  auto slash = [&](char c) { return c == '/' || (is_special && c == '\\'); };
  // A special scheme needs no slashes: "https:example.com" has the host example.com. For other
  // schemes "//" decides.
  bool has_authority = is_special ? url.scheme != "file" : (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  std::string href = url.scheme + ":";

  if (url.scheme == "file") {
    // Not opened by this application; kept as written, normalised lightly.
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      query = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    std::string_view path = rest;
    std::string host;
    if (path.size() >= 2 && slash(path[0]) && slash(path[1])) {
      path.remove_prefix(2);
      size_t end = 0;
      while (end < path.size() && !slash(path[end])) ++end;
      std::string_view h = path.substr(0, end);
      if (!h.empty()) host = RAZ_TRY(parse_host(h, true));
      if (host == "localhost") host.clear();  // in any case or spelling that reads as it
      path.remove_prefix(end);
    }
    href += "//" + host + parse_path(path, true);
  } else if (has_authority) {
    // A special scheme skips every slash before its host; any other scheme
    // has exactly two, and further ones begin its path.
    if (is_special) {
      while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    size_t end = 0;
    while (end < rest.size() && !slash(rest[end]) && rest[end] != '?') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      query = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    std::string userinfo;
    // The last "@" ends the user part; an earlier one belongs to it and is escaped, so "a@b@c"
    // gives the username "a%40b" and the host c.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view user = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::string_view password;
      bool has_password = false;
      if (auto c = user.find(':'); c != std::string_view::npos) {
        password = user.substr(c + 1);
        user = user.substr(0, c);
        has_password = true;
      }
      encode(userinfo, user, Set::userinfo);
      url.username = userinfo;
      // An empty password goes together with its colon, so "u:@h" is written "u@h".
      if (has_password && !password.empty()) {
        userinfo += ':';
        encode(url.password, password, Set::userinfo);
        userinfo += url.password;
      }
      if (!userinfo.empty()) userinfo += '@';
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // Colons inside brackets belong to an IPv6 address: "[::1]:8080" is split at the last one.
    bool in_brackets = false;
    for (size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') in_brackets = true;
      else if (authority[k] == ']') in_brackets = false;
      else if (authority[k] == ':' && !in_brackets) {
        host_text = authority.substr(0, k);
        port_text = authority.substr(k + 1);
        break;
      }
    }
    if (host_text.empty()) {
      if (is_special) return fail(kEmptyHost);
      if (!userinfo.empty() || (port_text && !port_text->empty())) return fail(kEmptyHost);
    }
    std::string host = host_text.empty() ? std::string() : RAZ_TRY(parse_host(host_text, is_special));
    std::string port;
    if (port_text && !port_text->empty()) {
      uint32_t value = 0;
      for (char c : *port_text) {
        if (!digit(c)) return fail(kBadPort);
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value far from overflow however long the text is;
        // leading zeros do no harm.
        if (value > 65535) return fail(kBadPort);
      }
      if (default_port(url.scheme) != value) {
        port = ":" + std::to_string(value);
        url.port = static_cast<uint16_t>(value);
      }
    }
    href += "//" + userinfo + host + port;
    url.has_authority = true;
    url.host = host;
    if (is_special || !rest.empty()) {
      url.path = parse_path(rest, is_special);
      href += url.path;
    }
  } else {
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      query = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    if (!rest.empty() && rest.front() == '/') {
      // Here a leading "//" comes from removed dot segments, as in "foo:/.//bar", since a plain
      // one would have been taken as an authority.
      std::string path = parse_path(rest, false);
      // Without a host a path that begins with "//" would read back as one;
      // "/." keeps it a path.
      if (path.size() >= 2 && path[1] == '/') href += "/.";
      href += path;
    } else {
      // An opaque path (mailto:someone@example.com).
      encode(href, rest, Set::c0);
    }
  }
  // A present but empty query is kept apart from none: a bare "?" stays in href and query holds an
  // empty string. The same goes for the fragment.
  if (query) {
    href += '?';
    url.query.emplace();
    encode(*url.query, *query, is_special ? Set::special_query : Set::query);
    href += *url.query;
  }
  if (fragment) {
    href += '#';
    url.fragment.emplace();
    encode(*url.fragment, *fragment, Set::fragment);
    href += *url.fragment;
  }
  url.href = std::move(href);
  return url;
}

std::string serialize_url(const Url& url) {
  // Without an authority, changes made to the fields after parsing do not show in the result.
  if (!url.has_authority) return url.href;
  std::string out = url.scheme + "://";
  // The fields are written as they stand, so a new username or password has to be escaped
  // beforehand, for which encode_userinfo serves.
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += '@';
  }
  out += url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

// Applies the same set as parse_url does to user information, so "a:b" becomes "a%3Ab" and cannot
// be split at its colon.
std::string encode_userinfo(std::string_view text) {
  std::string out;
  encode(out, text, Set::userinfo);
  return out;
}

}  // namespace raz::app
