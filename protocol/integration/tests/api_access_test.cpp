/*
 * Checks how local API requests and the key scope inside them are read and written back. Each row
 * names a type, a read path and a text, and read_back compares the outcome with the expected JSON
 * or the exact error. Many rows repeat one input on the wire and interface paths, because the two
 * differ on repeated keys and on numeric tags. A successful row is read twice, so its expected
 * text must itself be valid input for the same path. The long list of action names is kept apart
 * from the table to keep the rows readable.
 */
#include "protocol/integration/tests/cases.h"

namespace raz::protocol::testing {
namespace {

// The names stand in index order, which is also the order the error message prints them in.
// Counting from zero, `web_code` is 3, and the row with {"action":3} relies on that; `autostart`
// is 16, so 17 is the first index refused. A new or moved action therefore touches this text, the
// numeric rows and the "0 <= i < 17" message together. The leading "one of" belongs to the long
// form of the message: ApiScope, with two names, prints "`all` or `folders`" instead.
const char* const kNames17 =
    "one of `status`, `web_start`, `web_stop`, `web_code`, `web_rotate_code`, `web_set_access_code`, "
    "`web_set_external_url`, `start`, `stop`, `configure`, `list_keys`, `copy_key`, `create_key`, "
    "`create_scoped_key`, `update_key_scope`, `revoke_key`, `autostart`";

// Tag names are matched with their case, so `Status` is unknown although `status` is the first
// name in the list. The std::string around the first literal is needed, since two plain character
// pointers cannot be added. This string is built at program start and copied into the table below,
// which works because objects in one source file are initialised from top to bottom; it has to
// stay above kApiCases.
const std::string kUnknownStatus = std::string("error: unknown variant `Status`, expected ") + kNames17;

// An optional field may be missing in an object but not in an array: {"action":"web_start"} gives
// two nulls, while ["web_start"] fails with length 0 of 2 and needs both nulls written out. The
// same member can differ by action: copy_key without an id yields null, revoke_key reports it
// missing. Ports end at 65535, so 65536 is an invalid value, whereas 80.5 and "80" are invalid
// types. The text path adds a position: in {"action":"configure","host":"h"} the missing port is
// noticed at the closing brace, the 33rd character, hence column 33.
const Case kApiCases[] = {
    // variants without fields ignore other members; in an array nothing may follow the tag
    {"ApiAction", W, R"({"action":"status"})", R"({"action":"status"})"},
    {"ApiAction", I, R"({"action":"status","port":1})", R"({"action":"status"})"},
    {"ApiAction", W, R"(["status"])", R"({"action":"status"})"},
    {"ApiAction", W, R"(["status",1])", "error: invalid length 1, expected 0 elements in sequence"},
    {"ApiAction", I, R"(["stop",1])", "error: invalid length 1, expected 0 elements in sequence"},
    {"ApiAction", W, R"({"action":"list_keys"})", R"({"action":"list_keys"})"},
    // optional host and port, independent of each other, written as null
    {"ApiAction", W, R"({"action":"web_start"})", R"({"action":"web_start","host":null,"port":null})"},
    {"ApiAction", I, R"({"port":8080,"action":"web_start"})", R"({"action":"web_start","host":null,"port":8080})"},
    {"ApiAction", W, R"({"action":"start","host":"h","port":null})", R"({"action":"start","host":"h","port":null})"},
    {"ApiAction", W, R"(["web_start"])",
     "error: invalid length 0, expected struct variant ApiAction::WebStart with 2 elements"},
    {"ApiAction", W, R"(["web_start","h"])",
     "error: invalid length 1, expected struct variant ApiAction::WebStart with 2 elements"},
    {"ApiAction", W, R"(["web_start",null,null])", R"({"action":"web_start","host":null,"port":null})"},
    // port range and kind
    {"ApiAction", W, R"({"action":"start","port":65535})", R"({"action":"start","host":null,"port":65535})"},
    {"ApiAction", W, R"({"action":"start","port":65536})", "error: invalid value: integer `65536`, expected u16"},
    {"ApiAction", W, R"({"action":"start","port":-1})", "error: invalid value: integer `-1`, expected u16"},
    {"ApiAction", W, R"({"action":"start","port":80.5})", "error: invalid type: floating point `80.5`, expected u16"},
    {"ApiAction", W, R"({"action":"start","port":"80"})", "error: invalid type: string \"80\", expected u16"},
    // required fields, reported in table order
    {"ApiAction", W, R"({"action":"configure","port":80})", "error: missing field `host`"},
    {"ApiAction", W, R"({"action":"configure","host":"h"})", "error: missing field `port`"},
    {"ApiAction", W, R"({"action":"configure","host":"h","port":null})", "error: invalid type: null, expected u16"},
    {"ApiAction", W, R"(["configure","h",8080])", R"({"action":"configure","host":"h","port":8080})"},
    {"ApiAction", W, R"(["configure","h"])",
     "error: invalid length 1, expected struct variant ApiAction::Configure with 2 elements"},
    {"ApiAction", W, R"(["configure","h",8080,1])", "error: invalid length 3, expected 2 elements in sequence"},
    {"ApiAction", I, R"(["configure","h",8080,1])", "error: invalid length 3, expected 2 elements in sequence"},
    {"ApiAction", W, R"({"action":"copy_key"})", R"({"action":"copy_key","id":null})"},
    {"ApiAction", W, R"({"action":"revoke_key"})", "error: missing field `id`"},
    {"ApiAction", W, R"({"action":"revoke_key","id":null})", "error: invalid type: null, expected a string"},
    {"ApiAction", W, R"({"action":"autostart"})", R"({"action":"autostart","enabled":null})"},
    {"ApiAction", W, R"({"action":"autostart","enabled":true})", R"({"action":"autostart","enabled":true})"},
    {"ApiAction", W, R"({"action":"web_set_access_code"})", "error: missing field `required`"},
    {"ApiAction", W, R"({"action":"web_set_access_code","required":false})",
     R"({"action":"web_set_access_code","required":false})"},
    {"ApiAction", W, R"({"action":"web_set_external_url","url":""})", R"({"action":"web_set_external_url","url":""})"},
    {"ApiAction", W, R"({"action":"create_key","name":"n"})", R"({"action":"create_key","name":"n"})"},
    {"ApiAction", W, R"({"action":"create_scoped_key","name":"n","paths":[]})",
     R"({"action":"create_scoped_key","name":"n","paths":[]})"},
    {"ApiAction", W, R"({"action":"create_scoped_key","paths":[]})", "error: missing field `name`"},
    {"ApiAction", W, R"({"action":"create_scoped_key","name":"n"})", "error: missing field `paths`"},
    {"ApiAction", W, R"({"action":"update_key_scope","scope":{"type":"all"}})", "error: missing field `id`"},
    {"ApiAction", W, R"({"action":"update_key_scope","id":"k"})", "error: missing field `scope`"},
    // the scope refuses unknown keys in "folders", ignores them in "all", and takes an index on every path
    {"ApiAction", W, R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":["/a"],"x":1}})",
     "error: unknown field `x`, expected `paths`"},
    {"ApiAction", I, R"({"action":"update_key_scope","id":"k","scope":{"type":"all","paths":["/a"]}})",
     R"({"action":"update_key_scope","id":"k","scope":{"type":"all"}})"},
    {"ApiAction", W, R"({"action":"update_key_scope","id":"k","scope":{"type":1,"paths":[]}})",
     R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":[]}})"},
    {"ApiAction", I, R"({"action":"update_key_scope","id":"k","scope":{"type":1,"paths":[]}})",
     R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":[]}})"},
    {"ApiAction", W, R"({"action":"update_key_scope","id":"k","scope":null})",
     "error: invalid type: null, expected internally tagged enum ApiScope"},
    {"ApiAction", W, R"(["update_key_scope","k",["folders",["/a","/b"]]])",
     R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":["/a","/b"]}})"},
    // repeated keys: refused on the wire, the last wins on the interface
    {"ApiAction", W, R"({"action":"web_start","host":"a","host":"b"})", "error: duplicate field `host`"},
    {"ApiAction", I, R"({"action":"web_start","host":"a","host":"b"})",
     R"({"action":"web_start","host":"b","port":null})"},
    {"ApiAction", W, R"({"action":"status","action":"status"})", "error: duplicate field `action`"},
    // the tag
    {"ApiAction", W, R"({"action":3})", R"({"action":"web_code"})"},
    {"ApiAction", I, R"({"action":3})", "error: invalid type: integer `3`, expected variant identifier"},
    {"ApiAction", W, R"({"action":17})", "error: invalid value: integer `17`, expected variant index 0 <= i < 17"},
    {"ApiAction", W, R"({"action":"Status"})", kUnknownStatus},
    {"ApiAction", W, R"({"action":true})", "error: invalid type: boolean `true`, expected variant identifier"},
    {"ApiAction", W, R"({"host":"h"})", "error: missing field `action`"},
    {"ApiAction", W, R"([])", "error: missing field `action`"},
    {"ApiAction", W, R"("status")",
     "error: invalid type: string \"status\", expected internally tagged enum ApiAction"},
    {"ApiAction", X, R"({"action":"configure","host":"h"})", "error: missing field `port` at line 1 column 33"},
    // the scope alone
    {"ApiScope", W, R"({"type":"all"})", R"({"type":"all"})"},
    {"ApiScope", W, R"(["all",1])", "error: invalid length 1, expected 0 elements in sequence"},
    {"ApiScope", W, R"(["folders"])",
     "error: invalid length 0, expected struct variant ApiScope::Folders with 1 element"},
    {"ApiScope", W, R"({"type":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
    {"ApiScope", W, R"({"type":"some"})", "error: unknown variant `some`, expected `all` or `folders`"},
    {"ApiScope", W, R"({"type":"folders"})", "error: missing field `paths`"},
    {"ApiScope", W, R"({"type":"folders","paths":[],"paths":[]})", "error: duplicate field `paths`"},
    {"ApiScope", W, R"({"paths":[]})", "error: missing field `type`"},
    {"ApiScope", W, R"({"type":"all","type":"all"})", "error: duplicate field `type`"},
};
// The macro declares the fixture, one test body and its instantiation, so it is used once for the
// table and must follow it. A row that expects an error ends at the first read. A row that expects
// JSON goes further: {"action":"web_start"} is written with host and port as null, and that longer
// text must then read and write back unchanged, or the result becomes "not stable" and the
// comparison fails.
RAZ_CASE_TABLE(ApiAccess, kApiCases);

}  // namespace
}  // namespace raz::protocol::testing
