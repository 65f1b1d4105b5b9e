// Runs the real `raz` executable in a temporary data directory and talks to
// it over loopback TCP with the shared framing and frame records.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/atomic_file.h"
#include "base/process.h"
#include "client/endpoint.h"
#include "client/wire/framing.h"
#include "protocol/codec.h"
#include "protocol/wire/frame.h"
#include "standin/build_record.h"
#include "standin/data_dir.h"
#include "standin/store.h"
#include "tests/support/special_files.h"

namespace raz::standin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::Frame;
namespace frame = protocol::frame;
namespace op = protocol::op;

struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "raz-standin-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

using Env = std::vector<std::pair<std::string, std::string>>;

base::ProcessOutput run_tool(std::vector<std::string> args, Env env = {}) {
  base::Command cmd{RAZ_STANDIN_EXE, std::move(args)};
  cmd.env = std::move(env);
  auto out = base::run_process(cmd, 20s);
  EXPECT_TRUE(out.has_value());
  return out ? *out : base::ProcessOutput{};
}

// One running service; shut down (or killed) when the test ends.
class Service {
 public:
  Service(const fs::path& dir, Env env = {}) : dir_(dir) {
    base::Command cmd{RAZ_STANDIN_EXE, {"service", "serve"}};
    cmd.env = std::move(env);
    cmd.env.emplace_back("RAZ_DATA_DIR", dir.string());
    cmd.out = base::Stdio::null;
    auto child = base::start_process(cmd);
    EXPECT_TRUE(child.has_value());
    if (child) child_.emplace(std::move(*child));
    for (int i = 0; i < 200 && !fs::exists(dir / kEndpointFile); ++i) std::this_thread::sleep_for(25ms);
  }
  ~Service() {
    if (child_) {
      child_->kill(SIGKILL);
      child_->wait();
    }
  }
  EndpointRecord endpoint() const {
    auto text = base::read_file(dir_ / kEndpointFile);
    EXPECT_TRUE(text.has_value());
    auto r = protocol::read_json<EndpointRecord>(text.value_or(""), protocol::ReadPath::wire);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    return r.value_or(EndpointRecord{});
  }
  // Waits for the process to end; its exit code.
  std::optional<int> wait_exit() {
    auto s = child_->wait_for(10s);
    child_.reset();
    if (!s) return std::nullopt;
    return s->code;
  }
  int pid() const { return child_ ? child_->pid() : -1; }

 private:
  fs::path dir_;
  std::optional<base::Child> child_;
};

// A blocking client speaking the framing, for tests only.
class Link {
 public:
  explicit Link(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Link() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send(const Frame& f) { send_together({f}); }
  // Every frame's lines in one write.
  void send_together(const std::vector<Frame>& frames) {
    std::string bytes;
    for (const auto& f : frames) {
      auto text = protocol::write_frame(f);
      ASSERT_TRUE(text.has_value());
      ASSERT_TRUE(client::append_frame_lines(bytes, *text).has_value());
    }
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The next frame's text, or nullopt at the end of the stream.
  std::optional<std::string> next_text() {
    client::PartJoiner joiner;
    for (;;) {
      auto line = read_line();
      if (!line) return std::nullopt;
      lines_utf8 = lines_utf8 && simdjson::validate_utf8(line->data(), line->size());
      auto done = joiner.add_line(*line);
      if (!done) {
        last_error_ = done.error().to_string();
        return std::nullopt;
      }
      if (*done) return joiner.take();
    }
  }
  std::optional<Frame> next() {
    auto text = next_text();
    if (!text) return std::nullopt;
    auto f = protocol::read_frame(*text);
    if (!f) {
      last_error_ = f.error().to_string();
      return std::nullopt;
    }
    return *f;
  }
  bool hello(const std::string& token, uint32_t version = 2) {
    send(frame::Hello{version, token});
    auto f = next();
    return f && std::holds_alternative<frame::Welcome>(*f);
  }
  // Sends a request and gives its response, collecting events on the way.
  std::optional<frame::Response> call(const std::string& id, protocol::Operation operation) {
    send(frame::Request{id, std::move(operation)});
    for (;;) {
      auto f = next();
      if (!f) return std::nullopt;
      if (auto* r = std::get_if<frame::Response>(&*f); r && r->id == id) return *r;
      if (auto* e = std::get_if<frame::Event>(&*f)) events.push_back(e->envelope);
    }
  }
  std::vector<protocol::EventEnvelope> events;
  std::string last_error_;
  // Whether every line read so far was valid UTF-8 as it arrived.
  bool lines_utf8 = true;

 private:
  std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
      while (begin_ < buf_.size()) {
        char c = buf_[begin_++];
        line.push_back(c);
        if (c == '\n') return line;
      }
      buf_.resize(8192);
      begin_ = 0;
      ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n <= 0) {
        buf_.clear();
        return line.empty() ? std::nullopt : std::optional<std::string>(line);
      }
      buf_.resize(static_cast<size_t>(n));
    }
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
  size_t begin_ = 0;
};

std::string kind_of(const frame::Response& r) {
  if (auto* err = std::get_if<protocol::ResponseErr>(&r.result)) return "error: " + err->value;
  const auto& out = std::get<protocol::ResponseOk>(r.result).value;
  return std::string(protocol::TaggedDef<protocol::Output>::names[out.index()].name);
}

TEST(StandinTool, BuildInfoPrintsTheBuildRecord) {
  auto out = run_tool({"--build-info"});
  ASSERT_TRUE(out.status.success());
  auto r = protocol::read_json<BuildRecord>(out.out, protocol::ReadPath::wire);
  ASSERT_TRUE(r.has_value()) << out.out;
  auto expected = build_record(Knobs{});
  EXPECT_EQ(r->version, expected.version);
  EXPECT_EQ(r->build_id, expected.build_id);
  EXPECT_EQ(r->channel, expected.channel);
  EXPECT_EQ(r->protocol_version, 2u);

  auto other = run_tool({"--build-info"}, {{"RAZ_STANDIN_VERSION", "0.9.0"}, {"RAZ_STANDIN_PROTOCOL_VERSION", "3"}});
  auto o = protocol::read_json<BuildRecord>(other.out, protocol::ReadPath::wire);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->version, "0.9.0");
  EXPECT_EQ(o->protocol_version, 3u);
}

