// The image helpers: which ranges of a Markdown text hold an image's link
// part, the format and size rules, and downloads through the guarded
// client from a loopback host (statuses, redirects, the size limit).
#include <gtest/gtest.h>

#include <chrono>

#include "client/network/testing/suite_pki.h"
#include "src/channel/images.h"
#include "src/channel/tests/image_bytes.h"

namespace raz::app::channel {
namespace {

using namespace fixtures;
using client::net::testing::LoopbackServer;
using client::net::testing::ServerReply;
using client::net::testing::ServerRequest;
using client::net::testing::SuitePki;

// The text with each collected range shown in brackets: "{a.png:(a.png)}".
std::string marked(std::string_view text) {
  // Uses apply_replacements to make the ranges visible, so a fault in either helper shows up here.
  // Ranges are byte offsets into the text; an empty one still appears, as "{s.png:}".
  std::vector<Replacement> reps;
  for (const auto& [ref, ranges] : collect_markdown_images(text))
    for (const auto& r : ranges)
      reps.push_back({r, "{" + ref + ":" + std::string(text.substr(r.start, r.end - r.start)) + "}"});
  return apply_replacements(text, std::move(reps));
}

struct Markdown {
  const char* title;
  std::string text;
  std::string marked;
};

class MarkdownImages : public ::testing::TestWithParam<Markdown> {};

TEST_P(MarkdownImages, HoldTheirLinkParts) { EXPECT_EQ(marked(GetParam().text), GetParam().marked); }

// A range covers what follows the closing bracket of the alt text: "(...)", "[r]" or "[]". The
// shortcut form has nothing there, so its range is empty and a replacement is inserted. References
// without a definition, images in code and images nested in one another are not collected.
INSTANTIATE_TEST_SUITE_P(
    Images, MarkdownImages,
    ::testing::Values(Markdown{"none", "# T\n\ntext [link](a.png)\n", "# T\n\ntext [link](a.png)\n"},
                      Markdown{"inline", "a ![alt](img/a.png \"t\") b", "a ![alt]{img/a.png:(img/a.png \"t\")} b"},
                      Markdown{"twice", "![a](x.png)\n\n![b](x.png)", "![a]{x.png:(x.png)}\n\n![b]{x.png:(x.png)}"},
                      Markdown{"utf8_before", "é ![é](é.png)", "é ![é]{é.png:(é.png)}"},
                      Markdown{"full_reference", "![a][r]\n\n[r]: https://h/r.png",
                               "![a]{https://h/r.png:[r]}\n\n[r]: https://h/r.png"},
                      Markdown{"collapsed", "![c][]\n\n[c]: c.png", "![c]{c.png:[]}\n\n[c]: c.png"},
                      Markdown{"shortcut", "![s] x\n\n[s]: s.png", "![s]{s.png:} x\n\n[s]: s.png"},
                      Markdown{"unresolved", "![nothing]", "![nothing]"},
                      Markdown{"in_quote_and_list", "> q ![x](b.png)\n- ![y](c.png)",
                               "> q ![x]{b.png:(b.png)}\n- ![y]{c.png:(c.png)}"},
                      Markdown{"alt_over_two_lines", "text ![a\nb](c.png) end", "text ![a\nb]{c.png:(c.png)} end"},
                      Markdown{"title_over_two_lines", "![a](c.png \"one\ntwo\")", "![a]{c.png:(c.png \"one\ntwo\")}"},
                      Markdown{"code_is_not_an_image", "`![a](c.png)`\n\n    ![b](d.png)",
                               "`![a](c.png)`\n\n    ![b](d.png)"},
                      Markdown{"crlf_lines", "x\r\n![a](c.png)\r\n", "x\r\n![a]{c.png:(c.png)}\r\n"},
                      Markdown{"nested_left_alone", "![a ![b](x.png)](y.png)", "![a ![b](x.png)](y.png)"}),
    [](const auto& info) { return std::string(info.param.title); });

struct Format {
  const char* title;
  std::string bytes;
  std::string answer;  // the extension or the message
};

class ImageFormats : public ::testing::TestWithParam<Format> {};

// A success gives the extension and a failure the message, so one expected string covers both.
TEST_P(ImageFormats, AreTold) {
  auto r = detect_image_format(GetParam().bytes);
  EXPECT_EQ(r ? *r : r.error().to_string(), GetParam().answer);
}

// The size limit is on the product: 8000 by 6000 is 48,000,000 pixels and passes, one more row
// makes 48,008,000 and does not. A BMP is recognised and then refused, which gives another message
// than bytes of no known format. AVIF passes without its dimensions being checked.
INSTANTIATE_TEST_SUITE_P(Images, ImageFormats,
                         ::testing::Values(Format{"png", png(10, 20), "png"}, Format{"gif", gif(3, 4), "gif"},
                                           Format{"jpeg", jpeg(640, 480), "jpg"}, Format{"webp", webp(100, 50), "webp"},
                                           Format{"avif_unchecked", avif(), "avif"},
                                           Format{"limit_48_mpx", png(8000, 6000), "png"},
                                           Format{"above_48_mpx", png(8000, 6001), "图片尺寸异常"},
                                           Format{"zero_width", png(0, 5), "图片尺寸异常"},
                                           Format{"bmp", "BM" + std::string(40, '\0'), "图片格式不支持"},
                                           Format{"unknown", "hello world", "The image format could not be determined"},
                                           Format{"short_png", std::string("\x89PNG\r\n\x1A\n", 8),
                                                  "Format error decoding Png: invalid header"}),
                         [](const auto& info) { return std::string(info.param.title); });

class Downloads : public SuitePki<Downloads> {
 public:
  static std::vector<std::string> pki_hosts() { return {"img.example.test"}; }

