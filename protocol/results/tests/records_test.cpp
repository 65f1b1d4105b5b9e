// Every result record family on its main paths, its errors and the edge
// cases that matter: one table per family.
#include <string>
#include <vector>

#include "protocol//results/tests/case_table.h"
#include "protocol/results/tests/samples.h"
#include "protocol/tests/row_name.h"

namespace raz::protocol::testing {
namespace {

// Rows splice members in at the front by dropping the opening brace with `substr(1)`, as in
// `{"hash":"a",` followed by the rest. That works only while this text starts with its brace and
// holds at least one member. These strings are initialised in the order of their definitions, so
// each has to stay above the tables that copy it.
const std::string kCandIn = sample::kCandidateIn;
// The written form of kCandIn. Records that hold a candidate expect this text inside their own, so
// a change in how candidates are written shows up in several tables at once.
const std::string kCand = sample::kCandidate;
// Members stand in written order, which is also the order of the array form: `[0,10,1,1,2,4]`
// reads as this very text.
const std::string kSpan =
    R"({"start_byte":0,"end_byte":10,"start_line":1,"start_column":1,"end_line":2,"end_column":4})";
// A call given just `id`, `query` and `source_count` is written with all twelve members: the unset
// ones as null and the three flags as false. The flags get their default only by being absent,
// since `"is_error":null` is refused.
const std::string kTool0 =
    R"({"id":"t","answer_offset":null,"query":"q","source_count":2,"elapsed_ms":null,"tool_name":null,"server_name":null,"is_error":false,"denied":false,"skipped":false,"result":null,"error":null})";

// Some empty members are left out and others kept: an unset `source_path` or `previous_score`, an
// empty `figures` and a false `table_row` vanish, while empty `source_ranges` and `source_spans`
// are written. An integer given for a floating member gains a fraction, so `"bm25":1` becomes
// `1.0`. Values are checked as they are met, before absent members are looked for:
// `{"score":null}` reports the null and not the missing `id`. A short array reports the index of
// the first element without a default, so `["t"]` as ToolCallRecord gives 2, `query`, because
// `answer_offset` at 1 has a default.
const std::vector<Case> kEvidence = {
    // a candidate with nothing optional loses none of the always-written members
    {"Candidate", kCandIn, kCand},
    {"Candidate", R"({"figures":[],"table_row":false,"source_path":null,"previous_score":null,)" + kCandIn.substr(1),
     kCand},
    {"Candidate",
     R"({"id":-1,"document_id":2,"path":"a","source_path":"a.pdf","title":"A","heading":"","content":"c","start_line":1,"end_line":3,"source_ranges":[[0,120],[340,388]],"source_spans":[)" +
         kSpan +
         R"(],"figures":[{"id":"f","path":"f.png"}],"table_row":true,"bm25":1,"score":2e-7,"previous_score":0.5,"order":4,"hash":"h"})",
     R"({"id":-1,"document_id":2,"path":"a","source_path":"a.pdf","title":"A","heading":"","content":"c","start_line":1,"end_line":3,"source_ranges":[[0,120],[340,388]],"source_spans":[)" +
         kSpan +
         R"(],"figures":[{"id":"f","path":"f.png","caption":""}],"table_row":true,"bm25":1.0,"score":2e-7,"previous_score":0.5,"order":4,"hash":"h"})"},
    {"Candidate", R"({"extra":[{"a":1}],)" + kCandIn.substr(1), kCand},
    {"Candidate", R"({"hash":"a",)" + kCandIn.substr(1), "error: duplicate field `hash`"},
    {"Candidate", R"({"id":1,"source_ranges":[[5]]})", "error: invalid length 1, expected a tuple of size 2"},
    {"Candidate", R"({"source_ranges":[[1,2,3]]})", "error: invalid length 3, expected 2 elements in sequence"},
    {"Candidate", R"({"source_ranges":[[]]})", "error: invalid length 0, expected a tuple of size 2"},
    {"Candidate", R"({"source_ranges":[{"a":1}]})", "error: invalid type: map, expected a tuple of size 2"},
    {"Candidate", R"({"source_ranges":[[-1,2]]})", "error: invalid value: integer `-1`, expected usize"},
    {"Candidate", R"({"figures":null})", "error: invalid type: null, expected a sequence"},
    {"Candidate", R"({"score":null})", "error: invalid type: null, expected f64"},
    {"Candidate", R"({"start_line":"1"})", "error: invalid type: string \"1\", expected usize"},
    {"Candidate", R"({"id":9223372036854775808})", "error: invalid value: integer `9223372036854775808`, expected i64"},
    {"Candidate", R"({"start_line":1.0})", "error: invalid type: floating point `1.0`, expected usize"},
    {"Candidate", "{}", "error: missing field `id`"},
    {"Candidate",
     R"({"id":1,"document_id":2,"path":"a.md","title":"A","heading":"H","content":"text","start_line":1,"end_line":3,"source_ranges":[],"bm25":1.5,"score":0.25,"order":0})",
     "error: missing field `hash`"},
    {"Candidate", R"("x")", "error: invalid type: string \"x\", expected struct Candidate"},
    // the array form needs all 18 elements: the last one is required
    {"Candidate", R"([1,2,"p",null,"t","h","c",1,2,[],[],[],false,1.0,2.0,null,3,"x"])",
     R"({"id":1,"document_id":2,"path":"p","title":"t","heading":"h","content":"c","start_line":1,"end_line":2,"source_ranges":[],"source_spans":[],"bm25":1.0,"score":2.0,"order":3,"hash":"x"})"},
    {"Candidate", R"([1,2,"p",null,"t","h","c",1,2,[],[],[],false,1.0,2.0,null,3])",
     "error: invalid length 17, expected struct Candidate with 18 elements"},
    {"Candidate", R"([1,2,"p",null,"t","h","c",1,2,[],[],[],false,1.0,2.0,null,3,"x",0])",
     "error: invalid length 19, expected 18 elements in sequence"},
    {"SourceSpan", "[0,10,1,1,2,4]", kSpan},
    {"SourceSpan", "[0,10,1,1,2]", "error: invalid length 5, expected struct SourceSpan with 6 elements"},
    {"SourceSpan", R"({"start_byte":0,"end_byte":10,"start_line":1,"start_column":1,"end_line":2})",
     "error: missing field `end_column`"},
    {"FigureRef", R"({"id":"f","path":"p"})", R"({"id":"f","path":"p","caption":""})"},
    {"FigureRef", R"(["f","p","c",4294967295])", R"({"id":"f","path":"p","caption":"c","page":4294967295})"},
    {"FigureRef", R"(["f","p"])", R"({"id":"f","path":"p","caption":""})"},
    {"FigureRef", R"(["f"])", "error: invalid length 1, expected struct FigureRef with 4 elements"},
    {"FigureRef", R"(["f","p","c",1,2])", "error: invalid length 5, expected 4 elements in sequence"},
    {"FigureRef", R"({"id":"f","path":"p","page":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"FigureRef", R"({"id":"f","path":"p","caption":null})", "error: invalid type: null, expected a string"},
    {"FigureRef", R"({"id":"f","path":"p","page":null})", R"({"id":"f","path":"p","caption":""})"},
    {"ToolCallRecord", R"({"id":"t","query":"q","source_count":2})", kTool0},
    {"ToolCallRecord", R"({"id":"t","query":"q","source_count":2,"result":null})", kTool0},
    {"ToolCallRecord", R"(["t",null,"q",2])", kTool0},
    {"ToolCallRecord", R"(["t",null,"q"])", "error: invalid length 3, expected struct ToolCallRecord with 12 elements"},
    {"ToolCallRecord", R"(["t"])", "error: invalid length 2, expected struct ToolCallRecord with 12 elements"},
    {"ToolCallRecord",
     R"({"id":"t","answer_offset":3,"query":"q","source_count":2,"elapsed_ms":9,"tool_name":"search","server_name":"s","is_error":true,"denied":true,"skipped":true,"result":{"b":1,"a":[true,null,1.50]},"error":"e"})",
     R"({"id":"t","answer_offset":3,"query":"q","source_count":2,"elapsed_ms":9,"tool_name":"search","server_name":"s","is_error":true,"denied":true,"skipped":true,"result":{"b":1,"a":[true,null,1.5]},"error":"e"})"},
    {"ToolCallRecord", R"({"id":"t","query":"q","source_count":2,"is_error":null})",
     "error: invalid type: null, expected a boolean"},
    {"ToolProgress", R"({"call":{"id":"t","query":"q","source_count":2},"finished":true})",
     R"({"call":)" + kTool0 + R"(,"finished":true})"},
    {"ToolProgress", R"({"call":{"id":"t","query":"q","source_count":2}})", "error: missing field `finished`"},
    {"ReasoningBlock", R"([1,2,"c"])", R"({"answer_offset":1,"tool_count":2,"content":"c"})"},
    {"ReasoningBlock", R"([1,2])", "error: invalid length 2, expected struct ReasoningBlock with 3 elements"},
    {"ReasoningBlock", R"({"answer_offset":-1,"tool_count":2,"content":"c"})",
     "error: invalid value: integer `-1`, expected usize"},
};
// The macro builds identifiers from the prefix and the fixture name, so a prefix used twice in
// this file would not compile. The prefix also starts the test names, which lets a filter pick out
// one family.
INSTANTIATE_TEST_SUITE_P(Evidence, Records, ::testing::ValuesIn(kEvidence), row_name<Case>);

// The first five members of the budget without braces, so that a row can put others before or
// after them. Their values 1 to 5 match their positions, which makes a swapped pair visible when
// the array form `[1,2,3,4,5,null,null]` is read.
const std::string kBudget =
    R"("limit":1,"reserved_output":2,"estimated_input":3,"omitted_sources":4,"omitted_history":5)";
// Six members are optional, and unset ones are written in two ways: the four counters as null,
// `summary` and `summary_error` not at all. An object may leave out all six, but an array may not:
// `[1,2,3,4,5,null]` fails at index 6, the place of `output_tokens`, while one more null is enough
// because the last four have defaults. A twelfth element is refused, and that message counts
// elements and does not name the struct. Members given in another order are written back in the
// declared one.
const std::vector<Case> kAnswerContext = {
    {"AnswerContext", "{" + kBudget + "}",
     "{" + kBudget + R"(,"input_tokens":null,"output_tokens":null,"elapsed_ms":null,"generation_ms":null})"},
    {"AnswerContext", "{" + kBudget + R"(,"summary":null,"summary_error":null})",
     "{" + kBudget + R"(,"input_tokens":null,"output_tokens":null,"elapsed_ms":null,"generation_ms":null})"},
    {"AnswerContext",
     R"({"summary_error":"e","summary":{"covered_turns":2,"text":"s"},"generation_ms":8,"elapsed_ms":9,"output_tokens":7,"input_tokens":6,)" +
         kBudget + "}",
     "{" + kBudget +
         R"(,"input_tokens":6,"output_tokens":7,"elapsed_ms":9,"generation_ms":8,"summary":{"text":"s","covered_turns":2},"summary_error":"e"})"},
    {"AnswerContext", "[1,2,3,4,5,null]", "error: invalid length 6, expected struct AnswerContext with 11 elements"},
    {"AnswerContext", "[1,2,3,4,5,null,null]",
     "{" + kBudget + R"(,"input_tokens":null,"output_tokens":null,"elapsed_ms":null,"generation_ms":null})"},
    {"AnswerContext", R"([1,2,3,4,5,null,null,null,null,null,null,1])",
     "error: invalid length 12, expected 11 elements in sequence"},
    {"AnswerContext", "{" + kBudget + R"(,"summary":{"text":"s"}})", "error: missing field `covered_turns`"},
    {"AnswerContext", "{" + kBudget + R"(,"summary":"s"})",
     "error: invalid type: string \"s\", expected struct ContextSummary"},
    {"AnswerContext", R"({"limit":1.5})", "error: invalid type: floating point `1.5`, expected usize"},
    {"AnswerContext", R"({"limit":1,"reserved_output":2,"estimated_input":3,"omitted_sources":4})",
     "error: missing field `omitted_history`"},
    {"ContextSummary", R"(["s",2])", R"({"text":"s","covered_turns":2})"},
    {"ContextSummary", R"(["s"])", "error: invalid length 1, expected struct ContextSummary with 2 elements"},
    {"ContextSummary", R"(["s",1,2])", "error: invalid length 3, expected 2 elements in sequence"},
};
// Rows with three fields leave `path` at ReadPath::wire; a fourth field in a row would choose
// another path.
INSTANTIATE_TEST_SUITE_P(AnswerContext, Records, ::testing::ValuesIn(kAnswerContext), row_name<Case>);

// The time is unset and therefore left out. An absent `modified_ms`, a null one and an array of
// four elements are all expected to end in this text.
const std::string kEntry = R"({"path":"/a","name":"a","directory":true,"symlink":false})";
// The three numbers differ, so a swap between them would show when `[3,0,20]` is read as this
// record.
const std::string kPage = R"({"total":3,"page":0,"page_size":20})";
// In the array form defaults bridge a gap only up to the next required element: `[1,"p"]` as
// FileInfo reports 3, the place of `name`, since `source_path` at 2 may be missing, and
// `[1,"p",null,"n"]` is enough. Document ends in the required `hash`, so it needs all six.
// QuickSearchHit is a map with exactly one key: an empty map and one with both keys fail alike,
// and a bare `"entry"` is a known name without its value. QuickSearchPage reorders its members on
// writing but must keep the hits in the order given.
const std::vector<Case> kFiles = {
    {"FileInfo", R"({"name":"n","path":"p","id":1})", R"({"id":1,"path":"p","name":"n"})"},
    {"FileInfo", R"({"id":1,"path":"p","source_path":null,"name":"n","index_status":null,"index_error":null})",
     R"({"id":1,"path":"p","name":"n"})"},
    {"FileInfo", R"({"id":1,"path":"p","source_path":"s","name":"n","index_status":"ok","index_error":"e"})",
     R"({"id":1,"path":"p","source_path":"s","name":"n","index_status":"ok","index_error":"e"})"},
    {"FileInfo", R"([1,"p"])", "error: invalid length 3, expected struct FileInfo with 6 elements"},
    {"FileInfo", R"([1,"p",null,"n"])", R"({"id":1,"path":"p","name":"n"})"},
    {"FileInfo", R"([1,"p",null,"n",null,null,null])", "error: invalid length 7, expected 6 elements in sequence"},
    {"FileInfo", R"({"id":"1","path":"p","name":"n"})", "error: invalid type: string \"1\", expected i64"},
    {"Document", R"([1,"p","s","n","b","h"])",
     R"({"id":1,"path":"p","source_path":"s","name":"n","body":"b","hash":"h"})"},
    {"Document", R"([1,"p",null,"n","b","h"])", R"({"id":1,"path":"p","name":"n","body":"b","hash":"h"})"},
    {"Document", R"([1,"p","s","n","b"])", "error: invalid length 5, expected struct Document with 6 elements"},
    {"Document", R"({"id":1,"path":"p","name":"n","hash":"h"})", "error: missing field `body`"},
    {"Draft", R"(["p","n","b","h",true])", R"({"path":"p","name":"n","body":"b","hash":"h","is_new":true})"},
    {"Draft", R"({"path":"p","name":"n","body":"b","hash":"h"})", "error: missing field `is_new`"},
    {"Draft", R"({"path":"p","name":"n","body":"b","hash":"h","is_new":"true"})",
     "error: invalid type: string \"true\", expected a boolean"},
    {"Draft", R"(["p","n","b","h"])", "error: invalid length 4, expected struct Draft with 5 elements"},
    {"Entry", R"({"path":"/a","name":"a","directory":true,"symlink":false,"modified_ms":null})", kEntry},
    {"Entry", R"(["/a","a",true,false])", kEntry},
    {"Entry", R"(["/a","a",true,false,17])",
     R"({"path":"/a","name":"a","directory":true,"symlink":false,"modified_ms":17})"},
    {"Entry", R"({"path":"/a","name":"a","directory":true,"symlink":false,"modified_ms":-1})",
     "error: invalid value: integer `-1`, expected u64"},
    {"Entry", R"(["/a","a",true])", "error: invalid length 3, expected struct Entry with 5 elements"},
    {"SearchPagination", "[3,0,20]", kPage},
    {"SearchPagination", R"({"total":3,"page":0})", "error: missing field `page_size`"},
    {"EntrySearch", R"({"entries":[)" + kEntry + R"(],"pagination":)" + kPage + "}",
     R"({"entries":[)" + kEntry + R"(],"pagination":)" + kPage + "}"},
    {"EntrySearch", R"({"entries":[]})", "error: missing field `pagination`"},
    {"EntrySearch", R"({"entries":null,"pagination":[3,0,20]})", "error: invalid type: null, expected a sequence"},
    {"QuickSearchHit", R"({"entry":)" + kEntry + "}", R"({"entry":)" + kEntry + "}"},
    {"QuickSearchHit", R"({"candidate":)" + kCandIn + "}", R"({"candidate":)" + kCand + "}"},
    {"QuickSearchHit", R"({"entry":)" + kEntry + R"(,"candidate":)" + kCandIn + "}",
     "error: invalid value: map, expected map with a single key"},
    {"QuickSearchHit", "{}", "error: invalid value: map, expected map with a single key"},
    {"QuickSearchHit", R"("entry")", "error: invalid type: unit variant, expected newtype variant"},
    {"QuickSearchHit", R"({"dir":{}})", "error: unknown variant `dir`, expected `candidate` or `entry`"},
    {"QuickSearchHit", "5", "error: invalid type: integer `5`, expected string or map"},
    {"QuickSearchHit", R"({"entry":{"path":"/a"}})", "error: missing field `name`"},
    // hits keep their order and their variants
    {"QuickSearchPage",
     R"({"terms":["a"],"pagination":)" + kPage + R"(,"hits":[{"candidate":)" + kCandIn + R"(},{"entry":)" + kEntry +
         R"(},{"candidate":)" + kCandIn + "}]}",
     R"({"hits":[{"candidate":)" + kCand + R"(},{"entry":)" + kEntry + R"(},{"candidate":)" + kCand +
         R"(}],"pagination":)" + kPage + R"(,"terms":["a"]})"},
    {"QuickSearchPage", R"({"hits":[],"pagination":)" + kPage + "}", "error: missing field `terms`"},
};
INSTANTIATE_TEST_SUITE_P(Files, Records, ::testing::ValuesIn(kFiles), row_name<Case>);

// The least that a note is written with. `model` and `scope` appear as empty values even when the
// input lacks them, but an unset `asked_at`, `checked_at` or `parse_error` leaves no member.
const std::string kNoteMin =
    R"({"path":"p","title":"t","question":"q","model":"","scope":[],"state":"intact","source_count":1,"attention":0})";
// `display_path` is unset and left out. When it is given it stands between `path` and `hash`, at
// index 2 of the array form, so an array without one needs a null in that place.
const std::string kSource =
    R"({"id":1,"path":"s.md","hash":"h","start_byte":0,"end_byte":4,"start_line":1,"end_line":1,"text":"abcd"})";
// A state may be read from a string or from a map with one key whose value is null or `{}`, and is
// written as a string: `{"changed":null}` becomes `"changed"`. `model` and `scope` may be absent
// but not null. A null `asked_at` is accepted and counts as seen, so a second one is a duplicate.
// `["p","t","q"]` reports 6, because `asked_at`, `model` and `scope` at 3 to 5 have defaults and
// `state` does not. With both `path` and `state` missing, the one declared first is named.
const std::vector<Case> kNotes = {
    {"NoteSummary", R"({"path":"p","title":"t","question":"q","state":"intact","source_count":1,"attention":0})",
     kNoteMin},
    {"NoteSummary",
     R"({"path":"p","title":"t","question":"q","asked_at":null,"state":"intact","source_count":1,"attention":0,"checked_at":null,"parse_error":null})",
     kNoteMin},
    {"NoteSummary",
     R"({"path":"p","title":"t","question":"q","asked_at":-5,"model":"m","scope":["a"],"state":{"changed":null},"source_count":1,"attention":1,"checked_at":7,"parse_error":"bad"})",
     R"({"path":"p","title":"t","question":"q","asked_at":-5,"model":"m","scope":["a"],"state":"changed","source_count":1,"attention":1,"checked_at":7,"parse_error":"bad"})"},
    {"NoteSummary", R"({"path":"p","title":"t","question":"q","source_count":1,"attention":0})",
     "error: missing field `state`"},
    {"NoteSummary", R"({"title":"t","question":"q","source_count":1,"attention":0})", "error: missing field `path`"},
    {"NoteSummary", R"({"path":"p","model":null})", "error: invalid type: null, expected a string"},
    {"NoteSummary", R"({"path":"p","scope":null})", "error: invalid type: null, expected a sequence"},
    {"NoteSummary", R"(["p","t","q",null,"m",[],"moved",1,2])",
     R"({"path":"p","title":"t","question":"q","model":"m","scope":[],"state":"moved","source_count":1,"attention":2})"},
    {"NoteSummary", R"(["p","t","q"])", "error: invalid length 6, expected struct NoteSummary with 11 elements"},
    {"NoteSummary", R"({"path":"p","title":"t","question":"q","state":"Intact","source_count":1,"attention":0})",
     "error: unknown variant `Intact`, expected one of `intact`, `moved`, `changed`, `missing`, `unverified`"},
    {"NoteSummary", R"({"path":"p","path":"q"})", "error: duplicate field `path`"},
    {"NoteSummary", R"({"path":"p","asked_at":null,"asked_at":1})", "error: duplicate field `asked_at`"},
    {"NoteState", R"("unverified")", R"("unverified")"},
    {"NoteState", R"({"missing":{}})", R"("missing")"},
    {"NoteState", R"({"missing":1})", "error: invalid type: integer `1`, expected unit"},
    {"NoteState", "2", "error: invalid type: integer `2`, expected string or map"},
    {"NoteSource",
     R"({"text":"abcd","id":1,"path":"s.md","hash":"h","start_byte":0,"end_byte":4,"start_line":1,"end_line":1})",
     kSource},
    {"NoteSource", R"([1,"s.md","shown","h",0,4,1,1,"abcd"])",
     R"({"id":1,"path":"s.md","display_path":"shown","hash":"h","start_byte":0,"end_byte":4,"start_line":1,"end_line":1,"text":"abcd"})"},
    {"NoteSource", R"([1,"s.md",null,"h",0,4,1,1])",
     "error: invalid length 8, expected struct NoteSource with 9 elements"},
    {"NoteSourceStatus", "[" + kSource + R"(,"missing"])", R"({"source":)" + kSource + R"(,"state":"missing"})"},
    {"NoteSourceStatus", "[" + kSource + "]",
     "error: invalid length 1, expected struct NoteSourceStatus with 8 elements"},
    {"NoteSourceStatus",
     R"({"source":)" + kSource + R"(,"state":"moved","reason":"r","current":)" + kSpan +
         R"(,"current_hash":"h2","current_text":"abce","similarity":0.75,"checked_at":3})",
     R"({"source":)" + kSource + R"(,"state":"moved","reason":"r","current":)" + kSpan +
         R"(,"current_hash":"h2","current_text":"abce","similarity":0.75,"checked_at":3})"},
    {"NoteSourceStatus", R"({"source":)" + kSource + R"(,"state":"moved","similarity":null,"current":null})",
     R"({"source":)" + kSource + R"(,"state":"moved"})"},
    {"NoteDetail", R"({"summary":)" + kNoteMin + R"(,"sources":[]})",
     R"({"summary":)" + kNoteMin + R"(,"sources":[]})"},
    {"NoteDetail", R"({"summary":)" + kNoteMin + "}", "error: missing field `sources`"},
    {"NoteDetail", "5", "error: invalid type: integer `5`, expected struct NoteDetail"},
};
// NoteSourceStatus mixes both forms: its rows put a source in object form inside an array, since
// each nested value is read in whichever form it comes.
INSTANTIATE_TEST_SUITE_P(Notes, Records, ::testing::ValuesIn(kNotes), row_name<Case>);

// The negative id shows that document ids are signed. Their upper end is tested too:
// 9223372036854775808 is one more than a signed 64-bit number holds and is refused.
const std::string kDoc = R"({"id":-3,"path":"a.md","name":"a","hash":"h","file_type":"markdown"})";
// A row gives the score as `1` and expects the `1.0` seen here. The two ids differ, as do the two
// hashes, so mixing up the ends of an edge would change the text.
const std::string kEdge =
    R"({"source":1,"target":2,"source_hash":"a","target_hash":"b","score":1.0,"terms":["x"],"snapshot":"s"})";
// ExploreOverview has two neighbouring lists of documents; its row fills just the second, so
// swapping `documents` and `known_documents` would show. Seven of its eight elements report 7,
// since the last has no default. ExploreNeighbors without `version` and `candidate_limit_reached`
// names `version`, the first declared. A negative `total` is an invalid value and not an invalid
// type, because -2 is an integer that merely does not fit u64. Two equal edges in a graph both
// survive, so nothing is merged. A candidate that is a plain number fails with the message of the
// inner record.
const std::vector<Case> kExplore = {
    {"ExploreDocument", R"([-3,"a.md","a","h","markdown"])", kDoc},
    {"ExploreDocument", R"([-3,"a.md","a","h"])",
     "error: invalid length 4, expected struct ExploreDocument with 5 elements"},
    {"ExploreDocument", R"({"id":-3,"path":"a.md","name":"a","hash":"h","file_type":"markdown","x":1})", kDoc},
    {"ExploreDocument", R"({"id":9223372036854775808})",
     "error: invalid value: integer `9223372036854775808`, expected i64"},
    {"ExploreEdge",
     R"({"source":1,"target":2,"source_hash":"a","target_hash":"b","score":1,"terms":["x"],"snapshot":"s"})", kEdge},
    {"ExploreEdge",
     R"({"source":1,"target":2,"source_hash":"a","target_hash":"b","score":null,"terms":[],"snapshot":"s"})",
     "error: invalid type: null, expected f64"},
    {"ExploreEdge", R"({"source":1,"target":2,"source_hash":"a","target_hash":"b","score":1,"terms":[]})",
     "error: missing field `snapshot`"},
    {"EvidencePair", "[" + kCandIn + "," + kCandIn + R"(,["t"]])",
     R"({"left":)" + kCand + R"(,"right":)" + kCand + R"(,"terms":["t"]})"},
    {"EvidencePair", R"({"left":)" + kCandIn + "}", "error: missing field `right`"},
    {"ExploreOverview", R"(["all",1,"bm25",2,[],[)" + kDoc + "],true,false]",
     R"({"scope":"all","version":1,"algorithm":"bm25","total":2,"documents":[],"known_documents":[)" + kDoc +
         R"(],"indexing":true,"partial":false})"},
    {"ExploreOverview", R"(["all",1,"bm25",-2,[],[],true,false])", "error: invalid value: integer `-2`, expected u64"},
    {"ExploreOverview", R"(["all",1,"bm25",2,[],[],true])",
     "error: invalid length 7, expected struct ExploreOverview with 8 elements"},
    {"ExploreGraph", R"({"scope":"s","version":2,"snapshot":"x","documents":[],"edges":[]})",
     R"({"scope":"s","version":2,"snapshot":"x","documents":[],"edges":[]})"},
    {"ExploreGraph", R"({"scope":"s","version":2,"snapshot":"x","documents":[],"edges":[)" + kEdge + "," + kEdge + "]}",
     R"({"scope":"s","version":2,"snapshot":"x","documents":[],"edges":[)" + kEdge + "," + kEdge + "]}"},
    {"ExploreNeighbors",
     R"({"version":1,"algorithm":"a","snapshot":"s","center":)" + kDoc +
         R"(,"documents":[],"edges":[],"total":0,"has_more":false,"next_offset":0,"candidate_limit_reached":true})",
     R"({"version":1,"algorithm":"a","snapshot":"s","center":)" + kDoc +
         R"(,"documents":[],"edges":[],"total":0,"has_more":false,"next_offset":0,"candidate_limit_reached":true})"},
    {"ExploreNeighbors",
     R"({"version":1,"algorithm":"a","snapshot":"s","center":)" + kDoc +
         R"(,"documents":[],"edges":[],"total":0,"has_more":false,"next_offset":0})",
     "error: missing field `candidate_limit_reached`"},
    {"ExploreNeighbors",
     R"({"algorithm":"a","snapshot":"s","center":)" + kDoc +
         R"(,"documents":[],"edges":[],"total":0,"has_more":false,"next_offset":0})",
     "error: missing field `version`"},
    {"ExploreNeighbors", R"({"next_offset":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"ExploreEvidence", R"([1,"a",)" + kDoc + "," + kDoc + ",[]]",
     R"({"version":1,"algorithm":"a","left":)" + kDoc + R"(,"right":)" + kDoc + R"(,"pairs":[]})"},
    {"ExploreEvidence",
     R"({"version":1,"algorithm":"a","left":)" + kDoc + R"(,"right":)" + kDoc + R"(,"pairs":[{"left":1}]})",
     "error: invalid type: integer `1`, expected struct Candidate"},
};
INSTANTIATE_TEST_SUITE_P(Explore, Records, ::testing::ValuesIn(kExplore), row_name<Case>);

// The row that expects this text sends the members in reverse order and adds a `score`. The record
// has no such member, so it is dropped, and the rest come out in the order shown.
const std::string kUnit =
    R"({"id":1,"evidence":[],"key":"k","takeaway":"t","topic":"p","role":"r","local":false,"suppressed":false,"hide_takeaway":true,"glue":"g"})";
// Absent members are refused in each of these records, even a list such as `warnings`, where an
// empty list has to be sent. A unit is read whole before the outer record is finished, so
// `[{"id":1}]` under `units` reports the unit's missing `evidence`. Two kinds of bad number are
// told apart: -1 is an invalid value for u64, while 1.5 is an invalid type. Nine of a unit's ten
// elements report 9, the place of `glue`. A fourth element for a section is too many, and its
// message gives the count of three without the struct's name.
const std::vector<Case> kFold = {
    {"FoldResult", R"({"units":[],"sections":[],"warnings":[]})", R"({"units":[],"sections":[],"warnings":[]})"},
    {"FoldResult", R"({"units":[],"sections":[]})", "error: missing field `warnings`"},
    {"FoldResult", R"([[],[],["w"]])", R"({"units":[],"sections":[],"warnings":["w"]})"},
    {"FoldResult", R"([[],[]])", "error: invalid length 2, expected struct FoldResult with 3 elements"},
    {"FoldResult", R"({"units":[{"id":1}],"sections":[],"warnings":[]})", "error: missing field `evidence`"},
    {"FoldedUnit",
     R"({"glue":"g","score":0.5,"hide_takeaway":true,"suppressed":false,"local":false,"role":"r","topic":"p","takeaway":"t","key":"k","evidence":[],"id":1})",
     kUnit},
    {"FoldedUnit",
     R"({"id":1,"evidence":[2,3],"key":"k","takeaway":"t","topic":"p","role":"r","local":true,"suppressed":true,"hide_takeaway":false})",
     "error: missing field `glue`"},
    {"FoldedUnit", R"({"id":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"FoldedUnit", R"({"evidence":[1.5]})", "error: invalid type: floating point `1.5`, expected u64"},
    {"FoldedUnit", R"([1,[],"k","t","p","r",false,false,true])",
     "error: invalid length 9, expected struct FoldedUnit with 10 elements"},
    {"FoldedSection", R"([3,"t","p"])", R"({"id":3,"takeaway":"t","topic":"p"})"},
    {"FoldedSection", R"([3,"t","p",4])", "error: invalid length 4, expected 3 elements in sequence"},
    {"FoldedSection", R"({"id":3,"topic":"p"})", "error: missing field `takeaway`"},
};
INSTANTIATE_TEST_SUITE_P(Fold, Records, ::testing::ValuesIn(kFold), row_name<Case>);

// Both optional members are written as null when unset, unlike the optional members of FileInfo,
// which disappear.
const std::string kQueryEmpty =
    R"({"terms":[],"elapsed_ms":5,"results":[],"trace":[],"conversation":null,"pagination":null})";
// An object may leave out `conversation` and `pagination`, an array may not: five elements fail at
// index 5, six pass and seven are too many. Nested records choose their form on their own, so
// `"pagination":[1,0,10]` inside an object is written as `{"total":1,"page":0,"page_size":10}`. In
// a trace the candidates are signed and `hop` is not, so -7 passes in one and -1 fails in the
// other. Floating scores keep the sign of `-0.0` and the exponent of `1e300`. In SearchSummary the
// context is read from seven elements, the fewest it accepts.
const std::vector<Case> kQuery = {
    {"QueryOutput", R"({"terms":[],"elapsed_ms":5,"results":[],"trace":[]})", kQueryEmpty},
    {"QueryOutput", R"([[],5,[],[],null,null])", kQueryEmpty},
    {"QueryOutput", R"([[],5,[],[],null])", "error: invalid length 5, expected struct QueryOutput with 6 elements"},
    {"QueryOutput", R"([[],5,[],[],null,null,null])", "error: invalid length 7, expected 6 elements in sequence"},
    {"QueryOutput",
     R"({"terms":["a"],"elapsed_ms":5,"results":[)" + kCandIn +
         R"(],"trace":[{"hop":0,"candidates":[-1,2],"terms":[{"term":"a","score":1,"kind":"k"}],"evidence":[2]}],"conversation":{"id":"c","title":"t","messages":[],"updated":1,"deleted":false},"pagination":[1,0,10]})",
     R"({"terms":["a"],"elapsed_ms":5,"results":[)" + kCand +
         R"(],"trace":[{"hop":0,"candidates":[-1,2],"terms":[{"term":"a","score":1.0,"kind":"k"}],"evidence":[2]}],"conversation":{"id":"c","title":"t","messages":[],"updated":1,"deleted":false},"pagination":{"total":1,"page":0,"page_size":10}})"},
    {"QueryOutput", R"({"terms":[],"elapsed_ms":-5,"results":[],"trace":[]})",
     "error: invalid value: integer `-5`, expected u64"},
    {"QueryOutput", R"({"terms":[],"elapsed_ms":5,"results":null,"trace":[]})",
     "error: invalid type: null, expected a sequence"},
    {"QueryOutput", R"({"terms":[],"elapsed_ms":5,"results":[],"trace":[],"conversation":{"id":"c"}})",
     "error: missing field `title`"},
    {"Trace", R"({"hop":1,"candidates":[-7],"terms":[],"evidence":[]})",
     R"({"hop":1,"candidates":[-7],"terms":[],"evidence":[]})"},
    {"Trace", R"({"hop":-1,"candidates":[],"terms":[],"evidence":[]})",
     "error: invalid value: integer `-1`, expected u64"},
    {"Trace", R"({"hop":1,"candidates":[9223372036854775808],"terms":[],"evidence":[]})",
     "error: invalid value: integer `9223372036854775808`, expected i64"},
    {"Trace", R"([1,[],[]])", "error: invalid length 3, expected struct Trace with 4 elements"},
    {"Term", R"({"term":"a","score":-0.0,"kind":"k","weight":2})", R"({"term":"a","score":-0.0,"kind":"k"})"},
    {"Term", R"(["a",1e300,"k"])", R"({"term":"a","score":1e300,"kind":"k"})"},
    {"Term", R"({"term":"a","score":"1","kind":"k"})", "error: invalid type: string \"1\", expected f64"},
    {"SearchSummary", R"({"text":"s","evidence":[]})", "error: missing field `context`"},
    {"SearchSummary", R"(["s",[)" + kCandIn + "],[1,2,3,4,5,null,null]]",
     R"({"text":"s","evidence":[)" + kCand + R"(],"context":{)" + kBudget +
         R"(,"input_tokens":null,"output_tokens":null,"elapsed_ms":null,"generation_ms":null}})"},
};
INSTANTIATE_TEST_SUITE_P(Query, Records, ::testing::ValuesIn(kQuery), row_name<Case>);

// Of the seventeen members, eleven are written here. `error`, `tool_calls` and `context` appear
// although the input lacks them; `help`, `created_at`, `images`, `reasoning`, `reasoning_blocks`
// and `note_path` are left out while empty. One row cuts off the closing brace to append
// `note_path`, which works because that member is written last.
const std::string kMsgMin =
    R"({"question":"q","answer":"a","evidence":[],"model":"m","scope":[],"references":[],"status":"done","error":null,"retrieval_question":"r","tool_calls":[],"context":null})";
// Holds none of the members that have a default, so a row can splice one in behind the opening
// brace without causing a duplicate. With `{"images":null,` in front, for instance, the null is
// what gets reported.
const std::string kMsgRequired =
    R"({"question":"q","answer":"a","evidence":[],"model":"m","scope":[],"references":[],"status":"done","retrieval_question":"r"})";
// `width` and `height` are 0 when the input lacks them and are written all the same. Like other
// defaults of this kind they replace an absent member, not a null one.
const std::string kImage = R"({"id":"i","name":"n","width":0,"height":0,"path":"p"})";
// A default covers absence, not null: `images`, `help`, `reasoning` and `tool_calls` refuse null,
// while `created_at`, `error`, `context` and `note_path` accept it. In the array form
// `[false,null,"q","a",[]]` reports 7, `evidence`, since 5 and 6 have defaults. `error` may be
// absent from an object but not from an array: twelve elements report 12, its own index, and with
// a null added the gap moves to 13, `retrieval_question`. Fourteen elements are enough. ChatImage
// has its defaults in the middle, so four elements still fail for want of `path`.
const std::vector<Case> kConversations = {
    // only the eight required members: written back with exactly three more
    {"Message", kMsgRequired, kMsgMin},
    {"Message",
     R"({"help":false,"created_at":null,"images":[],"reasoning":"","reasoning_blocks":[],"note_path":null,"error":null,"context":null,"tool_calls":[],)" +
         kMsgRequired.substr(1),
     kMsgMin},
    {"Message",
     std::string(
         R"({"note_path":"n.md","help":true,"created_at":-1,"images":[{"id":"i","name":"n","path":"p"}],"reasoning":"why","reasoning_blocks":[[0,1,"c"]],"error":"e","tool_calls":[["t",null,"q",0]],"context":[1,2,3,4,5,6,7],)") +
         R"("question":"q","answer":"a","evidence":[)" + kCandIn +
         R"(],"model":"m","scope":["s"],"references":["r1"],"status":"done","retrieval_question":"r"})",
     R"({"help":true,"created_at":-1,"question":"q","answer":"a","images":[)" + kImage +
         R"(],"reasoning":"why","reasoning_blocks":[{"answer_offset":0,"tool_count":1,"content":"c"}],"evidence":[)" +
         kCand +
         R"(],"model":"m","scope":["s"],"references":["r1"],"status":"done","error":"e","retrieval_question":"r","tool_calls":[)" +
         R"({"id":"t","answer_offset":null,"query":"q","source_count":0,"elapsed_ms":null,"tool_name":null,"server_name":null,"is_error":false,"denied":false,"skipped":false,"result":null,"error":null})" +
         R"(],"context":{)" + kBudget +
         R"(,"input_tokens":6,"output_tokens":7,"elapsed_ms":null,"generation_ms":null},"note_path":"n.md"})"},
    {"Message", R"({"images":null,)" + kMsgRequired.substr(1), "error: invalid type: null, expected a sequence"},
    {"Message", R"({"help":null,)" + kMsgRequired.substr(1), "error: invalid type: null, expected a boolean"},
    {"Message", R"({"reasoning":null,)" + kMsgRequired.substr(1), "error: invalid type: null, expected a string"},
    {"Message", R"({"tool_calls":null,)" + kMsgRequired.substr(1), "error: invalid type: null, expected a sequence"},
    {"Message", R"({"created_at":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
    {"Message",
     R"({"question":"q","answer":"a","model":"m","scope":[],"references":[],"status":"s","retrieval_question":"r"})",
     "error: missing field `evidence`"},
    {"Message", R"({"question":"q","answer":"a","evidence":[],"model":"m","scope":[],"references":[],"status":"s"})",
     "error: missing field `retrieval_question`"},
    {"Message", "{}", "error: missing field `question`"},
    // the array form names the first missing element without a default
    {"Message", R"([false,null,"q","a",[]])", "error: invalid length 7, expected struct Message with 17 elements"},
    {"Message", R"([false,null])", "error: invalid length 2, expected struct Message with 17 elements"},
    {"Message", R"([false,null,"q","a",[],"",[],[],"m",[],[],"s"])",
     "error: invalid length 12, expected struct Message with 17 elements"},
    {"Message", R"([false,null,"q","a",[],"",[],[],"m",[],[],"s",null])",
     "error: invalid length 13, expected struct Message with 17 elements"},
    {"Message", R"([false,null,"q","a",[],"",[],[],"m",[],[],"done",null,"r"])", kMsgMin},
    {"Message", R"([false,null,"q","a",[],"",[],[],"m",[],[],"done",null,"r",[],null,"n"])",
     kMsgMin.substr(0, kMsgMin.size() - 1) + R"(,"note_path":"n"})"},
    {"Message", R"([false,null,"q","a",[],"",[],[],"m",[],[],"done",null,"r",[],null,null,1])",
     "error: invalid length 18, expected 17 elements in sequence"},
    {"Message", R"("q")", "error: invalid type: string \"q\", expected struct Message"},
    {"ChatImage", R"({"id":"i","name":"n","path":"p"})", kImage},
    {"ChatImage", R"(["i","n",4294967295,1,"p"])", R"({"id":"i","name":"n","width":4294967295,"height":1,"path":"p"})"},
    {"ChatImage", R"(["i","n",1,2])", "error: invalid length 4, expected struct ChatImage with 5 elements"},
    {"ChatImage", R"(["i"])", "error: invalid length 1, expected struct ChatImage with 5 elements"},
    {"ChatImage", "[]", "error: invalid length 0, expected struct ChatImage with 5 elements"},
    {"ChatImage", R"({"id":"i","name":"n","path":"p","width":-1})", "error: invalid value: integer `-1`, expected u32"},
    {"ChatImage", R"({"id":"i","name":"n","path":"p","height":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"ChatImage", R"({"id":"i","name":"n","path":"p","width":null})", "error: invalid type: null, expected u32"},
    {"ChatImage", R"({"id":"i","name":"n"})", "error: missing field `path`"},
    {"Conversation",
     R"({"id":"c","title":"t","messages":[)" + kMsgRequired + R"(],"updated":-2,"deleted":true,"pinned":1})",
     R"({"id":"c","title":"t","messages":[)" + kMsgMin + R"(],"updated":-2,"deleted":true})"},
    {"Conversation", R"(["c","t",[],1,false])", R"({"id":"c","title":"t","messages":[],"updated":1,"deleted":false})"},
    {"Conversation", R"(["c","t",[],1])", "error: invalid length 4, expected struct Conversation with 5 elements"},
    {"Conversation", R"({"id":"c","title":"t","messages":[],"updated":1})", "error: missing field `deleted`"},
    {"Conversation", R"({"id":"c","title":"t","messages":[],"updated":1.0,"deleted":false})",
     "error: invalid type: floating point `1.0`, expected i64"},
    {"Conversation", R"({"id":"c","title":"t","messages":[{"question":"q"}],"updated":1,"deleted":false})",
     "error: missing field `answer`"},
    {"Conversation", R"({"id":"c","id":"d"})", "error: duplicate field `id`"},
};
// A conversation row nests kMsgRequired and expects kMsgMin, so the defaults of a message must
// also be filled in when it is read as a list element.
INSTANTIATE_TEST_SUITE_P(Conversations, Records, ::testing::ValuesIn(kConversations), row_name<Case>);

// The empty `id` and the `primary` kind are defaults that the reader fills in when the input has
// neither. A null `summary` and absent `conversions` leave no member, and the unknown `eta` sent
// by one row is dropped.
const std::string kTask = R"({"id":"","kind":"primary","path":"p","stage":"s","completed":1,"total":2,"files":[]})";
// Page numbers are unsigned, so the 0 here is the lowest start that can be read; a row with -1 is
// refused as not fitting u32.
const std::string kSegment = R"({"current":1,"total":3,"start_page":0,"end_page":9})";
// `end_page` is the largest value u32 can hold. The next number, 4294967296, is refused in a row
// of its own, so the two together fix the upper bound.
const std::string kActive = R"({"segment_id":1,"start_page":0,"end_page":4294967295,"engine":"e","phase":"ph"})";
// `failed_files` and `conversion_states` are filled in and written even when empty, while an empty
// `failed_documents` is left out, so `[false,[]]` is a complete IndexStatus. An empty array as
// IndexTask reports 2, because `id` and `kind` have defaults and `path` does not; as
// SegmentProgress it reports 1, because `unit` may be absent. SegmentUnit knows one name, yet a
// map with that name and a second key is still refused. An object may leave out the `error` of
// ConversionState, which is then written as null, but an array may not. The `error` of
// IndexFailure is required and refuses null.
const std::vector<Case> kIndexStatus = {
    {"IndexStatus", R"({"paused":false,"tasks":[]})",
     R"({"paused":false,"tasks":[],"failed_files":0,"conversion_states":[]})"},
    {"IndexStatus", R"([false,[]])", R"({"paused":false,"tasks":[],"failed_files":0,"conversion_states":[]})"},
    {"IndexStatus", R"([false,[],2,[],[["p","r","e"]]])",
     R"({"paused":false,"tasks":[],"failed_files":2,"conversion_states":[],"failed_documents":[{"path":"p","root":"r","error":"e"}]})"},
    {"IndexStatus", R"({"paused":false,"tasks":[],"failed_documents":[]})",
     R"({"paused":false,"tasks":[],"failed_files":0,"conversion_states":[]})"},
    {"IndexStatus", R"({"paused":true})", "error: missing field `tasks`"},
    {"IndexStatus", R"({"tasks":[]})", "error: missing field `paused`"},
    {"IndexStatus", R"([false])", "error: invalid length 1, expected struct IndexStatus with 5 elements"},
    {"IndexStatus", R"({"paused":false,"tasks":[],"failed_files":null})", "error: invalid type: null, expected u64"},
    {"IndexStatus", R"({"paused":false,"tasks":[],"tasks":[]})", "error: duplicate field `tasks`"},
    {"IndexTask", R"({"path":"p","stage":"s","completed":1,"total":2,"files":[],"eta":5})", kTask},
    {"IndexTask", R"({"path":"p","stage":"s","completed":1,"total":2,"files":[],"summary":null})", kTask},
    {"IndexTask", R"({"stage":"s","completed":1,"total":2,"files":[]})", "error: missing field `path`"},
    {"IndexTask", R"({"path":"p","stage":"s","completed":1,"total":2,"files":[],"conversions":null})",
     "error: invalid type: null, expected a sequence"},
    {"IndexTask", R"({"path":"p","stage":"s","completed":1,"total":2,"files":[],"kind":null})",
     "error: invalid type: null, expected a string"},
    {"IndexTask", "[]", "error: invalid length 2, expected struct IndexTask with 9 elements"},
    {"IndexTask", R"(["i","k","p","s",1,2,null,[]])",
     R"({"id":"i","kind":"k","path":"p","stage":"s","completed":1,"total":2,"files":[]})"},
    {"IndexTask", R"(["i","k","p","s",1,2,null])",
     "error: invalid length 7, expected struct IndexTask with 9 elements"},
    {"IndexTask",
     R"(["i","k","p","s",1,2,[1,2,3,4],["f"],[{"path":"a.pdf","engine":"docling","segment":)" + kSegment +
         R"(,"segment_progress":{"unit":"page","total":3,"completed":1,"active":[)" + kActive +
         R"(],"waiting_local":0,"failed":0,"cancelled":0}}]])",
     R"({"id":"i","kind":"k","path":"p","stage":"s","completed":1,"total":2,"summary":{"checked":1,"reused":2,"updated":3,"failed":4},"files":["f"],"conversions":[{"path":"a.pdf","engine":"docling","segment":)" +
         kSegment + R"(,"segment_progress":{"unit":"page","total":3,"completed":1,"active":[)" + kActive +
         R"(],"waiting_local":0,"failed":0,"cancelled":0}}]})"},
    {"IndexSummary", R"({"checked":1,"reused":2,"updated":3})", "error: missing field `failed`"},
    {"IndexConversion", R"({"path":"a","engine":"e","segment":null,"segment_progress":null})",
     R"({"path":"a","engine":"e"})"},
    {"IndexConversion", R"(["a","e"])", R"({"path":"a","engine":"e"})"},
    {"IndexConversion", R"(["a"])", "error: invalid length 1, expected struct IndexConversion with 4 elements"},
    {"ConversionSegment", R"([1,3,0])", "error: invalid length 3, expected struct ConversionSegment with 4 elements"},
    {"ConversionSegment", R"({"current":1,"total":3,"start_page":-1,"end_page":9})",
     "error: invalid value: integer `-1`, expected u32"},
    {"SegmentProgress",
     R"({"unit":null,"total":3,"completed":1,"active":[],"waiting_local":0,"failed":0,"cancelled":0})",
     R"({"total":3,"completed":1,"active":[],"waiting_local":0,"failed":0,"cancelled":0})"},
    {"SegmentProgress", R"([null,3,1,[],0,0,0])",
     R"({"total":3,"completed":1,"active":[],"waiting_local":0,"failed":0,"cancelled":0})"},
    {"SegmentProgress", R"({"unit":"pages"})", "error: unknown variant `pages`, expected `page`"},
    {"SegmentProgress", "[]", "error: invalid length 1, expected struct SegmentProgress with 7 elements"},
    {"SegmentProgress", R"(["page",3,1,[],0,0])",
     "error: invalid length 6, expected struct SegmentProgress with 7 elements"},
    {"SegmentUnit", R"({"page":null})", R"("page")"},
    {"SegmentUnit", "0", "error: invalid type: integer `0`, expected string or map"},
    {"SegmentUnit", R"({"page":null,"x":null})", "error: invalid value: map, expected map with a single key"},
    {"ActiveSegment", kActive, kActive},
    {"ActiveSegment", R"({"segment_id":1,"start_page":0,"end_page":4294967296,"engine":"e","phase":"ph"})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"ConversionState", R"({"source":"s","root":"r","status":"done","searchable":true})",
     R"({"source":"s","root":"r","status":"done","searchable":true,"error":null})"},
    {"ConversionState", R"(["s","r","done",true,"e"])",
     R"({"source":"s","root":"r","status":"done","searchable":true,"error":"e"})"},
    {"ConversionState", R"(["s","r","done",true])",
     "error: invalid length 4, expected struct ConversionState with 5 elements"},
    {"IndexFailure", R"({"path":"p","root":"r","error":null})", "error: invalid type: null, expected a string"},
    {"IndexFailure", R"({"path":"p","root":"r"})", "error: missing field `error`"},
};
INSTANTIATE_TEST_SUITE_P(IndexStatus, Records, ::testing::ValuesIn(kIndexStatus), row_name<Case>);

// Two unset members are treated differently: `summary` is left out, `error` is written as null.
// The id is negative because run ids are signed, unlike the counters.
const std::string kRun =
    R"({"id":-1,"path":"p","name":"n","started_at":1,"finished_at":2,"completed":3,"total":4,"status":"done","error":null})";
// `summary` and `error` may be absent from an object but not from an array: seven elements report
// 7, the place of `summary`, and nine report 9, the place of `error`. A summary of four zeros
// counts as set and is written in full, while null leaves it out. With `finished_at` and
// `completed` both missing, the first declared is named. IndexHistoryLog has one optional member,
// so `{}` and an object of unknown members both give `{"raw":null}`, but `[]` fails with length 0.
// Its messages say `1 element` in the singular.
const std::vector<Case> kIndexHistory = {
    {"IndexHistory",
     R"({"id":-1,"path":"p","name":"n","started_at":1,"finished_at":2,"completed":3,"total":4,"status":"done"})", kRun},
    {"IndexHistory",
     R"({"id":-1,"path":"p","name":"n","started_at":1,"finished_at":2,"completed":3,"total":4,"summary":null,"status":"done"})",
     kRun},
    {"IndexHistory", R"([-1,"p","n",1,2,3,4,null,"done",null])", kRun},
    {"IndexHistory", R"([-1,"p","n",1,2,3,4,[0,0,0,0],"failed","boom"])",
     R"({"id":-1,"path":"p","name":"n","started_at":1,"finished_at":2,"completed":3,"total":4,"summary":{"checked":0,"reused":0,"updated":0,"failed":0},"status":"failed","error":"boom"})"},
    {"IndexHistory", R"([-1,"p","n",1,2,3,4,null,"done"])",
     "error: invalid length 9, expected struct IndexHistory with 10 elements"},
    {"IndexHistory", R"([-1,"p","n",1,2,3,4])",
     "error: invalid length 7, expected struct IndexHistory with 10 elements"},
    {"IndexHistory", R"({"id":-1,"path":"p","name":"n","started_at":1,"finished_at":2,"completed":3,"total":4})",
     "error: missing field `status`"},
    {"IndexHistory", R"({"id":-1,"path":"p","name":"n","started_at":1,"total":4,"status":"done"})",
     "error: missing field `finished_at`"},
    {"IndexHistory", R"({"completed":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"IndexHistoryLog", R"({"raw":null})", R"({"raw":null})"},
    {"IndexHistoryLog", "{}", R"({"raw":null})"},
    {"IndexHistoryLog", R"({"other":1})", R"({"raw":null})"},
    {"IndexHistoryLog", R"(["line"])", R"({"raw":"line"})"},
    {"IndexHistoryLog", "[]", "error: invalid length 0, expected struct IndexHistoryLog with 1 element"},
    {"IndexHistoryLog", R"(["a","b"])", "error: invalid length 2, expected 1 element in sequence"},
    {"IndexHistoryLog", R"({"raw":"a","raw":"b"})", "error: duplicate field `raw`"},
};
INSTANTIATE_TEST_SUITE_P(IndexHistory, Records, ::testing::ValuesIn(kIndexHistory), row_name<Case>);

// The first five members without braces, in written order. Rows append further members and close
// the object themselves, so each row shows just what it varies.
const std::string kDoclingHead = R"("installed":true,"running":false,"stage":"idle","message":"","downloaded":0)";
// Besides the head, the input needs only `formats` to reach this text. `total`, `percent` and
// `error` are written as null, the two package counts as 0 and the lists as empty, which makes
// fourteen members in the output whatever was absent.
const std::string kDoclingMin =
    "{" + kDoclingHead +
    R"(,"total":null,"percent":null,"error":null,"packages_done":0,"packages_total":0,"formats":[],"builtin_formats":[],"profiles":[],"requested_profiles":[]})";
// Eleven elements are enough in the array form, as the last three lists have defaults; ten report
// 10, the place of `formats`, and five report 5, `total`, which an object may leave out. An entry
// of `formats` is a pair and not a record, so it has no map form: `["pdf",["pdf"]]` passes,
// `{"pdf":[]}` does not, and one or three elements fail with different messages. An absent
// `packages_done` is 0, but null is refused and 4294967296 does not fit u32. Profile names are
// case-sensitive, and `{"media":{}}` is read as `"media"`.
const std::vector<Case> kDocling = {
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[]})", kDoclingMin},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"total":null,"percent":null,"error":null,"formats":[]})", kDoclingMin},
    {"DoclingStatus", R"([true,false,"idle","",0,null,null,null,0,0,[]])", kDoclingMin},
    {"DoclingStatus", R"([true,false,"idle","",0,null,null,null,0,0])",
     "error: invalid length 10, expected struct DoclingStatus with 14 elements"},
    {"DoclingStatus", R"([true,false,"idle","",0])",
     "error: invalid length 5, expected struct DoclingStatus with 14 elements"},
    {"DoclingStatus",
     "{" + kDoclingHead +
         R"(,"total":100,"percent":12.5,"error":"e","packages_done":1,"packages_total":4294967295,"formats":[["pdf",["pdf"]]],"builtin_formats":[["md",["md","markdown"]]],"profiles":[{"id":"documents","installed":true,"extensions":["pdf","docx"]}],"requested_profiles":["media","documents"]})",
     "{" + kDoclingHead +
         R"(,"total":100,"percent":12.5,"error":"e","packages_done":1,"packages_total":4294967295,"formats":[["pdf",["pdf"]]],"builtin_formats":[["md",["md","markdown"]]],"profiles":[{"id":"documents","installed":true,"extensions":["pdf","docx"]}],"requested_profiles":["media","documents"]})"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"builtin_formats":[]})", "error: missing field `formats`"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[],"requested_profiles":["Media"]})",
     "error: unknown variant `Media`, expected `documents` or `media`"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[["pdf"]]})",
     "error: invalid length 1, expected a tuple of size 2"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[{"pdf":[]}]})",
     "error: invalid type: map, expected a tuple of size 2"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[["pdf",[],[]]]})",
     "error: invalid length 3, expected 2 elements in sequence"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[["pdf","pdf"]]})",
     "error: invalid type: string \"pdf\", expected a sequence"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[],"packages_done":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[],"packages_done":null})",
     "error: invalid type: null, expected u32"},
    {"DoclingStatus", "{" + kDoclingHead + R"(,"formats":[],"profiles":null})",
     "error: invalid type: null, expected a sequence"},
    {"DoclingStatus", R"({"downloaded":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"DoclingProfileStatus", R"(["media",false,[]])", R"({"id":"media","installed":false,"extensions":[]})"},
    {"DoclingProfileStatus", R"({"id":"documents","installed":true})", "error: missing field `extensions`"},
    {"DoclingProfileStatus", R"({"id":{"media":{}},"installed":true,"extensions":["mp3"]})",
     R"({"id":"media","installed":true,"extensions":["mp3"]})"},
};
INSTANTIATE_TEST_SUITE_P(Docling, Records, ::testing::ValuesIn(kDocling), row_name<Case>);

