// Saving subscribed documents: the folder checks, images from the local
// cache, from the site's media, from the image cache or the image's own
// address (a loopback channel service and image host behind the test
// seams), the atomic write and the conflict names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "client/network/testing/suite_pki.h"
#include "src/channel/documents.h"
#include "src/channel/folders.h"
#include "src/channel/publish_images.h"
#include "src/channel/tests/image_bytes.h"
#include "src/context/content_security.h"
#include "src/testing/harness.h"
#include "src/testing/shell_sandbox.h"

namespace raz::app::channel {
namespace {

namespace fs = std::filesystem;
using client::net::testing::LoopbackServer;
using client::net::testing::ServerReply;
using client::net::testing::ServerRequest;
using client::net::testing::SuitePki;
using fixtures::png;
using testing::ScopedEnv;

// The marker file name removed further down spells this code out as ".raz-ABCDEFGHIJKL", so the
// two have to change together. The folder tests pin the form: exactly twelve characters, with
// lower case and dashes refused.
constexpr const char* kCode = "ABCDEFGHIJKL";
const std::string kHost = channel_base().substr(8);

// Binary mode keeps the bytes as they are on disk, so the comparisons are exact. A file that
// cannot be opened reads as an empty string and shows up as a mismatch rather than an exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in the order they are declared, and that order matters: the media address
// hashes the media bytes, the handler uses the counters and both addresses, and the connect rule
// needs the port of a running server. Destruction runs backwards, so the environment is restored
// first, then the server goes, then the counters its handler touches. A new member belongs below
// whatever it reads.
class Documents : public SuitePki<Documents, testing::ShellSandbox> {
 public:
  // One loopback server plays both the channel service and the image host, so its certificate has
  // to be good for both names.
  static std::vector<std::string> pki_hosts() { return {kHost, "img.example.test"}; }

 protected:
  // Runs after the member initialisers, so the server and the environment overrides are already in
  // place. Claiming the folder also puts the marker in it, without which save_document refuses the
  // folder.
  Documents() {
    auto folder = allocate_subscription_folder("main", kCode, "站点");
    EXPECT_TRUE(folder) << folder.error().to_string();
    local = *folder;
  }

  // Builds a request that passes the checks as it stands; a test then spoils one field to see that
  // field refused. The previous value is the SHA-256 of the text last written under the name, and
  // is left out for a first save. The values are positional and must follow the field order of
  // ChannelDocument.
  ChannelDocument doc(std::string name, std::string body, std::optional<std::string> previous = std::nullopt) {
    return ChannelDocument{kCode,           "站点",
                           local.string(),  std::move(name),
                           std::move(body), std::move(previous),
                           channel_base(),  std::string("secret-credential")};
  }
  // Folds both outcomes into one string, the answer as JSON or "error: " and the message, so a
  // single comparison covers success, name, hash and missing count.
  std::string save(const ChannelDocument& d) {
    auto r = save_document("main", d);
    if (!r) return "error: " + r.error().to_string();
    return *protocol::write_json(*r);
  }
  // The text passed here must be the one that ends up on disk, after image links were rewritten,
  // because the hash is taken over that. The comparison is by string, so field order counts, and
  // the name is inserted without JSON escaping.
  std::string reply(const std::string& name, const std::string& text, int missing) {
    return R"({"name":")" + name + R"(","localSha256":")" + sha256_hex(text) + R"(","missingImages":)" +
           std::to_string(missing) + "}";
  }

