// The share service client against a fake service on loopback HTTPS:
// upload, information, download and cancel, their status rules, size caps
// and checks of the signed download request.
#include <gtest/gtest.h>

#include "client/share/names.h"
#include "client/share/service.h"
#include "client/share/tests/fake_share_service.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

// Runs the upload, information, download and cancel calls with HTTP clients supplied by a fake
// service, which records the requests it gets and the shares it stores. Some tests let the fake
// keep its state and follow one share through several calls; others override its replies to force
// a status, a damaged body or an exact size. Refusals are mostly compared by the message the user
// would see. Where a check belongs to the client itself, the test also asserts that the list of
// requests stayed empty.
RAZ_PRINT_CASES_BY_TITLE

namespace fs = std::filesystem;
using net::testing::ServerReply;
using net::testing::ServerRequest;
using testing::FakeShareService;
using testing::png_bytes;
using testing::Scratch;
using testing::write_file;

// Gives each test a freshly built share of a small Trip folder and its own fake service, so stored
// shares and recorded requests do not carry over from one test to the next.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(notes / "Trip/day.md", "# Day\n![](img/a.png)\n");
    write_file(notes / "Trip/img/a.png", png_bytes());
    auto built = build_share_package(notes / "Trip");
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
    // prepared without a check.
    ASSERT_TRUE(built) << built.error().to_string();
    prepared = std::make_unique<PreparedShare>(std::move(*built));
  }
  // Every request answered with this status and body.
  void answer_all(int status, std::string body = "{}") {
    // Captures by value, because the handler is called long after answer_all has returned and its
    // parameters are gone.
    service.override_with([=](const ServerRequest&) -> std::optional<ServerReply> {
      return ServerReply{.status = status, .body = body};
    });
  }
  // For tests that only need a stored share. A failed upload is recorded as a test failure, not a
  // fatal one, since the function has to return a value.
  std::string upload_code() {
    auto up = upload_share_package(*prepared, service.factory());
    EXPECT_TRUE(up) << up.error().to_string();
    return up ? up->code : "";
  }
  Scratch notes;
  FakeShareService service;
  std::unique_ptr<PreparedShare> prepared;
};

TEST_F(Service, UploadInfoDownloadAndReceiveGiveTheSendersFiles) {
  auto up = upload_share_package(*prepared, service.factory());
  ASSERT_TRUE(up) << up.error().to_string();
  EXPECT_EQ(up->name, "Trip");
  EXPECT_EQ(up->expires_at, "2999-01-01T00:00:00Z");
  auto stored = service.stored().at(up->code);
  // The request key and the encryption key are separate: the first is what cancelling has to
  // present later, the second is what a receiver needs to open the package.
  EXPECT_EQ(stored.request_id, prepared->id);
  EXPECT_EQ(stored.request_key, prepared->request_key);
  EXPECT_EQ(stored.encryption_key, encode_share_key(prepared->key));
  // The stored bytes start with the sealed format's marker, so it is the encrypted file that was
  // uploaded and not the ZIP inside it.
  EXPECT_EQ(stored.package.substr(0, 8), "RAZENC01");
  // This size counts the sealed file, unlike PreparedShare::size, which counts the ZIP inside it.
  EXPECT_EQ(up->size, stored.package.size());

  auto client = service.client();
  auto info = fetch_share_info(client, up->code);
  ASSERT_TRUE(info) << info.error().to_string();
  ASSERT_TRUE(info->encryption);
  auto bytes = download_share_package(client, *info);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  Scratch dest;
  // The destination is new and empty, so the folder gets the plain name Trip with no number added.
  auto received = read_share_package(*bytes, dest.path(), info->name, info->encryption);
  ASSERT_TRUE(received) << received.error().to_string();
  EXPECT_EQ(testing::read_file(dest / "Trip/day.md"), "# Day\n![](img/a.png)\n");
  EXPECT_EQ(testing::read_file(dest / "Trip/img/a.png"), png_bytes());

  // The download carried exactly the signed headers, nothing of ours.
  auto requests = service.requests();
  // The download was the last call to reach the service. The list is kept in a local variable so
  // that this reference stays valid.
  const auto& get = requests.back();
  EXPECT_EQ(get.target, "/shares/" + up->code + "/package.zip");
  for (const char* h : {"authorization", "x-oss-date", "x-oss-content-sha256", "x-oss-security-token"})
    EXPECT_TRUE(get.headers.count(h)) << h;
  // The request key gives the right to cancel the share, so it must not travel with a download.
  EXPECT_FALSE(get.headers.count("x-share-request-key"));
}

