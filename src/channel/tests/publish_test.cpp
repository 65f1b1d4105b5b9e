// Preparing a note's images for publishing: local images inside the
// publish folder, remote ones from a loopback host through the guarded
// client, known remote images, the rewritten body, and each refusal.
#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "client/network/testing/suite_pki.h"
#include "src/channel/images.h"
#include "src/channel/publish_images.h"
#include "src/channel/tests/image_bytes.h"
#include "src/testing/harness.h"

namespace raz::app::channel {
namespace {

namespace fs = std::filesystem;
using client::net::testing::LoopbackServer;
using client::net::testing::ServerReply;
using client::net::testing::ServerRequest;
using client::net::testing::SuitePki;
using fixtures::png;

// The parent folders are made first, because an ofstream does not create them and would drop the
// bytes without an error. A second write to the same path replaces the old content.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Members are built in the order they are declared, and that order matters here: guarded() reads
// the server's port, so client has to stay below server.
class Publish : public SuitePki<Publish> {
 public:
  static std::vector<std::string> pki_hosts() { return {"img.example.test", "private.example.test"}; }

 protected:
  // The error_code form of remove_all is used so that a failed clean-up cannot throw out of the
  // destructor.
  ~Publish() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  client::net::GuardedClient guarded() {
    client::net::GuardOptions o;
    o.lookup = [](std::string_view host) -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{host == "private.example.test" ? "10.0.0.1" : "8.8.8.8"};
    };
    o.ca_file = pki_->ca_file.string();
    for (const char* h : {"img.example.test", "private.example.test"})
      o.connect_to.push_back(std::string(h) + ":443:127.0.0.1:" + std::to_string(server.port()));
    return *client::net::build_guarded_client(o);
  }
  base::Result<PreparedImages> prepare(const std::string& body, std::map<std::string, std::string> known = {}) {
    PublishRequest r{root.string(), (root / "notes/note.md").string(), "SITE", body, std::move(known)};
    return prepare_images(r, client, authorize);
  }
  // Success gives the marker "(prepared)", so one table can hold accepted and refused bodies
  // alike.
  std::string failure(const std::string& body) {
    auto r = prepare(body);
    return r ? "(prepared)" : r.error().to_string();
  }
  // The address is built from the hash of the bytes, so equal images share one address whatever
  // their file names. "SITE" has to match the code that prepare() sends.
  std::string media(const std::string& bytes) { return channel_base() + "/SITE/media/" + sha256_hex(bytes); }

