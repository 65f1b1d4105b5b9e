// The relay commands over roots, entries, conversations, approvals, images
// and the service's identity, and the argument frame every relay command
// shares: through the real application and the real stand-in service.
#include <gtest/gtest.h>

#include "src/testing/service_suite.h"

namespace raz::app {
namespace {

using testing::RelayCase;

// Both kinds of test share this fixture. The TEST_P body reads a table row through GetParam(),
// while the TEST_F tests further down run once each without a parameter and so must not call it.
class RelayCommands : public testing::ServiceSuite, public ::testing::WithParamInterface<RelayCase> {
 public:
};

// The table supplies everything that differs between cases, so a new relay case needs a row and no
// new test body.
TEST_P(RelayCommands, RelayOrRefuse) { check(GetParam()); }

// Each row gives a title, the command, its argument text, the operation expected at the service
// and, where stated, the expected answer; a final true sends the arguments as bytes. The operation
// is empty exactly where the answer is an argument error. The rows fix how absent values travel: a
// missing or null `folderTimes` drops the key, but a missing `title` or `deleted` is sent as null.
// Commands without arguments accept a bytes payload, `list_entries` refuses one, and an array
// payload counts as a missing key.
INSTANTIATE_TEST_SUITE_P(
    Library, RelayCommands,
    ::testing::Values(
        RelayCase{"list_roots", "list_roots", "{}", R"({"operation":"list_roots"})"},
        RelayCase{"list_roots_ignores_members", "list_roots", R"({"path":"/x","state":1,"folderTimes":"no"})",
                  R"({"operation":"list_roots"})"},
        RelayCase{"list_roots_takes_bytes", "list_roots", "\x01\x02", R"({"operation":"list_roots"})", "", true},
        RelayCase{"list_entries_with_flag", "list_entries", R"({"path":"/x","folderTimes":false})",
                  R"({"operation":"list_entries","args":{"path":"/x","folder_times":false}})"},
        RelayCase{"list_entries_path_alone", "list_entries", R"({"path":"/x"})",
                  R"({"operation":"list_entries","args":{"path":"/x"}})"},
        RelayCase{"list_entries_flag_null", "list_entries", R"({"path":"","folderTimes":null})",
                  R"({"operation":"list_entries","args":{"path":""}})"},
        RelayCase{"list_entries_without_path", "list_entries", R"({"folderTimes":true})", "",
                  "invalid args `path` for command `list_entries`: command list_entries missing required key path"},
        RelayCase{"list_entries_flag_as_text", "list_entries", R"({"path":"/x","folderTimes":"yes"})", "",
                  "invalid args `folderTimes` for command `list_entries`: invalid type: string \"yes\", expected a "
                  "boolean"},
        RelayCase{"list_entries_bytes", "list_entries", R"({"path":"/x"})", "",
                  "invalid args `path` for command `list_entries`: command list_entries expected a value for key "
                  "path but the IPC call used a bytes payload",
                  true},
        RelayCase{"edit_conversation_deleted", "edit_conversation", R"({"id":"c1","deleted":true})",
                  R"({"operation":"edit_conversation","args":{"id":"c1","title":null,"deleted":true}})",
                  "\"找不到对话：c1\""},
        RelayCase{"edit_conversation_title_null", "edit_conversation", R"({"id":"c1","title":null})",
                  R"({"operation":"edit_conversation","args":{"id":"c1","title":null,"deleted":null}})"},
        RelayCase{"edit_conversation_title", "edit_conversation", R"({"id":"c1","title":"新标题","deleted":false})",
                  R"({"operation":"edit_conversation","args":{"id":"c1","title":"新标题","deleted":false}})"},
        RelayCase{"edit_conversation_title_number", "edit_conversation", R"({"id":"c1","title":5})", "",
                  "invalid args `title` for command `edit_conversation`: invalid type: integer `5`, expected a "
                  "string"},
        RelayCase{"list_conversations", "list_conversations", "{}", R"({"operation":"list_conversations"})"},
        RelayCase{"clear_conversations", "clear_conversations", "{}", R"({"operation":"clear_conversations"})", "null"},
        RelayCase{"clear_all_data", "clear_all_data", R"({"confirm":false})", R"({"operation":"clear_all_data"})",
                  "null"},
        RelayCase{"cancel_query_empty_id", "cancel_query", R"({"id":""})",
                  R"({"operation":"cancel_query","args":{"id":""}})", "null"},
        RelayCase{"cancel_query_id_null", "cancel_query", R"({"id":null})", "",
                  "invalid args `id` for command `cancel_query`: invalid type: unit value, expected a string"},
        RelayCase{"resolve_tool_approval", "resolve_tool_approval", R"({"id":"t1","allow":true})",
                  R"({"operation":"resolve_tool_approval","args":{"id":"t1","allow":true}})", "null"},
        RelayCase{"resolve_tool_approval_allow_text", "resolve_tool_approval", R"({"id":"t1","allow":"true"})", "",
                  "invalid args `allow` for command `resolve_tool_approval`: invalid type: string \"true\", expected "
                  "a boolean"},
        RelayCase{"resolve_tool_approval_nothing", "resolve_tool_approval", "{}", "",
                  "invalid args `id` for command `resolve_tool_approval`: command resolve_tool_approval missing "
                  "required key id"},
        RelayCase{"resolve_tool_approval_array_payload", "resolve_tool_approval", R"(["t1",true])", "",
                  "invalid args `id` for command `resolve_tool_approval`: command resolve_tool_approval missing "
                  "required key id"},
        RelayCase{"load_image", "load_image", R"({"path":"/pictures/a.png"})",
                  R"({"operation":"load_image","args":{"path":"/pictures/a.png"}})"},
        RelayCase{"load_image_path_list", "load_image", R"({"path":["/a.png"]})", "",
                  "invalid args `path` for command `load_image`: invalid type: sequence, expected a string"},
        RelayCase{"get_service_info_sends_info", "get_service_info", "{}", R"({"operation":"info"})"}),
    testing::case_title);

// Looks for fragments of the reply instead of comparing all of it, so other members of the
// service's info can change without touching this test.
TEST_F(RelayCommands, ServiceInfoComesBackAsTheServiceWroteIt) {
  auto o = invoke("get_service_info", "{}");
  // On a refusal the json holds the error, so it is printed and the test stops before searching it
  // for members.
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  EXPECT_NE(o.result.json.find(R"("protocol_version":2)"), std::string::npos) << o.result.json;
  EXPECT_EQ(o.result.json.find(R"("type":)"), std::string::npos) << "the payload travels without its tag";
}

// Unlike the argument errors in the table, this refusal is made by the service, after the
// arguments were accepted.
TEST_F(RelayCommands, TheServicesOwnRefusalPassesUnchanged) {
  // The stand-in refuses to rename a conversation it does not know.
  auto o = invoke("edit_conversation", R"({"id":"nowhere","title":"x"})");
  EXPECT_FALSE(o.result.resolved);
  // The answer is a JSON string, quotes included, as the table's row for "c1" shows; text_of gives
  // the bare text to compare.
  EXPECT_EQ(testing::text_of(o.result.json), "找不到对话：nowhere");
}

// Native code asks for the value: the same reply as the relay's text, as
// its operation's own type; the service's refusal is the same error text.
TEST_F(RelayCommands, AskGivesTheRelaysReplyAsAValue) {
  // These functions return awaitables, so block_on runs each to its end before the test thread
  // goes on.
  auto roots = runtime().block_on(fetch_current_roots(state()));
  ASSERT_TRUE(roots) << roots.error().to_string();
  auto text = runtime().block_on(relay(state(), protocol::op::ListRoots{}));
  ASSERT_TRUE(text) << text.error().to_string();
  // The typed value is written back to JSON and must equal the relay's text exactly, so a member
  // lost or reordered on the way through the type shows up here. The two replies come from
  // separate requests, which works because nothing changes the roots in between. If writing fails,
  // the empty string stands in and the comparison fails against any real reply.
  EXPECT_EQ(protocol::write_json(*roots).value_or(""), text->text);
  auto info = runtime().block_on(ask(state(), protocol::op::Info{}));
  ASSERT_TRUE(info) << info.error().to_string();
  // The typed counterpart of the `"protocol_version":2` fragment searched for above.
  EXPECT_EQ(info->protocol_version, 2u);
}

// Sends one and the same record by both routes, first ask and then relay, so any difference
// between the errors can only come from the route.
TEST_F(RelayCommands, AskFailsWithTheServicesOwnRefusal) {
  protocol::op::EditConversation edit;
  edit.id = "nowhere";
  edit.title = "x";
  auto asked = runtime().block_on(ask(state(), edit));
  // ASSERT is needed here, because error() is read next and has a meaning only on a failed result.
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().to_string(), "找不到对话：nowhere");
  auto relayed = runtime().block_on(relay(state(), edit));
  ASSERT_FALSE(relayed);
  EXPECT_EQ(relayed.error().to_string(), asked.error().to_string());
}

TEST_F(RelayCommands, RefusedWhileTheApplicationStops) {
  // If the pause did not take hold, the command would reach the service and the checks below would
  // mean nothing, so the test stops here.
  ASSERT_TRUE(state()->service().pause_requests());
  auto o = invoke("list_roots", "{}");
  // Requests are resumed before the first check on the outcome, so no failing check can leave the
  // service paused for the teardown.
  state()->service().resume_requests();
  EXPECT_FALSE(o.result.resolved);
  EXPECT_EQ(testing::text_of(o.result.json), "RAZ 正在退出");
  // No recorded operation means the command was refused before it reached the service.
  EXPECT_TRUE(o.operations.empty());
}

}  // namespace
}  // namespace raz::app
