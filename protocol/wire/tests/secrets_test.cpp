// Keys, passwords, tokens and credentials never show in a message: a value
// that may be a secret is described by its kind alone. Other values keep
// their full description.
#include <gtest/gtest.h>

#include "protocol/wire/frame.h"
#include "protocol/wire/secrets.h"
#include "protocol/wire/tests/probe.h"

namespace raz::protocol::testing {
namespace {

std::string op(const std::string& name, const std::string& args) {
  return R"({"operation":")" + name + R"(","args":)" + args + "}";
}

struct SecretCase {
  std::string type;
  std::string input;
  std::string message;  // exact
};

// Every secret below is 424242, 4.2424 or holds SECRET.
TEST(Secrets, WrongTypedSecretsShowOnlyTheirKind) {
  const std::string settings_args = R"("settings":{},"answer_key":"a","vux_key":"v")";
  const std::vector<SecretCase> cases = {
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":424242,"vux_key":"v"})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":"a","vux_key":true})"),
       "invalid type: boolean, expected a string"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mineru_key":4.2424})"),
       "invalid type: floating point, expected a string"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":"SECRET"})"),
       "invalid type: string, expected a map"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":{"srv":"SECRET"}})"),
       "invalid type: string, expected struct McpCredentials"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":{"srv":{"env":{"K":424242}}}})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":{"srv":[{},{"H":424242}]}})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("save_settings", R"({"settings":{"model_proxy":{"password":424242}},"answer_key":"a","vux_key":"v"})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("test_model", R"({"kind":"k","config":{},"key":424242})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("test_model", R"({"kind":"k","config":{"headers":{"Authorization":424242}},"key":"k"})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("list_answer_models", R"({"config":{},"key":"k","model_proxy":{"password":424242}})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("test_mineru", R"({"config":{},"key":"k","model_proxy":["custom","u","n","b",true,424242]})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("test_proxy_connection", R"({"proxy":{"password":424242}})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("test_mcp", R"({"server":{},"credentials":{"headers":{"X-Key":424242}}})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("cli", R"({"path":"/p","command":{"command":"configure","enable":true,"url":null,"model":null,"key":424242}})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("cli", R"({"path":"/p","command":["configure",true,null,null,424242]})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("online_import", R"({"action":{"action":"apify","token":424242,"request":{}}})"),
       "invalid type: integer, expected a string"},
      {"Operation", op("online_import", R"({"action":["account_login",null,"id",424242,true]})"),
       "invalid type: integer, expected a string"},
      {"Operation", R"(["save_settings",{"settings":{},"answer_key":424242,"vux_key":"v"}])",
       "invalid type: integer, expected a string"},
      {"Frame", R"({"frame":"hello","protocol_version":2,"token":424242})", "invalid type: integer, expected a string"},
      {"Frame", R"(["hello",2,424242])", "invalid type: integer, expected a string"},
      {"Frame", R"({"frame":"request","id":"1","operation":)" + op("test_model", R"({"kind":"k","config":{},"key":424242})") + "}",
       "invalid type: integer, expected a string"},
      {"McpCredentials", R"({"env":{"K":424242}})", "invalid type: integer, expected a string"},
      {"McpCredentials", R"(["SECRET"])", "invalid type: string, expected a map"},
  };
  for (const auto& c : cases) {
    for (ReadPath path : {ReadPath::wire, ReadPath::interface}) {
      std::string got = run(c.type, c.input, path);
      EXPECT_EQ(got, "error: " + c.message) << c.input;
      EXPECT_EQ(got.find("424242"), std::string::npos) << got;
      EXPECT_EQ(got.find("4.2424"), std::string::npos) << got;
      EXPECT_EQ(got.find("SECRET"), std::string::npos) << got;
    }
  }
}

// Each member the redaction list names, through a read that fails on the
// member's own value and would otherwise quote it.
TEST(Secrets, EveryListedMemberIsRedacted) {
  const std::string conn = R"({"platform":"feishu","drive":true,"app_id":"a","address":"x"})";
  const std::string keys = R"("answer_key":"a","vux_key":"v")";
  struct Named {
    std::string key, type, input;
  };
  const std::vector<Named> cases = {
      {"answer_key", "Operation", op("save_settings", R"({"settings":{},"answer_key":424242,"vux_key":"v"})")},
      {"vux_key", "Operation", op("save_settings", R"({"settings":{},"answer_key":"a","vux_key":424242})")},
      {"mineru_key", "Operation", op("save_settings", R"({"settings":{},)" + keys + R"(,"mineru_key":424242})")},
      {"mcp_credentials", "Operation", op("save_settings", R"({"settings":{},)" + keys + R"(,"mcp_credentials":424242})")},
      {"credentials", "Operation", op("test_mcp", R"({"server":{},"credentials":424242})")},
      {"key", "Operation", op("test_model", R"({"kind":"k","config":{},"key":424242})")},
      {"password", "Operation", op("test_proxy_connection", R"({"proxy":{"password":424242}})")},
      {"token", "Operation", op("online_import", R"({"action":{"action":"apify","token":424242,"request":{}}})")},
      {"secret", "Operation", op("online_import", R"({"action":{"action":"browse","connection":)" + conn + R"(,"secret":424242}})")},
      {"app_secret", "Operation",
       op("online_import", R"({"action":{"action":"account_login","app_id":"i","app_secret":424242,"drive":true}})")},
      {"auth_session", "Operation",
       op("online_import", R"({"action":{"action":"browse","connection":)" + conn + R"(,"auth_session":424242}})")},
      {"env", "McpCredentials", R"({"env":424242})"},
      {"headers", "McpCredentials", R"({"headers":424242})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(wire::is_secret_key(c.key));
    for (ReadPath path : {ReadPath::wire, ReadPath::interface}) {
      std::string got = run(c.type, c.input, path);
      EXPECT_TRUE(got.starts_with("error: invalid type: integer, expected ")) << got;
      EXPECT_EQ(got.find("424242"), std::string::npos) << got;
    }
  }
}

// Secrets spelled right are read; a failure elsewhere in the same request
// names no secret either.
TEST(Secrets, FailuresBesideSecretsDoNotShowThem) {
  std::string got = run("Operation", op("save_settings", R"({"settings":{},"answer_key":"SECRET-a","vux_key":"SECRET-v","mcp_credentials":{"s":{"env":{"K":"SECRET"}}},"mineru_key":[]})"));
  EXPECT_EQ(got, "error: invalid type: sequence, expected a string");
  got = run("Frame", R"({"frame":"hello","token":"SECRET","protocol_version":-1})");
  EXPECT_EQ(got, "error: invalid value: integer `-1`, expected u32");
}

// Outside secrets, values are described in full.
TEST(Secrets, OtherValuesKeepTheirDescription) {
  check_cases({
      {"Operation", op("test_model", R"({"kind":5})"), "error: invalid type: integer `5`, expected a string"},
      {"Operation", op("save_settings", R"({"settings":{"theme":5}})"), "error: invalid type: integer `5`, expected a string"},
      {"Frame", R"({"frame":"cancel","id":5})", "error: invalid type: integer `5`, expected a string"},
      {"Operation", op("search_quick", R"({"id":"i","query":"q","scope":[5]})"), "error: invalid type: integer `5`, expected a string"},
  });
}

TEST(Secrets, SummariesAndNamesHoldNoSecret) {
  op::SaveSettings save;
  save.answer_key = "SECRET-answer";
  save.vux_key = "SECRET-vux";
  save.mineru_key = "SECRET-mineru";
  save.mcp_credentials = std::map<std::string, McpCredentials>{{"srv", {{{"K", "SECRET-env"}}, {}}}};
  for (const Frame& f : {Frame{frame::Hello{2, "SECRET-token"}}, Frame{frame::Request{"1", save}},
                         Frame{frame::Request{"2", op::TestModel{"answer", {}, "SECRET-key", std::nullopt}}}}) {
    std::string summary = frame_summary(f);
    EXPECT_EQ(summary.find("SECRET"), std::string::npos) << summary;
  }
  EXPECT_EQ(operation_name(Operation{save}), "save_settings");
}

}  // namespace
}  // namespace raz::protocol::testing
