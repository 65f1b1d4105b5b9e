/*
 * Checks the client's view of a service from the outside in: reading its endpoint and build
 * records, judging whether two builds fit together, and querying, launching and waiting for its
 * process. The record and compatibility tests pass text or values in and compare the result or the
 * exact error. The process tests share a fixture whose temporary directory serves both as the data
 * directory and as the home of a shell script that plays the tool. No real service is started, so
 * what counts is the files, exit codes and locks left in that directory.
 */
#include "client/endpoint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/runtime.h"
#include "client/service_process.h"
#include "client/tests/fake_service.h"

namespace raz::client {
namespace {

TEST(EndpointRecord, Reading) {
  auto ok = read_endpoint(" {\"protocol_version\":2,\"port\":8080,\"pid\":12,\"token\":\"s\"}\n");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->port, 8080);
  EXPECT_EQ(ok->token, "s");
  EXPECT_TRUE(read_endpoint("[2,8080,12,\"s\"]"));
  // The port 70000 is past 65535, the largest TCP port. The other texts have a surplus member, no
  // token (as object and as array), nothing at all, or text after the value.
  for (const char* bad : {"{\"protocol_version\":2,\"port\":70000,\"pid\":12,\"token\":\"s\"}",
                          "{\"protocol_version\":2,\"port\":1,\"pid\":12,\"token\":\"s\",\"extra\":1}",
                          "{\"protocol_version\":2,\"port\":1,\"pid\":12}", "[2,1,12]", "", "{} x"})
    EXPECT_FALSE(read_endpoint(bad)) << bad;
  auto extra = read_endpoint("{\"protocol_version\":2,\"port\":1,\"pid\":12,\"token\":\"s\",\"extra\":1}");
  EXPECT_NE(extra.error().to_string().find("unknown field `extra`"), std::string::npos) << extra.error().to_string();
}

// Only whitespace may follow either record; the value itself is read
// first, so its own faults come before the surplus.
TEST(EndpointRecord, TextAfterTheValue) {
  // This record is 52 characters long, so in `ep + " x"` the space is column 52 + 1 and the x
  // column 54. The build record below has 53, which puts its stray brace at column 55.
  const std::string ep = "{\"protocol_version\":2,\"port\":1,\"pid\":12,\"token\":\"s\"}";
  const std::string build = "{\"build_id\":\"x\",\"channel\":\"dev\",\"protocol_version\":2}";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::vector<Case> endpoint_cases = {
      {ep + " x", "trailing characters at line 1 column 54"},
      {ep + "\n\n  {}", "trailing characters at line 3 column 3"},
      {ep + "}", "trailing characters at line 1 column 53"},
      {ep + " \t\r\n", ""},
      {"[2,1,12,\"s\"] x", "trailing characters at line 1 column 14"},
      {"{} x", "missing field `protocol_version`"},
      {"{\"token\":\"}\"} x", "missing field `protocol_version`"},
  };
  for (const auto& c : endpoint_cases) {
    auto r = read_endpoint(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    // `rfind(text, 0)` can match only at position 0, so this is a prefix test and leaves the rest
    // of the message free.
    EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << c.text << ": " << r.error().to_string();
  }
  auto b = read_build_info(build + " {");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "trailing characters at line 1 column 55");
  EXPECT_TRUE(read_build_info(build + "\n"));
}

// 100,000 levels of unclosed nesting in either record fail with a syntax
// error, not with the stack.
TEST(EndpointRecord, DeepUnclosedNestingIsASyntaxError) {
  for (char open : {'[', '{'}) {
    std::string deep(100000, open);
    // A run of bare `{` would fail at the second character, where a key is due. Each level needs
    // its own key for the nesting to get deep.
    if (open == '{') {
      deep.clear();
      for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    }
    EXPECT_FALSE(read_endpoint(deep));
    EXPECT_FALSE(read_build_info(deep));
    EXPECT_FALSE(read_endpoint("[" + deep));
  }
}

TEST(BuildRecord, Reading) {
  // Unlike the endpoint record, a build record may hold unknown members. Its version may be absent
  // or null, and both read as no value.
  auto b = read_build_info("{\"build_id\":\"x\",\"channel\":\"dev\",\"protocol_version\":2,\"other\":[1]}");
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_FALSE(b->version);
  auto n = read_build_info("{\"version\":null,\"build_id\":\"x\",\"channel\":\"dev\",\"protocol_version\":2}");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->version);
  EXPECT_FALSE(read_build_info("{\"build_id\":\"x\",\"channel\":\"dev\"}"));
  auto own = current_build_info();
  EXPECT_EQ(own.version, "1.0.1");
  EXPECT_EQ(own.protocol_version, 2u);
  // The prefix has 8 characters, so a total of 24 leaves 16 for the rest of the id.
  EXPECT_EQ(own.build_id.rfind("release-", 0), 0u);
  EXPECT_EQ(own.build_id.size(), 24u);
}

