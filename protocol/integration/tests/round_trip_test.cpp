// Every registered type reads one full sample of itself on each path and
// writes it back unchanged, and every type has such a sample.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "protocol/integration/tests/cases.h"

namespace raz::protocol::testing {
namespace {

// The fragments below are joined into larger samples, so each must be defined before the ones that
// use it: strings at namespace scope are initialised in order of definition within a source file.
// They are compared as exact text, so spacing and member order count. Here the name q stands twice
// in the query: a reader that gathered the pairs into a map would lose one value and fail.
const std::string kReq =
    R"({"method":"POST","url":"https://x.example/api","query":[["q","1"],["q","2"]],"headers":[["Accept","*/*"]],"secret_header":"X-Key","body":"{}","allow_lan":true})";
// This text is a sample by itself and is also nested in kSource, which the save action nests
// again, so an edit here changes three samples.
const std::string kConfig =
    R"({"request":)" + kReq +
    R"(,"records_path":"data","fields":["a","b"],"dedup_field":"id","cleanup":{"model":"m","prompt":"p"}})";
// The two booleans differ, so exchanging them while reading or writing would show.
const std::string kConn = R"({"platform":"notion","drive":false,"user_access":true,"app_id":"app","address":"addr"})";
// The nested kConfig is the last member, which is why a lone brace closes the text. A daily_time
// is given beside an hourly schedule, so it must survive even then.
const std::string kSource =
    R"({"id":"s","name":"n","connection":)" + kConn +
    R"(,"resources":["r1","r2"],"directory":"/d","schedule":"hourly","daily_time":"07:30","paused":true,"api":)" +
    kConfig + "}";
const std::string kMapping = R"({"title":"t","url":"u","id":"i","content":["c1","c2"]})";
// The context counts differ (3 before, 4 after) to expose a swap, and the two filters must keep
// their order.
const std::string kOptions =
    R"({"ignore_case":true,"word_regexp":false,"line_regexp":true,"invert_match":false,"before_context":3,"after_context":4,"output":"only_matching","filters":[{"include":true,"pattern":"*.md"},{"include":false,"pattern":"drafts/*"}]})";
// Must begin with a brace directly followed by its first member: the cli::Command sample drops
// that brace with substr(1) and puts {"command":"match", in front, giving one flat object.
const std::string kMatch =
    R"({"paths":["/a","/b"],"patterns":["x","y"],"mode":"fixed","max_results":9,"content":true,"timeout":30,"options":)" +
    kOptions + "}";
// Has no entry of its own in kSamples; it is checked only as part of kCheck.
const std::string kRoot = R"({"path":"/r","name":"r","status":"ready","count":12,"error":"e"})";
const std::string kResult =
    R"({"heading":"H","path":"a.md","absolute_path":"/r/a.md","start_line":3,"end_line":9,"content":"text","matched_lines":[4,5]})";
const std::string kCheck =
    R"({"extensions":["md","pdf"],"path":"/r","coverage":"included","index_ready":true,"enabled":true,"indexed_files":12,"roots":[)" +
    kRoot + "]}";
const std::string kSearchOut = R"({"protocol_version":2,"scope":"/r","scopes":["/r","/s"],"results":[)" + kResult +
                               R"(],"truncated":true,"warnings":["slow"]})";
// The empty scopes list must be written back as [], not left out; kSearchOut covers the filled
// case.
const std::string kMatchOut =
    R"({"protocol_version":2,"scope":"/r","scopes":[],"results":[)" + kResult +
    R"(],"files":[{"path":"a.md","absolute_path":"/r/a.md","count":2}],"matched":true,"truncated":false})";

// One sample per registered name, already in its written form.
const std::map<std::string, std::string> kSamples = {
    {"cli::Command", R"({"command":"match",)" + kMatch.substr(1)},
    {"cli::MatchRequest", kMatch},
    {"cli::MatchOptions", kOptions},
    {"cli::MatchFilter", R"({"include":true,"pattern":"*"})"},
    {"cli::SearchMode", R"("fast")"},
    {"cli::MatchMode", R"("regex")"},
    {"cli::OutputMode", R"("quiet")"},
    {"cli::Response", R"({"type":"checked","data":)" + kCheck + "}"},
    {"cli::Status", R"({"protocol_version":2,"connected":true,"enabled":true,"vux_configured":false})"},
    {"cli::CheckOutput", kCheck},
    {"cli::Coverage", R"("excluded")"},
    {"cli::AddOutput", R"({"path":"/p","index_status":"queued","cli_authorized":true})"},
    {"cli::SearchOutput", kSearchOut},
    {"cli::SearchResult", kResult},
    {"cli::MatchOutput", kMatchOut},
    {"cli::MatchFile", R"({"path":"a.md","absolute_path":"/r/a.md","count":2})"},
    {"agent_artifacts::Action",
     R"({"type":"scan","options":{"sources":[{"agent":"workbuddy","enabled":true,"directory":"/w"},{"agent":"claude-code","enabled":false,"directory":null}],"formats":["html","word","markdown"],"destination":"/dest"}})"},
    {"agent_artifacts::Options", R"({"sources":[],"formats":["slides"],"destination":"/dest"})"},
    {"agent_artifacts::Source", R"({"agent":"claude-desktop","enabled":true,"directory":"/c"})"},
    {"agent_artifacts::ArtifactAgent", R"("codex")"},
    {"agent_artifacts::ArtifactFormat", R"("pdf")"},
    {"api::ApiAction", R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":["/a","/b"]}})"},
    {"api::ApiScope", R"({"type":"folders","paths":[]})"},
    {"online_import::Action", R"({"action":"save","source":)" + kSource + R"(,"secret":"s","auth_session":null})"},
    {"online_import::Source", kSource},
    {"online_import::Connection", kConn},
    {"online_import::Platform", R"("dingtalk")"},
    {"online_import::Schedule", R"("every_twelve_hours")"},
    {"online_import::ApiConfig", kConfig},
    {"online_import::ApiCleanup", R"({"model":"m","prompt":"p"})"},
    {"online_import::ApiRequest", kReq},
    {"online_import::HttpMethod", R"("GET")"},
    {"online_import::NameValue", R"(["n","v"])"},
    {"online_import::ApifyAction",
     R"({"action":"import","run":"r","directory":"/d","offset":40,"preset":false,"mapping":)" + kMapping + "}"},
    {"online_import::ApifyMapping", kMapping},
    {"converter::ImportDoclingComponentArgs", R"({"path":"/c.tar"})"},
    {"converter::InstallDoclingProfilesArgs", R"({"profiles":["documents","media"]})"},
    {"converter::InstallDoclingFromResourceArgs", R"({"profiles":["media"]})"},
};

// Comparing whole sets catches both directions: a registered type without a sample, and a sample
// whose type is no longer registered.
TEST(RoundTrip, EveryTypeHasASample) {
  std::set<std::string> qualified;
  // Names without :: are skipped, since samples are keyed by qualified name and a bare one would
  // count as missing.
  for (const auto& [name, probe] : types().all())
    if (name.find("::") != std::string::npos) qualified.insert(name);
  std::set<std::string> sampled;
  for (const auto& [name, sample] : kSamples) sampled.insert(name);
  EXPECT_EQ(qualified, sampled);
}

// The comparison is between texts, so a null directory must come back as null rather than vanish.
TEST(RoundTrip, EverySampleReadsAndWritesBackUnchangedOnEveryPath) {
  for (const auto& [name, sample] : kSamples) {
    // EXPECT lets the loop go on after a mismatch, so one run reports every failing type; the name
    // tells them apart.
    for (ReadPath path : {W, I, X}) EXPECT_EQ(read_back(name, sample, path), sample) << name;
  }
}

TEST(RoundTrip, SharedNamesNeedTheirSpace) {
  // Two records are named Action and two Source; the others answer to their bare name too.
  EXPECT_EQ(types().find("Action"), nullptr);
  // A null from find does not say why; this ties it to the name being shared.
  EXPECT_TRUE(types().ambiguous("Action"));
  EXPECT_TRUE(types().ambiguous("Source"));
  // Ends in the shared name Action yet is unique, so lookup must compare whole names, not endings.
  EXPECT_NE(types().find("ApifyAction"), nullptr);
  EXPECT_NE(types().find("Command"), nullptr);
}

}  // namespace
}  // namespace raz::protocol::testing