TEST(StandinTool, UnknownCommandLineIsRefused) {
  auto out = run_tool({"service", "dance"});
  EXPECT_EQ(out.status.code, 2);
  EXPECT_NE(out.err.find("usage"), std::string::npos);
}

TEST(StandinService, EndpointLockHandshakeAndShutdown) {
  TempDir tmp;
  fs::path dir = tmp.path / "data";
  Service svc(dir);
  ASSERT_TRUE(fs::exists(dir / kEndpointFile));
  struct stat st {};
  ASSERT_EQ(::stat((dir / kEndpointFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto ep = svc.endpoint();
  EXPECT_EQ(ep.protocol_version, 2u);
  EXPECT_EQ(ep.pid, static_cast<uint32_t>(svc.pid()));
  EXPECT_EQ(ep.token.size(), 64u);

  // A second instance on the same directory is refused.
  auto second = run_tool({"service", "serve"}, {{"RAZ_DATA_DIR", dir.string()}});
  EXPECT_FALSE(second.status.success());
  EXPECT_NE(second.err.find("already runs"), std::string::npos) << second.err;

  {  // wrong token: no welcome, the connection ends
    Link bad(ep.port);
    ASSERT_TRUE(bad.connected());
    std::string wrong = ep.token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_FALSE(bad.hello(wrong));
  }
  {  // wrong protocol version
    Link bad(ep.port);
    EXPECT_FALSE(bad.hello(ep.token, 3));
  }

  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  auto info = link.call("1", op::Info{});
  ASSERT_TRUE(info) << link.last_error_;
  ASSERT_EQ(kind_of(*info), "info");
  const auto& si = std::get<protocol::output::Info>(std::get<protocol::ResponseOk>(info->result).value).value;
  EXPECT_EQ(si.pid, ep.pid);
  EXPECT_EQ(si.data_directory, dir.string());

  auto bye = link.call("2", op::Shutdown{});
  ASSERT_TRUE(bye);
  EXPECT_EQ(kind_of(*bye), "unit");
  EXPECT_EQ(svc.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(dir / kEndpointFile));
}

TEST(StandinService, AnswersStateAndEventsAndKeepsStateAcrossRestart) {
  TempDir tmp;
  fs::path dir = tmp.path;
  fs::path log = tmp.path / "ops.log";
  // A root must be a folder that exists.
  const std::string notes = (tmp.path / "notes").string();
  fs::create_directories(notes);
  {
    Service svc(dir, {{"RAZ_STANDIN_LOG", log.string()}});
    auto ep = svc.endpoint();
    Link link(ep.port);
    ASSERT_TRUE(link.hello(ep.token));

    struct Case {
      protocol::Operation operation;
      std::string kind;
    };
    protocol::Query q;
    q.id = "q1";
    q.kind = "answer";
    q.question = "what is here";
    std::vector<Case> cases{
        {op::Snapshot{}, "snapshot"},
        {op::GetSettings{}, "settings"},
        {op::ListRoots{}, "roots"},
        {op::AddRoot{notes}, "roots"},
        {op::PutDraft{{"/tmp/notes/a.md", "a.md", "body", "", true}}, "drafts"},
        {op::ListFiles{}, "files"},
        {op::Api{}, "api"},
        {op::RunQuery{q}, "query"},
        {op::ListConversations{}, "conversations"},
        {op::GetIndexStatus{}, "index_status"},
        {op::ListNotes{}, "notes"},
    };
    int n = 0;
    for (auto& c : cases) {
      auto r = link.call(std::to_string(++n), c.operation);
      ASSERT_TRUE(r) << c.kind << " " << link.last_error_;
      EXPECT_EQ(kind_of(*r), c.kind);
    }
    // run_query sent its progress tagged with its request id; add_root told
    // of changed data.
    int progress = 0, changed = 0;
    for (const auto& e : link.events) {
      if (std::holds_alternative<protocol::event::QueryProgress>(e.event)) {
        EXPECT_EQ(e.request_id, "8");
        ++progress;
      }
      if (std::holds_alternative<protocol::event::DataChanged>(e.event)) ++changed;
    }
    EXPECT_GE(progress, 1);
    EXPECT_GE(changed, 1);
    link.call("99", op::Shutdown{});
    EXPECT_EQ(svc.wait_exit(), 0);
  }
  // The log holds each operation as received, one line each.
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "{\"operation\":\"snapshot\"}");
  std::string line, add_root;
  while (std::getline(in, line))
    if (line.find("add_root") != std::string::npos) add_root = line;
  EXPECT_EQ(add_root, "{\"operation\":\"add_root\",\"args\":{\"path\":\"" + notes + "\"}}");

  // Restarted, the service still has its root, draft and conversation.
  Service again(dir);
  auto ep = again.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  auto snap = link.call("1", op::Snapshot{});
  ASSERT_TRUE(snap);
  ASSERT_EQ(kind_of(*snap), "snapshot");
  const auto& s = std::get<protocol::output::Snapshot>(std::get<protocol::ResponseOk>(snap->result).value).value;
  ASSERT_EQ(s.roots.size(), 1u);
  EXPECT_EQ(s.roots[0].path, notes);
  EXPECT_EQ(s.roots[0].name, "notes");
  ASSERT_EQ(s.drafts.size(), 1u);
  EXPECT_EQ(s.drafts[0].body, "body");
  ASSERT_EQ(s.conversations.size(), 1u);
  EXPECT_EQ(s.conversations[0].messages.at(0).question, "what is here");
}

TEST(StandinService, FailKnobAnswersWithTheErrorText) {
  TempDir tmp;
  Service svc(tmp.path, {{"RAZ_STANDIN_FAIL_OPERATION", "list_roots"}, {"RAZ_STANDIN_FAIL_TEXT", "坏了"}});
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  auto r = link.call("1", op::ListRoots{});
  ASSERT_TRUE(r);
  EXPECT_EQ(kind_of(*r), "error: 坏了");
  auto ok = link.call("2", op::ListDrafts{});
  ASSERT_TRUE(ok);
  EXPECT_EQ(kind_of(*ok), "drafts");
}

TEST(StandinService, DropAndBadFrameKnobs) {
  TempDir tmp;
  Service svc(tmp.path,
              {{"RAZ_STANDIN_DROP_OPERATION", "list_roots"}, {"RAZ_STANDIN_BAD_FRAME_OPERATION", "list_drafts"}});
  auto ep = svc.endpoint();
  {
    Link link(ep.port);
    ASSERT_TRUE(link.hello(ep.token));
    EXPECT_FALSE(link.call("1", op::ListRoots{}));
    EXPECT_EQ(link.last_error_, "");  // the stream ended inside the frame
  }
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  EXPECT_FALSE(link.call("1", op::ListDrafts{}));
  EXPECT_NE(link.last_error_.find("unknown variant"), std::string::npos) << link.last_error_;
}

// A binary file is no document, and a file name that is not UTF-8 reaches
// the peer as U+FFFD: every frame sent is valid UTF-8 JSON, and the link
// goes on serving.
TEST(StandinService, FramesAreUtf8WhateverTheFilesHold) {
  TempDir tmp;
  const fs::path root = tmp.path / "media";
  fs::create_directories(root);
  std::ofstream(root / "clip.mov", std::ios::binary) << std::string(
      "\0\0\0\x14"
      "ftypqt  \xff\xfe\x80",
      15);
  std::ofstream(root / "caf\xe9.md", std::ios::binary) << "zebra \xe9t\xe9\n";
  Service svc(tmp.path);
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  ASSERT_EQ(kind_of(*link.call("1", op::AddRoot{root.string()})), "roots");
  auto read = link.call("2", op::ReadDocument{(root / "clip.mov").string()});
  ASSERT_TRUE(read) << link.last_error_;
  EXPECT_EQ(kind_of(*read), "error: 不是文本文件：" + (root / "clip.mov").string());
  auto entries = link.call("3", op::ListEntries{root.string(), std::nullopt});
  ASSERT_TRUE(entries) << link.last_error_;
  const auto& list = std::get<protocol::output::Entries>(std::get<protocol::ResponseOk>(entries->result).value).value;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "caf\uFFFD.md");
  auto found = link.call("4", op::SearchEntries{"s", "zebra", {}, 0});
  ASSERT_TRUE(found) << link.last_error_;
  EXPECT_EQ(kind_of(*found), "entry_search");
  EXPECT_TRUE(link.lines_utf8);
}

// A saved note keeps the whole answer (its own file, read back as a
// document) and every passage the answer rests on; the service's own notes
// folder and files are private, and a folder outside the roots is refused.
TEST(StandinService, SavedNotesKeepTheirAnswerAndSources) {
  TempDir tmp;
  const fs::path root = tmp.path / "library";
  fs::create_directories(root);
  std::ofstream(root / "zoo.md") << "# Zoo\n\nA zebra runs.\nThe zebra sleeps.\n";
  Service svc(tmp.path / "data");
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  ASSERT_EQ(kind_of(*link.call("1", op::AddRoot{root.string()})), "roots");
  protocol::Query q;
  q.id = "q";
  q.kind = "answer";
  q.question = "zebra";
  auto asked = link.call("2", op::RunQuery{q});
  ASSERT_TRUE(asked && kind_of(*asked) == "query");
  const auto& conversation =
      std::get<protocol::output::Query>(std::get<protocol::ResponseOk>(asked->result).value).value.conversation;
  ASSERT_TRUE(conversation);
  const std::string answer = conversation->messages.at(0).answer;
  EXPECT_NE(answer.find("](" + (root / "zoo.md").string() + "#L3)"), std::string::npos) << answer;

  struct Case {
    std::optional<std::string> target;
    std::string error;  // empty: saved
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, ""},
           {root.string(), ""},
           {(tmp.path / "elsewhere").string(), "error: 路径不在知识库中：" + (tmp.path / "elsewhere").string()}}) {
    SCOPED_TRACE(c.target.value_or("(none)"));
    auto saved = link.call("3", op::SaveNote{conversation->id, 0, c.target, "zebra.md", std::nullopt, false});
    ASSERT_TRUE(saved);
    if (!c.error.empty()) {
      EXPECT_EQ(kind_of(*saved), c.error);
      continue;
    }
    ASSERT_EQ(kind_of(*saved), "note");
    const auto path =
        std::get<protocol::output::Note>(std::get<protocol::ResponseOk>(saved->result).value).value.summary.path;
    auto got = link.call("4", op::GetNote{path});
    ASSERT_TRUE(got && kind_of(*got) == "note");
    const auto& note = std::get<protocol::output::Note>(std::get<protocol::ResponseOk>(got->result).value).value;
    EXPECT_EQ(note.summary.source_count, 2u);
    ASSERT_EQ(note.sources.size(), 2u);
    EXPECT_EQ(note.sources[0].source.path, (root / "zoo.md").string());
    EXPECT_EQ(note.sources[0].source.start_line, 3u);
    EXPECT_EQ(note.sources[0].source.text, "A zebra runs.");
    auto read = link.call("5", op::ReadDocument{path});
    ASSERT_TRUE(read && kind_of(*read) == "document") << (read ? kind_of(*read) : link.last_error_);
    EXPECT_EQ(std::get<protocol::output::Document>(std::get<protocol::ResponseOk>(read->result).value).value.body,
              "# zebra\n\n" + answer + "\n");
    if (!c.target) {
      EXPECT_EQ(fs::path(path).parent_path(), tmp.path / "data" / "notes");
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    } else {
      EXPECT_EQ(path, (root / "zebra.md").string());
    }
  }
}

