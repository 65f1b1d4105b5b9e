// The settings area's relay commands through the real application on the
// headless shell and the real stand-in service: each row gives a payload
// and either the one operation the service receives or the exact refusal
// (and then nothing reaches the service).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/settings/settings.h"
#include "protocol/wire/operation.h"
#include "src/testing/service_suite.h"

namespace raz::app {
namespace {

using testing::RelayCase;

// The interface-path defaults of a model, a converter service and a tool
// server, as the service receives them.
#define MODEL_DEFAULTS                                                                                  \
  R"({"url":"https://api.modelhub.razzodu.com/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],)" \
  R"("has_key":false,"auth_mode":"bearer"})"
#define MINERU_DEFAULTS                                                                                       \
  R"({"enabled":false,"provider":"302","base_url":"","has_key":false,"request_timeout_secs":60,)"             \
  R"("task_timeout_secs":1800,"poll_interval_secs":2,"concurrency":2,"model_version":"vlm","version":"2.5",)" \
  R"("parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru",)"                 \
  R"("local_tier":"standard","local_flavor":"auto"})"
#define SERVER_DEFAULTS                                                                                   \
  R"({"id":"","name":"","transport":"http","url":"","command":"","args":[],"require_confirmation":true,)" \
  R"("has_credentials":false,"tools":null})"

// The operations a command sent. A saved setting makes the application
// read the settings again on its own (for the interface language), at a
// time of its choosing: that read is not the command's.
std::vector<std::string> sent_by(const std::string& command, std::vector<std::string> operations) {
  if (command == "get_settings") return operations;
  std::erase(operations, R"({"operation":"get_settings"})");
  return operations;
}

class SettingsRelays : public testing::ServiceSuite, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(SettingsRelays, RelayOrRefuse) {
  const auto& c = GetParam();
  auto o = invoke(c.command, c.payload, c.bytes);
  auto sent = sent_by(c.command, o.operations);
  if (c.relayed.empty()) {
    EXPECT_FALSE(o.result.resolved) << o.result.json;
    EXPECT_EQ(testing::text_of(o.result.json), c.answer);
    EXPECT_TRUE(sent.empty()) << sent.front();
    return;
  }
  ASSERT_EQ(sent.size(), 1u) << o.result.json << "\n" << ::testing::PrintToString(sent);
  EXPECT_EQ(sent[0], c.relayed);
  if (!c.answer.empty()) EXPECT_EQ(o.result.json, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndProxies, SettingsRelays,
    ::testing::Values(
        RelayCase{"test_model_without_proxy", "test_model", R"({"kind":"answer","config":{},"key":"k"})",
                  R"({"operation":"test_model","args":{"kind":"answer","config":)" MODEL_DEFAULTS
                  R"(,"key":"k","model_proxy":null}})"},
        RelayCase{
            "test_model_kind_passed_on", "test_model",
            R"({"kind":"vision","config":{"model":"parser"},"key":"","modelProxy":null})",
            R"({"operation":"test_model","args":{"kind":"vision","config":{"url":"https://api.modelhub.razzodu.com/v1","model":"parser","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"},"key":"","model_proxy":null}})"},
        RelayCase{
            "test_model_proxy_mode_null_and_blank_url", "test_model",
            R"({"kind":"answer","config":{},"key":"k","modelProxy":{"mode":null,"url":" \t"}})",
            R"({"operation":"test_model","args":{"kind":"answer","config":)" MODEL_DEFAULTS
            R"(,"key":"k","model_proxy":{"mode":"system","url":" \t","username":"","bypass":"","has_password":false}}})"},
        RelayCase{"test_model_proxy_ideographic_space_is_blank", "test_model",
                  "{\"kind\":\"answer\",\"config\":{},\"key\":\"k\",\"modelProxy\":{\"url\":\"\xE3\x80\x80\"}}",
                  "{\"operation\":\"test_model\",\"args\":{\"kind\":\"answer\",\"config\":" MODEL_DEFAULTS
                  ",\"key\":\"k\",\"model_proxy\":{\"mode\":\"system\",\"url\":\"\xE3\x80\x80\",\"username\":\"\","
                  "\"bypass\":\"\",\"has_password\":false}}}"},
        RelayCase{
            "test_model_config_as_one_element_array", "test_model",
            R"({"kind":"answer","config":["http://127.0.0.1:9/v1"],"key":"k"})",
            R"({"operation":"test_model","args":{"kind":"answer","config":{"url":"http://127.0.0.1:9/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"},"key":"k","model_proxy":null}})"},
        RelayCase{"test_model_config_unknown_member_ignored", "test_model",
                  R"({"kind":"answer","config":{"colour":[1],"reasoning_effort":null,"headers":null},"key":"k"})",
                  R"({"operation":"test_model","args":{"kind":"answer","config":)" MODEL_DEFAULTS
                  R"(,"key":"k","model_proxy":null}})"},
        RelayCase{
            "test_model_effort_and_headers", "test_model",
            R"({"kind":"answer","config":{"reasoning_effort":{"none":null},"headers":{"b":"2","a":"1"}},"key":"k"})",
            R"({"operation":"test_model","args":{"kind":"answer","config":{"url":"https://api.modelhub.razzodu.com/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer","reasoning_effort":"none","headers":{"a":"1","b":"2"}},"key":"k","model_proxy":null}})"},
        RelayCase{"test_model_config_eight_elements", "test_model",
                  R"({"kind":"answer","config":["u","m",[],false,"none",null,null,1],"key":"k"})", "",
                  "invalid args `config` for command `test_model`: invalid length 8, expected fewer elements in "
                  "array"},
        RelayCase{"test_model_auth_mode_null", "test_model",
                  R"({"kind":"answer","config":{"auth_mode":null},"key":"k"})", "",
                  "invalid args `config` for command `test_model`: invalid type: unit value, expected string or map"},
        RelayCase{"test_model_config_null", "test_model", R"({"kind":"answer","config":null,"key":"k"})", "",
                  "invalid args `config` for command `test_model`: invalid type: unit value, expected struct "
                  "ModelConfig"},
        // A number or a flag in a secret's place is described like any
        // other value; only a text there may be a secret and loses its
        // characters.
        RelayCase{"test_model_key_as_number", "test_model", R"({"kind":"answer","config":{},"key":987654321})", "",
                  "invalid args `key` for command `test_model`: invalid type: integer `987654321`, expected a "
                  "string"},
        RelayCase{"test_model_proxy_password_as_flag", "test_model",
                  R"({"kind":"answer","config":{},"key":"k","modelProxy":{"password":true}})", "",
                  "invalid args `modelProxy` for command `test_model`: invalid type: boolean `true`, expected a "
                  "string"},
        RelayCase{"test_model_header_as_number", "test_model",
                  R"({"kind":"answer","config":{"headers":{"Authorization":271828}},"key":"k"})", "",
                  "invalid args `config` for command `test_model`: invalid type: integer `271828`, expected a "
                  "string"},
        RelayCase{"list_models_header_as_flag", "list_answer_models",
                  R"({"config":["u","m",[],false,"bearer",null,{"Authorization":true}],"key":"k"})", "",
                  "invalid args `config` for command `list_answer_models`: invalid type: boolean `true`, expected a "
                  "string"},
        RelayCase{"test_model_headers_as_text_never_quoted", "test_model",
                  R"({"kind":"answer","config":{"headers":"Bearer sk-1"},"key":"k"})", "",
                  "invalid args `config` for command `test_model`: invalid type: string, expected a map"},
        RelayCase{"test_model_kind_as_number", "test_model", R"({"kind":7,"config":{},"key":"k"})", "",
                  "invalid args `kind` for command `test_model`: invalid type: integer `7`, expected a string"},
        RelayCase{"test_model_models_as_text", "test_model", R"({"kind":"answer","config":{"models":"m"},"key":"k"})",
                  "",
                  "invalid args `config` for command `test_model`: invalid type: string \"m\", expected a sequence"},
        RelayCase{"proxy_flag_as_text", "test_proxy_connection", R"({"proxy":{"has_password":"no"}})", "",
                  "invalid args `proxy` for command `test_proxy_connection`: invalid type: string \"no\", expected "
                  "a boolean"},
        RelayCase{
            "test_model_refused_by_the_service", "test_model",
            R"({"kind":"answer","config":{"url":"ftp://x"},"key":"k"})",
            R"({"operation":"test_model","args":{"kind":"answer","config":{"url":"ftp://x","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"},"key":"k","model_proxy":null}})",
            R"("模型服务地址无效：ftp://x")"},
        RelayCase{
            "list_answer_models", "list_answer_models",
            R"({"config":{"model":"b","models":["a"]},"key":"k","modelProxy":{"url":"h:1"}})",
            R"({"operation":"list_answer_models","args":{"config":{"url":"https://api.modelhub.razzodu.com/v1","model":"b","models":["a"],"has_key":false,"auth_mode":"bearer"},"key":"k","model_proxy":{"mode":"custom","url":"h:1","username":"","bypass":"","has_password":false}}})"},
        RelayCase{"runtime_schema_ignores_arguments", "runtime_schema", R"({"anything":[1,2]})",
                  R"({"operation":"runtime_schema"})"},
        RelayCase{"mineru_schema_ignores_arguments", "mineru_schema", R"({"config":null})",
                  R"({"operation":"mineru_schema"})"},
        RelayCase{"test_mineru_defaults", "test_mineru", R"({"config":{},"key":"m"})",
                  R"({"operation":"test_mineru","args":{"config":)" MINERU_DEFAULTS
                  R"(,"key":"m","model_proxy":null}})",
                  R"("MinerU 未启用")"},
        RelayCase{
            "test_mineru_old_provider_name", "test_mineru",
            R"({"config":{"enabled":true,"provider":"302_opensource"},"key":"m"})",
            R"({"operation":"test_mineru","args":{"config":{"enabled":true,"provider":"302","base_url":"","has_key":false,"request_timeout_secs":60,"task_timeout_secs":1800,"poll_interval_secs":2,"concurrency":2,"model_version":"vlm","version":"2.5","parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru","local_tier":"standard","local_flavor":"auto"},"key":"m","model_proxy":null}})",
            // The service has no address to ask.
            R"("未能检查 MinerU 服务：未填写服务地址（只检查了设置与密钥）")"},
        RelayCase{"test_mineru_concurrency_negative", "test_mineru", R"({"config":{"concurrency":-1},"key":"m"})", "",
                  "invalid args `config` for command `test_mineru`: invalid value: integer `-1`, expected usize"},
        RelayCase{"test_mineru_concurrency_fraction", "test_mineru", R"({"config":{"concurrency":2.5},"key":"m"})", "",
                  "invalid args `config` for command `test_mineru`: invalid type: floating point `2.5`, expected "
                  "usize"},
        RelayCase{"test_mineru_eighteen_elements", "test_mineru",
                  R"({"config":[false,"302","",false,1,1,1,1,"vlm","","",true,true,true,"","","",0],"key":"m"})", "",
                  "invalid args `config` for command `test_mineru`: invalid length 18, expected fewer elements in "
                  "array"},
        RelayCase{"clear_mineru_key", "clear_mineru_key", R"({"config":{}})",
                  R"({"operation":"clear_mineru_key","args":{"config":)" MINERU_DEFAULTS "}}"},
        RelayCase{"clear_model_key", "clear_model_key", R"({"kind":"vux"})",
                  R"({"operation":"clear_model_key","args":{"kind":"vux"}})"},
        RelayCase{
            "proxy_url_given_stays_untrimmed", "test_proxy_connection", R"({"proxy":{"url":" 127.0.0.1:7890 "}})",
            R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"custom","url":" 127.0.0.1:7890 ","username":"","bypass":"","has_password":false}}})",
            // The service connects through the proxy, and none listens there.
            R"("无法通过代理连接：127.0.0.1:7890（Couldn't connect to server）")"},
        RelayCase{
            "proxy_custom_with_empty_url", "test_proxy_connection", R"({"proxy":{"mode":"custom"}})",
            R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"custom","url":"","username":"","bypass":"","has_password":false}}})"},
        RelayCase{
            "proxy_as_array_with_password", "test_proxy_connection",
            R"({"proxy":["none","","u","localhost",true,"p"]})",
            R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"none","url":"","username":"u","bypass":"localhost","has_password":true,"password":"p"}}})"},
        RelayCase{"proxy_seven_elements", "test_proxy_connection", R"({"proxy":[null,"","","",false,null,1]})", "",
                  "invalid args `proxy` for command `test_proxy_connection`: invalid length 7, expected fewer "
                  "elements in array"},
        RelayCase{"proxy_missing", "test_proxy_connection", R"({"modelProxy":{}})", "",
                  "invalid args `proxy` for command `test_proxy_connection`: command test_proxy_connection missing "
                  "required key proxy"},
        RelayCase{"proxy_null", "test_proxy_connection", R"({"proxy":null})", "",
                  "invalid args `proxy` for command `test_proxy_connection`: invalid type: unit value, expected "
                  "struct ModelProxyWire"},
        RelayCase{"proxy_unknown_mode", "test_proxy_connection", R"({"proxy":{"mode":"manual"}})", "",
                  "invalid args `proxy` for command `test_proxy_connection`: unknown variant `manual`, expected "
                  "one of `system`, `custom`, `none`"},
        RelayCase{
            "proxy_bad_address_refused_by_the_service", "test_proxy_connection",
            R"({"proxy":{"url":"http://u:secret@bad host:99999"}})",
            R"({"operation":"test_proxy_connection","args":{"proxy":{"mode":"custom","url":"http://u:secret@bad host:99999","username":"","bypass":"","has_password":false}}})",
            R"("代理地址无效：bad host:99999")"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    ToolServers, SettingsRelays,
    ::testing::Values(
        RelayCase{"empty_server", "test_mcp", R"({"server":{}})",
                  R"({"operation":"test_mcp","args":{"server":)" SERVER_DEFAULTS R"(,"credentials":null}})",
                  R"("工具服务器地址为空")"},
        RelayCase{
            "empty_credentials_are_two_empty_maps", "test_mcp",
            R"({"server":{"url":"http://127.0.0.1:1/mcp","tools":[]},"credentials":{}})",
            R"({"operation":"test_mcp","args":{"server":{"id":"","name":"","transport":"http","url":"http://127.0.0.1:1/mcp","command":"","args":[],"require_confirmation":true,"has_credentials":false,"tools":[]},"credentials":{"env":{},"headers":{}}}})"},
        RelayCase{
            "stdio_with_credentials_as_array", "test_mcp",
            R"({"server":["s1","本地","stdio","","run",["-v"],false,true,[["t","d"]]],"credentials":[{"B":"2","A":"1"}]})",
            R"({"operation":"test_mcp","args":{"server":{"id":"s1","name":"本地","transport":"stdio","url":"","command":"run","args":["-v"],"require_confirmation":false,"has_credentials":true,"tools":[{"name":"t","description":"d"}]},"credentials":{"env":{"A":"1","B":"2"},"headers":{}}}})"},
        RelayCase{"credentials_env_null", "test_mcp", R"({"server":{},"credentials":{"env":null}})", "",
                  "invalid args `credentials` for command `test_mcp`: invalid type: unit value, expected a map"},
        RelayCase{"credential_value_as_number", "test_mcp",
                  R"({"server":{},"credentials":{"headers":{"Authorization":7}}})", "",
                  "invalid args `credentials` for command `test_mcp`: invalid type: integer `7`, expected a string"},
        RelayCase{"credential_map_as_text_never_quoted", "test_mcp",
                  R"({"server":{},"credentials":{"env":"TOKEN=sk-1"}})", "",
                  "invalid args `credentials` for command `test_mcp`: invalid type: string, expected a map"},
        RelayCase{"tool_without_description", "test_mcp", R"({"server":{"tools":[{"name":"t"}]}})", "",
                  "invalid args `server` for command `test_mcp`: missing field `description`"},
        RelayCase{"tool_as_one_element_array", "test_mcp", R"({"server":{"tools":[["t"]]}})", "",
                  "invalid args `server` for command `test_mcp`: invalid length 1, expected struct McpToolInfo "
                  "with 2 elements"},
        RelayCase{"tools_as_object", "test_mcp", R"({"server":{"tools":{}}})", "",
                  "invalid args `server` for command `test_mcp`: invalid type: map, expected a sequence"},
        RelayCase{"server_missing", "test_mcp", R"({"credentials":null})", "",
                  "invalid args `server` for command `test_mcp`: command test_mcp missing required key server"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    DocumentConverter, SettingsRelays,
    ::testing::Values(
        RelayCase{"status", "get_docling_status", R"({"x":1})", R"({"operation":"docling_status"})"},
        RelayCase{"install", "install_docling", "{}", R"({"operation":"install_docling"})"},
        RelayCase{"cancel", "cancel_docling_install", "{}", R"({"operation":"cancel_docling_install"})"},
        RelayCase{"uninstall", "uninstall_docling", "{}", R"({"operation":"uninstall_docling"})"},
        RelayCase{"import_component", "import_docling_component", R"({"path":"/tmp/c.whl"})",
                  R"({"operation":"import_docling_component","args":{"path":"/tmp/c.whl"}})"},
        RelayCase{"import_component_without_path", "import_docling_component", "{}", "",
                  "invalid args `path` for command `import_docling_component`: command import_docling_component "
                  "missing required key path"},
        RelayCase{"profiles_in_both_forms_keep_order", "install_docling_profiles",
                  R"({"profiles":["media",{"documents":null},"media"]})",
                  R"({"operation":"install_docling_profiles","args":{"profiles":["media","documents","media"]}})"},
        RelayCase{"profiles_empty", "install_docling_from_resource", R"({"profiles":[]})",
                  R"({"operation":"install_docling_from_resource","args":{"profiles":[]}})"},
        RelayCase{"profile_value_true", "install_docling_profiles", R"({"profiles":[{"documents":true}]})", "",
                  "invalid args `profiles` for command `install_docling_profiles`: invalid type: boolean `true`, "
                  "expected unit"},
        RelayCase{"profile_empty_object", "install_docling_profiles", R"({"profiles":[{}]})", "",
                  "invalid args `profiles` for command `install_docling_profiles`: invalid value: map, expected "
                  "map with a single key"},
        RelayCase{"profile_two_members", "install_docling_from_resource",
                  R"({"profiles":[{"documents":null,"media":null}]})", "",
                  "invalid args `profiles` for command `install_docling_from_resource`: invalid value: map, "
                  "expected map with a single key"},
        RelayCase{"profile_number", "install_docling_profiles", R"({"profiles":[1]})", "",
                  "invalid args `profiles` for command `install_docling_profiles`: invalid type: integer `1`, "
                  "expected string or map"},
        RelayCase{"profile_letter_case", "install_docling_profiles", R"({"profiles":["Media"]})", "",
                  "invalid args `profiles` for command `install_docling_profiles`: unknown variant `Media`, "
                  "expected `documents` or `media`"},
        RelayCase{"bad_name_before_bad_value", "install_docling_profiles", R"({"profiles":[{"Media":1}]})", "",
                  "invalid args `profiles` for command `install_docling_profiles`: unknown variant `Media`, "
                  "expected `documents` or `media`"},
        RelayCase{"profiles_bare_string", "install_docling_profiles", R"({"profiles":"media"})", "",
                  "invalid args `profiles` for command `install_docling_profiles`: invalid type: string \"media\", "
                  "expected a sequence"},
        RelayCase{"profiles_null", "install_docling_profiles", R"({"profiles":null})", "",
                  "invalid args `profiles` for command `install_docling_profiles`: invalid type: unit value, "
                  "expected a sequence"},
        RelayCase{"profiles_missing", "install_docling_from_resource", "{}", "",
                  "invalid args `profiles` for command `install_docling_from_resource`: command "
                  "install_docling_from_resource missing required key profiles"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    ChatImports, SettingsRelays,
    ::testing::Values(
        RelayCase{"source_as_text", "get_chat_import_schedule", R"({"source":"claude_desktop"})",
                  R"({"operation":"get_chat_import_schedule","args":{"source":"claude_desktop"}})"},
        RelayCase{"source_as_unit_object", "get_chat_import_schedule", R"({"source":{"claude_desktop":null}})",
                  R"({"operation":"get_chat_import_schedule","args":{"source":"claude_desktop"}})"},
        RelayCase{"source_inner_object", "get_chat_import_schedule", R"({"source":{"claude_desktop":{}}})", "",
                  "invalid args `source` for command `get_chat_import_schedule`: invalid type: map, expected unit"},
        RelayCase{"source_empty_object", "get_chat_import_schedule", R"({"source":{}})", "",
                  "invalid args `source` for command `get_chat_import_schedule`: invalid value: map, expected map "
                  "with a single key"},
        RelayCase{"source_two_members", "get_chat_import_schedule", R"({"source":{"claude":null,"codex":null}})", "",
                  "invalid args `source` for command `get_chat_import_schedule`: invalid value: map, expected map "
                  "with a single key"},
        RelayCase{"source_capital", "get_chat_import_schedule", R"({"source":"Codex"})", "",
                  "invalid args `source` for command `get_chat_import_schedule`: unknown variant `Codex`, expected "
                  "one of `claude`, `claude_desktop`, `codex`, `workbuddy`"},
        RelayCase{"source_number", "get_chat_import_schedule", R"({"source":3})", "",
                  "invalid args `source` for command `get_chat_import_schedule`: invalid type: integer `3`, "
                  "expected string or map"},
        RelayCase{
            "schedule_largest_interval", "save_chat_import_schedule",
            R"({"source":"workbuddy","schedule":{"enabled":true,"time":"03:00","interval_minutes":65535,"include_tools":false}})",
            R"({"operation":"save_chat_import_schedule","args":{"source":"workbuddy","schedule":{"enabled":true,"time":"03:00","interval_minutes":65535,"source_root":null,"include_tools":false}}})"},
        RelayCase{
            "schedule_interval_past_u16", "save_chat_import_schedule",
            R"({"source":"claude","schedule":{"enabled":true,"time":"03:00","interval_minutes":65536,"include_tools":false}})",
            "",
            "invalid args `schedule` for command `save_chat_import_schedule`: invalid value: integer "
            "`65536`, expected u16"},
        RelayCase{
            "schedule_interval_negative", "save_chat_import_schedule",
            R"({"source":"claude","schedule":{"enabled":true,"time":"03:00","interval_minutes":-1,"include_tools":false}})",
            "",
            "invalid args `schedule` for command `save_chat_import_schedule`: invalid value: integer `-1`, "
            "expected u16"},
        RelayCase{
            "schedule_interval_fraction", "save_chat_import_schedule",
            R"({"source":"claude","schedule":{"enabled":true,"time":"03:00","interval_minutes":1.5,"include_tools":false}})",
            "",
            "invalid args `schedule` for command `save_chat_import_schedule`: invalid type: floating point "
            "`1.5`, expected u16"},
        RelayCase{"schedule_without_time", "save_chat_import_schedule",
                  R"({"source":"claude","schedule":{"enabled":true,"include_tools":false}})", "",
                  "invalid args `schedule` for command `save_chat_import_schedule`: missing field `time`"},
        RelayCase{
            "schedule_as_array", "save_chat_import_schedule",
            R"({"source":"codex","schedule":[true,"04:30",null,null,true]})",
            R"({"operation":"save_chat_import_schedule","args":{"source":"codex","schedule":{"enabled":true,"time":"04:30","interval_minutes":null,"source_root":null,"include_tools":true}}})"},
        RelayCase{"schedule_short_array", "save_chat_import_schedule",
                  R"({"source":"codex","schedule":[true,"04:30",null,null]})", "",
                  "invalid args `schedule` for command `save_chat_import_schedule`: invalid length 4, expected "
                  "struct ChatImportSchedule with 5 elements"},
        RelayCase{
            "sessions_query_defaults", "list_chat_sessions", R"({"source":"claude","sourceRoot":null,"query":{}})",
            R"({"operation":"list_chat_sessions","args":{"source":"claude","source_root":null,"query":{"page":0,"search":"","project":""}}})"},
        RelayCase{
            "sessions_short_query_array", "list_chat_sessions", R"({"source":"codex","sourceRoot":"/c","query":[2]})",
            R"({"operation":"list_chat_sessions","args":{"source":"codex","source_root":"/c","query":{"page":2,"search":"","project":""}}})"},
        RelayCase{"sessions_without_query", "list_chat_sessions", R"({"source":"claude"})", "",
                  "invalid args `query` for command `list_chat_sessions`: command list_chat_sessions missing "
                  "required key query"},
        RelayCase{
            "preview", "preview_chat_import", R"({"source":"codex","sourceRoot":"","paths":[],"includeTools":true})",
            R"({"operation":"preview_chat_import","args":{"source":"codex","source_root":"","paths":[],"include_tools":true}})"},
        RelayCase{
            "import_empty_sessions", "import_chat_sessions",
            R"({"source":"claude","sourceRoot":"/r","sessions":[],"includeTools":false})",
            R"({"operation":"import_chat_sessions","args":{"source":"claude","source_root":"/r","sessions":[],"include_tools":false}})"},
        RelayCase{
            "import_session_without_updated", "import_chat_sessions",
            R"({"source":"claude","sourceRoot":"/r","sessions":[{"id":"1","title":"t","project":"p","paths":[]}],"includeTools":false})",
            "", "invalid args `sessions` for command `import_chat_sessions`: missing field `updated`"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    Actions, SettingsRelays,
    ::testing::Values(
        RelayCase{"api_status", "manage_api", R"({"action":{"action":"status"}})",
                  R"({"operation":"api","args":{"action":{"action":"status"}}})"},
        RelayCase{"api_status_ignores_members", "manage_api", R"({"action":{"x":[1],"action":"status","port":"no"}})",
                  R"({"operation":"api","args":{"action":{"action":"status"}}})"},
        RelayCase{"api_bare_name", "manage_api", R"({"action":"status"})", "",
                  "invalid args `action` for command `manage_api`: invalid type: string \"status\", expected "
                  "internally tagged enum ApiAction"},
        RelayCase{"api_numeric_tag", "manage_api", R"({"action":{"action":1}})", "",
                  "invalid args `action` for command `manage_api`: invalid type: integer `1`, expected variant "
                  "identifier"},
        RelayCase{"api_empty_array", "manage_api", R"({"action":[]})", "",
                  "invalid args `action` for command `manage_api`: missing field `action`"},
        RelayCase{
            "online_import_alias", "online_import",
            R"({"action":{"action":"feishu_login","app_id":"i","app_secret":"s","drive":true}})",
            R"({"operation":"online_import","args":{"action":{"action":"account_login","platform":null,"app_id":"i","app_secret":"s","drive":true}}})"},
        RelayCase{
            "online_import_alias_as_array", "online_import", R"({"action":["feishu_login",null,"i","s",false]})",
            R"({"operation":"online_import","args":{"action":{"action":"account_login","platform":null,"app_id":"i","app_secret":"s","drive":false}}})"},
        RelayCase{"online_import_secret_as_number", "online_import",
                  R"({"action":{"action":"account_login","app_id":"i","app_secret":424242,"drive":true}})", "",
                  "invalid args `action` for command `online_import`: invalid type: integer `424242`, expected a "
                  "string"},
        RelayCase{"online_import_bare_name", "online_import", R"({"action":"list"})", "",
                  "invalid args `action` for command `online_import`: invalid type: string \"list\", expected "
                  "internally tagged enum Action"},
        RelayCase{"online_import_numeric_tag", "online_import", R"({"action":{"action":2}})", "",
                  "invalid args `action` for command `online_import`: invalid type: integer `2`, expected variant "
                  "identifier"},
        RelayCase{"artifacts_keyed_action", "agent_artifacts", R"({"action":{"action":"scan"}})", "",
                  "invalid args `action` for command `agent_artifacts`: missing field `type`"},
        RelayCase{"artifacts_missing", "agent_artifacts", "{}", "",
                  "invalid args `action` for command `agent_artifacts`: command agent_artifacts missing required "
                  "key action"}),
    testing::case_title);

// --- The settings record from the interface --------------------------------

struct SettingsCase {
  const char* title;
  std::string settings;  // the value of `settings`
  // What the service should receive, from the interface's defaults; unset:
  // refused with `reason`.
  std::function<void(protocol::Settings&)> expect = nullptr;
  std::string reason = {};
};

std::string saved(const protocol::Settings& s) {
  protocol::Operation op = protocol::op::SaveSettings{s, "a", "b", "", std::nullopt};
  return *protocol::write_json(op);
}

// The record every empty value reads as.
protocol::Settings interface_defaults() {
  auto s = protocol::default_settings();
  s.conversion_storage = protocol::conversion_storage::Library{};
  s.retrieval_version = 0;
  return s;
}

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.settings; }

class SettingsReader : public testing::ServiceSuite, public ::testing::WithParamInterface<SettingsCase> {
 protected:
  // save_settings with `settings` and two keys.
  auto save(const std::string& settings) {
    return invoke("save_settings", R"({"settings":)" + settings + R"(,"answerKey":"a","vuxKey":"b"})");
  }
};

TEST_P(SettingsReader, ReadsOrRefuses) {
  const auto& c = GetParam();
  auto o = save(c.settings);
  auto sent = sent_by("save_settings", o.operations);
  if (!c.expect) {
    EXPECT_FALSE(o.result.resolved) << o.result.json;
    EXPECT_EQ(testing::text_of(o.result.json), "invalid args `settings` for command `save_settings`: " + c.reason);
    EXPECT_TRUE(sent.empty());
    return;
  }
  auto want = interface_defaults();
  c.expect(want);
  ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
  EXPECT_EQ(sent[0], saved(want));
}

using S = protocol::Settings;
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsReader,
    ::testing::Values(
        SettingsCase{"empty_object", "{}", [](S&) {}}, SettingsCase{"empty_array", "[]", [](S&) {}},
        // A short array takes the interface's choices for the rest.
        SettingsCase{"short_array", "[{}]", [](S&) {}},
        SettingsCase{"unknown_key_of_any_type", R"({"future_option":{"x":[null]}})", [](S&) {}},
        SettingsCase{"stored_choices_given", R"({"conversion_storage":{"mode":"app_data"},"retrieval_version":10})",
                     [](S& s) {
                       s.conversion_storage = protocol::conversion_storage::AppData{};
                       s.retrieval_version = 10;
                     }},
        SettingsCase{"editor_mode_as_unit_object",
                     R"({"editor_open_mode":{"view":null},"local_ocr":null,"document_parser":null})",
                     [](S& s) { s.editor_open_mode = protocol::EditorMode::view; }},
        SettingsCase{"editor_mode_null", R"({"editor_open_mode":null})", nullptr,
                     "invalid type: unit value, expected string or map"},
        SettingsCase{"conversion_formats_null", R"({"conversion_formats":null})", [](S&) {}},
        SettingsCase{"excluded_null", R"({"excluded":null})", nullptr, "invalid type: unit value, expected a sequence"},
        SettingsCase{"tool_servers_null", R"({"mcp_servers":null})", nullptr,
                     "invalid type: unit value, expected a sequence"},
        SettingsCase{"retrieval_version_past_u8", R"({"retrieval_version":256})", nullptr,
                     "invalid value: integer `256`, expected u8"},
        SettingsCase{"editor_size_negative", R"({"editor_size":-1})", nullptr,
                     "invalid value: integer `-1`, expected usize"},
        SettingsCase{"editor_size_fraction", R"({"editor_size":15.0})", nullptr,
                     "invalid type: floating point `15.0`, expected usize"},
        SettingsCase{"early_exit_as_text", R"({"retrieval":{"early_exit_score":"high"}})", nullptr,
                     "invalid type: string \"high\", expected f64"},
        SettingsCase{"update_source_unit_with_value", R"({"updates":{"source":{"website":true}}})", nullptr,
                     "invalid type: boolean `true`, expected unit"},
        SettingsCase{"update_source_capitalised", R"({"updates":{"source":"Website"}})", nullptr,
                     "unknown variant `Website`, expected `github` or `website`"},
        SettingsCase{"updates_null", R"({"updates":null})", nullptr,
                     "invalid type: unit value, expected struct UpdateSettings"},
        SettingsCase{"storage_mode_as_number", R"({"conversion_storage":{"mode":3}})", nullptr,
                     "invalid type: integer `3`, expected variant identifier"},
        SettingsCase{"file_types_array_of_false", R"({"file_types":[false]})",
                     [](S& s) {
                       s.file_types = {false, true, false, false};
                     }},
        SettingsCase{"file_types_empty_object", R"({"file_types":{}})", [](S& s) { s.file_types = {}; }},
        SettingsCase{"empty_profile", R"({"model_profiles":{"写作":{}}})",
                     [](S& s) { s.model_profiles["写作"] = protocol::ModelProfile{}; }},
        SettingsCase{"profiles_as_array", R"({"model_profiles":[]})", nullptr,
                     "invalid type: sequence, expected a map"},
        SettingsCase{"custom_storage_without_directory", R"({"conversion_storage":{"mode":"custom"}})", nullptr,
                     "missing field `directory`"},
        SettingsCase{"library_storage_with_directory", R"({"conversion_storage":{"mode":"library","directory":"/x"}})",
                     [](S&) {}},
        SettingsCase{"vux_empty_object_takes_answer_defaults", R"({"vux":{}})",
                     [](S& s) { s.vux = protocol::answer_model_defaults(); }},
        SettingsCase{"early_exit_integer", R"({"retrieval":{"early_exit_score":1}})",
                     [](S& s) { s.retrieval.early_exit_score = 1.0; }},
        SettingsCase{"proxy_normalised", R"({"model_proxy":{"url":"socks5://h:1"}})",
                     [](S& s) {
                       s.model_proxy = protocol::ModelProxySettings{};
                       s.model_proxy.mode = protocol::ProxyMode::custom;
                       s.model_proxy.url = "socks5://h:1";
                     }},
        SettingsCase{"proxy_password_as_number", R"({"model_proxy":{"password":31415}})", nullptr,
                     "invalid type: integer `31415`, expected a string"},
        SettingsCase{"model_headers_as_text_never_quoted", R"({"answer":{"headers":"Bearer sk-1"}})", nullptr,
                     "invalid type: string, expected a map"},
        SettingsCase{"proxy_array_text_never_quoted", R"({"model_proxy":["custom","h:1","u","","pw"]})", nullptr,
                     "invalid type: string, expected a boolean"},
        SettingsCase{"updates_own_defaults", R"({"updates":{}})", [](S& s) { s.updates = {}; }},
        SettingsCase{"not_a_record", "true", nullptr, "invalid type: boolean `true`, expected struct Settings"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.title); });

// The interface's defaults in the positional form: every field in
// declaration order, then `extra` more elements.
std::string positional_settings(size_t extra) {
  auto written = *protocol::write_json(interface_defaults());
  protocol::json::Document doc;
  auto root = doc.parse(written);
  std::string array = "[";
  for (auto key : protocol::RecordCodec<protocol::Settings>::keys()) {
    std::string value;
    for (auto m : protocol::wire::json_object(*root))
      if (m.key == key) value = protocol::json::to_compact(m.value);
    // Fields left out of the written record: a false flag, empty texts and
    // unset choices.
    if (value.empty()) value = key == "photo_vision" ? "false" : key.starts_with("document_parser_") ? "\"\"" : "null";
    array += value + ",";
  }
  for (size_t i = 0; i < extra; ++i) array += "0,";
  array.back() = ']';
  return array;
}

TEST_F(SettingsReader, TheWholeArrayFormReadsAndOneMoreIsRefused) {
  auto whole = save(positional_settings(0));
  auto sent = sent_by("save_settings", whole.operations);
  ASSERT_EQ(sent.size(), 1u) << whole.result.json;
  EXPECT_EQ(sent[0], saved(interface_defaults()));

  auto longer = save(positional_settings(1));
  EXPECT_EQ(testing::text_of(longer.result.json),
            "invalid args `settings` for command `save_settings`: invalid length 43, expected fewer elements in "
            "array");
  EXPECT_TRUE(sent_by("save_settings", longer.operations).empty());
}

// --- The secrets and the optional arguments of save_settings --------------

INSTANTIATE_TEST_SUITE_P(
    SaveSettings, SettingsRelays,
    ::testing::Values(
        RelayCase{"get_settings_ignores_arguments", "get_settings", R"({"settings":5})",
                  R"({"operation":"get_settings"})"},
        RelayCase{"without_answer_key", "save_settings", R"({"settings":{},"vuxKey":"b"})", "",
                  "invalid args `answerKey` for command `save_settings`: command save_settings missing required "
                  "key answerKey"},
        RelayCase{"settings_read_before_keys", "save_settings", R"({"settings":{"watch":"yes"}})", "",
                  "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected a "
                  "boolean"},
        RelayCase{"answer_key_as_number", "save_settings", R"({"settings":{},"answerKey":5,"vuxKey":"b"})", "",
                  "invalid args `answerKey` for command `save_settings`: invalid type: integer `5`, expected a "
                  "string"},
        RelayCase{"without_settings", "save_settings", R"({"answerKey":"a","vuxKey":"b"})", "",
                  "invalid args `settings` for command `save_settings`: command save_settings missing required key "
                  "settings"},
        RelayCase{"vux_key_never_quoted", "save_settings", R"({"settings":{},"answerKey":"","vuxKey":["sk-1"]})", "",
                  "invalid args `vuxKey` for command `save_settings`: invalid type: sequence, expected a string"},
        RelayCase{"mineru_key_as_number", "save_settings",
                  R"({"settings":{},"answerKey":"","vuxKey":"","mineruKey":12})", "",
                  "invalid args `mineruKey` for command `save_settings`: invalid type: integer `12`, expected a "
                  "string"},
        RelayCase{"credential_value_as_flag", "save_settings",
                  R"({"settings":{},"answerKey":"","vuxKey":"","mcpCredentials":{"s":{"env":{"K":false}}}})", "",
                  "invalid args `mcpCredentials` for command `save_settings`: invalid type: boolean `false`, "
                  "expected a string"},
        RelayCase{"credentials_entry_as_text_never_quoted", "save_settings",
                  R"({"settings":{},"answerKey":"","vuxKey":"","mcpCredentials":{"s":"sk-1"}})", "",
                  "invalid args `mcpCredentials` for command `save_settings`: invalid type: string, expected struct "
                  "McpCredentials"},
        RelayCase{"credentials_as_array", "save_settings",
                  R"({"settings":{},"answerKey":"","vuxKey":"","mcpCredentials":[]})", "",
                  "invalid args `mcpCredentials` for command `save_settings`: invalid type: sequence, expected a "
                  "map"},
        RelayCase{"credentials_as_text_never_quoted", "save_settings",
                  R"({"settings":{},"answerKey":"","vuxKey":"","mcpCredentials":"token-1"})", "",
                  "invalid args `mcpCredentials` for command `save_settings`: invalid type: string, expected a map"},
        RelayCase{"bytes_payload", "save_settings", R"({"settings":{}})", "",
                  "invalid args `settings` for command `save_settings`: command save_settings expected a value for "
                  "key settings but the IPC call used a bytes payload",
                  true}),
    testing::case_title);

struct KeysCase {
  const char* title;
  std::string extra;    // further arguments after settings and the two keys
  std::string relayed;  // the end of the operation after the settings
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.extra; }

class SaveSettingsKeys : public testing::ServiceSuite, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(SaveSettingsKeys, TravelBesideTheRecord) {
  const auto& c = GetParam();
  auto o = invoke("save_settings", R"({"settings":{},"answerKey":"","vuxKey":"v")" + c.extra + "}");
  auto sent = sent_by("save_settings", o.operations);
  ASSERT_EQ(sent.size(), 1u) << o.result.json;
  auto settings = *protocol::write_json(interface_defaults());
  EXPECT_EQ(sent[0], R"({"operation":"save_settings","args":{"settings":)" + settings +
                         R"(,"answer_key":"","vux_key":"v",)" + c.relayed + "}}");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SaveSettingsKeys,
    ::testing::Values(
        KeysCase{"nothing_more", "", R"("mineru_key":"","mcp_credentials":null)"},
        KeysCase{"mineru_key_null", R"(,"mineruKey":null)", R"("mineru_key":"","mcp_credentials":null)"},
        KeysCase{"mineru_key_empty", R"(,"mineruKey":"")", R"("mineru_key":"","mcp_credentials":null)"},
        KeysCase{"mineru_key_given", R"(,"mineruKey":"m")", R"("mineru_key":"m","mcp_credentials":null)"},
        KeysCase{"credentials_null", R"(,"mcpCredentials":null)", R"("mineru_key":"","mcp_credentials":null)"},
        KeysCase{"credentials_empty", R"(,"mcpCredentials":{})", R"("mineru_key":"","mcp_credentials":{})"},
        KeysCase{"credentials_of_any_id", R"(,"mcpCredentials":{"nowhere":{"headers":{"X":"1"}}})",
                 R"("mineru_key":"","mcp_credentials":{"nowhere":{"env":{},"headers":{"X":"1"}}})"}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.title); });

TEST_F(SaveSettingsKeys, ASavedEndpointReadsBack) {
  auto o =
      invoke("save_settings",
             R"({"settings":{"answer":{"url":"http://127.0.0.1:8080/v1","model":"m1"}},"answerKey":"","vuxKey":""})");
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  auto back = invoke("get_settings", "{}");
  ASSERT_TRUE(back.result.resolved);
  EXPECT_NE(back.result.json.find(R"("url":"http://127.0.0.1:8080/v1","model":"m1")"), std::string::npos)
      << back.result.json;
}

}  // namespace
}  // namespace raz::app
