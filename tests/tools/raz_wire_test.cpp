// The record probe as anyone outside the code uses it.
#include <gtest/gtest.h>

#include "tests/tools/run.h"

namespace raz::testing {
namespace {

// One run of the probe: the arguments after the program name, the text given on standard input,
// and the exit status and output expected.
struct Case {
  std::vector<std::string> args;
  std::string input;
  int status;
  // Left empty, only the status is compared, as for the argument errors that exit 2.
  std::string out;
};

TEST(RazWire, ReadsOneRecordAndPrintsItOrTheError) {
  const Case cases[] = {
      {{"read", "ModelConfig"},
       "{}",
       0,
       R"({"url":"https://api.modelhub.razzodu.com/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"})"
       "\n"},
      {{"read", "ModelConfig"}, R"({"url":"a","url":"b"})", 1, "error: duplicate field `url`\n"},
      {{"read", "ModelConfig", "--path", "interface"}, R"({"url":"a","url":"b"})", 0, ""},
      {{"read", "ModelConfig", "--path", "text"},
       "{\n \"has_key\": 1}",
       1,
       "error: invalid type: integer `1`, expected a boolean at line 2 column 13\n"},
      {{"read", "ModelConfig"},
       R"({"reasoning_effort":"minimal"})",
       1,
       "error: unknown variant `minimal`, expected one of `none`, `low`, `medium`, `high`, `max`\n"},
      {{"read", "NoSuchType"}, "{}", 2, ""},
      {{"read"}, "{}", 2, ""},
      {{"read", "ModelConfig", "--path", "sideways"}, "{}", 2, ""},
  };
  for (const auto& c : cases) {
    auto r = run_tool("raz-wire", c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    if (!c.out.empty()) EXPECT_EQ(r.out, c.out) << c.input;
  }
}

TEST(RazWire, InterfacePathKeepsTheLaterOfARepeatedKey) {
  auto r = run_tool("raz-wire", {"read", "ModelConfig", "--path", "interface"}, R"({"url":"a","url":"b"})");
  ASSERT_EQ(r.status, 0);
  // rfind from position 0 can match only at the start, so this is a prefix test; the comma makes
  // sure the whole value is `b`.
  EXPECT_EQ(r.out.rfind(R"({"url":"b",)", 0), 0u) << r.out;
}

TEST(RazWire, RefusesDeepNestingWithAMessage) {
  // The brackets balance, so the depth is refused, not the syntax.
  std::string deep = "{\"models\":" + std::string(129, '[') + std::string(129, ']') + "}";
  auto r = run_tool("raz-wire", {"read", "ModelConfig"}, deep);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("error: recursion limit exceeded at line 1 column", 0), 0u) << r.out;

  // 100,000 levels never closed, on every path: a syntax error, not a crash.
  for (const char* path : {"wire", "interface", "text"}) {
    // The nest stands once at the root and once inside a field.
    for (std::string unclosed : {std::string(100000, '['), "{\"models\":" + std::string(100000, '[')}) {
      auto u = run_tool("raz-wire", {"read", "ModelConfig", "--path", path}, unclosed);
      // A probe ended by a signal would not give status 1.
      EXPECT_EQ(u.status, 1) << path;
      EXPECT_EQ(u.out.rfind("error: ", 0), 0u) << path << ": " << u.out;
    }
  }
}

}  // namespace
}  // namespace raz::testing