// Replies made while an earlier one is being written leave together: each
// request of a burst is still answered once, whole, and the events of the
// changes it makes come between the replies as whole frames.
TEST(StandinService, RequestsSentTogetherAreEachAnsweredOnce) {
  TempDir tmp;
  Service svc(tmp.path);
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  std::vector<Frame> burst;
  std::map<std::string, std::string> expected;  // request id -> reply kind
  for (int i = 0; i < 150; ++i) {
    std::string id = "r" + std::to_string(i);
    if (i % 10 == 3) {
      std::string path = "/tmp/notes/d" + std::to_string(i) + ".md";
      burst.push_back(frame::Request{id, op::PutDraft{{path, "d.md", std::string(40000, 'x'), "", true}}});
      expected[id] = "drafts";
    } else {
      burst.push_back(frame::Request{id, op::Info{}});
      expected[id] = "info";
    }
  }
  link.send_together(burst);
  std::map<std::string, std::string> answered;
  int events = 0;
  while (answered.size() < expected.size()) {
    auto f = link.next();
    ASSERT_TRUE(f) << link.last_error_;
    if (auto* r = std::get_if<frame::Response>(&*f)) {
      EXPECT_TRUE(answered.emplace(r->id, kind_of(*r)).second) << "answered twice: " << r->id;
    } else if (std::holds_alternative<frame::Event>(*f)) {
      ++events;
    }
  }
  EXPECT_EQ(answered, expected);
  // Each event follows its reply: the last ones come before the next reply.
  auto after = link.call("after", op::ListDrafts{});
  ASSERT_TRUE(after);
  EXPECT_EQ(kind_of(*after), "drafts");
  EXPECT_EQ(events + static_cast<int>(link.events.size()), 15);  // one "data changed" per draft saved
}

