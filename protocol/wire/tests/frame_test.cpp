// Frames: the kind and its forms, the members of each kind, the JSON
// reader's own failures, and a whole conversation with the service kept
// byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "protocol/wire/frame.h"
#include "protocol/wire/tests/probe.h"

namespace raz::protocol::testing {
namespace {

// Adds the prefix that run() in probe.h puts before a failed read's message, so an expected error
// can be compared whole with what run() returns.
std::string err(const std::string& message) { return "error: " + message; }

// The names stand in the order the message lists them. The tests append " at line L column C"
// themselves, because the place differs from case to case.
const std::string kKinds = "expected one of `hello`, `welcome`, `request`, `cancel`, `response`, `event`";

// An unknown or mistyped kind is reported with the place where its value starts: in
// {"frame":"ping"} the opening quote of "ping" is column 10. The member errors here carry no
// place. With several members missing, the first one is named: a bare response lacks `id`, and
// with an id it lacks `result`. Unknown keys are dropped, so they do not come back in the written
// text.
TEST(Frame, KindAndForms) {
  const std::string cancel = R"({"frame":"cancel","id":"7"})";
  // In the list form the counts leave out the leading kind: ["hello",2] has length 1 of 2, and
  // ["hello",2,"t",3] has length 3. The value 4294967296 is 2^32, one more than a u32 can hold.
  // The kind may also come last in an object, after the members that depend on it.
  check_cases({
      {"Frame", cancel, "="},
      {"Frame", R"({"id":"7","frame":"cancel"})", cancel},
      {"Frame", R"(["cancel","7"])", cancel},
      {"Frame", R"({"frame":"cancel","id":"7","extra":[1,2]})", cancel},
      {"Frame", " \t\r\n" + cancel + "\n ", cancel},
      {"Frame", R"({"frame":"ping"})", err("unknown variant `ping`, " + kKinds + " at line 1 column 10")},
      {"Frame", "{\n  \"frame\": \"Cancel\"}", err("unknown variant `Cancel`, " + kKinds + " at line 2 column 12")},
      {"Frame", R"({"frame":3,"id":"7"})",
       err("invalid type: integer `3`, expected variant identifier at line 1 column 10")},
      {"Frame", R"([3,"7"])", err("invalid type: integer `3`, expected variant identifier at line 1 column 2")},
      {"Frame", R"({"id":"7"})", err("missing field `frame`")},
      {"Frame", R"([])", err("missing field `frame`")},
      {"Frame", R"({"frame":"cancel","frame":"cancel","id":"7"})", err("duplicate field `frame`")},
      {"Frame", R"("cancel")", err("invalid type: string \"cancel\", expected internally tagged enum Frame")},
      {"Frame", R"({"frame":"cancel","id":"7","id":"8"})", err("duplicate field `id`")},
      {"Frame", R"({"frame":"response","id":"7"})", err("missing field `result`")},
      {"Frame", R"({"frame":"response"})", err("missing field `id`")},
      {"Frame", R"({"frame":"request"})", err("missing field `id`")},
      {"Frame", R"({"frame":"request","id":"1"})", err("missing field `operation`")},
      {"Frame", R"(["welcome"])", err("invalid length 0, expected struct variant Frame::Welcome with 1 element")},
      {"Frame", R"(["hello",2])", err("invalid length 1, expected struct variant Frame::Hello with 2 elements")},
      {"Frame", R"(["request","1"])", err("invalid length 1, expected struct variant Frame::Request with 2 elements")},
      {"Frame", R"(["cancel","7","8"])", err("invalid length 2, expected 1 element in sequence")},
      {"Frame", R"(["hello",2,"t",3])", err("invalid length 3, expected 2 elements in sequence")},
      {"Frame", R"({"frame":"welcome"})", err("missing field `info`")},
      {"Frame", R"({"frame":"hello"})", err("missing field `protocol_version`")},
      {"Frame", R"({"frame":"hello","protocol_version":4294967296,"token":"t"})",
       err("invalid value: integer `4294967296`, expected u32")},
      {"Frame", R"(["hello",2,"t"])", R"({"frame":"hello","protocol_version":2,"token":"t"})"},
      {"Frame", R"({"frame":"welcome","info":[]})",
       err("invalid length 1, expected struct ServiceInfo with 7 elements")},
      {"Frame", R"({"frame":"event","envelope":{"event":{"event":"data-changed"}}})",
       R"({"frame":"event","envelope":{"request_id":null,"event":{"event":"data-changed"}}})"},
      {"Frame", R"({"frame":"event","envelope":{"event":{"event":"app-error"}}})", err("missing field `payload`")},
      {"Frame", R"({"frame":"response","id":"1","result":{"Ok":{"type":"unit"},"Err":"x"}})",
       err("invalid value: map, expected map with a single key")},
      {"Frame", R"({"frame":"request","id":"1","operation":{"operation":"info","args":{}}})",
       err("invalid type: map, expected unit variant Operation::Info")},
      {"Frame", R"({"operation":{"operation":"info"},"id":"1","frame":"request"})",
       R"({"frame":"request","id":"1","operation":{"operation":"info"}})"},
      {"Frame", R"(["request","1",[10,null]])", R"({"frame":"request","id":"1","operation":{"operation":"info"}})"},
  });
}

TEST(Frame, JsonReaderFailures) {
  // Gives the fixed word "read" on success, so comparing a result as not equal to "read" means
  // that the text was refused.
  auto message = [](std::string_view text) {
    auto f = read_frame(text);
    return f ? std::string("read") : f.error().to_string();
  };
  EXPECT_EQ(message(""), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(message("  \n "), "EOF while parsing a value at line 2 column 2");
  std::string trailing = message(R"({"frame":"cancel","id":"7"} x)");
  EXPECT_NE(trailing, "read");
  // Only the presence of a place is checked here, not the wording of the message or the column.
  EXPECT_NE(trailing.find(" at line 1 column "), std::string::npos) << trailing;
  EXPECT_NE(message(R"({"frame":"cancel","id":"7")"), "read");
}

// The frame's own object is the first level; 127 levels read, 128 fail at
// the bracket that opens the 128th. (The deepest list is left empty: the
// JSON reader counts a value inside it as one level more.)
TEST(Frame, NestingLimit) {
  const std::string prefix = R"({"frame":"cancel","id":"7","x":)";
  // The frame's object is level one, so levels - 1 brackets follow it. The argument must be at
  // least 1, since a negative count would turn into a huge size in append. The list sits under the
  // unknown key "x", which shows that the limit holds for skipped values too.
  auto nested = [&](int levels) {
    std::string s = prefix;
    s.append(levels - 1, '[');
    s.append(levels - 1, ']');
    return s + "}";
  };
  EXPECT_TRUE(read_frame(nested(127)).has_value());
  auto deep = read_frame(nested(128));
  ASSERT_FALSE(deep.has_value());
  // The prefix is 31 characters long and the 127th bracket opens level 128, so the expected column
  // is 31 + 127 = 158.
  EXPECT_EQ(deep.error().to_string(),
            "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
}

TEST(Frame, WriteFailsForAPathThatIsNotUtf8) {
  op::Cli cli;
  // The byte 0xff never occurs in UTF-8, so this path has no faithful JSON text, and both
  // write_frame and FrameWriter must return the error instead of a frame.
  cli.path.bytes = "/tmp/\xff\xfe";
  cli.command = cli::command::Status{};
  Frame f = frame::Request{"1", cli};
  auto text = write_frame(f);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().to_string(), "path contains invalid UTF-8 characters");
  FrameWriter writer;
  EXPECT_EQ(writer.write(f).error().to_string(), "path contains invalid UTF-8 characters");
  // Any other path is a plain text and always written.
  auto plain = write_frame(frame::Request{"2", op::ReadDocument{"/tmp/\xff"}});
  EXPECT_TRUE(plain.has_value());
  cli.path.bytes = "/tmp/é";
  EXPECT_EQ(
      write_frame(frame::Request{"3", cli}).value(),
      R"({"frame":"request","id":"3","operation":{"operation":"cli","args":{"path":"/tmp/é","command":{"command":"status"}}}})");
}

std::vector<std::string> fixture_lines() {
  // A file that does not open gives an empty list, which the size check in the transcript test
  // turns into a failure. Empty lines are skipped, so the line numbers in failure messages count
  // only the lines kept.
  std::ifstream in(std::string(RAZ_WIRE_FIXTURES) + "/transcript.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The conversation as the desktop and the service build it.
std::vector<Frame> conversation() {
  // Members not set here keep their defaults, so a changed default in Query can change the
  // expected transcript line as well.
  Query q;
  q.id = "q1";
  q.kind = "answer";
  q.question = "什么是折叠？";
  q.scope = {"/notes"};
  q.model = "answer";

  Candidate evidence;
  evidence.id = 11;
  evidence.document_id = 3;
  evidence.path = "/notes/fold.md";
  evidence.title = "Fold";
  evidence.heading = "Intro";
  // Quotes, a newline, a tab and an escape character in one text make the writer's string escaping
  // part of the byte comparison.
  evidence.content = "Folding keeps \"key\" lines.\n\tOK\x1b";
  evidence.start_line = 1;
  evidence.end_line = 4;
  evidence.source_ranges = {{0, 120}};
  evidence.source_spans = {SourceSpan{0, 120, 1, 1, 4, 2}};
  evidence.bm25 = 3.25;
  evidence.score = 0.5;
  evidence.hash = "h1";
  Progress retrieving;
  retrieving.id = "q1";
  retrieving.stage = "retrieve";
  retrieving.count = 1;
  retrieving.evidence = {evidence};

  ToolApproval approval{"ap1", "q1", "files", "read", RawJson{R"({"path":"/notes/a.md","limit":20,"ratio":0.25})"}};

  ToolCallRecord call;
  call.id = "c1";
  call.answer_offset = 0;
  call.query = "read";
  call.source_count = 1;
  call.elapsed_ms = 12;
  call.tool_name = "read";
  call.server_name = "files";
  call.result = RawJson{R"({"ok":true})"};
  Progress answering;
  answering.id = "q1";
  answering.stage = "answer";
  answering.delta = "折叠";
  answering.reasoning_block = ReasoningBlock{0, 1, "先读文件"};
  answering.count = 2;
  answering.tool = ToolProgress{call, true};

  QueryOutput result;
  result.terms = {"折叠"};
  result.elapsed_ms = 840;

  // The values are positional, so their order must follow the declaration of ServiceInfo, whose
  // seven elements the error in KindAndForms also counts.
  ServiceInfo info{"1.0.1",
                   2,
                   "b-41",
                   "stable",
                   4242,
                   "/Applications/RAZ Zodu.app/Contents/Resources/bin/raz",
                   "/Users/u/Library/Application Support/RAZ"};
  // The order is fixed twice: frame i must match line i of the transcript, and the summary test
  // picks frames by position. Insert a frame and both must follow. Frame ids tie answers to
  // requests, while "q1" and "ap1" belong to the query and the approval: request 77c1 settles
  // approval ap1, which was raised under request 5b0e.
  return {
      frame::Hello{2, "tok-3f9a1c"},
      frame::Welcome{info},
      frame::Request{"5b0e", op::RunQuery{q}},
      frame::Event{{"5b0e", event::QueryProgress{retrieving}}},
      frame::Event{{"5b0e", event::ToolApproval{approval}}},
      frame::Request{"77c1", op::ResolveToolApproval{"ap1", true}},
      frame::Response{"77c1", ResponseOk{output::Unit{}}},
      frame::Event{{"5b0e", event::QueryProgress{answering}}},
      frame::Event{{std::nullopt, event::HistoryChanged{}}},
      frame::Response{"5b0e", ResponseOk{output::Query{result}}},
      frame::Request{"9d20", op::ReadDocument{"/notes/missing.md"}},
      frame::Cancel{"9d20"},
      frame::Response{"9d20", ResponseErr{"文件不存在"}},
  };
}

TEST(Frame, TranscriptComesBackByteForByte) {
  auto lines = fixture_lines();
  auto frames = conversation();
  // This must stop the test, because the loop runs over the lines and uses the same index for the
  // frames.
  ASSERT_EQ(lines.size(), frames.size());
  // One reader and one writer serve the whole conversation, so anything left over from an earlier
  // frame would show up in a later one.
  FrameReader reader;
  FrameWriter writer;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Encoded from the values, alone and as a connection's stream...
    auto written = write_frame(frames[i]);
    ASSERT_TRUE(written.has_value()) << i;
    // The lines were read without their newline, so the written frame must not end in one either.
    EXPECT_EQ(*written, lines[i]) << "line " << i + 1;
    EXPECT_EQ(writer.write(frames[i]).value(), lines[i]) << "line " << i + 1;
    // ...and decoded from the text, then encoded again.
    auto read = reader.read(lines[i]);
    ASSERT_TRUE(read.has_value()) << "line " << i + 1 << ": " << read.error().to_string();
    // Checks that the same kind of frame was read; its contents are then compared through the text
    // written from it.
    EXPECT_EQ(read->index(), frames[i].index());
    EXPECT_EQ(write_frame(*read).value(), lines[i]) << "line " << i + 1;
  }
}

// A summary may hold ids, kind names and the protocol number, but not the contents: the hello
// leaves out its token, and the failed response leaves out the error text. An event without a
// request id, such as frame 8, has no "for" part.
TEST(Frame, SummaryNamesKindsOnly) {
  auto frames = conversation();
  std::vector<std::string> summaries;
  for (const auto& f : frames) summaries.push_back(frame_summary(f));
  EXPECT_EQ(summaries[0], "hello (protocol 2)");
  EXPECT_EQ(summaries[2], "request 5b0e run_query");
  EXPECT_EQ(summaries[3], "event query-progress for 5b0e");
  EXPECT_EQ(summaries[6], "response 77c1 ok unit");
  EXPECT_EQ(summaries[8], "event history-changed");
  EXPECT_EQ(summaries[11], "cancel 9d20");
  EXPECT_EQ(summaries[12], "response 9d20 error");
}

}  // namespace
}  // namespace raz::protocol::testing