// The order matters. The attempt with a wrong key has to leave the share in place, or the next
// call could not succeed; once cancelled, the same correct key finds nothing more to cancel.
TEST_F(Service, CancelChecksTheManagementKey) {
  auto code = upload_code();
  auto wrong = cancel_remote_share(code, prepared->id, "another-key", service.factory());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "无法验证此分享的管理权限");
  ASSERT_TRUE(cancel_remote_share(code, prepared->id, prepared->request_key, service.factory()));
  auto gone = cancel_remote_share(code, prepared->id, prepared->request_key, service.factory());
  EXPECT_EQ(gone.error().to_string(), "分享不可用或已过期");
  auto bad_key = cancel_remote_share(code, prepared->id, "line\nbreak", service.factory());
  EXPECT_FALSE(bad_key);
}

// One HTTP status and the message that each of the three calls makes of it.
struct StatusCase {
  const char* title;
  int status;
  std::string upload;  // "" means accepted
  std::string info;
  std::string cancel;
};
// Uses WithParamInterface because Service already derives from Test; TestWithParam would bring in
// a second Test base.
class Statuses : public Service, public ::testing::WithParamInterface<StatusCase> {};
TEST_P(Statuses, GiveTheirMessages) {
  const auto& c = GetParam();
  // The body is a complete upload reply whatever the status, so a refused upload is due to the
  // status alone.
  answer_all(c.status, R"({"code":"ABCD2345","name":"Trip","size":1,"expiresAt":"2999-01-01T00:00:00Z"})");
  auto up = upload_share_package(*prepared, service.factory());
  EXPECT_EQ(up ? std::string() : up.error().to_string(), c.upload);
  auto info = fetch_share_info(service.client(), "ABCD2345");
  EXPECT_EQ(info ? std::string() : info.error().to_string(), c.info);
  auto cancel = cancel_remote_share("ABCD2345", "id", "key", service.factory());
  EXPECT_EQ(cancel ? std::string() : cancel.error().to_string(), c.cancel);
}
// The same status can mean different things to different calls. A 403 speaks of management rights
// only when cancelling, and is a general failure for the other two. A 201 is a failure for
// information. A redirect is reported as a general failure and not followed.
INSTANTIATE_TEST_SUITE_P(Service, Statuses,
                         ::testing::Values(StatusCase{"too_many_requests", 429, "请求过于频繁，请稍后重试",
                                                      "请求过于频繁，请稍后重试", "请求过于频繁，请稍后重试"},
                                           StatusCase{"too_large", 413, "分享文件不能超过 50 MB",
                                                      "分享文件不能超过 50 MB", "分享文件不能超过 50 MB"},
                                           StatusCase{"not_found", 404, "分享不可用或已过期", "分享不可用或已过期",
                                                      "分享不可用或已过期"},
                                           StatusCase{"forbidden", 403, "分享服务请求失败，请稍后重试",
                                                      "分享服务请求失败，请稍后重试", "无法验证此分享的管理权限"},
                                           StatusCase{"created", 201, "", "分享服务请求失败，请稍后重试", ""},
                                           StatusCase{"redirect_not_followed", 302, "分享服务请求失败，请稍后重试",
                                                      "分享服务请求失败，请稍后重试", "分享服务请求失败，请稍后重试"}),
                         [](const auto& info) { return std::string(info.param.title); });