TEST(StandinService, CancelledRequestIsNotAnswered) {
  TempDir tmp;
  Service svc(tmp.path, {{"RAZ_STANDIN_DELAY_MS", "2000"}});
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  link.send(frame::Request{"slow", op::ListRoots{}});
  link.send(frame::Cancel{"slow"});
  auto r = link.call("next", op::ListDrafts{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "next");
}

// A graph under way is stopped by cancel_query with its request_id and
// answers that it stopped, while the other requests are served meanwhile;
// only the operation named by the delay knob waits.
TEST(StandinService, CancelQueryStopsAGraph) {
  TempDir tmp;
  Service svc(tmp.path, {{"RAZ_STANDIN_DELAY_MS", "30000"}, {"RAZ_STANDIN_DELAY_OPERATION", "explore_graph"}});
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  auto began = std::chrono::steady_clock::now();
  link.send(frame::Request{"graph", op::ExploreGraph{"", "graph-1"}});
  auto other = link.call("drafts", op::ListDrafts{});
  ASSERT_TRUE(other);
  EXPECT_EQ(kind_of(*other), "drafts");
  // Another graph's id stops nothing.
  auto elsewhere = link.call("cancel-other", op::CancelQuery{"graph-2"});
  ASSERT_TRUE(elsewhere);
  link.send(frame::Request{"cancel", op::CancelQuery{"graph-1"}});
  std::map<std::string, std::string> answered;
  while (answered.size() < 2) {
    auto f = link.next();
    ASSERT_TRUE(f) << link.last_error_;
    if (auto* r = std::get_if<frame::Response>(&*f)) answered[r->id] = kind_of(*r);
  }
  EXPECT_EQ(answered["graph"], "error: 关系图的计算已停止");
  EXPECT_EQ(answered["cancel"], "unit");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

// Waits until `path` exists (a held operation has begun), 30 s at most.
bool appears(const fs::path& path) {
  for (int i = 0; i < 3000 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

// The responses to `ids`, by id, in the order they came; events are skipped.
std::vector<std::pair<std::string, frame::Response>> responses(Link& link, size_t count) {
  std::vector<std::pair<std::string, frame::Response>> out;
  while (out.size() < count) {
    auto f = link.next();
    if (!f) break;
    if (auto* r = std::get_if<frame::Response>(&*f)) out.emplace_back(r->id, *r);
  }
  return out;
}

// A quick search held where it is answered keeps no other request waiting:
// reads and changes alike are answered meanwhile, and the search after its
// release.
TEST(StandinService, RequestsAreAnsweredWhileASearchIsHeld) {
  TempDir tmp, room;
  const fs::path release = room.path / "release";
  Service svc(tmp.path, {{"RAZ_STANDIN_HOLD_OPERATION", "search_quick"}, {"RAZ_STANDIN_HOLD_FILE", release.string()}});
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  link.send(frame::Request{"search", op::SearchQuick{"", "apple", {}, 0}});
  ASSERT_TRUE(appears(release.string() + ".held"));
  struct Case {
    std::string id;
    protocol::Operation operation;
    std::string kind;
  };
  const std::vector<Case> cases{
      {"settings", op::GetSettings{}, "settings"},
      {"roots", op::ListRoots{}, "roots"},
      {"draft", op::PutDraft{{"/tmp/notes/held.md", "held.md", "text", "", true}}, "drafts"},
      {"drafts", op::ListDrafts{}, "drafts"},
  };
  for (const auto& c : cases) {
    auto r = link.call(c.id, c.operation);
    ASSERT_TRUE(r) << c.id << " was not answered while the search was held";
    EXPECT_EQ(kind_of(*r), c.kind) << c.id;
  }
  std::ofstream(release).put('\n');
  auto search = responses(link, 1);
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].first, "search");
  EXPECT_EQ(kind_of(search[0].second), "quick_search");
}

// A read sent right after a change finds the change, however long the
// change takes: the change is held, the read waits for it.
TEST(StandinService, AReadAfterAChangeFindsIt) {
  TempDir library;
  const fs::path note = library.path / "note.md";
  std::ofstream(note) << "old\n";
  struct Case {
    std::string held;
    protocol::Operation change;
    protocol::Operation read;
    std::function<bool(const protocol::Output&)> finds_it;
  };
  const std::vector<Case> cases{
      {"put_draft", op::PutDraft{{"/tmp/notes/after.md", "after.md", "draft text", "", true}}, op::ListDrafts{},
       [](const protocol::Output& o) {
         const auto& drafts = std::get<protocol::output::Drafts>(o).value;
         return drafts.size() == 1 && drafts[0].body == "draft text";
       }},
      {"save_document", op::SaveDocument{note.string(), "new\n", std::nullopt}, op::ReadDocument{note.string()},
       [](const protocol::Output& o) { return std::get<protocol::output::Document>(o).value.body == "new\n"; }},
  };
  for (const auto& c : cases) {
    TempDir tmp, room;
    const fs::path release = room.path / "release";
    Service svc(tmp.path, {{"RAZ_STANDIN_HOLD_OPERATION", c.held}, {"RAZ_STANDIN_HOLD_FILE", release.string()}});
    auto ep = svc.endpoint();
    Link link(ep.port);
    ASSERT_TRUE(link.hello(ep.token));
    ASSERT_TRUE(link.call("root", op::AddRoot{library.path.string()}));
    link.send_together({frame::Request{"change", c.change}, frame::Request{"read", c.read}});
    ASSERT_TRUE(appears(release.string() + ".held")) << c.held;
    std::ofstream(release).put('\n');
    std::map<std::string, frame::Response> by_id;
    for (auto& [id, r] : responses(link, 2)) by_id.emplace(id, r);
    ASSERT_EQ(by_id.size(), 2u) << c.held;
    const auto* read = std::get_if<protocol::ResponseOk>(&by_id.at("read").result);
    ASSERT_TRUE(read) << kind_of(by_id.at("read"));
    EXPECT_TRUE(c.finds_it(read->value)) << c.held;
  }
}

// A raw loopback connection; -1 when it could not be made.
int connect_raw(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Whether the service ends the connection (end of stream or reset) before
// it sends anything, within the receive time-out.
bool ended_without_answer(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Before the hello a connection costs its peer nothing; what it may take
// from the service is bounded in number, time and size, and a real client
// is served all the while.
TEST(StandinService, ConnectionsBeforeTheHelloAreBounded) {
  TempDir tmp;
  Service svc(tmp.path, {{"RAZ_STANDIN_HANDSHAKE_MS", "1500"}});
  auto ep = svc.endpoint();
  const auto started = std::chrono::steady_clock::now();

  // 300 idle connections: the service keeps working for a real client.
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_raw(ep.port);
    if (fd >= 0) idle.push_back(fd);
  }
  {
    Link real(ep.port);
    ASSERT_TRUE(real.hello(ep.token));
    auto info = real.call("1", op::Info{});
    ASSERT_TRUE(info) << real.last_error_;
    EXPECT_EQ(kind_of(*info), "info");
  }
  // Every idle one is ended: evicted for newer ones, or at the deadline.
  int ended = 0;
  for (int fd : idle) {
    if (ended_without_answer(fd)) ++ended;
    ::close(fd);
  }
  EXPECT_EQ(ended, static_cast<int>(idle.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);

  // A hello larger than a few KiB, and one long line of unclosed nesting
  // (about 130 KB), end their connections without an answer.
  {
    Link big(ep.port);
    big.send(frame::Hello{2, std::string(8192, 'a')});
    EXPECT_FALSE(big.next());
  }
  for (std::string text : {std::string(100000, '['), std::string(3000, '[')}) {
    int fd = connect_raw(ep.port);
    ASSERT_GE(fd, 0);
    std::string line = "{\"data\":\"" + text + "\",\"last\":true}\n";
    [[maybe_unused]] auto n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ended_without_answer(fd)) << text.size();
    ::close(fd);
  }
  // A connection that says nothing is ended at the deadline.
  {
    int fd = connect_raw(ep.port);
    ASSERT_GE(fd, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ended_without_answer(fd));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 4s);
    ::close(fd);
  }
  // The service lives on.
  Link after(ep.port);
  ASSERT_TRUE(after.hello(ep.token));
  EXPECT_TRUE(after.call("2", op::ListRoots{}));
}

// Temporary files that a killed write left in the data directory (one may
// hold keys) are gone once the service has started again.
TEST(StandinService, StartRemovesInterruptedWrites) {
  TempDir tmp;
  for (const char* name : {".credentials.json.0123456789abcdef.tmp", ".raz-service.json.fedcba9876543210.tmp"})
    std::ofstream(tmp.path / name) << "{\"proxy\":\"secret\"}";
  std::ofstream(tmp.path / "notes.txt") << "kept";
  Service svc(tmp.path);
  (void)svc.endpoint();
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(tmp.path)) names.push_back(e.path().filename().string());
  for (const auto& n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  EXPECT_TRUE(fs::exists(tmp.path / "notes.txt"));
}

// ---- saving settings: the database and the key file together ------------

// The mode bits of a file; -1 when it is missing.
int mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A save of settings whose proxy, password and keys all carry `name`, with
// `servers` tool servers' credentials beside them.
protocol::Operation settings_save(const std::string& name, int servers = 0) {
  const std::string tag = "zq-" + name;  // found in no default text
  protocol::Settings s = protocol::default_settings();
  s.model_proxy.mode = protocol::ProxyMode::custom;
  s.model_proxy.url = "http://" + tag + ".proxy:8080";
  s.model_proxy.username = "user";
  s.model_proxy.password = tag + "-password";
  std::map<std::string, protocol::McpCredentials> credentials;
  for (int i = 0; i < servers; ++i)
    credentials["server-" + std::to_string(i)] = protocol::McpCredentials{
        {{"TOKEN", tag + "-token-" + std::to_string(i)}}, {{"Authorization", "Bearer " + tag}}};
  return op::SaveSettings{s, tag + "-answer", tag + "-vux", "", std::move(credentials)};
}

// What a data directory holds once no service runs in it: "old" or "new"
// when the settings record, `preferences` and the key file all carry that
// save's values, else what each carries.
std::string saved_state(const fs::path& dir) {
  auto tag_of = [](const std::string& text) -> std::string {
    bool o = text.find("zq-old") != std::string::npos, n = text.find("zq-new") != std::string::npos;
    return o == n ? "?" : o ? "old" : "new";
  };
  std::string settings, prefs, pending;
  try {
    SQLite::Database db((dir / kDatabaseName).string(), SQLite::OPEN_READWRITE);
    SQLite::Statement a(db, "SELECT value FROM settings WHERE id = 1");
    if (a.executeStep()) settings = a.getColumn(0).getString();
    SQLite::Statement b(db, "SELECT value FROM preferences WHERE id = 1");
    if (b.executeStep()) prefs = b.getColumn(0).getString();
    SQLite::Statement c(db, "SELECT value FROM service_state WHERE key = 'credentials_pending'");
    if (c.executeStep()) pending = "journal entry left";
  } catch (const std::exception& e) {
    return std::string("database: ") + e.what();
  }
  auto keys_text = base::read_file(dir / kCredentialsFile);
  auto keys = protocol::read_json<std::map<std::string, std::string>>(keys_text.value_or("{}"));
  if (!keys) return "key file: " + keys.error().to_string();
  std::string proxy = (*keys)["proxy"], answer = (*keys)["answer"], last_server = (*keys)["mcp:server-299"];
  std::vector<std::string> parts{tag_of(settings), tag_of(prefs), tag_of(proxy), tag_of(answer)};
  if (!last_server.empty()) parts.push_back(tag_of(last_server));
  bool same = std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return p == parts[0]; });
  if (same && pending.empty() && !fs::exists(dir / kPendingCredentialsFile)) return parts[0];
  std::string out;
  for (const auto& p : parts) out += p + " ";
  return out + pending + (fs::exists(dir / kPendingCredentialsFile) ? " next key file left" : "");
}