  fs::path root = testing::make_temp_dir("publish");
  std::vector<std::string> authorised;
  // Each path asked about is recorded and handed back unchanged, which counts as consent. The
  // tests read the record to see which files got this far, and in what order.
  Authorizer authorize = [this](const std::string& path) -> base::Result<std::string> {
    authorised.push_back(path);
    return path;
  };
  LoopbackServer server{pki_, [](const ServerRequest& r) {
                          if (r.target == "/r.png") return ServerReply{.status = 200, .body = png(5, 5, "remote")};
                          return ServerReply{.status = 404};
                        }};
  client::net::GuardedClient client = guarded();
};

TEST_F(Publish, ABodyWithoutImagesIsKept) {
  // No x.png exists, so a plain link taken for an image would fail the call rather than pass
  // unnoticed.
  auto r = prepare("# Title\n\n[a link](x.png)\n");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "# Title\n\n[a link](x.png)\n");
  EXPECT_TRUE(r->images.empty());
  EXPECT_TRUE(r->remote.empty());
  EXPECT_EQ(*protocol::write_json(*r), R"({"body":"# Title\n\n[a link](x.png)\n","images":{},"remote":{}})");
}

TEST_F(Publish, LocalAndRemoteImagesAreLoadedOnceAndRewritten) {
  const std::string local = png(4, 4, "local");
  write(root / "notes/img/a.png", local);
  // Same bytes under a second name, with an upper-case extension: it has to be accepted and share
  // the hash of a.png.
  write(root / "notes/img/same.PNG", local);
  const std::string remote_url = "https://img.example.test/r.png";
  const std::string body = "![a](img/a.png \"t\") ![b](img/a.png)\n![c](./img/same.PNG)\n![r](" + remote_url +
                           ")\n![again][rr]\n![d](data:image/png;base64,AAAA)\n\n[rr]: " + remote_url + "\n";
  auto r = prepare(body);
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string remote = png(5, 5, "remote");
  // The optional title "t" is dropped, the reference form ![again][rr] becomes an inline image
  // while its definition line stays, and the data: image is left as it was.
  EXPECT_EQ(r->body, "![a](" + media(local) + ") ![b](" + media(local) + ")\n![c](" + media(local) + ")\n![r](" +
                         media(remote) + ")\n![again](" + media(remote) +
                         ")\n![d](data:image/png;base64,AAAA)\n\n[rr]: " + remote_url + "\n");
  // Five references to files or links come down to two entries: the two local files have equal
  // bytes, and the remote image is used twice.
  EXPECT_EQ(r->images.size(), 2u);
  EXPECT_EQ(r->images.at(sha256_hex(local)), base::base64_encode(local));
  // The key is the hash of the URL and the value the hash of the downloaded bytes. This is the
  // same map that a later call takes as its known images.
  EXPECT_EQ(r->remote, (std::map<std::string, std::string>{{sha256_hex(remote_url), sha256_hex(remote)}}));
  EXPECT_EQ(server.requests().size(), 1u);  // one download for the two references
  // a.png is referenced twice but authorised once, and same.PNG comes first although it stands
  // later in the body.
  EXPECT_EQ(authorised,
            (std::vector<std::string>{(root / "notes/img/same.PNG").string(), (root / "notes/img/a.png").string()}));

  // Known remote images are not downloaded again, nor sent back.
  auto again = prepare("![r](" + remote_url + ")", r->remote);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->images.empty());
  EXPECT_EQ(again->remote, r->remote);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Publish, LocalReferencesAreConfinedToThePublishFolder) {
  write(root / "notes/.hidden/h.png", png(1, 1));
  write(root / "notes/i.avif", png(1, 1));
  // The counterpart of i.avif: here the name is acceptable and the content is not, so it fails
  // only after authorisation, with a message that names no file.
  write(root / "notes/avif.png", fixtures::avif());
  write(root / "notes/big.png", png(1, 1) + std::string(kMaxImageBytes, 'x'));
  // Padded to exactly kMaxImageBytes, the largest size accepted; one-more.png is a single byte
  // longer and is refused.
  write(root / "notes/exact.png", png(1, 1) + std::string(kMaxImageBytes - png(1, 1).size(), 'x'));
  write(root / "notes/one-more.png", png(1, 1) + std::string(kMaxImageBytes + 1 - png(1, 1).size(), 'x'));
  write(root / "notes/huge.png", png(7000, 7000));
  write(root / "outside.png", png(1, 1));
  // The target lies inside the publish folder, so the refusal is for the link itself and not for
  // where it leads.
  fs::create_symlink(root / "outside.png", root / "notes/link.png");
  fs::create_directories(root / "notes/dir.png");
  // Faults found while checking the path quote the reference as written, still percent-encoded.
  // The first three climb above root, where no file was made, so the folder check has to come
  // before the file is looked for.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"![x](../../outside.png)", "无法读取图片 ../../outside.png: 图片超出发布目录"},
      {"![x](%2E%2E/%2e%2e/outside.png)", "无法读取图片 %2E%2E/%2e%2e/outside.png: 图片超出发布目录"},
      {"![x](..%2F..%2Foutside.png)", "无法读取图片 ..%2F..%2Foutside.png: 图片超出发布目录"},
      {"![x](.hidden/h.png)", "无法读取图片 .hidden/h.png: 不能发布隐藏图片"},
      {"![x](link.png)", "无法读取图片 link.png: 不能发布链接指向的文件"},
      {"![x](i.avif)", "无法读取图片 i.avif: 图片格式不支持"},
      {"![x](dir.png)", "无法读取图片 dir.png: 图片无效或超过 8 MiB"},
      {"![x](big.png)", "无法读取图片 big.png: 图片无效或超过 8 MiB"},
      {"![x](one-more.png)", "无法读取图片 one-more.png: 图片无效或超过 8 MiB"},
      {"![x](exact.png)", "(prepared)"},
      {"![x](missing.png)", "无法读取图片 missing.png: No such file or directory"},
      {"![x](/etc/a.png)", "无法读取图片 /etc/a.png: 请使用发布文件夹内的相对图片路径"},
      {"![x](http://img.example.test/r.png)",
       "无法读取图片 http://img.example.test/r.png: 请使用发布文件夹内的相对图片路径"},
      {"![x](a\\b.png)", "无法读取图片 a\\b.png: 请使用发布文件夹内的相对图片路径"},
      {"![x](avif.png)", "图片格式不支持或超过 8 MiB"},
      {"![x](huge.png)", "图片尺寸异常"},
      {"![x](https://private.example.test/r.png)", "无法下载正文图片，请检查图片链接和格式"},
      {"![x](https://img.example.test/missing.png)", "无法下载正文图片，请检查图片链接和格式"},
  };
  // The cases share one authorised list, so it ends in table order: exact.png, avif.png, huge.png.
  for (const auto& [body, message] : cases) EXPECT_EQ(failure(body), message) << body;
  // Only those that passed every check of the path were authorised.
  EXPECT_EQ(authorised,
            (std::vector<std::string>{(root / "notes/exact.png").string(), (root / "notes/avif.png").string(),
                                      (root / "notes/huge.png").string()}));
}

