/*
 * Checks the replies of the command-line tool: first the envelope with its "type" and "data", then
 * the payload records read on their own. The shared strings hold valid payloads that are spliced
 * into several rows, on the input side, the expected side or both. Using one string on both sides
 * states that the record comes back character for character, including member order. The rows also
 * settle which empty members are written and which are dropped, since that differs from record to
 * record.
 */
#include <string>

#include "protocol/integration/tests/cases.h"

namespace raz::protocol::testing {
namespace {

// The nine names follow index order, so [8,"failed"] is read as `error` and 9 is the first index
// refused. An index is accepted only in the array form of the envelope: {"type":2} fails with
// "expected string or map". A new reply type changes this list, the limit in that message and
// perhaps the indexes.
const std::string kReplyNames =
    "one of `status`, `roots`, `checked`, `configured`, `added`, `removed`, `search`, `matches`, `error`";
// The null error is part of the expected output as well, so a root writes the member even when it
// has no value. The rows for roots and for CheckOutput both nest this text inside a list.
const std::string kRoot = R"({"path":"/r","name":"r","status":"ready","count":3,"error":null})";
// Serves as the data of the status reply and as a bare cli::Status. It is also valid data for the
// row with the wrongly cased `Status` tag, so that row can fail only on the tag. The version is an
// unsigned 32-bit number: 4294967295 is the largest, and the row with 4294967296 is refused.
const std::string kStatus = R"({"protocol_version":2,"connected":true,"enabled":false,"vux_configured":true})";
// The shortest form of a result. An input with an empty heading, null content and an empty
// matched_lines is written back as exactly this text, so those three members are dropped when they
// hold nothing. The four members kept here are required or the read fails, as the rows without
// end_line and start_line show.
const std::string kResult = R"({"path":"a.md","absolute_path":"/r/a.md","start_line":1,"end_line":4})";
// The same record with all seven members filled, which fixes where the three optional ones appear
// in the output: heading first, content and matched_lines last.
const std::string kResultFull =
    R"({"heading":"H","path":"a.md","absolute_path":"/r/a.md","start_line":1,"end_line":4,"content":"x","matched_lines":[2,3]})";
// The empty models list has to survive the round trip as [], unlike the empty matched_lines of a
// search result, which disappears. These strings are std::string objects so that the rows can join
// them to literals with +.
const std::string kConfig =
    R"({"url":"https://m.example/v1","model":"m","models":[],"has_key":true,"auth_mode":"none"})";

// Lengths in array form need care where a leading member has a default. An empty array for
// CheckOutput or SearchResult reports length 1, not 0, because the first member is filled in and
// the second is the one found missing. A trailing default may be left off:
// ["","a.md","/r/a.md",1,4,null] is accepted without matched_lines, but without the null it fails
// at length 5, since content needs its place. In the envelope, "added" takes its data as an array
// because the payload is a record of its own, while "removed" declares its field in the variant
// and refuses one.
const Case kResponseCases[] = {
    // "data" may come before "type"; other members are skipped
    {"cli::Response", W, R"({"data":{"path":"/notes"},"type":"removed","extra":1})",
     R"({"type":"removed","data":{"path":"/notes"}})"},
    {"cli::Response", W, R"({"type":"removed","data":["/notes"]})",
     "error: invalid type: sequence, expected struct variant Response::Removed"},
    {"cli::Response", W, R"({"type":"removed","data":{}})", "error: missing field `path`"},
    {"cli::Response", W, R"({"type":"added","data":["/notes","ready",true]})",
     R"({"type":"added","data":{"path":"/notes","index_status":"ready","cli_authorized":true}})"},
    {"cli::Response", W, R"({"type":"added","data":["/notes","ready"]})",
     "error: invalid length 2, expected struct AddOutput with 3 elements"},
    {"cli::Response", W, R"({"type":"status"})", "error: missing field `data`"},
    {"cli::Response", W, R"({"data":{}})", "error: missing field `type`"},
    {"cli::Response", W, R"(["error","failed"])", R"({"type":"error","data":"failed"})"},
    {"cli::Response", W, R"([8,"failed"])", R"({"type":"error","data":"failed"})"},
    {"cli::Response", W, R"([9,"failed"])", "error: invalid value: integer `9`, expected variant index 0 <= i < 9"},
    {"cli::Response", W, R"(["error"])", "error: invalid length 1, expected adjacently tagged enum Response"},
    {"cli::Response", W, R"([])", "error: invalid length 0, expected adjacently tagged enum Response"},
    {"cli::Response", W, R"({"type":"Status","data":)" + kStatus + "}",
     "error: unknown variant `Status`, expected " + kReplyNames},
    {"cli::Response", W, R"({"type":{"status":null},"data":)" + kStatus + "}",
     R"({"type":"status","data":)" + kStatus + "}"},
    {"cli::Response", W, R"({"type":2,"data":{}})", "error: invalid type: integer `2`, expected string or map"},
    {"cli::Response", W, R"({"type":"error","type":"error","data":"x"})", "error: duplicate field `type`"},
    {"cli::Response", W, R"({"type":"error","data":"x","data":"y"})", "error: duplicate field `data`"},
    {"cli::Response", W, R"({"type":"error","data":5})", "error: invalid type: integer `5`, expected a string"},
    {"cli::Response", W, R"("error")",
     "error: invalid type: string \"error\", expected adjacently tagged enum Response"},
    {"cli::Response", W, R"({"type":"roots","data":[]})", R"({"type":"roots","data":[]})"},
    {"cli::Response", W, R"({"type":"roots","data":[)" + kRoot + "]}", R"({"type":"roots","data":[)" + kRoot + "]}"},
    {"cli::Response", W, R"({"type":"roots","data":{}})", "error: invalid type: map, expected a sequence"},
    {"cli::Response", W, R"({"type":"configured","data":)" + kConfig + "}",
     R"({"type":"configured","data":)" + kConfig + "}"},
    {"cli::Response", W, R"({"type":"status","data":{"protocol_version":2,"connected":true,"enabled":false}})",
     "error: missing field `vux_configured`"},
    {"cli::Response", W,
     R"({"type":"checked","data":{"path":"/p","coverage":"partial","index_ready":true,"enabled":true,"roots":[]}})",
     "error: missing field `indexed_files`"},
    {"cli::Response", W,
     R"({"type":"search","data":{"protocol_version":2,"scope":"/s","results":[],"truncated":false}})",
     R"({"type":"search","data":{"protocol_version":2,"scope":"/s","scopes":[],"results":[],"truncated":false}})"},
    {"cli::Response", W,
     R"({"type":"matches","data":{"protocol_version":2,"scope":"/s","results":[],"files":[],"matched":false,"truncated":false}})",
     R"({"type":"matches","data":{"protocol_version":2,"scope":"/s","scopes":[],"results":[],"files":[],"matched":false,"truncated":false}})"},
    {"cli::Response", X, R"({"type":"removed","data":{"path":"/a","path":"/b"}})",
     "error: duplicate field `path` at line 1 column 46"},
    {"cli::Response", I, R"({"type":"removed","data":{"path":"/a","path":"/b"}})",
     R"({"type":"removed","data":{"path":"/b"}})"},

    // the payload records
    {"cli::Status", W, kStatus, kStatus},
    {"cli::Status", W, R"({"protocol_version":4294967296,"connected":true,"enabled":false,"vux_configured":true})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"cli::Status", W, R"([2,true,false])", "error: invalid length 3, expected struct Status with 4 elements"},
    {"cli::Status", W, R"("s")", "error: invalid type: string \"s\", expected struct Status"},
    {"cli::CheckOutput", W,
     R"({"path":"/p","coverage":"included","index_ready":true,"enabled":true,"indexed_files":2,"roots":[]})",
     R"({"path":"/p","coverage":"included","index_ready":true,"enabled":true,"indexed_files":2,"roots":[]})"},
    {"cli::CheckOutput", W,
     R"({"extensions":null,"path":"/p","coverage":"none","index_ready":false,"enabled":true,"indexed_files":0,"roots":[]})",
     R"({"path":"/p","coverage":"none","index_ready":false,"enabled":true,"indexed_files":0,"roots":[]})"},
    {"cli::CheckOutput", W, R"([["md"],"/p","excluded",false,false,0,[)" + kRoot + "]]",
     R"({"extensions":["md"],"path":"/p","coverage":"excluded","index_ready":false,"enabled":false,"indexed_files":0,"roots":[)" +
         kRoot + "]}"},
    {"cli::CheckOutput", W, R"([])", "error: invalid length 1, expected struct CheckOutput with 7 elements"},
    {"cli::CheckOutput", W, R"([null,"/p","none",false,false,0])",
     "error: invalid length 6, expected struct CheckOutput with 7 elements"},
    {"cli::CheckOutput", W,
     R"({"path":"/p","coverage":"some","index_ready":false,"enabled":true,"indexed_files":0,"roots":[]})",
     "error: unknown variant `some`, expected one of `included`, `partial`, `excluded`, `none`"},
    {"cli::CheckOutput", W,
     R"({"path":"/p","coverage":"none","index_ready":false,"enabled":true,"indexed_files":1.5,"roots":[]})",
     "error: invalid type: floating point `1.5`, expected usize"},
    {"cli::Coverage", W, R"({"partial":null})", R"("partial")"},
    {"cli::Coverage", W, R"(1)", "error: invalid type: integer `1`, expected string or map"},
    {"cli::AddOutput", W, R"({"path":"/p","cli_authorized":true})", "error: missing field `index_status`"},
    {"cli::SearchOutput", W,
     R"({"protocol_version":2,"scope":"/s","results":[)" + kResult + R"(],"truncated":true,"warnings":["w"]})",
     R"({"protocol_version":2,"scope":"/s","scopes":[],"results":[)" + kResult +
         R"(],"truncated":true,"warnings":["w"]})"},
    {"cli::SearchOutput", W, R"([2,"/s",["/a"],[],false])",
     R"({"protocol_version":2,"scope":"/s","scopes":["/a"],"results":[],"truncated":false})"},
    {"cli::SearchOutput", W, R"([2,"/s",[],[]])",
     "error: invalid length 4, expected struct SearchOutput with 6 elements"},
    {"cli::SearchOutput", W, R"({"protocol_version":2,"scope":"/s","results":[],"truncated":false,"warnings":[1]})",
     "error: invalid type: integer `1`, expected a string"},
    {"cli::SearchResult", W, kResult, kResult},
    {"cli::SearchResult", W,
     R"({"heading":"","path":"a.md","absolute_path":"/r/a.md","start_line":1,"end_line":4,"content":null,"matched_lines":[]})",
     kResult},
    {"cli::SearchResult", W, kResultFull, kResultFull},
    {"cli::SearchResult", W, R"({"path":"a.md","absolute_path":"/r/a.md","start_line":1})",
     "error: missing field `end_line`"},
    {"cli::SearchResult", W, R"({"path":"a.md","absolute_path":"/r/a.md"})", "error: missing field `start_line`"},
    {"cli::SearchResult", W,
     R"({"path":"a.md","absolute_path":"/r/a.md","start_line":1,"end_line":2,"matched_lines":[-1]})",
     "error: invalid value: integer `-1`, expected usize"},
    {"cli::SearchResult", W, R"([])", "error: invalid length 1, expected struct SearchResult with 7 elements"},
    {"cli::SearchResult", W, R"(["","a.md","/r/a.md",1,4])",
     "error: invalid length 5, expected struct SearchResult with 7 elements"},
    {"cli::SearchResult", W, R"(["","a.md","/r/a.md",1,4,null])", kResult},
    {"cli::MatchOutput", W,
     R"({"protocol_version":2,"scope":"/s","results":[],"files":[{"path":"a","absolute_path":"/a","count":3}],"matched":true,"truncated":false})",
     R"({"protocol_version":2,"scope":"/s","scopes":[],"results":[],"files":[{"path":"a","absolute_path":"/a","count":3}],"matched":true,"truncated":false})"},
    {"cli::MatchOutput", W, R"([2,"/s",[],[],[],true])",
     "error: invalid length 6, expected struct MatchOutput with 7 elements"},
    {"cli::MatchOutput", W, R"({"protocol_version":2,"scope":"/s","results":[],"matched":true,"truncated":false})",
     "error: missing field `files`"},
    {"cli::MatchFile", W, R"({"path":"a","absolute_path":"/a"})", R"({"path":"a","absolute_path":"/a"})"},
    {"cli::MatchFile", W, R"(["a","/a",null])", R"({"path":"a","absolute_path":"/a"})"},
    {"cli::MatchFile", W, R"(["a","/a"])", "error: invalid length 2, expected struct MatchFile with 3 elements"},
    {"cli::MatchFile", W, R"({"path":"a","absolute_path":"/a","count":-2})",
     "error: invalid value: integer `-2`, expected usize"},
};
// Runs the envelope rows and the payload rows as one suite, since each row carries its own type
// name. Inputs that omit scopes show why the second read matters: the first write adds
// "scopes":[], and only the reread proves that the completed text is a fixed point.
RAZ_CASE_TABLE(CliResponse, kResponseCases);

}  // namespace
}  // namespace raz::protocol::testing