 protected:
  // Separates what the guard sees from where the connection goes: the lookup answers with the
  // given address, while the connect rule leads to the loopback server. The address is captured by
  // value because the lookup is called after this function has returned.
  client::net::GuardedClient guarded(const LoopbackServer& server, std::string address = "8.8.8.8") {
    client::net::GuardOptions o;
    o.lookup = [address](std::string_view) -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{address};
    };
    o.ca_file = pki_->ca_file.string();
    o.connect_to = {"img.example.test:443:127.0.0.1:" + std::to_string(server.port())};
    return *client::net::build_guarded_client(o);
  }
};

TEST_F(Downloads, StatusesSizesAndAddresses) {
  // A valid PNG of exactly the permitted size. It is declared before the server because the
  // handler refers to it.
  const std::string exact = png(1, 1) + std::string(kMaxImageBytes - png(1, 1).size(), 'x');
  LoopbackServer server(pki_, [&](const ServerRequest& r) {
    if (r.target == "/ok.png") return ServerReply{.status = 200, .body = png(2, 2)};
    // The body of the redirect is no image, so getting the PNG back shows that the redirect was
    // followed.
    if (r.target == "/moved") return ServerReply{.status = 302, .headers = {{"Location", "/ok.png"}}, .body = "moved"};
    // A redirect is held to the same rule as the first address: leaving https ends the download.
    if (r.target == "/to-http")
      return ServerReply{.status = 302, .headers = {{"Location", "http://img.example.test/"}}};
    if (r.target == "/exact.png") return ServerReply{.status = 200, .body = exact};
    if (r.target == "/big.png") return ServerReply{.status = 200, .body = exact + "y"};
    if (r.target == "/text") return ServerReply{.status = 200, .body = "not an image"};
    if (r.target == "/empty") return ServerReply{.status = 204};
    return ServerReply{.status = 404, .body = "no"};
  });
  auto client = guarded(server);
  // Gives the extension and the size, "png 35" for the small picture, or the message of the inner
  // error.
  auto answer = [&](const std::string& url) {
    auto r = fetch_remote_image(client, url);
    return r ? r->extension + " " + std::to_string(r->bytes.size()) : r.error().error.to_string();
  };
  EXPECT_EQ(answer("https://img.example.test/ok.png"), "png " + std::to_string(png(2, 2).size()));
  EXPECT_EQ(answer("https://img.example.test/moved"), "png " + std::to_string(png(2, 2).size()));
  EXPECT_EQ(answer("https://img.example.test/to-http"), "图片请求失败");
  // 8 MiB is 8,388,608 bytes. That size is still accepted, and the file one byte longer is
  // refused.
  EXPECT_EQ(answer("https://img.example.test/exact.png"), "png 8388608");
  EXPECT_EQ(answer("https://img.example.test/big.png"), "图片超过 8 MiB");
  EXPECT_EQ(answer("https://img.example.test/text"), "The image format could not be determined");
  // An answer of 204 counts as success with an empty body, so it gets as far as the format check
  // and fails there.
  EXPECT_EQ(answer("https://img.example.test/empty"), "The image format could not be determined");
  EXPECT_EQ(answer("https://img.example.test/gone"),
            "HTTP status client error (404 Not Found) for url (https://img.example.test/gone)");
  auto gone = fetch_remote_image(client, "https://img.example.test/gone");
  // The status is carried beside the message, so a caller can act on 404 without reading the text.
  EXPECT_TRUE(gone.error().from_client);
  EXPECT_EQ(gone.error().status, 404);
  size_t before = server.requests().size();
  // Plain http, an address in place of a name, another port and user details are each refused from
  // the text of the address; the unchanged request count shows nothing was sent.
  for (const char* refused : {"http://img.example.test/ok.png", "https://127.0.0.1/ok.png",
                              "https://img.example.test:8443/ok.png", "https://u:p@img.example.test/ok.png"})
    EXPECT_EQ(answer(refused), "图片地址无效") << refused;
  EXPECT_EQ(server.requests().size(), before);
}

// The connect rule would reach the loopback server whatever the lookup says. That no request
// arrived shows the guard judged the looked-up address first.
TEST_F(Downloads, APrivateAnswerIsRefusedBeforeConnecting) {
  LoopbackServer server(pki_, [](const ServerRequest&) { return ServerReply{.status = 200, .body = png(1, 1)}; });
  auto client = guarded(server, "10.0.0.1");
  auto r = fetch_remote_image(client, "https://img.example.test/a.png");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().from_client);
  EXPECT_NE(r.error().error.to_string().find("数据源地址必须可公开访问"), std::string::npos)
      << r.error().error.to_string();
  EXPECT_TRUE(server.requests().empty());
}

