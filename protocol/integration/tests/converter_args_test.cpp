/*
 * Checks the JSON form of the arguments of three converter operations, each with a single required
 * member. One table covers all three, and each row holds a type name, a marker, the input and
 * either the text written back or `error: ` with the exact message.
 */
#include "protocol/integration/tests/cases.h"

namespace raz::protocol::testing {
namespace {

// These names select the type a row is read as. Error messages use the operation's name instead,
// such as `Operation::ImportDoclingComponent`, so the two differ in the rows below.
constexpr const char* kImport = "converter::ImportDoclingComponentArgs";
constexpr const char* kProfiles = "converter::InstallDoclingProfilesArgs";
constexpr const char* kFromResource = "converter::InstallDoclingFromResourceArgs";

// Only objects are accepted here; an array such as `["/a"]` fails even though its one element
// would fit. Unknown keys are skipped, so the misspelt `Profiles` shows up as a missing
// `profiles`. The profile list keeps its order and its repeats, and an entry may be a name or a
// map with that name as its single key and null or `{}` as value; both are written back as the
// plain name.
const Case kConverterCases[] = {
    {kImport, W, R"({"path":"/a","extra":1})", R"({"path":"/a"})"},
    {kImport, W, R"({"path":""})", R"({"path":""})"},
    {kImport, W, R"({"path":"/a","path":"/b"})", "error: duplicate field `path`"},
    // the repeated key fails before its value is looked at
    {kImport, W, R"({"path":"/a","path":5})", "error: duplicate field `path`"},
    {kImport, W, R"({})", "error: missing field `path`"},
    {kImport, W, R"({"path":5})", "error: invalid type: integer `5`, expected a string"},
    {kImport, W, R"({"path":null})", "error: invalid type: null, expected a string"},
    {kImport, W, R"(["/a"])",
     "error: invalid type: sequence, expected struct variant Operation::ImportDoclingComponent"},
    {kImport, W, R"("/a")",
     "error: invalid type: string \"/a\", expected struct variant Operation::ImportDoclingComponent"},
    {kProfiles, W, R"({})", "error: missing field `profiles`"},
    {kFromResource, W, R"({})", "error: missing field `profiles`"},
    {kProfiles, W, R"({"profiles":[]})", R"({"profiles":[]})"},
    {kProfiles, W, R"({"profiles":["media","documents","media"]})", R"({"profiles":["media","documents","media"]})"},
    {kProfiles, W, R"({"profiles":[{"media":null}]})", R"({"profiles":["media"]})"},
    {kFromResource, W, R"({"profiles":[{"media":{}}]})", R"({"profiles":["media"]})"},
    {kProfiles, W, R"({"profiles":["Media"]})", "error: unknown variant `Media`, expected `documents` or `media`"},
    {kProfiles, W, R"({"profiles":"documents"})", "error: invalid type: string \"documents\", expected a sequence"},
    {kProfiles, W, R"({"profiles":null})", "error: invalid type: null, expected a sequence"},
    {kProfiles, W, R"({"profiles":[1]})", "error: invalid type: integer `1`, expected string or map"},
    {kProfiles, W, R"({"profiles":[{}]})", "error: invalid value: map, expected map with a single key"},
    {kProfiles, W, R"({"profiles":[{"media":1}]})", "error: invalid type: integer `1`, expected unit"},
    {kProfiles, W, R"({"profiles":[],"profiles":[]})", "error: duplicate field `profiles`"},
    {kProfiles, W, R"(["documents"])",
     "error: invalid type: sequence, expected struct variant Operation::InstallDoclingProfiles"},
    {kFromResource, W, R"(["documents"])",
     "error: invalid type: sequence, expected struct variant Operation::InstallDoclingFromResource"},
    {kProfiles, W, R"({"Profiles":["media"]})", "error: missing field `profiles`"},
};
RAZ_CASE_TABLE(ConverterArgs, kConverterCases);

}  // namespace
}  // namespace raz::protocol::testing
