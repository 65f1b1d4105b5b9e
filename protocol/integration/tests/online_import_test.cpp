/*
 * Checks the JSON form of online import requests: the actions themselves, the sources and API
 * settings they carry, and the nested Apify actions. The strings at the top are built from each
 * other, from a connection and a request up to a config and a whole source, mostly in pairs of an
 * input and the text expected back. Three tables then splice them into rows of type name, marker,
 * input and expected result, where a result is either the exact output or `error: ` with the
 * message. The strings must stay above what uses them, since each one is copied during
 * initialization in the order of definition.
 */
#include <string>

#include "protocol/integration/tests/cases.h"

namespace raz::protocol::testing {
namespace {

// A connection and an API request as given, and as written back.
const std::string kConn = R"({"platform":"feishu","drive":true,"app_id":"a","address":"x"})";
// Differs from the input only in `user_access`, which may be absent, defaults to false and is
// always written. Rows that expect this text therefore check the default too.
const std::string kConnOut = R"({"platform":"feishu","drive":true,"user_access":false,"app_id":"a","address":"x"})";
// Leaves out `body`, the one member of a request that may be absent. The empty `query` and
// `headers` have to be given, as they are plain lists of pairs.
const std::string kReq =
    R"({"method":"GET","url":"u","query":[],"headers":[],"secret_header":"X-Key","allow_lan":false})";
// An absent `body` comes back as an explicit null, placed before `allow_lan` because members are
// written in field order and not in the order of the input.
const std::string kReqOut =
    R"({"method":"GET","url":"u","query":[],"headers":[],"secret_header":"X-Key","body":null,"allow_lan":false})";
// Nests the request above and leaves out `dedup_field` and `cleanup`, so one string exercises
// absent members at two levels.
const std::string kConfig = R"({"request":)" + kReq + R"(,"records_path":"data.items","fields":["title"]})";
// Built from `kReqOut` and not `kReq`, since the nested request gains its null `body` on the way
// through. The config adds two nulls of its own, for `dedup_field` and `cleanup`.
const std::string kConfigOut = R"({"request":)" + kReqOut +
                               R"(,"records_path":"data.items","fields":["title"],"dedup_field":null,"cleanup":null})";
// Has no closing brace and no `paused`, so a row has to finish it. Adding `,"paused":false}` gives
// a full source, while adding only `}` gives the case where `paused` is missing.
const std::string kSourceHead = R"({"id":"s","name":"n","connection":)" + kConn +
                                R"(,"resources":["r"],"directory":"/d","schedule":"daily","daily_time":"08:00")";
// The result for a source that is not paused and has no API config. An unset `api` is left out
// completely, unlike the unset members of a request or config, which are written as null.
const std::string kSourceOut =
    R"({"id":"s","name":"n","connection":)" + kConnOut +
    R"(,"resources":["r"],"directory":"/d","schedule":"daily","daily_time":"08:00","paused":false})";
// The same source as an array, with its connection as a nested array of platform, drive, user
// access, app id and address. It has 8 of the 9 elements: the last one, `api`, has a default and
// may be left off the end, so the result is the same as for the object form.
const std::string kSourceArray8 = R"(["s","n",["feishu",true,false,"a","x"],["r"],"/d","daily","08:00",false])";

// Lists 16 names for 13 variants, because three of them also answer to an older-style alias
// containing `feishu`. Integer tags count variants and not names: `apify` is 0, `account_login`
// with its alias is 1, `list` is 4 and `run` is 9. That is why tag 9 reads as a run and 13 is the
// first index refused, although the list is longer. Adding an alias changes this text only; adding
// a variant also changes the bound in the error message.
const std::string kActionNames =
    "one of `apify`, `account_login`, `feishu_login`, `account_login_status`, `feishu_login_status`, "
    "`cancel_account_login`, `cancel_feishu_login`, `list`, `browse`, `api_sample`, `api_preview`, `save`, `run`, "
    "`cancel`, `remove`, `history`";
// Used only as the tail of the unknown variant message. Names are matched by exact case, so
// `GitHub` is refused although `github` is in the list.
const std::string kPlatforms =
    "one of `feishu`, `lark`, `notion`, `yuque`, `github`, `gitlab`, `dingtalk`, `ima`, `rss`, `apify`, `api`";
// Has no aliases, so here the position in the list is also the index: `remove_connection` is 3,
// `status` is 6 and `import` is 9. Index 10 is the first one refused.
const std::string kApifyNames =
    "one of `store`, `get_connection`, `save_connection`, `remove_connection`, `describe`, `start`, `status`, "
    "`cancel`, `preview`, `import`";

// Covers the three login members that must be present and leaves out `platform`, which may be
// absent or null. It has no braces, so a row can put the tag and a platform in front of it.
const std::string kLogin = R"("app_id":"i","app_secret":"s","drive":false)";
// Shared by two rows, one without a platform and one with `"platform":null`, which shows that the
// two inputs read as the same value.
const std::string kLoginOut =
    R"({"action":"account_login","platform":null,"app_id":"i","app_secret":"s","drive":false})";

// Optional members act differently in the two input forms. In an object an absent `secret` of a
// browse becomes null, but `["browse",null,...]` cut off after the connection fails at index 2, so
// an array has to spell out the null. A login array does allow the platform to be absent:
// `["account_login"]` reports index 1, the app id. An empty string stays an empty string and never
// turns into null, as the browse row with `""` for the id, secret and session shows.
const Case kActionCases[] = {
    // aliases are read and never written
    {"online_import::Action", W, R"({"action":"feishu_login","platform":"lark",)" + kLogin + "}",
     R"({"action":"account_login","platform":"lark","app_id":"i","app_secret":"s","drive":false})"},
    {"online_import::Action", I, R"({"action":"feishu_login_status","session":"x"})",
     R"({"action":"account_login_status","session":"x"})"},
    {"online_import::Action", W, R"({"action":"cancel_feishu_login","session":"x"})",
     R"({"action":"cancel_account_login","session":"x"})"},
    // "account_login"
    {"online_import::Action", W, R"({"action":"account_login",)" + kLogin + "}", kLoginOut},
    {"online_import::Action", W, R"({"action":"account_login","platform":null,)" + kLogin + "}", kLoginOut},
    {"online_import::Action", W, R"({"action":"account_login","drive":true})", "error: missing field `app_id`"},
    {"online_import::Action", W, R"({"action":"account_login","app_id":"i","app_secret":"s"})",
     "error: missing field `drive`"},
    {"online_import::Action", W, R"(["account_login"])",
     "error: invalid length 1, expected struct variant Action::AccountLogin with 4 elements"},
    {"online_import::Action", W, R"(["account_login",null,"i","s",true])",
     R"({"action":"account_login","platform":null,"app_id":"i","app_secret":"s","drive":true})"},
    // "list": the platform is required and takes no null
    {"online_import::Action", W, R"({"action":"list"})", "error: missing field `platform`"},
    {"online_import::Action", W, R"({"action":"list","platform":null})",
     "error: invalid type: null, expected string or map"},
    {"online_import::Action", W, R"({"action":"list","platform":{"github":{}}})",
     R"({"action":"list","platform":"github"})"},
    {"online_import::Action", W, R"(["list"])",
     "error: invalid length 0, expected struct variant Action::List with 1 element"},
    // "browse"
    {"online_import::Action", W, R"({"action":"browse","connection":)" + kConn + "}",
     R"({"action":"browse","id":null,"connection":)" + kConnOut +
         R"(,"secret":null,"auth_session":null,"parent":null,"cursor":null})"},
    {"online_import::Action", W, R"({"action":"browse","id":"b"})", "error: missing field `connection`"},
    {"online_import::Action", W, R"(["browse",null,)" + kConn + "]",
     "error: invalid length 2, expected struct variant Action::Browse with 6 elements"},
    {"online_import::Action", W, R"(["browse","",)" + kConn + R"(,"","",null,"c"])",
     R"({"action":"browse","id":"","connection":)" + kConnOut +
         R"(,"secret":"","auth_session":"","parent":null,"cursor":"c"})"},
    // "run", "cancel", "remove", "history"
    {"online_import::Action", W, R"({"action":"run","id":"x"})", "error: missing field `retry`"},
    {"online_import::Action", W, R"({"action":"run","id":"x","retry":"yes"})",
     "error: invalid type: string \"yes\", expected a boolean"},
    {"online_import::Action", W, R"({"action":"run"})", "error: missing field `id`"},
    {"online_import::Action", W, R"({"id":"x"})", "error: missing field `action`"},
    {"online_import::Action", W, R"([])", "error: missing field `action`"},
    {"online_import::Action", W, R"({"action":"run","id":"x","id":"y","retry":true})", "error: duplicate field `id`"},
    {"online_import::Action", I, R"({"action":"run","id":"x","id":"y","retry":true})",
     R"({"action":"run","id":"y","retry":true})"},
    {"online_import::Action", W, R"({"action":"cancel","id":"x","retry":true})", R"({"action":"cancel","id":"x"})"},
    {"online_import::Action", W, R"({"action":"remove","id":""})", R"({"action":"remove","id":""})"},
    {"online_import::Action", W, R"({"action":"history","id":"h"})", R"({"action":"history","id":"h"})"},
    {"online_import::Action", W, R"(["run","x",true])", R"({"action":"run","id":"x","retry":true})"},
    {"online_import::Action", W, R"(["run","x",true,1])", "error: invalid length 3, expected 2 elements in sequence"},
    {"online_import::Action", I, R"(["run","x",true,1])", "error: invalid length 3, expected 2 elements in sequence"},
    {"online_import::Action", W, R"(["history"])",
     "error: invalid length 0, expected struct variant Action::History with 1 element"},
    // the tag
    {"online_import::Action", W, R"({"action":"sync"})", "error: unknown variant `sync`, expected " + kActionNames},
    {"online_import::Action", W, R"({"action":"Run","id":"x","retry":true})",
     "error: unknown variant `Run`, expected " + kActionNames},
    {"online_import::Action", W, R"({"action":9,"id":"x","retry":false})",
     R"({"action":"run","id":"x","retry":false})"},
    {"online_import::Action", W, R"({"action":13,"id":"x"})",
     "error: invalid value: integer `13`, expected variant index 0 <= i < 13"},
    {"online_import::Action", I, R"({"action":9,"id":"x","retry":false})",
     "error: invalid type: integer `9`, expected variant identifier"},
    {"online_import::Action", W, R"({"action":"run","action":"run","id":"x","retry":false})",
     "error: duplicate field `action`"},
    {"online_import::Action", W, R"("list")",
     "error: invalid type: string \"list\", expected internally tagged enum Action"},
    {"online_import::Action", X, R"({"action":"run","id":"x"})", "error: missing field `retry` at line 1 column 25"},
    // "api_sample" and "api_preview"
    {"online_import::Action", W, R"({"action":"api_sample","request":)" + kReq + "}",
     R"({"action":"api_sample","id":null,"request":)" + kReqOut + R"(,"secret":null})"},
    {"online_import::Action", W, R"({"action":"api_preview","config":)" + kConfig + R"(,"response":null})",
     R"({"action":"api_preview","config":)" + kConfigOut + R"(,"response":null})"},
    {"online_import::Action", W,
     R"({"action":"api_preview","config":)" + kConfig + R"(,"response":{"data":{"items":[1, 2.50,"x"]}}})",
     R"({"action":"api_preview","config":)" + kConfigOut + R"(,"response":{"data":{"items":[1,2.5,"x"]}}})"},
    {"online_import::Action", W, R"({"action":"api_preview","config":)" + kConfig + "}",
     "error: missing field `response`"},
    // "save"
    {"online_import::Action", W, R"({"action":"save","source":)" + kSourceHead + R"(,"paused":false},"secret":"k"})",
     R"({"action":"save","source":)" + kSourceOut + R"(,"secret":"k","auth_session":null})"},
    {"online_import::Action", W, R"({"action":"save","secret":"k"})", "error: missing field `source`"},
    // "apify": the connection may be absent, also at the end of an array
    {"online_import::Action", W, R"({"action":"apify","token":"t","request":{"action":"get_connection"}})",
     R"({"action":"apify","token":"t","connection":null,"request":{"action":"get_connection"}})"},
    {"online_import::Action", W, R"(["apify","t"])",
     "error: invalid length 2, expected struct variant Action::Apify with 3 elements"},
    {"online_import::Action", W, R"(["apify","t","c",["status","r"]])",
     R"({"action":"apify","token":"t","connection":"c","request":{"action":"status","run":"r"}})"},
    {"online_import::Action", W, R"({"action":"apify","token":"t","request":{"action":"status"}})",
     "error: missing field `run`"},
    {"online_import::Action", I, R"({"action":"apify","token":"t","request":{"action":6,"run":"r"}})",
     R"({"action":"apify","token":"t","connection":null,"request":{"action":"status","run":"r"}})"},
};
// Some inputs appear twice with a different second entry and a different result, so keep that
// entry when copying a row. A run with two `id` members fails as a duplicate in one row and takes
// the last value, `y`, in the next. An integer tag 9 is read as a run in one row and refused in
// another, yet the tag 6 inside a nested Apify request is accepted under the marker that refuses
// the outer one. The preview rows also show that `response` must be present but may be null, and
// that a number is written in its shortest form, 2.50 as 2.5.
RAZ_CASE_TABLE(OnlineImportAction, kActionCases);

// Length errors again name the first element that is absent and has no default. `["notion",false]`
// reports 3 and not 2, since `user_access` at index 2 defaults to false and the app id at 3 is
// required. A source cut after `daily_time` reports 7, the index of `paused`. Ten elements fail
// with the full count, even though the ninth is a null. The config array needs its final `cleanup`
// written out and fails at index 4 without it, while the object form may simply leave it out. A
// second `schedule` fails as a duplicate before its value `weekly` is found to be unknown.
const Case kSourceCases[] = {
    {"online_import::Source", W, kSourceHead + R"(,"paused":false})", kSourceOut},
    {"online_import::Source", W, kSourceHead + R"(,"paused":true,"api":null})",
     R"({"id":"s","name":"n","connection":)" + kConnOut +
         R"(,"resources":["r"],"directory":"/d","schedule":"daily","daily_time":"08:00","paused":true})"},
    {"online_import::Source", W, kSourceHead + R"(,"paused":true,"api":)" + kConfig + "}",
     R"({"id":"s","name":"n","connection":)" + kConnOut +
         R"(,"resources":["r"],"directory":"/d","schedule":"daily","daily_time":"08:00","paused":true,"api":)" +
         kConfigOut + "}"},
    {"online_import::Source", W, kSourceHead + "}", "error: missing field `paused`"},
    {"online_import::Source", W,
     R"({"id":"s","name":"n","connection":)" + kConn +
         R"(,"resources":[],"directory":"/d","schedule":"daily","paused":true})",
     "error: missing field `daily_time`"},
    {"online_import::Source", W, kSourceArray8,
     R"({"id":"s","name":"n","connection":)" + kConnOut +
         R"(,"resources":["r"],"directory":"/d","schedule":"daily","daily_time":"08:00","paused":false})"},
    {"online_import::Source", W, R"(["s","n",["feishu",true,false,"a","x"],["r"],"/d","daily","08:00"])",
     "error: invalid length 7, expected struct Source with 9 elements"},
    {"online_import::Source", W, R"(["s","n",["feishu",true,false,"a","x"],["r"],"/d","daily","08:00",false,null,1])",
     "error: invalid length 10, expected 9 elements in sequence"},
    {"online_import::Source", W, kSourceHead + R"(,"paused":false,"schedule":"weekly"})",
     "error: duplicate field `schedule`"},
    {"online_import::Source", W,
     R"({"id":"s","name":"n","connection":)" + kConn +
         R"(,"resources":[],"directory":"/d","schedule":"weekly","daily_time":"","paused":true})",
     "error: unknown variant `weekly`, expected one of `manual`, `half_hourly`, `hourly`, `every_six_hours`, "
     "`every_twelve_hours`, `daily`"},
    // the connection
    {"online_import::Connection", W, kConn, kConnOut},
    {"online_import::Connection", W,
     R"({"platform":"feishu","drive":true,"user_access":true,"app_id":"a","address":"x"})",
     R"({"platform":"feishu","drive":true,"user_access":true,"app_id":"a","address":"x"})"},
    {"online_import::Connection", W, R"({"platform":"feishu","app_id":"a","address":"x"})",
     "error: missing field `drive`"},
    {"online_import::Connection", W, R"(["notion",false])",
     "error: invalid length 3, expected struct Connection with 5 elements"},
    {"online_import::Connection", W, R"(["notion",false,true,"a"])",
     "error: invalid length 4, expected struct Connection with 5 elements"},
    {"online_import::Connection", W, R"(7)", "error: invalid type: integer `7`, expected struct Connection"},
    // the plain enumerations
    {"online_import::Platform", W, R"("GitHub")", "error: unknown variant `GitHub`, expected " + kPlatforms},
    {"online_import::Platform", W, R"({"github":null})", R"("github")"},
    {"online_import::Platform", W, R"({"github":{}})", R"("github")"},
    {"online_import::Platform", W, R"({"github":1})", "error: invalid type: integer `1`, expected unit"},
    {"online_import::Platform", W, R"({})", "error: invalid value: map, expected map with a single key"},
    {"online_import::Platform", W, R"(2)", "error: invalid type: integer `2`, expected string or map"},
    {"online_import::Platform", W, R"("api")", R"("api")"},
    {"online_import::Platform", X, R"(2)", "error: expected value at line 1 column 1"},
    {"online_import::Schedule", W, R"("every_six_hours")", R"("every_six_hours")"},
    {"online_import::HttpMethod", W, R"("POST")", R"("POST")"},
    {"online_import::HttpMethod", W, R"("get")", "error: unknown variant `get`, expected `GET` or `POST`"},
    // the API request and its name/value pairs
    {"online_import::ApiRequest", W, kReq, kReqOut},
    {"online_import::ApiRequest", W,
     R"({"method":"POST","url":"u","query":[["page","1"],["page","2"]],"headers":[["Accept","text/html"],["Accept","text/plain"]],"secret_header":"","body":"{}","allow_lan":true})",
     R"({"method":"POST","url":"u","query":[["page","1"],["page","2"]],"headers":[["Accept","text/html"],["Accept","text/plain"]],"secret_header":"","body":"{}","allow_lan":true})"},
    {"online_import::ApiRequest", W,
     R"({"method":"GET","url":"u","query":{"page":"1"},"headers":[],"secret_header":"","allow_lan":false})",
     "error: invalid type: map, expected a sequence"},
    {"online_import::ApiRequest", W,
     R"({"method":"GET","url":"u","query":[],"headers":[["Accept"]],"secret_header":"","allow_lan":false})",
     "error: invalid length 1, expected a tuple of size 2"},
    {"online_import::ApiRequest", W, R"({"method":"GET","url":"u","query":[],"headers":[],"secret_header":""})",
     "error: missing field `allow_lan`"},
    {"online_import::ApiRequest", W, R"(["GET","u",[],[],"",null])",
     "error: invalid length 6, expected struct ApiRequest with 7 elements"},
    {"online_import::ApiRequest", W, R"(["GET","u",[],[],"",null,false])",
     R"({"method":"GET","url":"u","query":[],"headers":[],"secret_header":"","body":null,"allow_lan":false})"},
    {"online_import::NameValue", W, R"(["a","b"])", R"(["a","b"])"},
    {"online_import::NameValue", W, R"([])", "error: invalid length 0, expected a tuple of size 2"},
    {"online_import::NameValue", W, R"(["a","b","c"])", "error: invalid length 3, expected 2 elements in sequence"},
    {"online_import::NameValue", W, R"([1,"b"])", "error: invalid type: integer `1`, expected a string"},
    {"online_import::NameValue", W, R"(["a",null])", "error: invalid type: null, expected a string"},
    {"online_import::NameValue", W, R"({"a":"b"})", "error: invalid type: map, expected a tuple of size 2"},
    {"online_import::NameValue", W, R"("a=b")", "error: invalid type: string \"a=b\", expected a tuple of size 2"},
    // the API config and its clean-up step
    {"online_import::ApiConfig", W, kConfig, kConfigOut},
    {"online_import::ApiConfig", W,
     R"({"request":)" + kReq +
         R"(,"records_path":"","fields":[],"dedup_field":"id","cleanup":{"model":"m","prompt":"p"}})",
     R"({"request":)" + kReqOut +
         R"(,"records_path":"","fields":[],"dedup_field":"id","cleanup":{"model":"m","prompt":"p"}})"},
    {"online_import::ApiConfig", W, R"({"request":)" + kReq + R"(,"records_path":"","fields":[],"cleanup":null})",
     R"({"request":)" + kReqOut + R"(,"records_path":"","fields":[],"dedup_field":null,"cleanup":null})"},
    {"online_import::ApiConfig", W, "[" + kReq + R"(,"p",[],null])",
     "error: invalid length 4, expected struct ApiConfig with 5 elements"},
    {"online_import::ApiConfig", W, R"({"records_path":"","fields":[]})", "error: missing field `request`"},
    {"online_import::ApiCleanup", W, R"(["m","p"])", R"({"model":"m","prompt":"p"})"},
    {"online_import::ApiCleanup", W, R"({"model":"m"})", "error: missing field `prompt`"},
    {"online_import::ApiCleanup", W, R"(["m"])", "error: invalid length 1, expected struct ApiCleanup with 2 elements"},
};
// Query parameters and headers are lists of two-element arrays, not maps, so a name can occur
// twice and the order survives: `page` with 1 and 2 comes back unchanged. A map is refused for the
// whole list as well as for a single pair. A pair with one element fails with `expected a tuple of
// size 2`, one with three elements with `expected 2 elements in sequence`. Platforms can be given
// as a name or as a map with that name as its single key and null or `{}` as value, but not by
// index, unlike the tag of an action.
RAZ_CASE_TABLE(OnlineImportSources, kSourceCases);

// The tag may stand anywhere in the object, as the row with `action` last shows. Variants without
// members ignore extra keys in an object but refuse extra elements in an array. Saving a
// connection needs its first five members; after them `["save_connection","n","a","r",null,"/d"]`
// gets the schedule `manual`, an empty daily time and `paused` false. A stored source is stricter
// and requires all three. One element fewer drops the directory and fails at index 4. An `input`
// of null is a valid value, but leaving `input` out is an error, both here and for `start`.
const Case kApifyCases[] = {
    {"online_import::ApifyAction", W, R"({"action":"store","search":"news","offset":0})",
     R"({"action":"store","search":"news","offset":0})"},
    {"online_import::ApifyAction", W, R"({"action":"store","search":"news"})", "error: missing field `offset`"},
    {"online_import::ApifyAction", W, R"({"search":"news","offset":20,"action":"store"})",
     R"({"action":"store","search":"news","offset":20})"},
    {"online_import::ApifyAction", W, R"({"action":"store","search":"news","offset":-1})",
     "error: invalid value: integer `-1`, expected usize"},
    {"online_import::ApifyAction", W, R"({"action":"store","search":"news","offset":1.5})",
     "error: invalid type: floating point `1.5`, expected usize"},
    {"online_import::ApifyAction", W, R"(["store","news"])",
     "error: invalid length 1, expected struct variant ApifyAction::Store with 2 elements"},
    {"online_import::ApifyAction", W, R"({"action":"get_connection","extra":1})", R"({"action":"get_connection"})"},
    {"online_import::ApifyAction", W, R"(["get_connection"])", R"({"action":"get_connection"})"},
    {"online_import::ApifyAction", W, R"(["get_connection",1])",
     "error: invalid length 1, expected 0 elements in sequence"},
    {"online_import::ApifyAction", W, R"({"action":3})", R"({"action":"remove_connection"})"},
    {"online_import::ApifyAction", W, R"({"action":10})",
     "error: invalid value: integer `10`, expected variant index 0 <= i < 10"},
    {"online_import::ApifyAction", W, R"({"action":"Store"})",
     "error: unknown variant `Store`, expected " + kApifyNames},
    {"online_import::ApifyAction", W, R"({})", "error: missing field `action`"},
    {"online_import::ApifyAction", W, R"([])", "error: missing field `action`"},
    {"online_import::ApifyAction", W, R"(null)",
     "error: invalid type: null, expected internally tagged enum ApifyAction"},
    {"online_import::ApifyAction", W, R"({"action":"store","action":"store"})", "error: duplicate field `action`"},
    // "save_connection": the last three fields have defaults
    {"online_import::ApifyAction", W,
     R"({"action":"save_connection","name":"n","actor":"a","reference":"r","input":{"q":1},"directory":"/d"})",
     R"({"action":"save_connection","name":"n","actor":"a","reference":"r","input":{"q":1},"directory":"/d","schedule":"manual","daily_time":"","paused":false})"},
    {"online_import::ApifyAction", W, R"(["save_connection","n","a","r",null,"/d"])",
     R"({"action":"save_connection","name":"n","actor":"a","reference":"r","input":null,"directory":"/d","schedule":"manual","daily_time":"","paused":false})"},
    {"online_import::ApifyAction", W, R"(["save_connection","n","a","r",null,"/d","hourly","01:00",true])",
     R"({"action":"save_connection","name":"n","actor":"a","reference":"r","input":null,"directory":"/d","schedule":"hourly","daily_time":"01:00","paused":true})"},
    {"online_import::ApifyAction", W, R"(["save_connection","n","a","r",null])",
     "error: invalid length 4, expected struct variant ApifyAction::SaveConnection with 8 elements"},
    {"online_import::ApifyAction", W,
     R"({"action":"save_connection","name":"n","actor":"a","reference":"r","directory":"/d"})",
     "error: missing field `input`"},
    // "start" and the variants of one run
    {"online_import::ApifyAction", W, R"({"action":"start","actor":"a","input":null})",
     R"({"action":"start","actor":"a","input":null})"},
    {"online_import::ApifyAction", W, R"({"action":"start","actor":"a"})", "error: missing field `input`"},
    {"online_import::ApifyAction", W, R"(["status","r"])", R"({"action":"status","run":"r"})"},
    {"online_import::ApifyAction", W, R"(["status"])",
     "error: invalid length 0, expected struct variant ApifyAction::Status with 1 element"},
    {"online_import::ApifyAction", W, R"(["status","r","s"])",
     "error: invalid length 2, expected 1 element in sequence"},
    {"online_import::ApifyAction", W, R"({"action":"cancel","run":"r"})", R"({"action":"cancel","run":"r"})"},
    {"online_import::ApifyAction", W, R"({"action":"preview","run":"r"})", R"({"action":"preview","run":"r"})"},
    {"online_import::ApifyAction", W, R"({"action":"describe","actor":"a"})", R"({"action":"describe","actor":"a"})"},
    {"online_import::ApifyAction", W, R"(["describe"])",
     "error: invalid length 0, expected struct variant ApifyAction::Describe with 1 element"},
    {"online_import::ApifyAction", W, R"(["start","a"])",
     "error: invalid length 1, expected struct variant ApifyAction::Start with 2 elements"},
    {"online_import::ApifyAction", W, R"(["cancel"])",
     "error: invalid length 0, expected struct variant ApifyAction::Cancel with 1 element"},
    {"online_import::ApifyAction", W, R"(["preview"])",
     "error: invalid length 0, expected struct variant ApifyAction::Preview with 1 element"},
    // "import" and its mapping
    {"online_import::ApifyAction", W,
     R"({"action":"import","run":"r","directory":"/d","offset":5,"preset":true,"mapping":{"content":[]}})",
     R"({"action":"import","run":"r","directory":"/d","offset":5,"preset":true,"mapping":{"title":null,"url":null,"id":null,"content":[]}})"},
    {"online_import::ApifyAction", W,
     R"({"action":"import","run":"r","directory":"/d","offset":5,"mapping":{"content":[]}})",
     "error: missing field `preset`"},
    {"online_import::ApifyAction", W, R"({"action":"import","run":"r","directory":"/d","offset":5,"preset":true})",
     "error: missing field `mapping`"},
    {"online_import::ApifyAction", W, R"(["import","r","/d",5,false])",
     "error: invalid length 4, expected struct variant ApifyAction::Import with 5 elements"},
    {"online_import::ApifyMapping", W, R"({"content":[]})", R"({"title":null,"url":null,"id":null,"content":[]})"},
    {"online_import::ApifyMapping", W, R"({"title":"t","url":null,"content":["a","b"]})",
     R"({"title":"t","url":null,"id":null,"content":["a","b"]})"},
    {"online_import::ApifyMapping", W, R"({"title":"t"})", "error: missing field `content`"},
    {"online_import::ApifyMapping", W, R"([null,null,null])",
     "error: invalid length 3, expected struct ApifyMapping with 4 elements"},
    {"online_import::ApifyMapping", W, R"([null,"u","i",["c"]])",
     R"({"title":null,"url":"u","id":"i","content":["c"]})"},
};
// An import needs all five members, so `["import","r","/d",5,false]` fails at index 4, the
// mapping. Within the mapping only `content` is required, and it may be an empty list. The absent
// title, url and id are written as null, so the output of a mapping has the same four members
// whatever the input left out. As an array the mapping needs all four elements in the order title,
// url, id, content, and three nulls alone fail at index 3.
RAZ_CASE_TABLE(ApifyActions, kApifyCases);

}  // namespace
}  // namespace raz::protocol::testing