struct Rewrite {
  const char* title;
  std::string text;
  std::vector<Replacement> replacements;
  std::string rewritten;
};

class Rewrites : public ::testing::TestWithParam<Rewrite> {};

TEST_P(Rewrites, AreAppliedFromTheLargestStartDown) {
  EXPECT_EQ(apply_replacements(GetParam().text, GetParam().replacements), GetParam().rewritten);
}

// In the second row 1 to 3 becomes "AAAA", 6 to 8 becomes "B" and 9 to 10 vanishes, giving
// "0AAAA345B8". Working from the end keeps the earlier offsets valid. At an equal start the later
// entry ends up in front, hence "aYXb". A range that is reversed, leaves the text or reaches into
// one already replaced is skipped: 3 to 5 goes first, so 1 to 4 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Images, Rewrites,
    ::testing::Values(Rewrite{"none", "abc", {}, "abc"},
                      Rewrite{
                          "in_any_order", "0123456789", {{{6, 8}, "B"}, {{1, 3}, "AAAA"}, {{9, 10}, ""}}, "0AAAA345B8"},
                      Rewrite{"whole_text", "abc", {{{0, 3}, "xyz!"}}, "xyz!"},
                      Rewrite{"insertions_at_one_place", "ab", {{{1, 1}, "X"}, {{1, 1}, "Y"}}, "aYXb"},
                      Rewrite{"insertion_before_a_range", "abcd", {{{1, 3}, "R"}, {{1, 1}, "I"}}, "aIRd"},
                      Rewrite{"past_the_end", "abc", {{{2, 4}, "X"}, {{5, 5}, "Y"}}, "abc"},
                      Rewrite{"reversed_range", "abc", {{{2, 1}, "X"}}, "abc"},
                      Rewrite{"overlapping_one_after_it", "abcdef", {{{1, 4}, "X"}, {{3, 5}, "Y"}}, "abcYf"}),
    [](const auto& info) { return std::string(info.param.title); });

// Each rewrite used to move the rest of the text: 400,000 references took
// half a minute. They take milliseconds now; the bound leaves room for a
// loaded machine.
TEST(Rewrites, TakeTimeInProportionToTheReferences) {
  constexpr size_t kReferences = 400'000;
  std::string text;
  std::vector<Replacement> replacements;
  for (size_t i = 0; i < kReferences; ++i) {
    size_t at = text.size();
    text += "![i](https://h/" + std::to_string(i) + ".png)\n";
    // Searching from the start of the new line keeps building the text linear too. The added one
    // steps over "]", so the range begins at the opening bracket.
    size_t open = text.find("](", at) + 1;
    // Ends before the line break, so the range covers the brackets and the address.
    replacements.push_back({{open, text.size() - 1}, "(assets/" + std::to_string(i) + ".png)"});
  }
  // The clock starts once the text is built, so the bound covers the rewriting alone; a steady
  // clock is not moved by changes to the system time.
  auto begin = std::chrono::steady_clock::now();
  std::string out = apply_replacements(text, std::move(replacements));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::seconds(3));
  // Looks at both ends of the result, so a fast answer that left out some of the first or last
  // references would not pass.
  EXPECT_TRUE(out.starts_with("![i](assets/0.png)\n![i](assets/1.png)\n"));
  EXPECT_TRUE(out.ends_with("![i](assets/399999.png)\n"));
}

// The hash serves as a file name and as part of addresses, so its spelling, lower case included,
// is fixed here.
TEST(ImageNames, AreLowerCaseSha256) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(status_text(404), "404 Not Found");
  // A status without a known phrase is given as the bare number, with no trailing space.
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace raz::app::channel
