/*
 * Checks how agent artifact requests and their records are read from JSON and written back, and
 * how a write fails. The table rows go through read_back, which finds the type by name, reads the
 * text on the row's path, writes it, and reads the result once more to see that it is stable. The
 * last test starts from values built in memory and calls write_json directly, because it is about
 * the writer alone. Error rows compare the whole message, so a change of wording breaks them too.
 */
#include <gtest/gtest.h>

#include "protocol/integration/agent_artifacts.h"
#include "protocol/integration/tests/cases.h"

namespace raz::protocol::testing {
namespace {

// In the array form of an action the tag is taken off before the values are counted:
// ["start","s",false] leaves two and reports length 2, while four are accepted and five refused.
// The last of the four may be absent, since auto_sync falls back to false. A record has no tag to
// take off, so ["codex",true] is length 2 of 3: directory must be spelled out as null there,
// though the object form may omit it. A numeric tag is an index on the wire, where 1 selects scan
// and 5 is past the end, but the interface path refuses it.
const Case kAgentCases[] = {
    {"agent_artifacts::Action", W, R"({"type":"status","agent":"codex"})", R"({"type":"status","agent":"codex"})"},
    {"agent_artifacts::Action", W, R"({"type":"status"})", "error: missing field `agent`"},
    {"agent_artifacts::Action", W, R"({"type":"status","agent":null})",
     "error: invalid type: null, expected string or map"},
    // the alias is read, never written; the one-member object form
    {"agent_artifacts::Action", W, R"({"type":"stop","agent":"work-buddy"})", R"({"type":"stop","agent":"workbuddy"})"},
    {"agent_artifacts::Action", W, R"({"type":"stop","agent":{"codex":null}})", R"({"type":"stop","agent":"codex"})"},
    {"agent_artifacts::Action", I, R"({"type":"stop","agent":{"codex":{}}})", R"({"type":"stop","agent":"codex"})"},
    {"agent_artifacts::Action", W, R"({"type":"stop","agent":{"codex":1}})",
     "error: invalid type: integer `1`, expected unit"},
    {"agent_artifacts::Action", W, R"({"type":"stop","agent":{}})",
     "error: invalid value: map, expected map with a single key"},
    {"agent_artifacts::Action", W, R"({"type":"stop","agent":"claude"})",
     "error: unknown variant `claude`, expected one of `claude-code`, `codex`, `claude-desktop`, `work-buddy`, "
     "`workbuddy`"},
    // "start": "auto_sync" alone has a default
    {"agent_artifacts::Action", W, R"({"type":"start","scan":"s","exclude_all":true,"exceptions":[]})",
     R"({"type":"start","scan":"s","exclude_all":true,"exceptions":[],"auto_sync":false})"},
    {"agent_artifacts::Action", W, R"({"type":"start","scan":"s","exclude_all":true})",
     "error: missing field `exceptions`"},
    {"agent_artifacts::Action", W, R"({"type":"start","exceptions":[]})", "error: missing field `scan`"},
    {"agent_artifacts::Action", W, R"({"type":"start","scan":"s","exceptions":[]})",
     "error: missing field `exclude_all`"},
    {"agent_artifacts::Action", W, R"(["start","s",false,["a"]])",
     R"({"type":"start","scan":"s","exclude_all":false,"exceptions":["a"],"auto_sync":false})"},
    {"agent_artifacts::Action", W, R"(["start","s",false,["a"],true])",
     R"({"type":"start","scan":"s","exclude_all":false,"exceptions":["a"],"auto_sync":true})"},
    {"agent_artifacts::Action", W, R"(["start","s",false])",
     "error: invalid length 2, expected struct variant Action::Start with 4 elements"},
    {"agent_artifacts::Action", I, R"(["start","s",false,[],true,1])",
     "error: invalid length 5, expected 4 elements in sequence"},
    // "page"
    {"agent_artifacts::Action", W, R"({"type":"page","scan":"s","page":0})", R"({"type":"page","scan":"s","page":0})"},
    {"agent_artifacts::Action", W, R"({"type":"page","scan":"s","page":-1})",
     "error: invalid value: integer `-1`, expected usize"},
    {"agent_artifacts::Action", W, R"({"type":"page","scan":"s","page":1.5})",
     "error: invalid type: floating point `1.5`, expected usize"},
    {"agent_artifacts::Action", W, R"({"type":"page","page":2})", "error: missing field `scan`"},
    {"agent_artifacts::Action", W, R"(["page","s"])",
     "error: invalid length 1, expected struct variant Action::Page with 2 elements"},
    {"agent_artifacts::Action", W, R"(["status"])",
     "error: invalid length 0, expected struct variant Action::Status with 1 element"},
    {"agent_artifacts::Action", W, R"(["scan"])",
     "error: invalid length 0, expected struct variant Action::Scan with 1 element"},
    {"agent_artifacts::Action", W, R"(["stop"])",
     "error: invalid length 0, expected struct variant Action::Stop with 1 element"},
    // "scan" with its options and sources
    {"agent_artifacts::Action", W,
     R"({"type":"scan","options":{"sources":[{"agent":"claude-code","enabled":true}],"formats":["pdf","pdf"],"destination":"/d"}})",
     R"({"type":"scan","options":{"sources":[{"agent":"claude-code","enabled":true,"directory":null}],"formats":["pdf","pdf"],"destination":"/d"}})"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":[[["codex",false,"/c"]],["html","image"],"/d"]})",
     R"({"type":"scan","options":{"sources":[{"agent":"codex","enabled":false,"directory":"/c"}],"formats":["html","image"],"destination":"/d"}})"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":{"sources":[],"formats":["PDF"],"destination":"/d"}})",
     "error: unknown variant `PDF`, expected one of `html`, `slides`, `word`, `spreadsheet`, `pdf`, `markdown`, "
     "`image`"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":{"sources":[],"formats":7,"destination":"/d"}})",
     "error: invalid type: integer `7`, expected a sequence"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":null})",
     "error: invalid type: null, expected struct Options"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":{"sources":[],"formats":[]}})",
     "error: missing field `destination`"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":{"formats":[]}})", "error: missing field `sources`"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":{"sources":[],"formats":[],"destination":7}})",
     "error: invalid type: integer `7`, expected path string"},
    {"agent_artifacts::Action", I,
     R"({"type":"scan","options":{"sources":[],"formats":[],"destination":"/d","destination":"/e"}})",
     R"({"type":"scan","options":{"sources":[],"formats":[],"destination":"/e"}})"},
    {"agent_artifacts::Action", W,
     R"({"type":"scan","options":{"sources":[],"formats":[],"destination":"/d","destination":"/e"}})",
     "error: duplicate field `destination`"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":["a"]})",
     "error: invalid type: string \"a\", expected a sequence"},
    {"agent_artifacts::Action", W, R"({"type":"scan","options":[[],[]]})",
     "error: invalid length 2, expected struct Options with 3 elements"},
    // the tag
    {"agent_artifacts::Action", W, R"({"type":"Scan","options":{}})",
     "error: unknown variant `Scan`, expected one of `status`, `scan`, `page`, `start`, `stop`"},
    {"agent_artifacts::Action", W, R"({"type":1,"options":{"sources":[],"formats":[],"destination":"/d"}})",
     R"({"type":"scan","options":{"sources":[],"formats":[],"destination":"/d"}})"},
    {"agent_artifacts::Action", I, R"({"type":1,"options":{"sources":[],"formats":[],"destination":"/d"}})",
     "error: invalid type: integer `1`, expected variant identifier"},
    {"agent_artifacts::Action", W, R"({"type":5})",
     "error: invalid value: integer `5`, expected variant index 0 <= i < 5"},
    {"agent_artifacts::Action", W, R"({"agent":"codex"})", "error: missing field `type`"},
    {"agent_artifacts::Action", W, R"([])", "error: missing field `type`"},
    {"agent_artifacts::Action", W, R"({"type":"stop","type":"stop","agent":"codex"})", "error: duplicate field `type`"},
    {"agent_artifacts::Action", W, R"(7)", "error: invalid type: integer `7`, expected internally tagged enum Action"},
    // the records alone
    {"agent_artifacts::Source", W, R"({"enabled":true})", "error: missing field `agent`"},
    {"agent_artifacts::Source", W, R"({"agent":"codex"})", "error: missing field `enabled`"},
    {"agent_artifacts::Source", W, R"({"agent":"codex","enabled":true,"directory":null})",
     R"({"agent":"codex","enabled":true,"directory":null})"},
    {"agent_artifacts::Source", W, R"(["codex",true])",
     "error: invalid length 2, expected struct Source with 3 elements"},
    {"agent_artifacts::Source", W, R"(["codex",true,null])", R"({"agent":"codex","enabled":true,"directory":null})"},
    {"agent_artifacts::Source", W, R"("codex")", "error: invalid type: string \"codex\", expected struct Source"},
    {"agent_artifacts::ArtifactAgent", W, R"("claude-desktop")", R"("claude-desktop")"},
    {"agent_artifacts::ArtifactFormat", W, R"("spreadsheet")", R"("spreadsheet")"},
    {"agent_artifacts::ArtifactFormat", W, R"(3)", "error: invalid type: integer `3`, expected string or map"},
};
// Turns each row into its own test, numbered by its position in the array, so a row inserted in
// the middle shifts the numbers of those after it. The suite name has to stay unique among the
// tables linked into one test program, because GoogleTest registers parameterised suites by name
// and stops when two different fixture classes share one.
RAZ_CASE_TABLE(AgentArtifacts, kAgentCases);

// JSON strings must be Unicode text, while a file path can hold arbitrary bytes. The writer has to
// report such a path as an error instead of emitting broken JSON or replacing the bytes. Two
// places are tried, the destination of the options and the directory inside a source, because a
// path nested in a list has to carry its failure out through the enclosing records just as a
// top-level one does.
TEST(AgentArtifactsWrite, PathsThatAreNotUtf8FailTheWrite) {
  using namespace agent_artifacts;
  // The starting point has one source with a directory, an empty format list and a destination,
  // all of it valid text. Writing it first proves that the rest of the value can be written, so
  // the failures below can come only from the path that was changed. The single source also makes
  // sources[0] a valid element later.
  Options good{{Source{ArtifactAgent::codex, true, FsPath{"/ok"}}}, {}, FsPath{"/d"}};
  ASSERT_TRUE(write_json(Action{action::Scan{good}}));

  // Each bad value is a fresh copy of the good one with one path changed, so neither failure can
  // hide the other. The byte 0xff never occurs in UTF-8. The byte 0xc3 opens a two-byte sequence
  // and needs a following byte from 0x80 to 0xbf, but "(" is 0x28, so the sequence is cut short.
  // The hex escape ends at "(" because that is not a hex digit. In the loop, ASSERT_FALSE comes
  // before error() so that the message is read only from a failed result.
  Options bad_destination = good;
  bad_destination.destination = FsPath{"/d/\xff"};
  Options bad_directory = good;
  bad_directory.sources[0].directory = FsPath{"/c/\xc3("};
  for (const Options& o : {bad_destination, bad_directory}) {
    auto w = write_json(Action{action::Scan{o}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace raz::protocol::testing
