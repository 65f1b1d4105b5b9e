/*
 * Turns version text into a SemVer and ranks two of them by precedence. A parser walks the text
 * once from left to right with a single position that its helpers share and advance, so they must
 * be called in the order of the grammar. The first failing part ends the parse with its own
 * message. Comparison goes through the three numbers, then the pre-release identifiers, and never
 * looks at build metadata.
 */
#include "base/semver.h"

#include <fmt/format.h>

#include <algorithm>

namespace raz::base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// True for an empty string too; the parser refuses empty identifiers before asking.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<SemVer> run() {
    if (s_.empty()) return fail("empty string, expected a semantic version");
    SemVer v;
    v.major = RAZ_TRY(number("major"));
    RAZ_TRY_VOID(expect('.', "major"));
    v.minor = RAZ_TRY(number("minor"));
    RAZ_TRY_VOID(expect('.', "minor"));
    v.patch = RAZ_TRY(number("patch"));
    if (peek() == '-') {
      ++i_;
      v.pre = RAZ_TRY(identifiers("pre-release", true));
    }
    if (peek() == '+') {
      ++i_;
      v.build = RAZ_TRY(identifiers("build metadata", false));
    }
    // Anything left over fails the whole parse: in "1.2.3-a_b" the identifier stops at "_", which
    // is reported here.
    if (i_ < s_.size()) return unexpected_char("version");
    return v;
  }

 private:
  // Gives '\0' at the end of the text, which matches none of the separators, so callers need no
  // bounds check of their own.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  unexpected<Error> unexpected_char(std::string_view where) const {
    if (i_ >= s_.size()) return fail(fmt::format("unexpected end of input while parsing {}", where));
    return fail(fmt::format("unexpected character '{}' while parsing {}", s_[i_], where));
  }

  Result<void> expect(char c, std::string_view after) {
    if (peek() != c) return unexpected_char(fmt::format("the {} version number", after));
    ++i_;
    return {};
  }

  Result<std::uint64_t> number(std::string_view what) {
    std::size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    std::string_view digits = s_.substr(start, i_ - start);
    if (digits.empty()) {
      return unexpected_char(fmt::format("the {} version number", what));
    }
    if (digits.size() > 1 && digits[0] == '0') {
      return fail(fmt::format("invalid leading zero in {} version number", what));
    }
    std::uint64_t n = 0;
    for (char c : digits) {
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With n at
      // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
      // refused.
      if (n > (UINT64_MAX - d) / 10) {
        return fail(fmt::format("value of {} version number exceeds the 64-bit range", what));
      }
      n = n * 10 + d;
    }
    return n;
  }

  Result<std::vector<std::string>> identifiers(std::string_view what, bool numeric_rules) {
    std::vector<std::string> out;
    for (;;) {
      std::size_t start = i_;
      while (i_ < s_.size() && is_ident_char(s_[i_])) ++i_;
      std::string_view id = s_.substr(start, i_ - start);
      if (id.empty()) {
        // A foreign character is named in the message; a separator or the end of the text means
        // the segment itself is empty, as in "1.0.0-a..b".
        if (i_ < s_.size() && s_[i_] != '.' && s_[i_] != '+') return unexpected_char(what);
        return fail(fmt::format("empty identifier segment in {}", what));
      }
      // In a pre-release "0" and "0a" pass but "01" fails; build metadata may hold "001".
      // compare_numeric relies on this.
      if (numeric_rules && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        return fail(fmt::format("invalid leading zero in {} identifier", what));
      }
      out.emplace_back(id);
      if (peek() != '.') break;
      ++i_;
    }
    return out;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Numeric identifiers (no leading zeros) of any length: the longer is larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Comparing lengths first puts "9" below "10", which plain text order would not, and needs no
  // conversion that could overflow.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  if (na) return std::strong_ordering::less;  // numeric ranks below alphanumeric
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below the release it leads to.
  if (a.pre.empty() && b.pre.empty()) return std::weak_ordering::equivalent;
  if (a.pre.empty()) return std::weak_ordering::greater;
  if (b.pre.empty()) return std::weak_ordering::less;
  std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

Result<SemVer> parse_semver(std::string_view text) { return Parser(text).run(); }

Result<std::weak_ordering> compare_semver(std::string_view a, std::string_view b) {
  SemVer va = RAZ_TRY(parse_semver(a));
  SemVer vb = RAZ_TRY(parse_semver(b));
  return va <=> vb;
}

}  // namespace raz::base
