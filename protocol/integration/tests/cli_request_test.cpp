/*
 * Checks how command-line requests are read from JSON and how they are written back. Each table
 * row gives a type name, a marker, an input text and the expected result, which is either the
 * exact JSON written after reading or `error: ` followed by the exact message. Strings shared by
 * several rows are built first and spliced into them, so editing one changes several cases at
 * once. Two separate tests build command values in C++ and only write them, to cover paths that
 * are not valid UTF-8 and the search mode that is left out of the output.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/integration/cli_request.h"
#include "protocol/integration/tests/cases.h"

namespace raz::protocol::testing {
namespace {

// The order is that of the variant indexes, which an integer tag can also select: `status` is 0,
// `search` is 7 and `match` is 8. That is why the row with tag 7 reads as a search and the row
// with tag 9 fails with `0 <= i < 9`. A new command changes this list, that upper bound and
// perhaps the indexes used in the rows.
const std::string kCommandNames =
    "one of `status`, `list`, `check`, `configure`, `add`, `add_with_types`, `remove`, `search`, `match`";
// Holds the four search members that have no default, without braces, so that a row can put the
// tag before them and optional members after them. Rows that test one of these four for absence or
// a bad value spell out their members instead, since adding a second copy would fail as a
// duplicate field.
const std::string kSearch = R"("query":"q","max_results":10,"content":false,"timeout":600)";
// Already in the form the writer produces, with all eight members in output order, so the same
// string serves as input and as expected output. The values differ from one another (1 and 2 for
// the context counts, one flag true) so that swapped fields would show up.
const std::string kOptions =
    R"({"ignore_case":false,"word_regexp":true,"line_regexp":false,"invert_match":false,"before_context":1,"after_context":2,"output":"lines","filters":[{"include":true,"pattern":"*.md"}]})";
// Leaves out `paths` and `max_results`, the two members a match request can do without, so that
// rows can add them in front. It copies `kOptions` while it is being initialized, so it has to
// stay below it; strings at namespace scope in one file are initialized in the order they are
// defined. The same holds for the table, which copies all of these strings.
const std::string kMatchTail = R"("patterns":["a|b"],"mode":"regex","content":true,"timeout":5,"options":)" + kOptions;

// Array input lists the fields in order after the tag, and a length error for a short array gives
// the index of the first absent element that has no default. `["configure",true,null]` stops at
// index 2, the model. `["configure"]` reports 1 and not 0, because `enable` falls back to false
// and the url is the first element that cannot be left out. `["search"]` and `["search",[]]` both
// report 2, since `paths` and `exclude` have defaults and `query` has none. For a long array the
// number is the full count without the tag, as in 6 elements where 5 are expected.
const Case kCommandCases[] = {
    // variants without fields ignore other members
    {"cli::Command", W, R"({"command":"status","verbose":true})", R"({"command":"status"})"},
    {"cli::Command", W, R"({"command":"list"})", R"({"command":"list"})"},
    {"cli::Command", W, R"({"command":"check"})", R"({"command":"check"})"},
    {"cli::Command", W, R"({"command":"add"})", R"({"command":"add"})"},
    {"cli::Command", W, R"({"command":"remove"})", R"({"command":"remove"})"},
    {"cli::Command", W, R"(["status"])", R"({"command":"status"})"},
    {"cli::Command", W, R"(["status",1])", "error: invalid length 1, expected 0 elements in sequence"},
    // the tag
    {"cli::Command", W, R"({"command":"Status"})", "error: unknown variant `Status`, expected " + kCommandNames},
    {"cli::Command", W, R"({"command":0})", R"({"command":"status"})"},
    {"cli::Command", W, R"({"command":7,)" + kSearch + "}",
     R"({"command":"search","exclude":[],"query":"q","max_results":10,"content":false,"timeout":600})"},
    {"cli::Command", W, R"({"command":9})", "error: invalid value: integer `9`, expected variant index 0 <= i < 9"},
    {"cli::Command", I, R"({"command":0})", "error: invalid type: integer `0`, expected variant identifier"},
    {"cli::Command", W, R"({"verbose":true})", "error: missing field `command`"},
    {"cli::Command", W, R"({"command":"list","command":"list"})", "error: duplicate field `command`"},
    {"cli::Command", W, R"("status")",
     "error: invalid type: string \"status\", expected internally tagged enum Command"},
    // "configure"
    {"cli::Command", W, R"({"command":"configure"})",
     R"({"command":"configure","enable":false,"url":null,"model":null,"key":null,"auth_mode":null})"},
    {"cli::Command", W, R"({"command":"configure","enable":true,"url":"u","model":"m","key":"k","auth_mode":"none"})",
     R"({"command":"configure","enable":true,"url":"u","model":"m","key":"k","auth_mode":"none"})"},
    {"cli::Command", W, R"({"command":"configure","auth_mode":"basic"})",
     "error: unknown variant `basic`, expected `bearer` or `none`"},
    {"cli::Command", W, R"({"command":"configure","enable":null})", "error: invalid type: null, expected a boolean"},
    {"cli::Command", W, R"(["configure",true,null,null,null])",
     R"({"command":"configure","enable":true,"url":null,"model":null,"key":null,"auth_mode":null})"},
    {"cli::Command", W, R"(["configure",false,"u","m","k"])",
     R"({"command":"configure","enable":false,"url":"u","model":"m","key":"k","auth_mode":null})"},
    {"cli::Command", W, R"(["configure",true,null])",
     "error: invalid length 2, expected struct variant Command::Configure with 5 elements"},
    {"cli::Command", W, R"(["configure"])",
     "error: invalid length 1, expected struct variant Command::Configure with 5 elements"},
    {"cli::Command", W, R"(["configure",false,null,null,null,"bearer",1])",
     "error: invalid length 6, expected 5 elements in sequence"},
    // "add_with_types"
    {"cli::Command", W, R"({"command":"add_with_types"})", "error: missing field `extensions`"},
    {"cli::Command", W, R"({"command":"add_with_types","extensions":[]})",
     R"({"command":"add_with_types","extensions":[]})"},
    {"cli::Command", W, R"(["add_with_types"])",
     "error: invalid length 0, expected struct variant Command::AddWithTypes with 1 element"},
    // "search"
    {"cli::Command", W, R"({"command":"search",)" + kSearch + "}",
     R"({"command":"search","exclude":[],"query":"q","max_results":10,"content":false,"timeout":600})"},
    {"cli::Command", W, R"({"command":"search",)" + kSearch + R"(,"mode":"fast","max_hops":2,"paths":["/a","/b"]})",
     R"({"command":"search","paths":["/a","/b"],"exclude":[],"query":"q","max_results":10,"content":false,"timeout":600,"mode":"fast","max_hops":2})"},
    {"cli::Command", W, R"({"command":"search",)" + kSearch + R"(,"mode":"deep","max_hops":null,"exclude":["*.log"]})",
     R"({"command":"search","exclude":["*.log"],"query":"q","max_results":10,"content":false,"timeout":600})"},
    {"cli::Command", W, R"({"command":"search","query":"q","max_results":10,"content":false})",
     "error: missing field `timeout`"},
    {"cli::Command", W, R"({"command":"search","max_results":10,"content":false})", "error: missing field `query`"},
    {"cli::Command", W, R"({"command":"search","query":"q","content":false,"timeout":1})",
     "error: missing field `max_results`"},
    {"cli::Command", W, R"({"command":"search","query":"q","max_results":1,"timeout":1})",
     "error: missing field `content`"},
    {"cli::Command", W, R"({"command":"search",)" + kSearch + R"(,"mode":"Fast"})",
     "error: unknown variant `Fast`, expected `deep` or `fast`"},
    {"cli::Command", W, R"({"command":"search","query":"q","max_results":-1,"content":false,"timeout":1})",
     "error: invalid value: integer `-1`, expected usize"},
    {"cli::Command", W, R"({"command":"search","query":"q","max_results":1,"content":false,"timeout":1.0})",
     "error: invalid type: floating point `1.0`, expected u64"},
    {"cli::Command", W, R"({"command":"search",)" + kSearch + R"(,"max_hops":"2"})",
     "error: invalid type: string \"2\", expected usize"},
    {"cli::Command", W, R"({"command":"search",)" + kSearch + R"(,"paths":[1]})",
     "error: invalid type: integer `1`, expected path string"},
    {"cli::Command", W, R"(["search",[],[],"q",3,true,60])",
     R"({"command":"search","exclude":[],"query":"q","max_results":3,"content":true,"timeout":60})"},
    {"cli::Command", W, R"(["search",["/p"],[],"q",3,true,60,"fast",4])",
     R"({"command":"search","paths":["/p"],"exclude":[],"query":"q","max_results":3,"content":true,"timeout":60,"mode":"fast","max_hops":4})"},
    {"cli::Command", W, R"(["search",[],[],"q",3,true])",
     "error: invalid length 5, expected struct variant Command::Search with 8 elements"},
    {"cli::Command", W, R"(["search"])",
     "error: invalid length 2, expected struct variant Command::Search with 8 elements"},
    {"cli::Command", W, R"(["search",[]])",
     "error: invalid length 2, expected struct variant Command::Search with 8 elements"},
    {"cli::Command", X, R"({"command":"search","query":"q","query":"r"})",
     "error: duplicate field `query` at line 1 column 41"},
    // "match"
    {"cli::Command", W, R"({"command":"match",)" + kMatchTail + "}",
     R"({"command":"match","patterns":["a|b"],"mode":"regex","max_results":null,"content":true,"timeout":5,"options":)" +
         kOptions + "}"},
    {"cli::Command", W, R"({"command":"match","paths":["/x"],"max_results":7,)" + kMatchTail + "}",
     R"({"command":"match","paths":["/x"],"patterns":["a|b"],"mode":"regex","max_results":7,"content":true,"timeout":5,"options":)" +
         kOptions + "}"},
    {"cli::Command", W, R"({"command":"match","patterns":[],"content":true,"timeout":5,"options":)" + kOptions + "}",
     "error: missing field `mode`"},
    {"cli::Command", W, R"({"command":"match","mode":"fixed"})", "error: missing field `patterns`"},
    {"cli::Command", W, R"({"command":"match","patterns":[],"mode":"fixed","content":true,"timeout":5})",
     "error: missing field `options`"},
    {"cli::Command", W, R"({"command":"match","patterns":[],"mode":"fixed","content":true,"timeout":5,"options":5})",
     "error: invalid type: integer `5`, expected struct MatchOptions"},
    {"cli::Command", W,
     R"({"command":"match","patterns":[],"mode":"fixed","content":true,"timeout":5,"options":{"ignore_case":true}})",
     "error: missing field `word_regexp`"},
    {"cli::Command", W,
     R"(["match",[],["p"],"fixed",null,false,1,[false,false,true,false,0,0,"files",[[false,"x/*"]]]])",
     R"({"command":"match","patterns":["p"],"mode":"fixed","max_results":null,"content":false,"timeout":1,"options":{"ignore_case":false,"word_regexp":false,"line_regexp":true,"invert_match":false,"before_context":0,"after_context":0,"output":"files","filters":[{"include":false,"pattern":"x/*"}]}})"},
    {"cli::Command", W, R"(["match",[],["p"],"fixed",null,false,1])",
     "error: invalid length 6, expected struct MatchRequest with 7 elements"},
    {"cli::Command", W, R"(["match"])", "error: invalid length 1, expected struct MatchRequest with 7 elements"},
    // the match request and its parts alone
    {"cli::MatchRequest", W, R"({"patterns":[],"mode":"fixed","content":true,"options":)" + kOptions + "}",
     "error: missing field `timeout`"},
    {"cli::MatchRequest", W, "{" + kMatchTail + "}",
     R"({"patterns":["a|b"],"mode":"regex","max_results":null,"content":true,"timeout":5,"options":)" + kOptions + "}"},
    {"cli::MatchRequest", W,
     R"({"patterns":[],"mode":"regex","content":true,"timeout":5,"options":{"ignore_case":false,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":0,"after_context":0,"output":"quiet"}})",
     "error: missing field `filters`"},
    {"cli::MatchOptions", W,
     R"({"ignore_case":false,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":0,"after_context":0,"output":"count","filters":[]})",
     R"({"ignore_case":false,"word_regexp":false,"line_regexp":false,"invert_match":false,"before_context":0,"after_context":0,"output":"count","filters":[]})"},
    {"cli::MatchOptions", W, R"([false,false,false,false,0,0,"lines"])",
     "error: invalid length 7, expected struct MatchOptions with 8 elements"},
    {"cli::MatchOptions", W, R"([false,false,false,false,0,0,"lines",{}])",
     "error: invalid type: map, expected a sequence"},
    {"cli::MatchOptions", W, R"([false,false,false,false,0,0,"lines",[1]])",
     "error: invalid type: integer `1`, expected struct MatchFilter"},
    {"cli::MatchFilter", W, R"([true])", "error: invalid length 1, expected struct MatchFilter with 2 elements"},
    {"cli::MatchFilter", W, R"({"pattern":"*"})", "error: missing field `include`"},
    {"cli::MatchFilter", W, R"({"include":true})", "error: missing field `pattern`"},
    {"cli::OutputMode", W, R"("Lines")",
     "error: unknown variant `Lines`, expected one of `lines`, `only_matching`, `files`, `count`, `quiet`"},
    {"cli::OutputMode", W, R"(0)", "error: invalid type: integer `0`, expected string or map"},
    {"cli::OutputMode", W, R"({"lines":null})", R"("lines")"},
    {"cli::OutputMode", W, R"("only_matching")", R"("only_matching")"},
    {"cli::MatchMode", W, R"("glob")", "error: unknown variant `glob`, expected `regex` or `fixed`"},
    {"cli::SearchMode", W, R"("deep")", R"("deep")"},
};
// Rows compare the written text exactly, so they also fix what the writer leaves out. An empty
// `paths` disappears while an empty `exclude` stays as `[]`; an unset `max_hops` disappears while
// an unset `max_results` of a match is written as null. When several members are missing, the
// error names the first in field order: a search without `query` and `timeout` complains about
// `query`.
RAZ_CASE_TABLE(CliCommand, kCommandCases);

// Paths are held as raw bytes and JSON text must be valid UTF-8, so a bad path has to fail the
// whole write instead of being replaced or dropped. Both commands that carry paths are covered,
// because search holds its list directly and match holds it inside the request in `value`.
TEST(CliCommandWrite, SearchAndMatchPathsThatAreNotUtf8FailTheWrite) {
  cli::command::Search search;
  search.query = "q";
  // Shows that the same search can be written while it has no paths, so the failure further down
  // can only come from the paths added next.
  ASSERT_TRUE(write_json(cli::Command{search}));
  // The valid path comes first, so the writer has to check beyond the first entry. The byte 0xFF
  // never occurs in UTF-8.
  search.paths = {FsPath{"/ok"}, FsPath{"/bad/\xff"}};
  cli::command::Match match;
  match.value.paths = {FsPath{"/bad/\xed\xa0\x80"}};  // a surrogate is not UTF-8
  // The list holds copies taken here, after both path lists are filled in; later changes to
  // `search` or `match` would not reach the loop.
  for (const cli::Command& c : {cli::Command{search}, cli::Command{match}}) {
    auto w = write_json(c);
    // Has to be an assertion that ends the test, because the next line reads the error, which is
    // there only when the write failed. It also means that a failure for the search command stops
    // the test before the match command is tried.
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "path contains invalid UTF-8 characters");
  }
}

// Deep is the default mode, so leaving it out loses nothing when the text is read again. The two
// halves use the same value and change only the mode, which makes the `mode` member the single
// difference between the expected texts.
TEST(CliCommandWrite, SearchModeIsLeftOutOnlyWhenDeep) {
  cli::command::Search s;
  s.mode = cli::SearchMode::fast;
  // All other fields keep their initial values, so this also pins how a fresh search is written:
  // an empty query, zero limits and `exclude` as `[]`, with no `paths` and no `max_hops`.
  EXPECT_EQ(
      *write_json(cli::Command{s}),
      R"({"command":"search","exclude":[],"query":"","max_results":0,"content":false,"timeout":0,"mode":"fast"})");
  s.mode = cli::SearchMode::deep;
  // Setting deep explicitly gives the same text as never setting a mode; the writer looks at the
  // value and not at whether someone assigned it.
  EXPECT_EQ(*write_json(cli::Command{s}),
            R"({"command":"search","exclude":[],"query":"","max_results":0,"content":false,"timeout":0})");
}

}  // namespace
}  // namespace raz::protocol::testing