// Saves `operation` in a service of its own and stops it cleanly.
void save_and_stop(const fs::path& dir, const protocol::Operation& operation) {
  Service svc(dir);
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  auto r = link.call("1", operation);
  ASSERT_TRUE(r) << link.last_error_;
  ASSERT_EQ(kind_of(*r), "settings");
  link.call("2", op::Shutdown{});
  EXPECT_EQ(svc.wait_exit(), 0);
}

// Starts a service on what a killed one left (its recovery runs at start)
// and stops it again.
void restart_and_stop(const fs::path& dir) {
  fs::remove(dir / kEndpointFile);  // the killed service's record
  Service svc(dir);
  auto ep = svc.endpoint();
  Link link(ep.port);
  ASSERT_TRUE(link.hello(ep.token));
  link.call("1", op::Shutdown{});
  EXPECT_EQ(svc.wait_exit(), 0);
}

// A kill right after each step of a save leaves the old settings and keys
// (before the database took them) or the new ones (after), never a mix.
TEST(StandinSettingsSave, AKillAtEachStepLeavesOldOrNew) {
  const std::vector<std::pair<int, std::string>> steps = {{1, "old"}, {2, "new"}, {3, "new"}, {4, "new"}};
  for (const auto& [step, expected] : steps) {
    SCOPED_TRACE("step " + std::to_string(step));
    TempDir tmp;
    save_and_stop(tmp.path, settings_save("old", 300));
    ASSERT_EQ(saved_state(tmp.path), "old");
    {
      Service svc(tmp.path, {{"RAZ_STANDIN_KILL_IN_SAVE", std::to_string(step)}});
      auto ep = svc.endpoint();
      Link link(ep.port);
      ASSERT_TRUE(link.hello(ep.token));
      EXPECT_FALSE(link.call("1", settings_save("new", 300)));  // killed before it answers
      svc.wait_exit();
    }
    restart_and_stop(tmp.path);
    EXPECT_EQ(saved_state(tmp.path), expected);
  }
}

