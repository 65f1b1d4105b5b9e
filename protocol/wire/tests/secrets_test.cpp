// Keys, passwords, tokens and credentials never show in a message: a text
// that may be a secret is described by its kind alone. Every other value,
// a number or a flag met where a secret belongs included, keeps its full
// description.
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

// Every secret text below holds SECRET; the numbers and flags met in a
// secret's place are described as any other value.
TEST(Secrets, SecretTextsShowOnlyTheirKindOtherValuesInFull) {
  const std::string settings_args = R"("settings":{},"answer_key":"a","vux_key":"v")";
  const std::vector<SecretCase> cases = {
      // Texts under a secret name, by name or through an array position.
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":"SECRET"})"),
       "invalid type: string, expected a map"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":{"srv":"SECRET"}})"),
       "invalid type: string, expected struct McpCredentials"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":{"srv":{"env":"SECRET"}}})"),
       "invalid type: string, expected a map"},
      {"Operation",
       op("save_settings", R"({"settings":{"answer":{"headers":"SECRET"}},"answer_key":"a","vux_key":"v"})"),
       "invalid type: string, expected a map"},
      {"Operation", op("test_model", R"({"kind":"k","config":{"headers":"SECRET"},"key":"k"})"),
       "invalid type: string, expected a map"},
      {"Operation", op("test_mineru", R"({"config":{},"key":"k","model_proxy":["custom","u","n","b","SECRET"]})"),
       "invalid type: string, expected a boolean"},
      {"Operation", op("test_mcp", R"({"server":{},"credentials":"SECRET"})"),
       "invalid type: string, expected struct McpCredentials"},
      {"Operation", op("test_mcp", R"({"server":{},"credentials":["SECRET"]})"),
       "invalid type: string, expected a map"},
      {"Operation", op("cli", R"({"path":"/p","command":["configure","SECRET"]})"),
       "invalid type: string, expected a boolean"},
      {"McpCredentials", R"(["SECRET"])", "invalid type: string, expected a map"},
      {"McpCredentials", R"({"headers":"SECRET"})", "invalid type: string, expected a map"},
      {"Frame", R"(["hello","SECRET"])", "invalid type: string, expected u32"},
      // Other values in a secret's place.
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":424242,"vux_key":"v"})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":"a","vux_key":true})"),
       "invalid type: boolean `true`, expected a string"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mineru_key":4.5})"),
       "invalid type: floating point `4.5`, expected a string"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":{"srv":{"env":{"K":424242}}}})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", op("save_settings", "{" + settings_args + R"(,"mcp_credentials":{"srv":[{},{"H":424242}]}})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation",
       op("save_settings", R"({"settings":{"model_proxy":{"password":424242}},"answer_key":"a","vux_key":"v"})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", op("test_model", R"({"kind":"k","config":{},"key":424242})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", op("test_proxy_connection", R"({"proxy":{"password":424242}})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", op("test_mineru", R"({"config":{},"key":"k","model_proxy":["custom","u","n","b",true,424242]})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", op("online_import", R"({"action":{"action":"apify","token":424242,"request":{}}})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", op("online_import", R"({"action":["account_login",null,"id",424242,true]})"),
       "invalid type: integer `424242`, expected a string"},
      {"Operation", R"(["save_settings",{"settings":{},"answer_key":424242,"vux_key":"v"}])",
       "invalid type: integer `424242`, expected a string"},
      {"Frame", R"({"frame":"hello","protocol_version":2,"token":424242})",
       "invalid type: integer `424242`, expected a string"},
      {"McpCredentials", R"({"env":{"K":424242}})", "invalid type: integer `424242`, expected a string"},
  };
  for (const auto& c : cases) {
    for (ReadPath path : {ReadPath::wire, ReadPath::interface}) {
      std::string got = run(c.type, c.input, path);
      EXPECT_EQ(got, "error: " + c.message) << c.input;
      EXPECT_EQ(got.find("SECRET"), std::string::npos) << got;
    }
  }
}

// A secret text is hidden whole whatever it holds: an escaped quote, an
// escaped backslash or a \u escape inside it does not end the hidden part
// early. The secrets are made of characters the messages have no use for,
// so that not one of them may show.
TEST(Secrets, EscapesInsideASecretDoNotEndItsHiding) {
  struct Escaped {
    const char* name;
    std::string json;     // the secret as it stands in the request
    std::string decoded;  // the secret as read
  };
  const std::vector<Escaped> secrets = {
      {"escaped_quote", R"("QZ\"KW")", "QZ\"KW"},
      {"escaped_quote_last", R"("QZKW\"")", "QZKW\""},
      {"escaped_backslash", R"("QZ\\KW")", "QZ\\KW"},
      {"escaped_backslash_then_quote", R"("QZ\\\"KW")", "QZ\\\"KW"},
      {"unicode_escape", R"("QZ\u00C9KW")", "QZ\xC3\x89KW"},
      {"unicode_control_and_backslash", R"("QZ\u0001\u005CKW")", "QZ\x01\\KW"},
      {"all_of_them", R"("\"Q\\Z\u0007\"K\u00C9W\\")", "\"Q\\Z\x07\"K\xC3\x89W\\"},
  };
  for (const auto& secret : secrets) {
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"Operation", op("save_settings",
                         R"({"settings":{},"answer_key":"a","vux_key":"v","mcp_credentials":)" + secret.json + "}")},
        {"Operation", op("test_mcp", R"({"server":{},"credentials":[)" + secret.json + "]}")},
        {"Frame", R"(["hello",)" + secret.json + "]"},
    };
    for (const auto& [type, input] : requests) {
      for (ReadPath path : {ReadPath::wire, ReadPath::interface}) {
        SCOPED_TRACE(std::string(secret.name) + " " + input);
        std::string got = run(type, input, path);
        EXPECT_TRUE(got.starts_with("error: invalid type: string, expected ")) << got;
        const std::string message = got.starts_with("error: ") ? got.substr(std::string_view("error: ").size()) : got;
        // Every character of the secret, as read and as written, but the
        // escapes' own letter.
        for (char c : secret.decoded + secret.json)
          if (c != 'u') EXPECT_EQ(message.find(c), std::string::npos) << "'" << c << "' shows in: " << message;
      }
    }
  }
}

