// How native callers read a reply: as its operation's value when it is of
// the operation's own kind, or from its payload with the value's JSON
// reader when a service answers with another kind of success, so that a
// payload that reads is taken and one that does not fails with the reader's
// own text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dispatcher/relay.h"

namespace raz::app {
namespace {

namespace op = protocol::op;
namespace out = protocol::output;

TEST(ReadAnswer, TakesThePayloadOfAnyKindThatReads) {
  // Of the operation's own kind: the value itself.
  protocol::Root root;
  root.path = "/r";
  auto roots = read_answer<op::ListRoots>(out::Roots{{root}}, protocol::ReadPath::wire);
  ASSERT_TRUE(roots) << roots.error().to_string();
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ(roots->front().path, "/r");
  // Another kind whose payload reads as the value.
  auto none = read_answer<op::ListRoots>(out::Strings{{}}, protocol::ReadPath::wire);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  auto path = read_answer<op::AuthorizePath>(out::Api{protocol::RawJson{R"("/a/b.mp4")"}}, protocol::ReadPath::wire);
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, "/a/b.mp4");
  auto access =
      read_answer<op::GetAccess>(out::Api{protocol::RawJson{R"({"enabled":true,"more":1})"}}, protocol::ReadPath::wire);
  ASSERT_TRUE(access) << access.error().to_string();
  EXPECT_TRUE(access->enabled);
}

TEST(ReadAnswer, APayloadThatDoesNotReadFailsWithTheReadersText) {
  struct Case {
    const char* title;
    protocol::Output reply;
    std::string error;
  };
  const Case cases[] = {
      {"unit for a folder", out::Unit{}, "invalid type: unit value, expected a string"},
      {"a list for a folder", out::Strings{{"/x"}}, "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto folder = read_answer<op::GetChatImportFolder>(c.reply, protocol::ReadPath::interface);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), c.error);
  }
  // Not the typed refusal: the reader says what did not fit.
  auto roots = read_answer<op::ListRoots>(out::Unit{}, protocol::ReadPath::wire);
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error().to_string().find(client::kWrongReplyKind), std::string::npos) << roots.error().to_string();
  EXPECT_NE(roots.error().to_string().find("expected a sequence"), std::string::npos) << roots.error().to_string();
}

}  // namespace
}  // namespace raz::app
