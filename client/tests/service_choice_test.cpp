// The rules that pick the service to attach to, as a table.
#include "client/service_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace raz::client {
namespace {

// Checks choose_service against a table of cases, each giving the client's own build, the running
// service's build, the tool's build and the expected outcome. One parameterized test runs once per
// row and compares either the chosen step or the exact error text. An absent running or tool build
// is passed as an empty optional.
BuildInfo build(std::string id, std::string channel, std::optional<std::string> version, uint32_t protocol = 2) {
  // The initializer puts the version first, while the parameters start with the id.
  return BuildInfo{std::move(version), std::move(id), std::move(channel), protocol};
}

// These two share version 1.2.0 and differ in id and channel; kCases copies them, so they must
// stay defined above it.
const BuildInfo kDev = build("d1", "dev", "1.2.0");
const BuildInfo kRelease = build("r1", "release", "1.2.0");

struct Case {
  const char* name;
  BuildInfo own;
  std::optional<BuildInfo> running;
  std::optional<BuildInfo> tool;
  std::variant<ServiceStep, std::string> expected;  // the step, or the error text
};

// Dev rows turn on the id: tool d2 is refused although its version is also 1.2.0. Release rows
// compare versions: with a tool at 1.3.0, a running 1.2.0 is replaced and a running 1.4.0 is
// reused.
const Case kCases[] = {
    {"DevNothingRunsAsksTool", kDev, std::nullopt, std::nullopt, ServiceStep::ask_tool},
    {"DevNothingRunsStarts", kDev, std::nullopt, kDev, ServiceStep::start_new},
    {"DevToolOfAnotherBuildRefused", kDev, std::nullopt, build("d2", "dev", "1.2.0"), std::string(kBuildMismatch)},
    {"DevSameBuildRunningReused", kDev, kDev, std::nullopt, ServiceStep::reuse_running},
    {"DevOtherBuildRunningAsksTool", kDev, build("d0", "dev", "1.0.0"), std::nullopt, ServiceStep::ask_tool},
    {"DevOtherBuildRunningReplaced", kDev, build("d0", "dev", "1.0.0"), kDev, ServiceStep::replace_running},
    {"OtherProtocolRunningRefused", kDev, build("d1", "dev", "1.2.0", 1), kDev, std::string(kProtocolMismatch)},
    {"OtherChannelRunningRefused", kDev, build("r1", "release", "1.2.0"), kDev,
     "RAZ 服务构建类型为 release，当前客户端为 dev。请使用相同构建，或通过 RAZ_DATA_DIR 隔离开发数据。"},
    {"ReleaseSameBuildRunningStillAsksTool", kRelease, kRelease, std::nullopt, ServiceStep::ask_tool},
    {"ReleaseNothingRunsStarts", kRelease, std::nullopt, build("r2", "release", "1.3.0"), ServiceStep::start_new},
    {"ReleaseOlderServiceReplaced", kRelease, kRelease, build("r2", "release", "1.3.0"), ServiceStep::replace_running},
    {"ReleaseNewerServiceReused", kRelease, build("r3", "release", "1.4.0"), build("r2", "release", "1.3.0"),
     ServiceStep::reuse_running},
    {"ReleaseEqualVersionsReused", kRelease, kRelease, kRelease, ServiceStep::reuse_running},
    {"ReleaseToolTooOldRefused", kRelease, std::nullopt, build("r0", "release", "1.1.0"),
     "RAZ 服务版本 1.1.0 低于客户端要求的 1.2.0，请升级 CLI；现有服务未修改"},
    {"ReleaseServiceWithoutVersionRefused", kRelease, build("r0", "release", std::nullopt), kRelease,
     std::string(kVersionMissing)},
    {"ReleaseServiceWithBadVersionRefused", kRelease, build("r0", "release", "one"), kRelease,
     "RAZ 版本号无效: unexpected character 'o' while parsing the major version number"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the row's name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ServiceChoice : public ::testing::TestWithParam<Case> {};

TEST_P(ServiceChoice, FollowsTheRules) {
  const Case& c = GetParam();
  auto step = choose_service(c.own, c.running, c.tool);
  // get_if gives null when the row holds a string, which selects the error branch.
  if (auto* want = std::get_if<ServiceStep>(&c.expected)) {
    // ASSERT ends the test here on an error, so the dereference below is reached only with a
    // value.
    ASSERT_TRUE(step) << step.error().to_string();
    EXPECT_EQ(*step, *want);
  } else {
    // The streamed message is evaluated only on failure, when step does hold a value to read.
    ASSERT_FALSE(step) << "chose step " << static_cast<int>(*step);
    EXPECT_EQ(step.error().to_string(), std::get<std::string>(c.expected));
  }
}

// Row names become test name suffixes, so they must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ServiceChoice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace raz::client