// Each name the list holds, and the names it must not hold.
TEST(Secrets, SecretNames) {
  for (std::string_view key : {"answer_key", "vux_key", "mineru_key", "mcp_credentials", "credentials", "key",
                               "password", "token", "secret", "app_secret", "auth_session", "env", "headers",
                               "answerKey", "vuxKey", "mineruKey", "mcpCredentials", "api_key"}) {
    EXPECT_TRUE(wire::is_secret_key(key)) << key;
  }
  for (std::string_view key :
       {"has_key", "kind", "url", "username", "has_password", "action", "config", "Key", "monkey", "_key_id"}) {
    EXPECT_FALSE(wire::is_secret_key(key)) << key;
  }
}

// Secrets spelled right are read; a failure elsewhere in the same request
// names no secret either.
TEST(Secrets, FailuresBesideSecretsDoNotShowThem) {
  std::string got = run(
      "Operation",
      op("save_settings",
         R"({"settings":{},"answer_key":"SECRET-a","vux_key":"SECRET-v","mcp_credentials":{"s":{"env":{"K":"SECRET"}}},"mineru_key":[]})"));
  EXPECT_EQ(got, "error: invalid type: sequence, expected a string");
  got = run("Frame", R"({"frame":"hello","token":"SECRET","protocol_version":-1})");
  EXPECT_EQ(got, "error: invalid value: integer `-1`, expected u32");
}

// Outside secrets, values are described in full.
TEST(Secrets, OtherValuesKeepTheirDescription) {
  check_cases({
      {"Operation", op("test_model", R"({"kind":5})"), "error: invalid type: integer `5`, expected a string"},
      {"Operation", op("save_settings", R"({"settings":{"theme":5}})"),
       "error: invalid type: integer `5`, expected a string"},
      {"Frame", R"({"frame":"cancel","id":5})", "error: invalid type: integer `5`, expected a string"},
      {"Operation", op("search_quick", R"({"id":"i","query":"q","scope":[5]})"),
       "error: invalid type: integer `5`, expected a string"},
      // Texts beside the secrets, on both reading paths.
      {"Operation", op("save_settings", R"({"settings":{"photo_vision":"yes"}})"),
       "error: invalid type: string \"yes\", expected a boolean"},
      {"Operation", op("save_settings", R"({"settings":{"photo_vision":"yes"}})"),
       "error: invalid type: string \"yes\", expected a boolean", ReadPath::interface},
      {"Operation", op("test_model", R"({"kind":"k","config":{"models":"m"}})"),
       "error: invalid type: string \"m\", expected a sequence", ReadPath::interface},
      {"Operation", op("test_proxy_connection", R"({"proxy":{"username":"u","has_password":"no"}})"),
       "error: invalid type: string \"no\", expected a boolean", ReadPath::interface},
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
