// The `raz` tool's own commands, run as the real executable in a home and a
// data directory of their own, against the service the tool starts itself.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/process.h"
#include "client/endpoint.h"
#include "protocol/codec.h"
#include "protocol/integration/cli_reply.h"
#include "standin/tool_args.h"
#include "standin/tool_commands.h"

namespace raz::standin {
namespace {
namespace fs = std::filesystem;
namespace cli = protocol::cli;
using namespace std::chrono_literals;

// Whether a process lives and is not a zombie waiting for its parent.
bool process_lives(uint32_t pid) {
  // A pid with no entry under /proc fails to open, so getline fails and the process counts as
  // gone.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' marks its end,
  // not the first.
  auto close = stat.rfind(')');
  // The state letter sits two places past the parenthesis: in "42 (raz) S 1" the ')' is at index 7
  // and the 'S' at index 9. The size check keeps a cut-off line from being read past its end.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Creates missing parent folders and replaces existing text. The stream is a temporary, closed at
// the end of its statement, so the text is on disk before a following command runs.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Parses a command's JSON output. A parse failure is recorded with the raw text and yields a
// default T, so the calling test goes on and its later checks fail too, instead of dereferencing
// an empty result.
template <class T>
T read_as(const std::string& text) {
  auto r = protocol::read_json<T>(text, protocol::ReadPath::text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string()) << "\n" << text;
  return r ? *r : T{};
}

// Gives every test a fresh root holding a home, a data directory and a small library. A service is
// found through the endpoint file in that data directory, so one test's service is not seen by
// another.
class ToolCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, which is why the template is a mutable string passed
    // through data().
    std::string tmpl = (fs::temp_directory_path() / "raz-tool-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    home_ = root_ / "home";
    data_ = root_ / "data";
    library_ = root_ / "library";
    // The home is created here but the data directory is not: tests rely on its absence to show
    // that no service has started yet.
    fs::create_directories(home_);
    write(library_ / "alpha.md", "# Alpha\n\nThe zebra crossing is here.\n");
    write(library_ / "beta.txt", "zebra stripes\n");
    write(library_ / "sub" / "delta.md", "# Delta\n\nnothing to see\n");
    write(library_ / ".hidden" / "gamma.md", "zebra hidden\n");
  }
  // The service has to end before the tree goes, because stopping it needs the endpoint file and
  // runs the tool with the library as its working folder. The error_code overload keeps a failed
  // removal from throwing.
  void TearDown() override {
    stop_service();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs the tool to its end, for at most 20 seconds, and returns its exit status and both
  // streams. Without a cwd it runs in the library, so commands given no folder act on that one. A
  // run that fails to produce output is recorded as a test failure and returns an empty result.
  base::ProcessOutput raz(std::vector<std::string> args, std::optional<fs::path> cwd = std::nullopt) {
    base::Command cmd{RAZ_STANDIN_EXE, std::move(args)};
    cmd.env = {{"HOME", home_.string()},
               {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
               {"RAZ_DATA_DIR", data_.string()}};
    cmd.working_directory = cwd ? *cwd : library_;
    auto out = base::run_process(cmd, 20s);
    EXPECT_TRUE(out.has_value());
    return out ? *out : base::ProcessOutput{};
  }

  // Takes the pid from the endpoint file, and gives none when the file is missing or does not
  // parse. It tells what the file records, not that the process is alive; process_lives answers
  // that.
  std::optional<uint32_t> service_pid() {
    auto text = base::read_file(data_ / client::kEndpointFile);
    if (!text) return std::nullopt;
    auto e = client::read_endpoint(*text);
    if (!e) return std::nullopt;
    return e->pid;
  }

  // Stops whatever service a test left running, by the tool first and by a
  // signal when that did not end it.
  void stop_service() {
    // Read before the stop, since a clean stop removes the endpoint file and the pid could no
    // longer be learned.
    auto pid = service_pid();
    if (!pid) return;
    raz({"service", "stop"});
    // Polls up to 400 times at 25 ms, about ten seconds, and leaves as soon as the process is gone
    // or a zombie.
    for (int i = 0; i < 400 && process_lives(*pid); ++i) std::this_thread::sleep_for(25ms);
    if (process_lives(*pid)) ::kill(static_cast<pid_t>(*pid), SIGKILL);
  }

  fs::path root_, home_, data_, library_;
};

TEST_F(ToolCommands, FreshDataDirectoryAnswersWhatTheSkillDescribes) {
  // Proves the starting state, so the service seen below can only come from the first command.
  ASSERT_FALSE(fs::exists(data_ / client::kEndpointFile));

  // The first command starts the service itself.
  auto status = raz({"status"});
  EXPECT_EQ(status.status.code, 0) << status.err;
  EXPECT_NE(status.out.find("service: running"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("data directory: " + data_.string()), std::string::npos) << status.out;
  auto pid = service_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(process_lives(*pid));

  auto status_json = raz({"status", "--json"});
  EXPECT_EQ(status_json.status.code, 0) << status_json.err;
  auto st = read_as<cli::Status>(status_json.out);
  EXPECT_TRUE(st.connected);
  EXPECT_EQ(st.protocol_version, client::kProtocolVersion);

  auto empty = raz({"list", "--json"});
  EXPECT_EQ(empty.status.code, 0) << empty.err;
  EXPECT_TRUE(read_as<std::vector<protocol::Root>>(empty.out).empty());

  auto added = raz({"add", library_.string(), "--json"});
  EXPECT_EQ(added.status.code, 0) << added.err;
  auto a = read_as<cli::AddOutput>(added.out);
  EXPECT_EQ(a.path, library_.string());
  // The add returns with the index already ready, which is why the list, check and search that
  // follow need no waiting.
  EXPECT_EQ(a.index_status, "ready");

  auto listed = raz({"list", "--json"});
  EXPECT_EQ(listed.status.code, 0) << listed.err;
  auto roots = read_as<std::vector<protocol::Root>>(listed.out);
  // An ASSERT, because the next lines index the first element.
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].path, library_.string());
  // The three are alpha.md, beta.txt and sub/delta.md.
  EXPECT_EQ(roots[0].count, 3u);  // the hidden folder is not indexed

  auto checked = raz({"check", library_.string(), "--json"});
  EXPECT_EQ(checked.status.code, 0) << checked.out << checked.err;
  auto c = read_as<cli::CheckOutput>(checked.out);
  EXPECT_EQ(c.coverage, cli::Coverage::included);
  EXPECT_TRUE(c.index_ready);
  EXPECT_EQ(c.indexed_files, 3u);
  ASSERT_EQ(c.roots.size(), 1u);

  auto found = raz({"zebra", library_.string(), "-m", "5"});
  EXPECT_EQ(found.status.code, 0) << found.err;
  // A hit prints as path, line and heading. beta.txt has no heading, so only its path and line are
  // looked for.
  EXPECT_NE(found.out.find("alpha.md:3  Alpha"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("beta.txt:1"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("gamma.md"), std::string::npos) << found.out;

  // The working folder is searched when no folder is given.
  auto found_json = raz({"zebra", "--json", "-m", "5"});
  EXPECT_EQ(found_json.status.code, 0) << found_json.err;
  auto o = read_as<cli::SearchOutput>(found_json.out);
  EXPECT_EQ(o.scope, library_.string());
  EXPECT_FALSE(o.truncated);
  // Four files were written, but delta.md lacks the word and gamma.md is in the hidden folder,
  // which leaves two. The limit of 5 is not reached, hence no truncation.
  ASSERT_EQ(o.results.size(), 2u);
  EXPECT_EQ(o.results[0].path, "alpha.md");
  EXPECT_EQ(o.results[0].absolute_path, (library_ / "alpha.md").string());
  EXPECT_EQ(o.results[0].start_line, 3u);
  EXPECT_EQ(o.results[0].heading, "Alpha");
  EXPECT_EQ(o.results[0].content, "The zebra crossing is here.");

  auto removed = raz({"remove", library_.string(), "--json"});
  EXPECT_EQ(removed.status.code, 0) << removed.err;
  EXPECT_EQ(read_as<cli::reply::Removed>(removed.out).path, library_.string());
  EXPECT_TRUE(read_as<std::vector<protocol::Root>>(raz({"list", "--json"}).out).empty());
  EXPECT_TRUE(fs::exists(library_ / "alpha.md"));  // the files stay
}

TEST_F(ToolCommands, CheckReportsCoverageAndReadiness) {
  // No folder is named, so the working folder, the library, is registered. One type is given with
  // a dot and one without; the check below expects both back without it.
  ASSERT_EQ(raz({"add", "--types", "md,.txt"}).status.code, 0);
  // One folder to check, with the coverage, readiness, file count and exit code expected for it.
  struct Case {
    std::string name;
    fs::path path;
    cli::Coverage coverage;
    bool ready;
    uint64_t files;
    int code;
  };
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Exit code 0 goes with full coverage only. The parent is the telling row: its index is ready
  // with 3 files, yet it is merely partly covered and so exits with 1. The subfolder counts just
  // delta.md.
  for (const auto& k : std::vector<Case>{
           {"root", library_, cli::Coverage::included, true, 3, 0},
           {"subfolder", library_ / "sub", cli::Coverage::included, true, 1, 0},
           {"hidden", library_ / ".hidden", cli::Coverage::excluded, false, 0, 1},
           {"parent", root_, cli::Coverage::partial, true, 3, 1},
           {"unrelated", elsewhere, cli::Coverage::none, false, 0, 1},
       }) {
    SCOPED_TRACE(k.name);
    auto r = raz({"check", k.path.string(), "--json"});
    EXPECT_EQ(r.status.code, k.code) << r.err;
    auto c = read_as<cli::CheckOutput>(r.out);
    EXPECT_EQ(c.path, k.path.string());
    EXPECT_EQ(c.coverage, k.coverage);
    EXPECT_EQ(c.index_ready, k.ready);
    EXPECT_EQ(c.indexed_files, k.files);
    EXPECT_FALSE(c.enabled);  // command-line access starts off
    // The types are compared for covered folders only; the other rows leave them unchecked.
    if (k.coverage == cli::Coverage::included) EXPECT_EQ(c.extensions, (std::vector<std::string>{"md", "txt"}));
  }
  // The working folder is checked when none is given.
  auto here = raz({"check"}, library_ / "sub");
  EXPECT_EQ(here.status.code, 0) << here.err;
  EXPECT_NE(here.out.find("included in " + library_.string()), std::string::npos) << here.out;
}

TEST_F(ToolCommands, SearchKeepsToItsLimitAndExclusions) {
  // Written before the add, so f0.md to f6.md are part of the first index.
  for (int i = 0; i < 7; ++i) write(library_ / "many" / ("f" + std::to_string(i) + ".md"), "a quokka here\n");
  ASSERT_EQ(raz({"add"}).status.code, 0);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    size_t results;
    bool truncated;
  };
  // Seven files match. A limit of 5 cuts them and says so; the default of 10 does not. Excluding
  // f1.md by base name leaves 6, and the pattern many/f[0-3].md, relative to the searched folder,
  // drops four and leaves 3.
  for (const auto& k : std::vector<Case>{
           {"limit", {"quokka", "many", "-m", "5", "--json"}, 5, true},
           {"all", {"quokka", "many", "--json"}, 7, false},
           {"base_name", {"quokka", "--path", "many", "--exclude", "f1.md", "--json"}, 6, false},
           {"relative_path", {"quokka", "--exclude", "many/f[0-3].md", "--json"}, 3, false},
       }) {
    SCOPED_TRACE(k.name);
    auto r = raz(k.args);
    EXPECT_EQ(r.status.code, 0) << r.err;
    auto o = read_as<cli::SearchOutput>(r.out);
    EXPECT_EQ(o.results.size(), k.results);
    EXPECT_EQ(o.truncated, k.truncated);
  }
  // A folder outside the knowledge base is searched, with a warning.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // An empty result is still a success. The warning goes to the error stream, apart from the
  // results on standard output.
  auto outside = raz({"quokka", elsewhere.string()});
  EXPECT_EQ(outside.status.code, 0);
  EXPECT_NE(outside.out.find("No results"), std::string::npos) << outside.out;
  EXPECT_NE(outside.err.find("not covered"), std::string::npos) << outside.err;
}

TEST_F(ToolCommands, ServiceStatusStopAndRestart) {
  // No service runs, and asking does not start one.
  auto none = raz({"service", "status"});
  // A service that is not running is reported through exit code 1, while stopping one that is not
  // there succeeds.
  EXPECT_EQ(none.status.code, 1);
  EXPECT_NE(none.out.find("not running"), std::string::npos) << none.out;
  EXPECT_FALSE(service_pid().has_value());
  EXPECT_EQ(raz({"service", "stop"}).status.code, 0);

  // Listing, unlike asking for the status, starts the service that the rest of the test works on.
  ASSERT_EQ(raz({"list"}).status.code, 0);
  auto first = service_pid();
  ASSERT_TRUE(first.has_value());
  auto running = raz({"service", "status", "--json"});
  EXPECT_EQ(running.status.code, 0) << running.err;
  // Matched as raw text, so this also fixes the order of the two keys and the absence of spaces
  // between them.
  EXPECT_NE(running.out.find("\"running\":true,\"pid\":" + std::to_string(*first)), std::string::npos) << running.out;

  auto restarted = raz({"service", "restart"});
  EXPECT_EQ(restarted.status.code, 0) << restarted.err;
  auto second = service_pid();
  ASSERT_TRUE(second.has_value());
  // A restart must yield a new process; the same pid would mean the old one was kept.
  EXPECT_NE(*first, *second);
  EXPECT_NE(restarted.out.find("pid " + std::to_string(*second)), std::string::npos) << restarted.out;

  auto stopped = raz({"service", "stop"});
  EXPECT_EQ(stopped.status.code, 0) << stopped.err;
  // Checked without polling: the file must be gone by the time the stop command returns.
  EXPECT_FALSE(fs::exists(data_ / client::kEndpointFile));
  EXPECT_EQ(raz({"service", "status"}).status.code, 1);
}

// An agent runs searches in parallel: the tools that find no service start
// one between them, and every one is answered by it.
TEST_F(ToolCommands, ParallelCommandsShareTheServiceTheyStart) {
  // Sized up front so the elements never move. Each thread writes its own element, which needs no
  // lock.
  std::vector<base::ProcessOutput> outs(8);
  {
    // The inner scope ends by destroying the jthreads, which joins them, so all outputs are
    // complete before they are read.
    std::vector<std::jthread> runs;
    // Capturing the loop's reference by reference binds to the vector element itself, so it stays
    // valid after the iteration ends.
    for (auto& out : outs) runs.emplace_back([&] { out = raz({"zebra", "--json"}); });
  }
  for (const auto& out : outs) {
    EXPECT_EQ(out.status.code, 0) << out.err;
    // Nothing has been added, so the expected answer is an empty result with exit code 0.
    EXPECT_TRUE(read_as<cli::SearchOutput>(out.out).results.empty());
  }
  auto pid = service_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_NE(raz({"service", "status"}).out.find("pid " + std::to_string(*pid)), std::string::npos);
}

TEST_F(ToolCommands, AddAndRemoveRefuseWhatTheyCannotDo) {
  ASSERT_EQ(raz({"add"}).status.code, 0);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  // The relative "sub" resolves against the library, which is registered. The root above it exists
  // but is not registered itself, so the two removals fail with different messages.
  for (const auto& k : std::vector<Case>{
           {"remove_inside", {"remove", "sub"}, "lies inside the registered folder"},
           {"remove_unknown", {"remove", root_.string()}, "is not in the knowledge base"},
           {"add_missing", {"add", (root_ / "missing").string()}, "文件夹不存在"},
       }) {
    SCOPED_TRACE(k.name);
    auto r = raz(k.args);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
  // Adding a registered folder again changes nothing and succeeds.
  EXPECT_EQ(raz({"add"}).status.code, 0);
  // Still one entry: the repeated add made no duplicate, and the refused commands removed nothing.
  EXPECT_EQ(read_as<std::vector<protocol::Root>>(raz({"list", "--json"}).out).size(), 1u);
}

// Neither refusals nor argument errors reach the service.
TEST_F(ToolCommands, RefusalsAndArgumentErrorsStartNoService) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Exit code 1 marks a command or option this build refuses, 2 a command line that is wrong in
  // itself. For the file row, alpha.md does exist in the working folder and is refused for not
  // being a folder.
  for (const auto& k : std::vector<Case>{
           {"share", {"share"}, 1, "not provided by this build"},
           {"download", {"download", "CODE"}, 1, "not provided by this build"},
           {"api", {"api", "status"}, 1, "not provided by this build"},
           {"install", {"install", "cli"}, 1, "not provided by this build"},
           {"config", {"config", "--if-needed"}, 1, "not provided by this build"},
           {"fixed_strings", {"-F", "zebra"}, 1, "not provided by this build"},
           {"too_many", {"zebra", "-m", "101"}, 2, "from 1 to 100"},
           {"unknown_option", {"zebra", "--bogus"}, 2, "unknown option"},
           {"needs_mode", {"-i", "zebra"}, 2, "needs -E"},
           {"a_file", {"zebra", "alpha.md"}, 2, "never files"},
           {"extra", {"status", "now"}, 2, "unexpected argument"},
           {"service", {"service", "dance"}, 2, "usage"},
       }) {
    SCOPED_TRACE(k.name);
    auto r = raz(k.args);
    EXPECT_EQ(r.status.code, k.code);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
  // The fixture never creates this directory, so its absence shows that none of the rows above
  // started a service.
  EXPECT_FALSE(fs::exists(data_));

  auto version = raz({"--version"});
  EXPECT_EQ(version.status.code, 0);
  EXPECT_TRUE(version.out.starts_with("raz ")) << version.out;
  for (const auto& help : std::vector<std::vector<std::string>>{{"--help"}, {"help", "check"}, {"check", "--help"}}) {
    auto r = raz(help);
    EXPECT_EQ(r.status.code, 0);
    EXPECT_TRUE(r.out.starts_with("usage: raz")) << r.out;
  }
}

// The tool finds the data directory the desktop uses.
TEST(ToolDataDirectory, FollowsTheDesktopsChoice) {
  std::string tmpl = (fs::temp_directory_path() / "raz-tool-dir-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const fs::path moved = root / "moved";
  fs::create_directories(moved);
  struct Case {
    std::string name;
    // An absent value leaves the variable unset or the record unwritten, which differs from an
    // empty string.
    std::optional<std::string> data_dir, desktop_dir, record;
    bool database;
    std::optional<fs::path> expected;  // none: refused
  };
  // The rows fix the order of choice: RAZ_DATA_DIR, then RAZ_DESKTOP_DATA_DIR, then the recorded
  // location, then the default. A bad value is refused, not skipped: an empty or relative
  // variable, a record that does not parse, or a recorded folder without its database gives an
  // error instead of falling through to the default.
  for (const auto& k : std::vector<Case>{
           {"variable", "/srv/raz", "/other", std::nullopt, false, fs::path("/srv/raz")},
           {"desktop_variable", std::nullopt, "/srv/desk", std::nullopt, false, fs::path("/srv/desk")},
           {"relative_variable", "relative", std::nullopt, std::nullopt, false, std::nullopt},
           {"empty_variable", "", std::nullopt, std::nullopt, false, std::nullopt},
           {"recorded", std::nullopt, std::nullopt, "\"" + moved.string() + "\"", true, moved},
           {"recorded_without_database", std::nullopt, std::nullopt, "\"" + moved.string() + "\"", false, std::nullopt},
           {"unreadable_record", std::nullopt, std::nullopt, "{", false, std::nullopt},
           {"default", std::nullopt, std::nullopt, std::nullopt, false, root / "com.raz.desktop"},
       }) {
    SCOPED_TRACE(k.name);
    // These calls change the test process itself, so a missing value has to unset the variable or
    // the previous row's setting would carry over.
    auto set = [](const char* name, const std::optional<std::string>& v) {
      if (v) ::setenv(name, v->c_str(), 1);
      else ::unsetenv(name);
    };
    set("RAZ_DATA_DIR", k.data_dir);
    set("RAZ_DESKTOP_DATA_DIR", k.desktop_dir);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::error_code ec;
    // Clears what an earlier row left. The files are often absent, and the error code absorbs
    // that.
    fs::remove(root / "com.raz.desktop-location.json", ec);
    fs::remove(moved / "raz.sqlite", ec);
    if (k.record) write(root / "com.raz.desktop-location.json", *k.record);
    // An empty file is enough here, as the recorded row expects success with it.
    if (k.database) write(moved / "raz.sqlite", "");
    auto dir = tool_data_directory();
    EXPECT_EQ(dir.has_value(), k.expected.has_value()) << (dir ? dir->string() : dir.error().to_string());
    // Dereferenced only when both sides hold a value; a mismatch has already been reported by the
    // line above.
    if (dir && k.expected) EXPECT_EQ(*dir, *k.expected);
  }
  ::unsetenv("RAZ_DATA_DIR");
  ::unsetenv("RAZ_DESKTOP_DATA_DIR");
  ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

// The reading of command lines, without a process.
TEST(ToolArgs, ReadsTheSkillsCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    ToolCommand command;
    std::vector<std::string> paths;
    std::string query;
    uint64_t max_results;
    bool json;
  };
  // Rows that give no -m expect the default of 10. Repeated --path options collect in order, and
  // -m7 reads like -m 7. After "--" words lose their special meaning: "status" becomes a query and
  // "-odd-name" a folder to remove.
  for (const auto& k : std::vector<Case>{
           {{"How is a session validated?", "src", "-m", "5"},
            ToolCommand::search,
            {"src"},
            "How is a session validated?",
            5,
            false},
           {{"q", "--path", "a", "--path=b", "-m7", "--json"}, ToolCommand::search, {"a", "b"}, "q", 7, true},
           {{"--", "status"}, ToolCommand::search, {}, "status", 10, false},
           {{"check", "--json"}, ToolCommand::check, {}, "", 10, true},
           {{"check", "dir", "--json"}, ToolCommand::check, {"dir"}, "", 10, true},
           {{"add", ".", "--types", "md,ts,py"}, ToolCommand::add, {"."}, "", 10, false},
           {{"remove", "--", "-odd-name"}, ToolCommand::remove, {"-odd-name"}, "", 10, false},
           {{"service", "restart"}, ToolCommand::service_restart, {}, "", 10, false},
           {{"-V"}, ToolCommand::version, {}, "", 10, false},
           {{"help", "share"}, ToolCommand::help, {}, "", 10, false},
       }) {
    auto r = parse_tool_args(k.args);
    // Stops the test here on a refused line, since the checks below dereference the result.
    ASSERT_TRUE(r.has_value()) << k.args.front() << ": " << r.error().to_string();
    EXPECT_EQ(r->command, k.command) << k.args.front();
    EXPECT_EQ(r->paths, k.paths) << k.args.front();
    EXPECT_EQ(r->query, k.query) << k.args.front();
    EXPECT_EQ(r->max_results, k.max_results) << k.args.front();
    EXPECT_EQ(r->json, k.json) << k.args.front();
  }
  EXPECT_EQ(parse_tool_args({"add", "--types", "md,ts,py"})->types, (std::vector<std::string>{"md", "ts", "py"}));

  // One character over the 2000 allowed. It is a named string because the rows below hold only
  // views, which need their text to stay alive.
  const std::string long_query(2001, 'q');
  // Each row breaks one rule: no arguments, a limit of zero, missing or with trailing letters, a
  // timeout one past 86400, two positional folders, a query too long or blank, an empty type
  // between commas, a value on a plain flag, an unknown help topic, and a service command without
  // an action.
  for (const auto& bad : std::vector<std::vector<std::string_view>>{{},
                                                                    {"q", "-m", "0"},
                                                                    {"q", "-m"},
                                                                    {"q", "-m", "5x"},
                                                                    {"q", "--timeout", "86401"},
                                                                    {"q", "a", "b"},
                                                                    {long_query},
                                                                    {"  "},
                                                                    {"add", "--types", "md,,py"},
                                                                    {"list", "--json=1"},
                                                                    {"help", "nothing"},
                                                                    {"service"}}) {
    // The first row is empty, and calling front() on an empty vector is undefined, hence the
    // guard.
    EXPECT_FALSE(parse_tool_args(bad).has_value()) << (bad.empty() ? "(none)" : bad.front());
  }
  // 2000 characters of several bytes each are within the limit.
  std::string wide;
  // Each "é" takes two bytes in UTF-8, so the query is 4000 bytes long but 2000 characters; a
  // limit counted in bytes would refuse it.
  for (int i = 0; i < 2000; ++i) wide += "é";
  EXPECT_TRUE(parse_tool_args({wide}).has_value());
}

}  // namespace
}  // namespace raz::standin