TEST_F(Publish, ServiceAuthorisationAndCounts) {
  write(root / "notes/a.png", png(1, 1));
  // An answer that differs from the path asked about, here by one letter, has to stop the call.
  authorize = [](const std::string& path) -> base::Result<std::string> { return path + "x"; };
  EXPECT_EQ(failure("![a](a.png)"), "图片路径与授权路径不一致");
  authorize = [](const std::string& path) -> base::Result<std::string> { return path; };
  std::string body;
  for (int i = 0; i < 501; ++i) {
    // The index goes into the bytes as a tag; equal images would share one entry and the count of
    // 500 below would not be reached.
    write(root / "notes/many" / (std::to_string(i) + ".png"), png(1, 1, std::to_string(i)));
    body += "![](many/" + std::to_string(i) + ".png)\n";
    // At i == 499 the body holds 500 images, the most allowed. The loop then adds the 501st, which
    // is refused below.
    if (i == 499) {
      auto r = prepare(body);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->images.size(), 500u);
    }
  }
  EXPECT_EQ(failure(body), "单篇文档的图片过多或超过 16 MiB");

  // Three distinct images of 16 MiB together are loaded; one byte more in
  // the second refuses the call.
  const std::string small = png(1, 1, "small");
  // size must be no less than the tagged PNG's own length, or the unsigned subtraction would wrap
  // round.
  const auto padded = [](const std::string& tag, size_t size) {
    std::string b = png(1, 1, tag);
    return b + std::string(size - b.size(), 'x');
  };
  write(root / "notes/total/a.png", padded("a", kMaxImageBytes));
  write(root / "notes/total/small.png", small);
  for (const auto& [extra, loaded] : {std::pair{size_t{0}, true}, std::pair{size_t{1}, false}}) {
    // b.png takes what a.png and small.png leave of the total. Even with the extra byte it stays
    // under the limit for one image, so only the total can refuse it.
    write(root / "notes/total/b.png", padded("b", kMaxPublishTotal - kMaxImageBytes - small.size() + extra));
    auto r = prepare("![](total/a.png) ![](total/b.png) ![](total/small.png)");
    if (loaded) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->images.size(), 3u);
    } else {
      EXPECT_EQ(r ? "(prepared)" : r.error().to_string(), "单篇文档的图片过多或超过 16 MiB");
    }
  }
}

TEST(PublishPaths, ComponentPrefix) {
  EXPECT_TRUE(path_inside("/a/b/c.md", "/a/b"));
  EXPECT_TRUE(path_inside("/a/b/c.md", "/a/b/"));
  EXPECT_TRUE(path_inside("/a//b/./c.md", "/a/b"));
  // "/a/bc" begins with the text "/a/b" but is another folder, so whole components have to be
  // compared and not characters.
  EXPECT_FALSE(path_inside("/a/bc/c.md", "/a/b"));
  EXPECT_FALSE(path_inside("a/b/c.md", "/a/b"));
  EXPECT_FALSE(path_inside("/a/b/c.md", ""));
}

class PublishCommand : public ::testing::Test {
 protected:
  ~PublishCommand() override {
    // The service is stopped before its data folder is removed, and while the two environment
    // overrides are still in place.
    testing::stop_standin(root / "data");
    // Never thrown from a destructor: a service ending may still write there.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root = testing::make_temp_dir("publish-command");
  testing::ScopedEnv data{"RAZ_DATA_DIR", (root / "data").string()};
  testing::ScopedEnv home{"HOME", (root / "home").string()};
};

TEST_F(PublishCommand, OnlyTheMainWindowAndANoteInsideTheFolder) {
  testing::Harness h;
  // The body has no image, so nothing under /r has to exist and only the window and the two paths
  // decide the outcome.
  const std::string inside = R"({"root":"/r","path":"/r/n.md","code":"S","body":"x","known":{}})";
  auto other = h.invoke("prepare_publish_images", inside, "quick-search");
  EXPECT_EQ(other.json, R"("发布目录无效")");
  auto outside =
      h.invoke("prepare_publish_images", R"({"root":"/r","path":"/rx/n.md","code":"S","body":"x","known":{}})");
  EXPECT_EQ(outside.json, R"("发布目录无效")");
  auto fine = h.invoke("prepare_publish_images", inside);
  EXPECT_EQ(fine.json, R"({"body":"x","images":{},"remote":{}})");
}

}  // namespace
}  // namespace raz::app::channel