  // Set in the constructor body, after the other members; an initialiser below must not use it.
  fs::path local;
  const std::string media_bytes = png(3, 3, "media");
  // The last part of a media address is the hash of the content, which is what lets a download be
  // checked against its own address.
  const std::string media_url = channel_base() + "/" + kCode + "/media/" + sha256_hex(media_bytes);
  // Sixty-four hex digits have the form of a SHA-256, so the address is accepted as media, but the
  // picture the server gives for it has another hash.
  const std::string bad_media_url = channel_base() + "/" + kCode + "/media/" + std::string(64, 'a');
  // Slow image requests in flight, now and at most.
  std::atomic<int> at_once{0}, most_at_once{0};
  // The handler is called for several requests at once, which the test of parallel downloads
  // depends on; state it changes has to be atomic.
  LoopbackServer server{
      pki_, [this](const ServerRequest& r) {
        if (r.target.starts_with("/slow/")) {
          int now = ++at_once;
          // Raises the maximum without a lock. When the exchange fails, m is reloaded with the
          // present maximum and the loop tries again, ending as soon as another request has
          // recorded a value at least as large as now.
          for (int m = most_at_once; now > m && !most_at_once.compare_exchange_weak(m, now);) {
          }
          // Holding each request for 300 ms makes the downloads overlap. With instant answers one
          // could end before the next began, and the peak would say nothing about the limit.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          --at_once;
          return ServerReply{.status = 200, .body = png(2, 2, r.target)};
        }
        std::string media_path = "/" + std::string(kCode) + "/media/";
        if (r.target == media_path + sha256_hex(media_bytes)) {
          // The media picture is given out against the exact bearer credential, so its arrival on
          // disk proves that the credential was sent. The count comes first because at() throws
          // when the header is absent.
          if (r.headers.count("authorization") == 0 || r.headers.at("authorization") != "Bearer secret-credential")
            return ServerReply{.status = 401};
          return ServerReply{.status = 200, .body = media_bytes};
        }
        // A well-formed PNG with the wrong content: the format check passes, which leaves the hash
        // comparison to refuse it.
        if (r.target == media_path + std::string(64, 'a'))
          return ServerReply{.status = 200, .body = png(1, 1, "other")};
        // The image cache is addressed by the hash of the image's original address. It knows this
        // one picture; other hashes fall through to 404, and the image is then tried at its own
        // address. There is no answer for "/cached.png" itself, so that picture can arrive by the
        // cache alone.
        if (r.target == "/api/images/" + sha256_hex("https://img.example.test/cached.png"))
          return ServerReply{.status = 200, .body = png(2, 2, "cache")};
        if (r.target == "/own.png") return ServerReply{.status = 200, .body = png(2, 2, "own")};
        return ServerReply{.status = 404};
      }};
  ScopedEnv ca{"RAZ_TEST_CA_FILE", pki_->ca_file.string()};
  // Sends port 443 of both hosts to the loopback port, so the addresses in the documents can stay
  // ordinary https ones. It reads the server's port and therefore has to be declared after the
  // server.
  ScopedEnv connect{"RAZ_TEST_CONNECT_TO", kHost + ":443:127.0.0.1:" + std::to_string(server.port()) +
                                               ",img.example.test:443:127.0.0.1:" + std::to_string(server.port())};
  ScopedEnv resolve{"RAZ_TEST_RESOLVE", kHost + "=8.8.8.8,img.example.test=8.8.4.4"};
  // Puts the application's data folder inside the sandbox; the older folder layout is looked for
  // below it.
  ScopedEnv legacy_home{"XDG_DATA_HOME", (home / "data-home").string()};
};

TEST_F(Documents, ATextWithoutImagesIsWrittenOnce) {
  // A relative path and a plain http address are not images to download: both links stay as
  // written and neither counts as missing.
  const std::string text = "# 标题\n\n![local](pic.png) ![plain](http://img.example.test/a.png)\n";
  EXPECT_EQ(save(doc("a.md", text)), reply("a.md", text, 0));
  EXPECT_EQ(read(local / "a.md"), text);
  EXPECT_FALSE(fs::exists(local / "assets"));
  // An unchanged modification time shows that a second save of the same text leaves the file
  // alone, rather than replacing it with equal content.
  auto written = fs::last_write_time(local / "a.md");
  EXPECT_EQ(save(doc("a.md", text)), reply("a.md", text, 0));
  EXPECT_EQ(fs::last_write_time(local / "a.md"), written);
  // The write goes through a temporary file, and none may be left behind in the folder the user
  // sees.
  for (const auto& e : fs::directory_iterator(local))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

// Seven references to six addresses, one for each way an image can end: site media, media with a
// wrong hash, own address, image cache, nowhere to be found, and already stored. The tag in each
// picture tells which source gave it.
TEST_F(Documents, ImagesComeFromTheCacheTheSiteOrTheirOwnAddress) {
  const std::string own = "https://img.example.test/own.png";
  const std::string cached = "https://img.example.test/cached.png";
  const std::string gone = "https://img.example.test/gone.png";
  const std::string local_copy = "https://img.example.test/local.png";
  fs::create_directories(local / "assets");
  // A stored image is found by the hash of its address plus the extension, so a file put there by
  // hand counts as already downloaded.
  std::ofstream(local / "assets" / (sha256_hex(local_copy) + ".png"), std::ios::binary) << png(1, 1);
  const std::string body = "![m](" + media_url + ") ![bad](" + bad_media_url + ")\n![o](" + own + ") ![c](" + cached +
                           ")\n![g](" + gone + ") ![l](" + local_copy + ") ![o2](" + own + ")\n";
  ::testing::internal::CaptureStderr();
  auto answer = save(doc("images.md", body));
  std::string diagnostics = ::testing::internal::GetCapturedStderr();
  // Images that failed keep their full address, so the document still points somewhere; the others
  // become paths relative to the document. The reply's hash is taken over this text, not over the
  // one sent.
  const std::string expected = "![m](assets/" + sha256_hex(media_url) + ".png) ![bad](" + bad_media_url +
                               ")\n![o](assets/" + sha256_hex(own) + ".png) ![c](assets/" + sha256_hex(cached) +
                               ".png)\n![g](" + gone + ") ![l](assets/" + sha256_hex(local_copy) +
                               ".png) ![o2](assets/" + sha256_hex(own) + ".png)\n";
  // Two are missing, the media with the wrong hash and the one found nowhere. The document is
  // saved all the same.
  EXPECT_EQ(answer, reply("images.md", expected, 2));
  EXPECT_EQ(read(local / "images.md"), expected);
  EXPECT_EQ(read(local / "assets" / (sha256_hex(media_url) + ".png")), media_bytes);
  EXPECT_EQ(read(local / "assets" / (sha256_hex(cached) + ".png")), png(2, 2, "cache"));
  EXPECT_EQ(read(local / "assets" / (sha256_hex(own) + ".png")), png(2, 2, "own"));
  EXPECT_NE(diagnostics.find("订阅图片下载失败：图片校验失败\n"), std::string::npos) << diagnostics;
  // Both the cache and the image's own address answered 404 here, and the line reports the cache's
  // failure. The comparison stops before the address part of the message.
  EXPECT_NE(diagnostics.find("订阅图片下载失败：图片缓存不可用（HTTP status client error (404 Not Found)"),
            std::string::npos)
      << diagnostics;
  EXPECT_EQ(diagnostics.find("secret-credential"), std::string::npos);
  size_t own_requests = 0, local_requests = 0;
  // The repeated address must be fetched once for both references. The stored image must not be
  // asked for at all; a question to the image cache would carry the hash of its address.
  for (const auto& r : server.requests()) {
    if (r.target == "/own.png") ++own_requests;
    if (r.target.find(sha256_hex(local_copy)) != std::string::npos) ++local_requests;
  }
  EXPECT_EQ(own_requests, 1u);
  EXPECT_EQ(local_requests, 0u);

  // A cached file whose content is of another format fails that image.
  std::ofstream(local / "assets" / (sha256_hex(local_copy) + ".png"), std::ios::binary) << fixtures::gif(1, 1);
  ::testing::internal::CaptureStderr();
  // The name ends in .png while the content is now a GIF, so the stored file is judged by its
  // bytes. The document is saved with the link untouched and one image missing.
  EXPECT_EQ(save(doc("again.md", "![l](" + local_copy + ")")), reply("again.md", "![l](" + local_copy + ")", 1));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("本地图片格式异常"), std::string::npos);

  // A cached file of 8 MiB is used; one byte more fails that image.
  for (const auto& [size, missing] : {std::pair{kMaxImageBytes, 0}, std::pair{kMaxImageBytes + 1, 1}}) {
    const std::string url = "https://img.example.test/sized-" + std::to_string(size) + ".png";
    // Pads the 35 bytes of the small PNG up to the wanted size: 8,388,573 bytes of filler for the
    // file at the limit, one more for the file above it.
    std::ofstream(local / "assets" / (sha256_hex(url) + ".png"), std::ios::binary)
        << png(1, 1) + std::string(size - png(1, 1).size(), 'x');
    const std::string name = "sized-" + std::to_string(missing) + ".md", text = "![s](" + url + ")";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save(doc(name, text)), reply(name, missing ? text : "![s](assets/" + sha256_hex(url) + ".png)", missing))
        << size;
    // Compares two yes-or-no values, so the message must appear for the file above the limit and
    // must not appear for the one at it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("本地图片文件异常") != std::string::npos, missing == 1)
        << size;
  }
}

// Eight slow images: four are fetched at a time, never more, and all land.
TEST_F(Documents, AtMostFourImagesAreFetchedAtOnce) {
  std::string body, expected;
  for (int i = 0; i < 8; ++i) {
    // Distinct addresses, since a repeated one would be fetched once and lower the number of
    // downloads under way.
    const std::string url = "https://img.example.test/slow/" + std::to_string(i) + ".png";
    body += "![](" + url + ")\n";
    expected += "![](assets/" + sha256_hex(url) + ".png)\n";
  }
  EXPECT_EQ(save(doc("slow.md", body)), reply("slow.md", expected, 0));
  // Equality rather than an upper bound: fetching one after another would break this as much as
  // fetching too many together.
  EXPECT_EQ(most_at_once.load(), static_cast<int>(kImageTasks));
}

TEST_F(Documents, AChangedFileIsKeptAndTheNewTextGoesBesideIt) {
  const std::string first = "one\n", second = "two\n", third = "three\n";
  ASSERT_EQ(save(doc("n.md", first)), reply("n.md", first, 0));
  // The hash of the file no longer matches the previous hash passed below, and that is how a
  // change made by the user is noticed.
  std::ofstream(local / "n.md", std::ios::binary) << "edited by the user\n";
  // A conflict name is the stem, a dash and the first twelve hex digits of the new text's hash, so
  // the same text leads to the same name each time.
  std::string conflict = "n-" + sha256_hex(second).substr(0, 12) + ".md";
  EXPECT_EQ(save(doc("n.md", second, sha256_hex(first))), reply(conflict, second, 0));
  EXPECT_EQ(read(local / "n.md"), "edited by the user\n");
  EXPECT_EQ(read(local / conflict), second);
  // The conflict file already holds this very text, so it is reported again instead of a further
  // copy being made.
  EXPECT_EQ(save(doc("n.md", second, sha256_hex(first))), reply(conflict, second, 0));
  // Another text with the same twelve characters is not wanted; a file
  // under the conflict name with other content moves it to "-2".
  std::ofstream(local / ("n-" + sha256_hex(third).substr(0, 12) + ".md")) << "other";
  EXPECT_EQ(save(doc("n.md", third, sha256_hex(first))),
            reply("n-" + sha256_hex(third).substr(0, 12) + "-2.md", third, 0));
  // The file as this application last wrote it is replaced in place.
  EXPECT_EQ(save(doc("n.md", third, sha256_hex("edited by the user\n"))), reply("n.md", third, 0));
  EXPECT_EQ(read(local / "n.md"), third);
  // A long name is shortened on a character boundary to fit 240 bytes.
  std::string stem;
  while (stem.size() < 234) stem += "长";
  // Each character takes three bytes, so the stem is 78 characters or 234 bytes and the name 237,
  // still within 240. The conflict suffix needs 16 bytes with its extension, which leaves at most
  // 224 for the stem: 74 whole characters, or 222 bytes.
  std::string long_name = stem + ".md";
  ASSERT_EQ(save(doc(long_name, first)), reply(long_name, first, 0));
  std::ofstream(local / long_name) << "mine";
  // Calls save_document directly because the shortened name has to be read from the answer; the
  // checks are its length, its suffix and that a file of that name holds the text.
  auto r = save_document("main", doc(long_name, second, sha256_hex(first)));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_LE(r->name.size(), 240u);
  EXPECT_TRUE(r->name.ends_with("-" + sha256_hex(second).substr(0, 12) + ".md"));
  EXPECT_EQ(read(local / r->name), second);
}

TEST_F(Documents, RefusalsOfNamesTextsOriginsAndFolders) {
  // The extension is compared without regard to case, and the name keeps the spelling it came
  // with.
  auto d = doc("UPPER.MD", "x");
  EXPECT_EQ(save(d), reply("UPPER.MD", "x", 0));
  struct Row {
    std::string name, text;
    bool saved;
  };
  // 237 letters and ".md" make exactly 240 bytes, the longest name accepted. The rows below pair
  // it with a name of 241, and the largest text with one a byte longer.
  const std::string at_name = std::string(240 - 3, 'n') + ".md";
  const std::string at_text(kMaxDocumentBytes, 'x');
  for (const Row& row : std::initializer_list<Row>{
           {"a.txt", "x", false},
           {".a.md", "x", false},
           {"a/b.md", "x", false},
           {"a:b.md", "x", false},
           {"", "x", false},
           {".md", "x", false},
           {at_name, "x", true},
           {"n" + at_name, "x", false},
           {"at.md", at_text, true},
           {"big.md", at_text + "x", false},
           {"nul.md", std::string("a\0b", 3), false},
       }) {
    // One message serves both bad names and bad texts, so on failure the two sizes printed tell
    // the rows apart.
    EXPECT_EQ(save(doc(row.name, row.text)),
              row.saved ? reply(row.name, row.text, 0) : std::string("error: 无效 Markdown 文件"))
        << row.name.size() << " " << row.text.size();
    std::error_code ec;
    // With an error code, file_size returns the largest value for a missing file instead of
    // throwing, so the comparison fails and the loop goes on.
    if (row.saved) EXPECT_EQ(fs::file_size(local / row.name, ec), row.text.size()) << row.name.size();
  }
  d = doc("o.md", "x");
  // The origin is compared as a whole string: a trailing slash is enough to have it refused.
  d.origin = channel_base() + "/";
  EXPECT_EQ(save(d), "error: 无效的订阅服务");
  d.origin = std::string(kDevelopmentOrigin);
#ifdef RAZ_CHANNEL_DEV_ORIGIN
  // The development origin is a build-time choice. The page's content policy has to open the same
  // address, otherwise saving would accept a service the page cannot reach.
  EXPECT_EQ(save(d), reply("o.md", "x", 0));
  EXPECT_NE(embedded_policy().find("connect-src http://127.0.0.1:4191 "), std::string::npos);
#else
  EXPECT_EQ(save(d), "error: 无效的订阅服务");
  // Without the build flag the origin is refused and the embedded policy is the release one, with
  // nothing added.
  EXPECT_EQ(embedded_policy(), release_policy());
#endif
  d = doc("o.md", "x");
  d.local_path = (home / "elsewhere").string();
  EXPECT_EQ(save(d), "error: 订阅目录异常");
  // The folder was accepted a moment ago, so the marker is looked for on each save and not just
  // when the folder is claimed.
  fs::remove(local / ".raz-ABCDEFGHIJKL");
  EXPECT_EQ(save(doc("m.md", "x")), "error: 订阅目录异常");
  // The marker is still gone, yet the answer is about the window: the window is checked before the
  // folder.
  EXPECT_EQ(save_document("quick-search", doc("m.md", "x")).error().to_string(), "无权访问订阅目录");

  // The older layout in the application's data folder needs no marker.
  d = doc("legacy.md", "old");
  // The test does not create this path beforehand; the save has to make the folders as well as the
  // file.
  d.local_path = (home / "data-home/com.raz.desktop/Subscriptions" / kCode / "站点").string();
  EXPECT_EQ(save(d), reply("legacy.md", "old", 0));
  EXPECT_EQ(read(fs::path(d.local_path) / "legacy.md"), "old");
}

TEST_F(Documents, AnythingButAFileInTheWayIsRefused) {
  fs::create_directories(local / "dir.md");
  EXPECT_EQ(save(doc("dir.md", "x")), "error: 订阅文件异常");
  // If the save followed the link, the text would land in target.md outside the subscription
  // folder. The check on its content after the refusal rules that out.
  fs::create_symlink(home / "target.md", local / "link.md");
  std::ofstream(home / "target.md") << "outside";
  EXPECT_EQ(save(doc("link.md", "x")), "error: 订阅文件异常");
  EXPECT_EQ(read(home / "target.md"), "outside");
  // A cached image that is a link to a picture outside the cache is not
  // read: the image counts as missing and its reference stays as it was.
  const std::string linked = "https://img.example.test/linked.png";
  fs::create_directories(local / "assets");
  std::ofstream(home / "outside.png", std::ios::binary) << png(1, 1, "outside");
  fs::create_symlink(home / "outside.png", local / "assets" / (sha256_hex(linked) + ".png"));
  ::testing::internal::CaptureStderr();
  const std::string with_link = "![x](" + linked + ")";
  // One bad stored image costs that image and not the document, which is written with the original
  // address.
  EXPECT_EQ(save(doc("linked.md", with_link)), reply("linked.md", with_link, 1));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("订阅图片下载失败：本地图片文件异常"), std::string::npos);
  EXPECT_EQ(read(local / "linked.md"), with_link);
  // Clears the name for the link made below. The linked picture from before is removed as a link;
  // remove_all does not follow it.
  fs::remove_all(local / "assets");
  fs::create_directories(home / "pictures");
  fs::create_directory_symlink(home / "pictures", local / "assets");
  // A linked assets folder fails the whole save, unlike a single linked image, and the empty
  // pictures folder shows that nothing was stored through the link.
  EXPECT_EQ(save(doc("i.md", "![x](https://img.example.test/own.png)")), "error: 图片目录异常");
  EXPECT_TRUE(fs::is_empty(home / "pictures"));
}