// Kills from outside at random moments of a large save; every round ends
// old or new once the service has started again. RAZ_KILL_LOOP_ROUNDS asks
// for a longer loop (bench/kill_loops/save_settings.sh).
TEST(StandinSettingsSave, RandomKillsLeaveOldOrNew) {
  const char* asked = std::getenv("RAZ_KILL_LOOP_ROUNDS");
  const int rounds = asked ? std::max(1, std::atoi(asked)) : 6;
  const auto deadline = std::chrono::steady_clock::now() + (asked ? rounds * 5s : 30s);
  std::mt19937 rng(std::random_device{}());
  int done = 0, old_state = 0, new_state = 0, partial = 0, leftovers = 0;
  for (int round = 0; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
    TempDir tmp;
    save_and_stop(tmp.path, settings_save("old", 300));
    {
      Service svc(tmp.path);
      auto ep = svc.endpoint();
      Link link(ep.port);
      ASSERT_TRUE(link.hello(ep.token));
      link.send(frame::Request{"1", settings_save("new", 300)});
      // From before the request is read to after its answer (a save takes
      // a few milliseconds here).
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 6000)(rng)));
      ::kill(svc.pid(), SIGKILL);
      svc.wait_exit();
    }
    restart_and_stop(tmp.path);
    std::string state = saved_state(tmp.path);
    ++done;
    if (state == "old") ++old_state;
    else if (state == "new") ++new_state;
    else if (state.find("left") != std::string::npos) ++leftovers;
    else ++partial;
    EXPECT_TRUE(state == "old" || state == "new") << "round " << round << ": " << state;
  }
  std::printf("random kills: rounds %d, old %d, new %d, partial %d, leftovers %d\n", done, old_state, new_state,
              partial, leftovers);
}

// The database with its -wal and -shm files and the key file are the
// owner's alone, also where an earlier version left them wider.
TEST(StandinSettingsSave, PrivateFilesAreTheOwnersAlone) {
  TempDir tmp;
  const std::vector<std::string> names = {std::string(kDatabaseName), std::string(kDatabaseName) + "-wal",
                                          std::string(kDatabaseName) + "-shm", std::string(kCredentialsFile)};
  {
    Service svc(tmp.path);
    auto ep = svc.endpoint();
    Link link(ep.port);
    ASSERT_TRUE(link.hello(ep.token));
    auto r = link.call("1", settings_save("new", 1));
    ASSERT_TRUE(r) << link.last_error_;
    for (const auto& name : names) EXPECT_EQ(mode_of(tmp.path / name), 0600) << name;
    link.call("2", op::Shutdown{});
    EXPECT_EQ(svc.wait_exit(), 0);
  }
  for (const auto& name : names) ::chmod((tmp.path / name).c_str(), 0644);
  Service svc(tmp.path);
  (void)svc.endpoint();
  for (const auto& name : names) EXPECT_EQ(mode_of(tmp.path / name), 0600) << name;
}

// A test that hangs ends its program (tests/support/watchdog.cpp), and the
// stand-in services the program started end with it: one it started itself,
// and one whose starter has gone (the service's parent is then the system's
// first process). The hanging test exists only in the program the check
// starts, which names a folder for it in RAZ_TEST_HANG_PROBE.
constexpr const char* kHangProbe = "RAZ_TEST_HANG_PROBE";

class HangingWithServices : public ::testing::Test {
 public:
  explicit HangingWithServices(fs::path dir) : dir_(std::move(dir)) {}
  void TestBody() override {
    own_ = std::make_unique<Service>(dir_ / "own");
    // Started in the background of a shell that ends at once.
    base::Command cmd{"/bin/sh", {"-c", "\"$0\" service serve </dev/null >/dev/null 2>&1 & echo $!", RAZ_STANDIN_EXE}};
    cmd.env = {{"RAZ_DATA_DIR", (dir_ / "orphan").string()}};
    auto started = base::run_process(cmd, 20s);
    ASSERT_TRUE(started && started->status.success());
    for (int i = 0; i < 400 && !fs::exists(dir_ / "orphan" / kEndpointFile); ++i) std::this_thread::sleep_for(25ms);
    std::string pids = std::to_string(own_->pid()) + " " + started->out;
    ASSERT_TRUE(base::write_file_atomically(dir_ / "pids", pids));
    for (;;) std::this_thread::sleep_for(1h);
  }