// Replies to an accepted upload that cannot be read: the message, then
// the reader's own description of the fault.
struct UploadReplyCase {
  // A reply that counts as accepted by its status but whose body cannot be used, with a piece of
  // text that the reported cause must contain.
  const char* title;
  ServerReply reply;
  std::string cause_holds;
};
class UploadReplies : public Service, public ::testing::WithParamInterface<UploadReplyCase> {};
TEST_P(UploadReplies, AreInvalidServiceData) {
  ServerReply reply = GetParam().reply;
  service.override_with([reply](const ServerRequest&) -> std::optional<ServerReply> { return reply; });
  auto up = upload_share_package(*prepared, service.factory());
  ASSERT_FALSE(up);
  // The message has two parts: a fixed opening, then the reader's own cause. Only a fragment of
  // the cause is compared, so its full wording is not pinned down here.
  EXPECT_TRUE(up.error().to_string().starts_with("分享服务返回无效数据: ")) << up.error().to_string();
  EXPECT_NE(up.error().to_string().find(GetParam().cause_holds), std::string::npos) << up.error().to_string();
}
INSTANTIATE_TEST_SUITE_P(Service, UploadReplies,
                         ::testing::Values(UploadReplyCase{"missing_expires_at",
                                                           ServerReply{
                                                               .status = 200,
                                                               .body = R"({"code":"ABCD2345","name":"Trip","size":1})"},
                                                           "expiresAt"},
                                           // The head promises more than arrives before the connection ends.
                                           UploadReplyCase{"body_breaks_off",
                                                           ServerReply{.status = 200,
                                                                       .headers = {{"Content-Length", "400"}},
                                                                       .body = R"({"code":"ABCD2345","name":)",
                                                                       .content_length = false},
                                                           ""}),
                         [](const auto& info) { return std::string(info.param.title); });

// The oversized file has to come first: the check that no request was made would fail if the
// upload at the bound had already been recorded.
TEST_F(Service, AnOversizedPackageFileIsRefusedBeforeAnyRequest) {
  // One byte past the bound nothing is sent; at the bound the file is.
  for (std::uint64_t size : {kMaxSealedSize + 1, kMaxSealedSize}) {
    SCOPED_TRACE(size);
    {
      std::ofstream out(prepared->folder.path() / "package.enc", std::ios::binary | std::ios::trunc);
      // Seeking to size - 1 and writing one byte makes the file exactly size bytes long, without
      // building the contents in memory; the gap reads as zeros. The enclosing block closes the
      // stream, so the data is on file before the upload reads it.
      out.seekp(static_cast<std::streamoff>(size - 1));
      out.put('x');
    }
    auto up = upload_share_package(*prepared, service.factory());
    if (size == kMaxSealedSize) {
      ASSERT_TRUE(up) << up.error().to_string();
      // The file is no longer a genuine sealed package, yet it is sent in full: the upload goes by
      // the length and does not examine the contents.
      EXPECT_EQ(service.stored().at(up->code).package.size(), size);
    } else {
      ASSERT_FALSE(up);
      EXPECT_EQ(up.error().to_string(), "分享内容不能超过 50 MB");
      EXPECT_TRUE(service.requests().empty());
    }
  }
}

TEST_F(Service, NoServiceMeansNoUpload) {
  net::ClientOptions o = service.options();
  // Sends connections for the API host to a loopback port on which nothing listens, so the
  // connection itself fails and no HTTP status ever arrives. Upload and information each have
  // their own message for that.
  o.connect_to = {default_endpoints().api_host + ":443:127.0.0.1:" + std::to_string(net::testing::closed_port())};
  auto up = upload_share_package(*prepared, [&]() -> base::Result<std::shared_ptr<net::HttpClient>> {
    return std::make_shared<net::HttpClient>(o);
  });
  EXPECT_EQ(up.error().to_string(), "上传失败，请检查网络后重试");
  auto info = fetch_share_info(net::HttpClient(o), "ABCD2345");
  EXPECT_EQ(info.error().to_string(), "无法连接分享服务");
}

TEST_F(Service, InformationBodyCap) {
  std::string exact(kMaxInfoBody, ' ');
  std::string json = R"({"name":"T","size":1,"sha256":"x","download":{"url":"u","headers":{}}})";
  // The JSON takes the front of the string and the spaces stay behind it. Trailing white space is
  // valid JSON, so a body of exactly kMaxInfoBody bytes still parses.
  exact.replace(0, json.size(), json);
  service.override_with(
      [&](const ServerRequest&) -> std::optional<ServerReply> { return ServerReply{.status = 200, .body = exact}; });
  EXPECT_TRUE(fetch_share_info(service.client(), "ABCD2345"));
  // The handler holds exact by reference, so this one extra byte is already in the next reply
  // without a new override.
  exact += ' ';
  auto over = fetch_share_info(service.client(), "ABCD2345");
  EXPECT_EQ(over.error().to_string(), "分享信息过大");
  // Well-formed JSON with a number where the name should be text. It gets the message for invalid
  // information, not the one for size.
  answer_all(200, "{\"name\":1}");
  EXPECT_EQ(fetch_share_info(service.client(), "ABCD2345").error().to_string(), "分享信息无效");
}