// The input may leave out `interval_minutes` and `source_root`; both are still written, as null,
// in their places before `include_tools`.
const std::string kSchedule =
    R"({"enabled":true,"time":"03:00","interval_minutes":null,"source_root":null,"include_tools":false})";
// `updated` is a string to the reader: the number 5 is refused for its type. The array row lists
// the same five values in this member order.
const std::string kSession = R"({"id":"s","title":"t","project":"p","updated":"2024-01-01","paths":["a.jsonl"]})";
// `interval_minutes` is a u16: 65535 passes, 65536 and -1 are invalid values, and 30.0 is an
// invalid type although it is whole. `[true,"03:00"]` reports 3 and not 2, because index 2 has a
// default in the array form and `source_root` at 3 has none, even though an object may leave out
// both. The trailing `error` of ChatImportItem and ChatImportRun follows the same rule: absent
// from an object it becomes null, absent from an array it is a length error. In ChatImportIssue
// `error` is required text and refuses null. A negative `total` in ChatCatalog is reported before
// its missing members.
const std::vector<Case> kChatImport = {
    {"ChatImportSchedule", R"({"enabled":true,"time":"03:00","include_tools":false})", kSchedule},
    {"ChatImportSchedule", R"({"enabled":true,"time":"03:00"})", "error: missing field `include_tools`"},
    {"ChatImportSchedule",
     R"({"enabled":true,"time":"03:00","include_tools":false,"interval_minutes":65535,"source_root":"/r"})",
     R"({"enabled":true,"time":"03:00","interval_minutes":65535,"source_root":"/r","include_tools":false})"},
    {"ChatImportSchedule", R"({"interval_minutes":65536})", "error: invalid value: integer `65536`, expected u16"},
    {"ChatImportSchedule", R"({"interval_minutes":-1})", "error: invalid value: integer `-1`, expected u16"},
    {"ChatImportSchedule", R"({"interval_minutes":30.0})", "error: invalid type: floating point `30.0`, expected u16"},
    {"ChatImportSchedule", R"([true,"03:00",null,null,false])", kSchedule},
    {"ChatImportSchedule", R"([true,"03:00",null,null])",
     "error: invalid length 4, expected struct ChatImportSchedule with 5 elements"},
    {"ChatImportSchedule", R"([true,"03:00",30])",
     "error: invalid length 3, expected struct ChatImportSchedule with 5 elements"},
    {"ChatImportSchedule", R"([true,"03:00"])",
     "error: invalid length 3, expected struct ChatImportSchedule with 5 elements"},
    {"ChatImportScheduleStatus", R"({"schedule":)" + kSchedule + "}",
     R"({"schedule":)" + kSchedule + R"(,"last_run_at":null,"last_run":null})"},
    {"ChatImportScheduleStatus", "[" + kSchedule + R"(,5,[1,2,null]])",
     R"({"schedule":)" + kSchedule + R"(,"last_run_at":5,"last_run":{"changed":1,"failed":2,"error":null}})"},
    {"ChatImportScheduleStatus", "[" + kSchedule + R"(,5])",
     "error: invalid length 2, expected struct ChatImportScheduleStatus with 3 elements"},
    {"ChatImportScheduleStatus", R"({"last_run":null})", "error: missing field `schedule`"},
    {"ChatImportRun", R"({"changed":1,"failed":0,"error":"e"})", R"({"changed":1,"failed":0,"error":"e"})"},
    {"ChatImportRun", R"({"changed":1,"failed":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"ChatImportRun", R"([1,0])", "error: invalid length 2, expected struct ChatImportRun with 3 elements"},
    {"ChatImportRun", R"({"failed":1})", "error: missing field `changed`"},
    {"ChatImportItem", R"({"path":"p","status":"imported"})", R"({"path":"p","status":"imported","error":null})"},
    {"ChatImportItem", R"(["p","imported",null])", R"({"path":"p","status":"imported","error":null})"},
    {"ChatImportItem", R"(["p","imported"])",
     "error: invalid length 2, expected struct ChatImportItem with 3 elements"},
    {"ChatImportIssue", R"({"path":"p","error":null})", "error: invalid type: null, expected a string"},
    {"ChatImportIssue", R"(["p","e"])", R"({"path":"p","error":"e"})"},
    {"ChatSession", R"({"id":"s","title":"t","project":"p","updated":5,"paths":[]})",
     "error: invalid type: integer `5`, expected a string"},
    {"ChatSession", R"(["s","t","p","2024-01-01",["a.jsonl"]])", kSession},
    {"ChatSession", R"({"id":"s","title":"t","project":"p","updated":"u"})", "error: missing field `paths`"},
    {"ChatPreview", R"(["t","b"])", R"({"title":"t","body":"b"})"},
    {"ChatPreview", R"({"title":"t"})", "error: missing field `body`"},
    {"ChatCatalog", R"({"source_root":"/r","sessions":[],"issues":[],"total":0,"page":0,"page_size":50,"projects":[]})",
     R"({"source_root":"/r","sessions":[],"issues":[],"total":0,"page":0,"page_size":50,"projects":[]})"},
    {"ChatCatalog", R"(["/r",[)" + kSession + R"(],[["x","bad"]],1,0,50,["p"]])",
     R"({"source_root":"/r","sessions":[)" + kSession +
         R"(],"issues":[{"path":"x","error":"bad"}],"total":1,"page":0,"page_size":50,"projects":["p"]})"},
    {"ChatCatalog", R"(["/r",[],[],1,0,50])", "error: invalid length 6, expected struct ChatCatalog with 7 elements"},
    {"ChatCatalog", R"({"source_root":"/r","sessions":[],"issues":[],"total":-1})",
     "error: invalid value: integer `-1`, expected u64"},
    {"ChatCatalog", R"({"source_root":"/r","sessions":[],"total":0,"page":0,"page_size":50,"projects":[]})",
     "error: missing field `issues`"},
};
INSTANTIATE_TEST_SUITE_P(ChatImport, Records, ::testing::ValuesIn(kChatImport), row_name<Case>);

// `version` is unset and written as null. The text serves as input and as expectation, since a
// canonical text has to read back to itself.
const std::string kInfo =
    R"({"version":null,"protocol_version":2,"build_id":"b","channel":"stable","pid":42,"executable":"/x/raz","data_directory":"/d"})";
// An absent `version` reads as null, and the unknown `port` is dropped. An empty array reports 1
// and not 0, because `version` at index 0 has a default and `protocol_version` at 1 does not.
// Seven elements fill the record and an eighth is refused. `pid` and `protocol_version` are u32,
// so -1 and 4294967296 fail at either end of the range. Those rows lack the other members as well,
// yet the bad number is reported, since a value is checked when it is read and absence only after
// the object ends.
const std::vector<Case> kServiceInfo = {
    {"ServiceInfo",
     R"({"protocol_version":2,"build_id":"b","channel":"stable","pid":42,"executable":"/x/raz","data_directory":"/d","port":5000})",
     kInfo},
    {"ServiceInfo", kInfo, kInfo},
    {"ServiceInfo", R"([null,2,"b","stable",42,"/x/raz","/d"])", kInfo},
    {"ServiceInfo", R"(["1.0.1",2,"b","stable",42,"/x/raz","/d"])",
     R"({"version":"1.0.1","protocol_version":2,"build_id":"b","channel":"stable","pid":42,"executable":"/x/raz","data_directory":"/d"})"},
    {"ServiceInfo", "[]", "error: invalid length 1, expected struct ServiceInfo with 7 elements"},
    {"ServiceInfo", R"([null,2,"b","stable",42,"/x/raz","/d",1])",
     "error: invalid length 8, expected 7 elements in sequence"},
    {"ServiceInfo", R"({"pid":-1})", "error: invalid value: integer `-1`, expected u32"},
    {"ServiceInfo", R"({"protocol_version":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
    {"ServiceInfo", R"({"protocol_version":2,"build_id":"b","channel":"stable","pid":42,"executable":"/x/raz"})",
     "error: missing field `data_directory`"},
    {"ServiceInfo", R"({"executable":1})", "error: invalid type: integer `1`, expected a string"},
};
INSTANTIATE_TEST_SUITE_P(ServiceInfo, Records, ::testing::ValuesIn(kServiceInfo), row_name<Case>);

// The flags that an empty `file_types` object is filled with: markdown and text on, code and
// config off. They are written out in full even when the input names none of them.
const std::string kFileTypes = R"({"markdown":true,"text":true,"code":false,"config":false})";
// An empty list and an unset one are kept apart: `"extensions":[]` comes back as `[]`, while null
// and absence leave no member. `file_types` is required, but its flags are not: `{"code":true}`
// turns on code and keeps the other defaults. In the array form `[]` reports 1, since `extensions`
// at 0 has a default and `file_types` does not, and `[["md"],{}]` reports 2, the place of
// `convert_other_formats`. Three elements are enough and a fifth is too many. A flag must be a
// JSON boolean, so `1` is refused.
const std::vector<Case> kFolders = {
    {"FolderIndexOptions", R"({"file_types":{},"convert_other_formats":false})",
     R"({"file_types":)" + kFileTypes + R"(,"convert_other_formats":false})"},
    {"FolderIndexOptions",
     R"({"extensions":[],"file_types":{"code":true},"convert_other_formats":true,"conversion_formats":["pdf"]})",
     R"({"extensions":[],"file_types":{"markdown":true,"text":true,"code":true,"config":false},"convert_other_formats":true,"conversion_formats":["pdf"]})"},
    {"FolderIndexOptions",
     R"({"extensions":null,"file_types":{},"convert_other_formats":false,"conversion_formats":null})",
     R"({"file_types":)" + kFileTypes + R"(,"convert_other_formats":false})"},
    {"FolderIndexOptions", R"({"convert_other_formats":false})", "error: missing field `file_types`"},
    {"FolderIndexOptions", "[]", "error: invalid length 1, expected struct FolderIndexOptions with 4 elements"},
    {"FolderIndexOptions", R"([null,{},false])",
     R"({"file_types":)" + kFileTypes + R"(,"convert_other_formats":false})"},
    {"FolderIndexOptions", R"([["md"],{}])",
     "error: invalid length 2, expected struct FolderIndexOptions with 4 elements"},
    {"FolderIndexOptions", R"([null,{},false,null,1])", "error: invalid length 5, expected 4 elements in sequence"},
    {"FolderIndexOptions", R"({"file_types":{"code":1},"convert_other_formats":false})",
     "error: invalid type: integer `1`, expected a boolean"},
};
INSTANTIATE_TEST_SUITE_P(FolderIndexOptions, Records, ::testing::ValuesIn(kFolders), row_name<Case>);

}  // namespace
}  // namespace raz::protocol::testing