 private:
  fs::path dir_;
  std::unique_ptr<Service> own_;
};

const bool hang_probe_registered = [] {
  const char* dir = std::getenv(kHangProbe);
  if (!dir || !*dir) return false;
  ::testing::RegisterTest("StandinWatchdogProbe", "HangsWithServices", nullptr, nullptr, __FILE__, __LINE__,
                          [dir = fs::path(dir)]() -> ::testing::Test* { return new HangingWithServices(dir); });
  return true;
}();

TEST(StandinWatchdog, AHungTestLeavesNoServiceRunning) {
  TempDir tmp;
  std::error_code ec;
  base::Command cmd{fs::read_symlink("/proc/self/exe", ec).string(),
                    {"--gtest_filter=StandinWatchdogProbe.HangsWithServices"}};
  cmd.env = {{kHangProbe, tmp.path.string()}, {"RAZ_TEST_HANG_SECONDS", "10"}};
  auto run = base::run_process(cmd, 90s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, std::optional<int>(1)) << run->status.to_string();
  EXPECT_NE(run->err.find("StandinWatchdogProbe.HangsWithServices hung"), std::string::npos) << run->err;
  // Both services ran when the test hung.
  auto pids = base::read_file(tmp.path / "pids");
  ASSERT_TRUE(pids) << "the hanging test did not start its services in time: " << run->out;
  // None of them is left, found by what it serves.
  auto left = [&] {
    std::vector<uint32_t> found;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      auto pid = static_cast<uint32_t>(std::stoul(name));
      for (const char* dir : {"own", "orphan"})
        if (client::serves_data_directory(pid, tmp.path / dir)) found.push_back(pid);
    }
    return found;
  };
  auto found = left();
  for (int i = 0; i < 200 && !found.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    found = left();
  }
  EXPECT_TRUE(found.empty()) << "services left running; started: " << *pids;
  for (auto pid : found) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(StandinTool, RecoverAndMigrate) {
  TempDir tmp;
  Env home{{"XDG_DATA_HOME", (tmp.path / "xdg").string()}};
  fs::path a = tmp.path / "a";
  auto rec = run_tool({"service", "recover", "--directory", a.string()}, home);
  ASSERT_TRUE(rec.status.success()) << rec.err;
  EXPECT_TRUE(fs::is_regular_file(a / kDatabaseName));
  EXPECT_EQ(mode_of(a / kDatabaseName), 0600);
  auto loc = base::read_file(tmp.path / "xdg" / "com.raz.desktop-location.json");
  ASSERT_TRUE(loc.has_value());
  EXPECT_EQ(*loc, protocol::write_json(a.string()).value());
  base::write_file_atomically(a / "quick-search.json", "{}").value();

  fs::path b = tmp.path / "b";
  auto mig = run_tool({"service", "migrate", "--source", a.string(), "--destination", b.string()}, home);
  ASSERT_TRUE(mig.status.success()) << mig.err;
  EXPECT_TRUE(fs::is_regular_file(b / kDatabaseName));
  EXPECT_EQ(mode_of(b / kDatabaseName), 0600);
  EXPECT_TRUE(fs::is_regular_file(b / "quick-search.json"));
  EXPECT_TRUE(fs::is_regular_file(a / kDatabaseName));  // the source stays as a backup
  EXPECT_EQ(base::read_file(tmp.path / "xdg" / "com.raz.desktop-location.json").value(),
            protocol::write_json(b.string()).value());

  // Into a folder that is not empty: refused.
  auto again = run_tool({"service", "migrate", "--source", a.string(), "--destination", b.string()}, home);
  EXPECT_FALSE(again.status.success());
  EXPECT_FALSE(again.err.empty());
}

// ---- the key file: damaged and special files ------------------------------

namespace {

// The settings of a response, or none (the error text in `error`).
std::optional<protocol::Settings> settings_of(const std::optional<frame::Response>& r, std::string* error = nullptr) {
  if (!r) return std::nullopt;
  if (auto* err = std::get_if<protocol::ResponseErr>(&r->result)) {
    if (error) *error = err->value;
    return std::nullopt;
  }
  const auto& out = std::get<protocol::ResponseOk>(r->result).value;
  if (auto* s = std::get_if<protocol::output::Settings>(&out)) return s->value;
  return std::nullopt;
}

std::string error_of(const std::optional<frame::Response>& r) {
  if (!r) return "no answer";
  if (auto* err = std::get_if<protocol::ResponseErr>(&r->result)) return err->value;
  return "";
}

std::vector<fs::path> set_aside_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(std::string(kCredentialsFile) + ".damaged-")) out.push_back(e.path());
  return out;
}

}  // namespace