// The name and the size limit are known before any image: a document that
// is refused whatever its images give fetches none of them. One whose
// images may bring it within the limit is still tried.
TEST_F(Documents, ALimitThatNoImageCanMeetIsCheckedBeforeTheDownloads) {
  const std::string own = "https://img.example.test/own.png";
  // Counts both steps of a download, the question to the image cache and the request to the
  // image's own address, so an image the cache lacks adds two.
  auto own_requests = [this] {
    size_t n = 0;
    for (const auto& r : server.requests())
      if (r.target == "/own.png" || r.target.starts_with("/api/images/")) ++n;
    return n;
  };
  const std::string image = "![o](" + own + ")\n";
  struct Case {
    const char* title;
    std::string name;
    std::string body;
  };
  // In each case the fault lies where no image can mend it: the filler alone fills the limit, the
  // name has the wrong extension, and the NUL stands outside the link.
  for (const auto& c :
       {Case{"over_the_limit", "big.md", image + std::string(kMaxDocumentBytes, 'x')}, Case{"bad_name", "a.txt", image},
        Case{"nul_outside_the_images", "nul.md", image + std::string("a\0b", 3)}}) {
    EXPECT_EQ(save(doc(c.name, c.body)), "error: 无效 Markdown 文件") << c.title;
    // The server keeps the requests of the whole test, so zero after each case also means that
    // none of the earlier ones fetched anything.
    EXPECT_EQ(own_requests(), 0u) << c.title;
    EXPECT_FALSE(fs::exists(local / "assets")) << c.title;
  }

  // Over the limit by a few bytes, but the image's long address becomes a
  // short local one: downloaded and written.
  const std::string long_address = own + "#" + std::string(400, 'q');
  // The fragment is not sent to the host, which still sees "/own.png", but the stored name hashes
  // the full address. The link shrinks from 433 bytes to 75, a gain of 358, so a text 100 bytes
  // over the limit ends up 258 below it.
  std::string body = "![o](" + long_address + ")\n";
  body += std::string(kMaxDocumentBytes + 100 - body.size(), 'x');
  std::string written = "![o](assets/" + sha256_hex(long_address) + ".png)\n" + body.substr(body.find('\n') + 1);
  ASSERT_LE(written.size(), kMaxDocumentBytes);
  EXPECT_EQ(save(doc("shrinks.md", body)), reply("shrinks.md", written, 0));
  // One miss in the image cache and one request to the image's own address.
  EXPECT_EQ(own_requests(), 2u);

  // Within the limit until the image is rewritten: refused after it, as
  // before, and the stored image stays.
  body = image + std::string(kMaxDocumentBytes - image.size(), 'x');
  EXPECT_EQ(save(doc("grows.md", body)), "error: 无效 Markdown 文件");
  // The case before stored its picture under the hash of the longer address, so this file can only
  // come from the save just refused.
  EXPECT_TRUE(fs::exists(local / "assets" / (sha256_hex(own) + ".png")));
}

}  // namespace
}  // namespace raz::app::channel
