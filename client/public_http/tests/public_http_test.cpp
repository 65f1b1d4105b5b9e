// The address classifier, the resolver's refusals, the redirect rule and
// the plain-https test.
#include <gtest/gtest.h>

#include "client/public_http/public_http.h"
#include "client/public_http/url_parts.h"

namespace raz::client::net {
namespace {

// One row of the table. The title becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct AddressCase {
  const char* title;
  const char* address;
  bool is_public;
};
// GoogleTest finds this by argument-dependent lookup and prints the title instead of the raw bytes
// of the struct.
[[maybe_unused]] void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.title; }
class Addresses : public ::testing::TestWithParam<AddressCase> {};
// Goes through the text overload, so reading the address is tested together with judging it.
TEST_P(Addresses, Classified) { EXPECT_EQ(is_public_ip(std::string_view(GetParam().address)), GetParam().is_public); }
INSTANTIATE_TEST_SUITE_P(
    Guard, Addresses,
    ::testing::Values(
        AddressCase{"google_dns", "8.8.8.8", true}, AddressCase{"one_one", "1.1.1.1", true},
        AddressCase{"v6_public", "2606:4700::1111", true}, AddressCase{"loopback", "127.0.0.1", false},
        AddressCase{"private_10", "10.1.2.3", false}, AddressCase{"private_172_top", "172.31.255.255", false},
        AddressCase{"private_192", "192.168.0.1", false}, AddressCase{"metadata", "169.254.169.254", false},
        AddressCase{"shared", "100.64.0.1", false}, AddressCase{"this_network", "0.1.2.3", false},
        AddressCase{"broadcast", "255.255.255.255", false}, AddressCase{"multicast", "224.0.0.1", false},
        AddressCase{"protocol_assignments", "192.0.0.9", false}, AddressCase{"benchmarking", "198.19.0.1", false},
        AddressCase{"documentation", "203.0.113.5", false}, AddressCase{"documentation_2", "198.51.100.1", false},
        AddressCase{"documentation_3", "192.0.2.1", false}, AddressCase{"after_172", "172.32.0.1", true},
        AddressCase{"after_shared", "100.128.0.1", true}, AddressCase{"after_benchmark", "198.20.0.1", true},
        AddressCase{"v6_loopback", "::1", false}, AddressCase{"v6_link_local", "fe80::1", false},
        AddressCase{"v6_unique_local", "fc00::1", false}, AddressCase{"v6_multicast", "ff02::1", false},
        AddressCase{"v6_documentation", "2001:db8::1", false}, AddressCase{"mapped_public", "::ffff:8.8.8.8", true},
        AddressCase{"mapped_loopback", "::ffff:127.0.0.1", false}, AddressCase{"compatible_form", "::8.8.8.8", false},
        AddressCase{"not_an_address", "example.com", false}),
    [](const auto& info) { return std::string(info.param.title); });

// A lookup that ignores the host and gives the same list each time. It holds its own copy, since
// the parameter is gone when it runs.
HostLookup fixed(std::vector<std::string> addresses) {
  return [addresses](std::string_view) -> base::Result<std::vector<std::string>> { return addresses; };
}

TEST(Guard, TheResolverRefusesAnyPrivateAddress) {
  // When every address is public, the list comes back whole and in the lookup's order.
  EXPECT_EQ(*resolve_public("h", fixed({"8.8.8.8", "2606:4700::1111"})),
            (std::vector<std::string>{"8.8.8.8", "2606:4700::1111"}));
  // A single private address spoils the list, and an empty list is refused with the same text:
  // having nothing to object to is not enough.
  for (auto list : {std::vector<std::string>{"8.8.8.8", "10.0.0.1"}, std::vector<std::string>{}}) {
    auto r = resolve_public("h", fixed(list));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "数据源地址必须可公开访问");
  }
  // A failed lookup keeps its own text, so a name that does not exist can be told from one that is
  // refused.
  auto failing = resolve_public("h", [](std::string_view) -> base::Result<std::vector<std::string>> {
    return base::fail("Name or service not known");
  });
  EXPECT_EQ(failing.error().to_string(), "Name or service not known");
  // Uses the default system lookup, so the machine must be able to resolve localhost; a lookup
  // error would carry another text and fail the last comparison.
  auto local = resolve_public("localhost");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().to_string(), "数据源地址必须可公开访问");
}

TEST(Guard, PlainHttpsUrls) {
  EXPECT_TRUE(is_plain_https_url("https://images.example.com/a.png"));
  // A written default port counts as no port, because the parser's result drops 443 for https.
  EXPECT_TRUE(is_plain_https_url("https://images.example.com:443/a.png"));
  EXPECT_TRUE(is_plain_https_url("HTTPS://Images.Example.com/a.png?x=1"));
  // One broken rule per URL, among them a port, a scheme, credentials and address literals.
  // "127.1" and "0x7f000001" have no dotted quad to spot, yet URL parsers read both as 127.0.0.1.
  for (const char* url : {"https://images.example.com:8443/a.png", "http://images.example.com/a.png",
                          "https://8.8.8.8/a.png", "https://[2606:4700::1111]/a.png", "https://127.1/a.png",
                          "https://0x7f000001/a.png", "https://user@images.example.com/a.png",
                          "https://user:pw@images.example.com/a.png", "not a url", "ftp://images.example.com/a"})
    EXPECT_FALSE(is_plain_https_url(url)) << url;
}

TEST(Guard, RedirectsOnlyToPlainHttpsAndAtMostFour) {
  std::vector<std::string> visited = {"https://a.example/1"};
  // Only one URL has been visited here, so the refusal comes from the scheme and not from the
  // count.
  EXPECT_EQ(redirect_https_only("http://a.example/2", visited), Redirect::stop);
  // Now four URLs are visited, which means three redirects were followed. The one to "/5" is the
  // fourth and last allowed; with five visited, the next is stopped even though its target is
  // plain https.
  for (int i = 2; i <= 4; ++i) visited.push_back("https://a.example/" + std::to_string(i));
  EXPECT_EQ(visited.size(), 4u);
  EXPECT_EQ(redirect_https_only("https://a.example/5", visited), Redirect::follow);
  visited.push_back("https://a.example/5");
  EXPECT_EQ(redirect_https_only("https://a.example/6", visited), Redirect::stop);
}

TEST(UrlParts, TheFieldsThatChecksLookAt) {
  // Mixed case and a written default port: scheme and host come out in lower case and the port as
  // none.
  auto u = parse_url_parts("https://Bucket.Example.com:443/shares/x/package.zip");
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "bucket.example.com");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->path, "/shares/x/package.zip");
  EXPECT_FALSE(u->has_query || u->has_fragment || u->has_credentials);
  EXPECT_EQ(parse_url_parts("https://h.example:8443/")->port, 8443);
  // Nothing follows the "?" here or the "#" below, and both must still be reported.
  EXPECT_TRUE(parse_url_parts("https://h.example/p?")->has_query);
  EXPECT_TRUE(parse_url_parts("https://h.example/p#")->has_fragment);
  // Without a scheme the text is not an absolute URL, and the parser's error becomes the result.
  EXPECT_FALSE(parse_url_parts("/relative/path"));
}

}  // namespace
}  // namespace raz::client::net
