// Uploading, receiving and cancelling through the real dispatcher, against
// a fake share service that the test build's seam points the commands at.
#include <gtest/gtest.h>

#include <fstream>

#include "client/share/tests/fake_share_service.h"
#include "client/share/tests/fixtures.h"
#include "src/share/shares.h"
#include "src/testing/harness.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using client::net::testing::ServerReply;
using client::net::testing::ServerRequest;
using client::share::testing::FakeShareService;
using client::share::testing::png_bytes;
using client::share::testing::read_file;
using client::share::testing::write_file;
using testing::Harness;
using testing::make_temp_dir;
using testing::ScopedEnv;

// Puts commas between the items only: "a" and "b" give "a,b", and an empty list gives an empty
// string.
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Runs the application against the fake service. The order of the members matters: the service
// comes before the two variables that carry its certificate file and addresses, and the harness
// comes last, so that it starts with the whole environment in place and is the first member to be
// destroyed.
class ShareNetwork : public ::testing::Test {
 protected:
  ~ShareNetwork() override {
    // The start-up task brings a service up shortly after the start.
    testing::eventually([&] { return fs::exists(root / "data/raz-service.json"); }, 5);
    // The service is stopped before the folder it works in is removed.
    testing::stop_standin(root / "data");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root = make_temp_dir("share-network");
  ScopedEnv data{"RAZ_DATA_DIR", (root / "data").string()};
  ScopedEnv home{"HOME", (root / "home").string()};
  FakeShareService service;
  ScopedEnv ca{"RAZ_TEST_CA_FILE", service.ca_file()};
  ScopedEnv connect{"RAZ_TEST_CONNECT_TO", join(service.connect_to())};
  Harness h;

  // Builds a small package with one note and one image and returns its id for the later commands.
  std::string prepare() {
    // The saved proxy settings are read from the service's database: wait
    // until the service that the start-up task brings up is ready.
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(root / "data/raz-service.json"); }, 5));
    write_file(root / "notes/Trip/day.md", "# Day\n![](img/a.png)\n");
    write_file(root / "notes/Trip/img/a.png", png_bytes());
    auto r = h.invoke("prepare_share", R"({"path":")" + (root / "notes/Trip").string() + R"("})");
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a string.
    EXPECT_TRUE(r.resolved) << r.json;
    // Skips the 7 characters before the id and takes the id's 36.
    return r.json.substr(7, 36);
  }
};

TEST_F(ShareNetwork, UploadReceiveAndCancel) {
  auto id = prepare();
  auto up = h.invoke("upload_share", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(up.resolved) << up.json;
  // The reported size must equal the number of bytes the service really stored.
  EXPECT_EQ(up.json, R"({"code":"ABCD2345","name":"Trip","size":)" +
                         std::to_string(service.stored().at("ABCD2345").package.size()) +
                         R"(,"expiresAt":"2999-01-01T00:00:00Z"})");
  // Twice: sent twice, kept once in the history.
  ASSERT_TRUE(h.invoke("upload_share", R"({"id":")" + id + R"("})").resolved);
  // The service keeps both uploads under separate codes, while the history below holds just the
  // first. Both uploads came from one prepared package and so carried the same request id and key.
  EXPECT_EQ(service.stored().size(), 2u);
  auto history = h.invoke("get_share_history");
  // Neither the request id nor the request key may reach the interface.
  EXPECT_EQ(history.json.find("request"), std::string::npos);
  EXPECT_NE(history.json.find(R"("code":"ABCD2345","name":"Trip")"), std::string::npos) << history.json;
  EXPECT_EQ(history.json.find("ABCD3345"), std::string::npos);

  // A code with its label and in lower case is accepted here, because receive_share normalises it.
  auto received =
      h.invoke("receive_share", R"({"code":"分享码：abcd2345","directory":")" + (root / "in").string() + R"("})");
  ASSERT_TRUE(received.resolved) << received.json;
  EXPECT_EQ(received.json, R"({"path":")" + (root / "in/Trip").string() + R"(","markdown_count":1,"image_count":1})");
  EXPECT_EQ(read_file(root / "in/Trip/img/a.png"), png_bytes());
  EXPECT_EQ(read_file(root / "in/Trip/day.md"), read_file(root / "notes/Trip/day.md"));

  // Cancelling looks the code up exactly as given, so lower case finds nothing and the share stays
  // for the next call.
  auto lower = h.invoke("cancel_share", R"({"code":"abcd2345"})");
  EXPECT_EQ(lower.json, R"("找不到分享记录")");
  auto cancelled = h.invoke("cancel_share", R"({"code":"ABCD2345"})");
  EXPECT_TRUE(cancelled.resolved) << cancelled.json;
  EXPECT_EQ(h.invoke("get_share_history").json, "[]");
}

TEST_F(ShareNetwork, AFailedCancelKeepsTheEntry) {
  auto id = prepare();
  ASSERT_TRUE(h.invoke("upload_share", R"({"id":")" + id + R"("})").resolved);
  // Installed after the upload, which must succeed first. From here on each request gets a 404.
  service.override_with([](const ServerRequest&) -> std::optional<ServerReply> { return ServerReply{.status = 404}; });
  EXPECT_EQ(h.invoke("cancel_share", R"({"code":"ABCD2345"})").json, R"("分享不可用或已过期")");
  // The remote cancel comes before the local removal, so its failure leaves the entry in the
  // history.
  EXPECT_NE(h.invoke("get_share_history").json.find("ABCD2345"), std::string::npos);
}

TEST_F(ShareNetwork, UploadAfterCloseAndBadCodesNeedNoService) {
  auto id = prepare();
  h.invoke("close_share", R"({"id":")" + id + R"("})");
  EXPECT_EQ(h.invoke("upload_share", R"({"id":")" + id + R"("})").json, R"("分享准备已失效，请重新选择")");
  // This code has seven characters, one too few.
  EXPECT_EQ(h.invoke("receive_share", R"({"code":"abcd234","directory":"/tmp"})").json, R"("请输入有效的 8 位分享码")");
  // Both calls were refused before a request was sent: the first for its missing package, the
  // second for its code.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ShareNetwork, AnUploadWhoseRecordCannotBeSavedSaysSo) {
  auto id = prepare();
  // The package is ready by now, so the upload goes through and only adding the entry to the
  // history fails.
  write_file(root / "data/share-history.json", "not json");
  auto up = h.invoke("upload_share", R"({"id":")" + id + R"("})");
  EXPECT_FALSE(up.resolved);
  // Only the beginning is compared, as the parser's own detail follows it.
  EXPECT_TRUE(up.json.starts_with(R"("分享已上传，但本地记录保存失败: 分享记录文件损坏: )")) << up.json;
}

}  // namespace
}  // namespace raz::app