// An explicit null for encryption is accepted and leaves the optional empty, so a caller has to
// test it before use.
TEST_F(Service, InformationWithoutEncryptionIsAccepted) {
  answer_all(200, R"({"name":"T","size":1,"sha256":"x","download":{"url":"u","headers":{}},"encryption":null})");
  auto info = fetch_share_info(service.client(), "ABCD2345");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->encryption);
}

// A request with exactly the four headers that the check wants. Tests start from it and change one
// thing at a time, so that a refusal can be traced to that change.
DownloadRequest signed_request(std::string url) {
  return {std::move(url),
          {{"authorization", "a"}, {"x-oss-date", "d"}, {"x-oss-content-sha256", "s"}, {"x-oss-security-token", "t"}}};
}

struct UrlCase {
  const char* title;
  std::string url;
  bool ok;
};
class DownloadUrls : public ::testing::TestWithParam<UrlCase> {};
// Every refused address gives the same message, so the cases need only say whether the address
// passes.
TEST_P(DownloadUrls, Checked) {
  auto r = check_download_request(signed_request(GetParam().url));
  EXPECT_EQ(r.has_value(), GetParam().ok) << (r ? "" : r.error().to_string());
  if (!r) {
    EXPECT_EQ(r.error().to_string(), "分享下载地址无效");
  }
}
// Taken from the default endpoints rather than spelled out, so the cases follow the hosts the
// client is set up with.
const std::string kBucket = default_endpoints().download_hosts[0];
const std::string kApi = default_endpoints().api_host;
// Both the download host and the API host are accepted, and an explicit :443 is the same as no
// port. The path has to start with /shares/ and end in package.zip exactly, with nothing after it;
// the segment between them may be absent, as short_path shows.
INSTANTIATE_TEST_SUITE_P(
    Service, DownloadUrls,
    ::testing::Values(UrlCase{"bucket", "https://" + kBucket + "/shares/x/package.zip", true},
                      UrlCase{"share_host", "https://" + kApi + "/shares/x/package.zip", true},
                      UrlCase{"default_port", "https://" + kBucket + ":443/shares/x/package.zip", true},
                      UrlCase{"short_path", "https://" + kBucket + "/shares/package.zip", true},
                      UrlCase{"plain_http", "http://" + kBucket + "/shares/x/package.zip", false},
                      UrlCase{"other_port", "https://" + kBucket + ":8443/shares/x/package.zip", false},
                      UrlCase{"other_host", "https://evil.example/shares/x/package.zip", false},
                      UrlCase{"query", "https://" + kBucket + "/shares/x/package.zip?a=1", false},
                      UrlCase{"fragment", "https://" + kBucket + "/shares/x/package.zip#f", false},
                      UrlCase{"user_info", "https://u:p@" + kBucket + "/shares/x/package.zip", false},
                      UrlCase{"tmp_suffix", "https://" + kBucket + "/shares/x/package.zip.tmp", false},
                      UrlCase{"other_path", "https://" + kBucket + "/other/x/package.zip", false},
                      UrlCase{"not_a_url", "package.zip", false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(DownloadHeaders, NamesAreCheckedAndCounted) {
  auto base = signed_request("https://" + kBucket + "/shares/x/package.zip");
  auto mixed = base;
  // The lower-case name is removed first. The map tells the two spellings apart while the check
  // does not, so keeping both would make a duplicate instead of a mere change of case.
  mixed.headers.erase("x-oss-date");
  mixed.headers["X-Oss-Date"] = "d";
  EXPECT_TRUE(check_download_request(mixed));
  auto twice = base;
  // The map now holds five entries, two of which are the same header once case is ignored.
  twice.headers["Authorization"] = "b";
  EXPECT_EQ(check_download_request(twice).error().to_string(), "分享下载请求头重复");
  auto extra = base;
  extra.headers["Content-Type"] = "x";
  EXPECT_EQ(check_download_request(extra).error().to_string(), "分享下载请求头无效");
  auto bad_value = base;
  // A line break inside a value would start a new header line when the request is sent, so the
  // value is refused.
  bad_value.headers["authorization"] = "a\r\nInjected: 1";
  EXPECT_EQ(check_download_request(bad_value).error().to_string(), "分享下载请求头无效");
  auto three = base;
  three.headers.erase("x-oss-security-token");
  EXPECT_EQ(check_download_request(three).error().to_string(), "分享下载请求头不完整");
}

// Feeds the downloader hand-made information, so that what is announced and what is served can be
// made to disagree.
class Downloads : public Service {
 protected:
  // Information for a package of `size` bytes served as `served`.
  DownloadInfo info_for(const std::string& announced, const std::string& served, std::uint64_t size) {
    service.override_with([served](const ServerRequest& r) -> std::optional<ServerReply> {
      if (r.target.starts_with("/shares/")) return ServerReply{.status = 200, .body = served};
      return std::nullopt;
    });
    DownloadInfo info;
    info.name = "Trip";
    info.size = size;
    // The digest comes from the announced bytes and not the served ones; passing two different
    // strings gives a download whose digest does not match.
    info.sha256 = sha256_hex(announced);
    info.download = signed_request("https://" + kBucket + "/shares/x/package.zip");
    return info;
  }
  std::string download(const DownloadInfo& info) {
    auto r = download_share_package(service.client(), info);
    return r ? std::string() : r.error().to_string();
  }
};

// The digest is compared as lower-case hex, so the same digest in capitals fails. In the last case
// the digest is right but 7 bytes arrive where 10 were announced, so the size is checked in its
// own right.
TEST_F(Downloads, SizeAndDigestMustMatch) {
  std::string body = "package bytes";
  EXPECT_EQ(download(info_for(body, body, body.size())), "");
  auto upper = info_for(body, body, body.size());
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(download(upper), "下载文件校验失败，请重试");
  EXPECT_EQ(download(info_for("package", "package", 10)), "下载文件校验失败，请重试");
}

// A package of exactly kMaxSealedSize is accepted. One byte more on the wire gets the size message
// rather than the one for a failed checksum, although the digest would not match either. In the
// last case a single byte would be served, so the refusal comes from the announced size alone.
TEST_F(Downloads, TheBoundsOfThePackage) {
  std::string exact(kMaxSealedSize, 'p');
  EXPECT_EQ(download(info_for(exact, exact, exact.size())), "");
  std::string over = exact + "p";
  EXPECT_EQ(download(info_for(exact, over, exact.size())), "分享文件超过大小限制");
  EXPECT_EQ(download(info_for("x", "x", kMaxSealedSize + 1)), "分享文件不能超过 50 MB");
}

// Changes one field at a time, and puts the name right again before spoiling the address. The
// single check at the end covers all three attempts: each was turned down before anything was
// sent.
TEST_F(Downloads, NamesAreCheckedBeforeAnyRequest) {
  auto info = info_for("x", "x", 1);
  info.name = "a/b";
  EXPECT_EQ(download(info), "分享名称无效");
  info.name = "con";
  EXPECT_EQ(download(info), "文件或目录名称不兼容，请重命名：con");
  info.name = "Trip";
  info.download.url = "https://evil.example/shares/x/package.zip";
  EXPECT_EQ(download(info), "分享下载地址无效");
  EXPECT_TRUE(service.requests().empty());
}

// The digest is left unset, since a 404 is reported by its status and the body is never compared.
TEST_F(Downloads, RefusedDownloadsGiveTheirStatusMessage) {
  service.override_with([](const ServerRequest&) -> std::optional<ServerReply> { return ServerReply{.status = 404}; });
  DownloadInfo info;
  info.name = "Trip";
  info.size = 1;
  info.download = signed_request("https://" + kBucket + "/shares/x/package.zip");
  EXPECT_EQ(download(info), "分享不可用或已过期");
}

}  // namespace
}  // namespace raz::client::share