// A key file that cannot be read is not an empty one: the settings carry a
// warning naming it, every change of the keys is refused with the file's
// name and the reader's error and leaves the file as it is, and only the
// user's choice to start afresh sets it aside under a name that says so.
TEST(StandinKeyFile, ADamagedKeyFileIsKeptUntilTheUserSetsItAside) {
  struct Case {
    const char* title;
    std::string content;  // empty: the saved file cut in half
  } cases[] = {
      {"not_json", "not json"},
      {"cut_in_half", ""},
      {"a_text_not_an_object", "\"zq-old-answer\""},
      {"a_number_for_a_key", "{\"answer\":5}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir tmp;
    Service svc(tmp.path);
    auto ep = svc.endpoint();
    Link link(ep.port);
    ASSERT_TRUE(link.hello(ep.token));
    ASSERT_TRUE(settings_of(link.call("1", settings_save("old", 2))));
    const fs::path keys = tmp.path / kCredentialsFile;
    std::string damaged = c.content;
    if (damaged.empty()) {
      auto whole = base::read_file(keys).value();
      damaged = whole.substr(0, whole.size() / 2);
    }
    ASSERT_TRUE(base::write_file_atomically(keys, damaged, 0600));

    auto got = settings_of(link.call("2", op::GetSettings{}));
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->credential_error);
    EXPECT_NE(got->credential_error->find("credentials.json"), std::string::npos) << *got->credential_error;
    // Never a key's value in a message.
    EXPECT_EQ(got->credential_error->find("zq-old"), std::string::npos) << *got->credential_error;

    // Every operation that changes or uses the stored keys says why not.
    op::SaveSettings only_answer{protocol::default_settings(), "zq-new-answer", "", "", std::nullopt};
    protocol::ModelConfig stored = protocol::default_settings().answer;
    stored.has_key = true;
    std::vector<std::pair<std::string, protocol::Operation>> refused = {
        {"save_settings", only_answer},
        {"clear_model_key", op::ClearModelKey{"vux"}},
        {"test_model", op::TestModel{"answer", stored, "", std::nullopt}},
    };
    int id = 10;
    for (const auto& [name, operation] : refused) {
      SCOPED_TRACE(name);
      std::string error = error_of(link.call(std::to_string(++id), operation));
      EXPECT_NE(error.find("credentials.json"), std::string::npos) << error;
      EXPECT_EQ(error.find("zq-old"), std::string::npos) << error;
      EXPECT_EQ(base::read_file(keys).value_or(""), damaged);
    }
    // A save that changes no key goes on, and still warns.
    auto plain = settings_of(link.call("20", op::SaveSettings{protocol::default_settings(), "", "", "", std::nullopt}));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->credential_error);
    EXPECT_EQ(base::read_file(keys).value_or(""), damaged);

    // Starting afresh: the damaged file is set aside whole, the keys start
    // empty, and a save now keeps what it is given.
    auto fresh = settings_of(link.call("21", op::ClearModelKey{std::string(kSetAsideKeyFile)}));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->credential_error);
    EXPECT_FALSE(fs::exists(keys));
    auto aside = set_aside_files(tmp.path);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(base::read_file(aside[0]).value_or(""), damaged);
    EXPECT_EQ(mode_of(aside[0]), 0600);
    ASSERT_TRUE(settings_of(link.call("22", only_answer)));
    EXPECT_EQ(base::read_file(keys).value_or(""), "{\"answer\":\"zq-new-answer\"}");
    // A key file that reads is never set aside.
    ASSERT_TRUE(settings_of(link.call("23", op::ClearModelKey{std::string(kSetAsideKeyFile)})));
    EXPECT_TRUE(fs::exists(keys));
    EXPECT_EQ(set_aside_files(tmp.path).size(), 1u);
  }
}

// Every file the service opens in its data folder is refused at once when
// something else than a regular file stands in its place: a FIFO (which
// would block an open or a read for good), a socket, or a link to a
// device. The service answers (or exits) within its bound, naming the file.
TEST(StandinKeyFile, SpecialFilesInTheDataFolderAreRefusedAtOnce) {
  using Kind = test_files::SpecialFile;
  const auto plant = test_files::plant_special_file;
  const auto& kinds = test_files::kSpecialFiles;
  // Files the service reads while it runs: each operation answers.
  for (const auto& [kind, kind_name] : kinds) {
    SCOPED_TRACE(kind_name);
    TempDir tmp;
    Service svc(tmp.path);
    auto ep = svc.endpoint();
    Link link(ep.port);  // ten seconds at most for each answer
    ASSERT_TRUE(link.hello(ep.token));
    plant(tmp.path / kCredentialsFile, kind);
    auto got = settings_of(link.call("1", op::GetSettings{}));
    ASSERT_TRUE(got) << link.last_error_;
    ASSERT_TRUE(got->credential_error);
    EXPECT_NE(got->credential_error->find("不是普通文件"), std::string::npos) << *got->credential_error;
    std::string error = error_of(link.call("2", settings_save("new")));
    EXPECT_NE(error.find("credentials.json"), std::string::npos) << error;
    // The pending key file of a save is the save's own name: whatever
    // stands there is replaced.
    ASSERT_TRUE(settings_of(link.call("3", op::ClearModelKey{std::string(kSetAsideKeyFile)})));
    plant(tmp.path / kPendingCredentialsFile, kind);
    EXPECT_TRUE(settings_of(link.call("4", settings_save("new")))) << link.last_error_;
    EXPECT_TRUE(settings_of(link.call("5", op::GetSettings{})));
    link.call("6", op::Shutdown{});
    EXPECT_EQ(svc.wait_exit(), 0);
  }
  // Files the service opens as it starts: it exits at once, saying which.
  for (std::string name :
       {std::string(kDatabaseName), std::string(kDatabaseName) + "-wal", std::string(kInstanceLockFile)}) {
    for (const auto& [kind, kind_name] : kinds) {
      SCOPED_TRACE(name + " " + kind_name);
      TempDir tmp;
      plant(tmp.path / name, kind);
      auto out = run_tool({"service", "serve"}, {{"RAZ_DATA_DIR", tmp.path.string()}});
      EXPECT_NE(out.status.code.value_or(0), 0);
      EXPECT_NE(out.err.find("不是普通文件: " + (tmp.path / name).string()), std::string::npos) << out.err;
    }
  }
  // The maintenance commands, which open the database of a folder named to
  // them: a recovery, and a move whose source holds the special file.
  for (std::string name :
       {std::string(kDatabaseName) + "-wal", std::string(kDatabaseName) + "-shm", std::string(kCredentialsFile)}) {
    for (const auto& [kind, kind_name] : kinds) {
      SCOPED_TRACE(name + " " + kind_name);
      TempDir tmp;
      Env home{{"XDG_DATA_HOME", (tmp.path / "xdg").string()}};
      fs::path source = tmp.path / "source";
      ASSERT_TRUE(run_tool({"service", "recover", "--directory", source.string()}, home).status.success());
      plant(source / name, kind);
      const fs::path destination = tmp.path / "destination";
      auto moved =
          run_tool({"service", "migrate", "--source", source.string(), "--destination", destination.string()}, home);
      if (name == kCredentialsFile && kind == Kind::device_link) {
        // A link outside the database is moved as the link it is, never
        // opened: the service refuses it where it stands when it starts.
        EXPECT_TRUE(moved.status.success()) << moved.err;
        EXPECT_TRUE(fs::is_symlink(destination / name));
        continue;
      }
      EXPECT_NE(moved.status.code.value_or(0), 0);
      EXPECT_NE(moved.err.find("不是普通文件: " + (source / name).string()), std::string::npos) << moved.err;
      if (name == kCredentialsFile) continue;  // the database alone is recovered
      auto recovered = run_tool({"service", "recover", "--directory", source.string()}, home);
      EXPECT_NE(recovered.status.code.value_or(0), 0);
      EXPECT_NE(recovered.err.find("不是普通文件: " + (source / name).string()), std::string::npos) << recovered.err;
    }
  }
}

}  // namespace
}  // namespace raz::standin
