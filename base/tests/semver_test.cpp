/*
 * Pins down how version texts are parsed, printed and ranked, and the exact wording of parse
 * failures. Parsing gives a Result that holds either the parts or an error, and comparing takes
 * two texts and gives either their order or a parse error. Callers can see the messages, so a
 * change of wording has to be made here too.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace raz::base {
namespace {

TEST(SemVer, ParsesEveryPart) {
  // The pre-release part splits at dots only, so x-y stays one identifier, and 007 keeps its zeros
  // because identifiers are held as text.
  Result<SemVer> v = parse_semver("1.20.300-rc.1.x-y+build.007");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 300u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(v->to_string(), "1.20.300-rc.1.x-y+build.007");
  // The largest 64-bit value, 2^64 - 1, still fits; one more is rejected in the table of bad texts
  // below.
  Result<SemVer> big = parse_semver("18446744073709551615.0.0");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->major, 18446744073709551615u);
}

TEST(SemVer, AcceptsTheEdgesOfTheGrammar) {
  // A leading zero is fine in 0A, which is not a number, and in build metadata such as 001. In
  // "1.0.0--" the first hyphen starts the pre-release and the second is its whole identifier.
  for (const char* text :
       {"0.0.0", "1.0.0-0", "1.0.0-0A.is.legal", "1.0.0--", "1.0.0-alpha-1", "1.0.0+001", "1.0.0+-", "1.0.0-x+y"}) {
    Result<SemVer> v = parse_semver(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(v->to_string(), text);
  }
}

TEST(SemVer, RejectsWhatIsNotASemanticVersion) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The message names the part being read when the text went wrong: "1" ends where the dot after
  // the major number is due, so it fails in the major number, and "1.0" likewise in the minor one.
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v1.0.0", "unexpected character 'v' while parsing the major version number"},
      {"1.0", "unexpected end of input while parsing the minor version number"},
      {"1", "unexpected end of input while parsing the major version number"},
      {" 1.0.0", "unexpected character ' ' while parsing the major version number"},
      {"1.0.0 ", "unexpected character ' ' while parsing version"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.00.0", "invalid leading zero in minor version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-", "empty identifier segment in pre-release"},
      {"1.0.0-a..b", "empty identifier segment in pre-release"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0+a_b", "unexpected character '_' while parsing version"},
      {"1.0.0-a$", "unexpected character '$' while parsing version"},
      {"1.0.0.0", "unexpected character '.' while parsing version"},
      {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit range"},
      {"1.0.0-+x", "empty identifier segment in pre-release"},
  };
  for (const auto& c : cases) {
    Result<SemVer> v = parse_semver(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().to_string(), c.message) << c.text;
  }
}

// Numeric identifiers rank by value (2 before 10) and below those with letters, a longer list
// ranks above its own prefix, and letters go by ASCII, so Z comes before a.
TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each version ranks strictly below the next.
  const char* chain[] = {
      "0.9.9",      "1.0.0-0",      "1.0.0-2",       "1.0.0-10",   "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",       "1.0.1-beta.2",  "1.0.1",
      "1.2.0",      "1.10.0",       "2.0.0-Z",       "2.0.0-a",    "10.0.0",
  };
  // Each neighbouring pair is compared both ways, so an order that holds in one direction only
  // fails.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    Result<std::weak_ordering> c = compare_semver(chain[i], chain[i + 1]);
    ASSERT_TRUE(c);
    EXPECT_TRUE(*c == std::weak_ordering::less) << chain[i] << " < " << chain[i + 1];
    Result<std::weak_ordering> r = compare_semver(chain[i + 1], chain[i]);
    EXPECT_TRUE(*r == std::weak_ordering::greater) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVer, BuildMetadataDoesNotCount) {
  Result<std::weak_ordering> c = compare_semver("1.0.1+abc", "1.0.1");
  ASSERT_TRUE(c);
  EXPECT_TRUE(*c == std::weak_ordering::equivalent);
  EXPECT_TRUE(*parse_semver("1.0.0-rc.1+a") == *parse_semver("1.0.0-rc.1+b"));
  EXPECT_TRUE(*compare_semver("1.0.1", "1.0.1") == std::weak_ordering::equivalent);
}

TEST(SemVer, ComparisonFailsOnTheFirstBadText) {
  // Both texts are bad here, and the error is that of the left one; below, the left one parses and
  // the right one's error comes through.
  Result<std::weak_ordering> c = compare_semver("1.0", "x");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "unexpected end of input while parsing the minor version number");
  c = compare_semver("1.0.0", "v2");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "unexpected character 'v' while parsing the major version number");
}

}  // namespace
}  // namespace raz::base