TEST(BuildRecord, Compatibility) {
  auto rel = [](std::optional<std::string> v, std::string id, std::string ch = "release", uint32_t p = 2) {
    return BuildInfo{std::move(v), std::move(id), std::move(ch), p};
  };
  struct Case {
    BuildInfo candidate, reference;
    std::string error;  // empty: compatible
  };
  // The candidate is the service, the reference the client. Protocol and channel must match even
  // when the build ids are equal. Release builds with different ids are then ordered by version:
  // 1.0.1-beta.2 ranks below 1.0.1, while +abc does not count. Equal ids make up for a missing
  // version, and dev builds need equal ids whatever their versions say.
  const std::vector<Case> cases = {
      {rel("1.0.1", "a"), rel("1.0.1", "b"), ""},
      {rel("1.0.2", "a"), rel("1.0.1", "b"), ""},
      {rel(std::nullopt, "a"), rel("1.0.1", "a"), ""},
      {rel("1.0.0", "a"), rel("1.0.1", "b"), "RAZ 服务版本 1.0.0 低于客户端要求的 1.0.1，请升级 CLI；现有服务未修改"},
      {rel("1.0.1-beta.2", "a"), rel("1.0.1", "b"),
       "RAZ 服务版本 1.0.1-beta.2 低于客户端要求的 1.0.1，请升级 CLI；现有服务未修改"},
      {rel("1.0.1+abc", "a"), rel("1.0.1", "b"), ""},
      {rel(std::nullopt, "a"), rel("1.0.1", "b"),
       "RAZ 服务未提供版本号，无法安全判断升级顺序。请更新 CLI 并重启服务。"},
      {rel("v1.0.1", "a"), rel("1.0.1", "b"), "RAZ 版本号无效"},
      {rel("1.0", "a"), rel("1.0.1", "b"), "RAZ 版本号无效"},
      {rel("1.0.1", "a", "release", 3), rel("1.0.1", "a"), "RAZ 服务协议不兼容，请升级桌面端和 CLI；现有服务未修改"},
      {rel("1.0.1", "a", "dev"), rel("1.0.1", "a"),
       "RAZ 服务构建类型为 dev，当前客户端为 release。请使用相同构建，或通过 RAZ_DATA_DIR 隔离开发数据。"},
      {rel("1.0.1", "a", "dev"), rel("1.0.1", "b", "dev"), "RAZ 服务文件与当前客户端构建不同，请使用同一批开发产物"},
      {rel("1.0.1", "a", "dev"), rel("1.0.1", "a", "dev"), ""},
  };
  for (const auto& c : cases) {
    auto r = check_build_compatibility(c.candidate, c.reference);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.candidate.build_id << " " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

class ProcessControl : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Each call overwrites the same file, so a script must be done with before the next is written.
  // Mode 0700 lets it be executed.
  std::filesystem::path script(const std::string& body) {
    auto p = dir / "tool";
    testing::write_private(p, "#!/bin/sh\n" + body + "\n", 0700);
    return p;
  }
  std::filesystem::path dir;
};

TEST_F(ProcessControl, BuildQuery) {
  auto good = query_build_info(
      script("echo '{\"version\":\"1.0.1\",\"build_id\":\"x\",\"channel\":\"release\",\"protocol_version\":2}'"));
  ASSERT_TRUE(good) << good.error().to_string();
  EXPECT_EQ(good->build_id, "x");
  auto empty = query_build_info(script("exit 0"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "RAZ 服务文件缺少构建身份，请重新构建");
  EXPECT_FALSE(empty.error().causes().empty());
  auto failed = query_build_info(script("exit 1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "无法检查 RAZ 服务构建：");
  // The shell's printf turns \377 into the byte 0xFF, which is not UTF-8. The error must carry
  // U+FFFD (EF BF BD) in its place and keep the newline.
  auto said = query_build_info(script("printf 'bad\\377\\n' >&2; exit 3"));
  EXPECT_EQ(said.error().to_string(), "无法检查 RAZ 服务构建：bad\xEF\xBF\xBD\n");
  // A tool that does not answer is ended at the time limit: nothing of it
  // runs on after the query (and the case ends it if something does).
  const auto pid_file = dir / "tool.pid";
  // `$0` is the script's path, so the pid lands in `tool.pid` beside it. `exec` keeps the shell's
  // pid, which makes the recorded number that of the sleep itself.
  auto hung = query_build_info(script("echo $$ > \"$0.pid\"; exec sleep 30"), std::chrono::milliseconds(200));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message().rfind("无法检查 RAZ 服务构建：", 0), 0u);
  std::ifstream pid_text(pid_file);
  pid_t tool = 0;
  pid_text >> tool;
  // Its pid names another process, if any, once the tool has gone.
  std::ifstream cmdline("/proc/" + std::to_string(tool) + "/cmdline");
  std::string running((std::istreambuf_iterator<char>(cmdline)), {});
  // /proc ends each argument with a NUL byte. The NULs are appended as characters because a string
  // literal would be cut at the first one. A pid of 0 means none was read.
  const bool runs_on = tool > 0 && running == std::string("sleep") + '\0' + "30" + '\0';
  EXPECT_FALSE(runs_on) << "the hung tool runs on: pid " << tool;
  if (runs_on) ::kill(tool, SIGKILL);
}

TEST_F(ProcessControl, LaunchAndLiveness) {
  auto missing = launch_service(dir, dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "无法启动 RAZ 服务：" + (dir / "nope").string());
  EXPECT_FALSE(missing.error().causes().empty());
  EXPECT_TRUE(launch_service(dir, script("echo \"$RAZ_DATA_DIR $1 $2\" > \"$RAZ_DATA_DIR/ran\"")));
  for (int i = 0; i < 200 && !std::filesystem::exists(dir / "ran"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates `ran` when it opens the redirection, before echo writes to it. The file's
  // existence alone does not mean the line is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(dir / "ran");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, dir.string() + " service serve");

  EXPECT_TRUE(service_process_alive(::getpid()));
  EXPECT_FALSE(service_process_alive(0));
  // This number is past the largest positive 32-bit pid_t, 2147483647, and must not wrap into some
  // other pid.
  EXPECT_FALSE(service_process_alive(4000000000u));
  if (::geteuid() == 0) GTEST_SKIP() << "as root every process is ours";
  EXPECT_FALSE(service_process_alive(1));  // another user's process: not ours
}

TEST_F(ProcessControl, WaitForStop) {
  base::Runtime rt(2, 2);
  rt.start();
  EXPECT_TRUE(rt.block_on(wait_for_service_stop(dir, 1)));
  testing::write_private(dir / "raz-service.json", "{}");
  auto r = rt.block_on(wait_for_service_stop(dir, 3, std::chrono::milliseconds(1)));
  EXPECT_EQ(r.error().to_string(), "RAZ 服务停止超时，连接记录或实例锁仍未释放");
  std::filesystem::remove(dir / "raz-service.json");
  // With the record removed, the lock is the only thing left that can hold up the wait.
  testing::write_private(dir / "cli-instance.lock", "");
  int fd = ::open((dir / "cli-instance.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // From here the thread owns the descriptor, and closing it drops the lock. The check after it is
  // an EXPECT so that `join` is always reached: destroying a joinable thread would end the
  // program.
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  // flock locks belong to the open file: a second open of ours conflicts too.
  EXPECT_TRUE(rt.block_on(wait_for_service_stop(dir, 200, std::chrono::milliseconds(5))));
  release.join();
}

}  // namespace
}  // namespace raz::client
