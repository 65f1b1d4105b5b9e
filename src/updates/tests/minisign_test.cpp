// Signatures in minisign's format: what verifies, what is refused, and that
// files made by the minisign program itself verify.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "base/process.h"
#include "src/testing/harness.h"
#include "src/updates/minisign.h"
#include "src/updates/tests/update_fixture.h"

namespace raz::app::updates {
namespace {

namespace fs = std::filesystem;
using testing::SigningKey;

// The space after \x04 ends the hex escape; a hex digit such as `a` placed directly there would be
// read as part of it.
const std::string kData = "PK\x03\x04 an archive";

struct VerifyCase {
  const char* title;
  bool prehashed;
  bool other_key;
  // The signature is made over kData whatever stands here, so a value that differs from kData must
  // be refused.
  std::string data;    // what is checked
  std::string tamper;  // "", "comment", "signature"
  bool ok;
  // An empty string accepts whatever message comes, since find("") gives 0.
  const char* fault;  // part of the message when refused
};

class Verify : public ::testing::TestWithParam<VerifyCase> {};

// Alters the signature file as text, then requires both parsers to accept it. A refusal therefore
// comes from verify_minisign and not from a file that no longer reads.
TEST_P(Verify, ChecksBothSignatures) {
  const auto& c = GetParam();
  SigningKey key, other;
  std::string file = key.signature_file(kData, "version:1.2.0 file:a.zip", c.prehashed);
  // Old and new text are both 13 characters, so the file keeps its form. The first signature, made
  // over the data alone, still holds; the global one no longer covers this comment.
  if (c.tamper == "comment") file.replace(file.find("version:1.2.0"), 13, "version:9.9.9");
  if (c.tamper == "signature") {
    // The 20th character of the signature line. Characters 17 to 20 encode bytes 12 to 14, past
    // the 2 algorithm bytes and the 8 of the key id, so the key still matches and a byte of the
    // signature itself changes.
    auto pos = file.find('\n') + 20;
    file[pos] = file[pos] == 'A' ? 'B' : 'A';
  }
  auto pub = parse_minisign_public_key((c.other_key ? other : key).public_key());
  ASSERT_TRUE(pub) << pub.error().to_string();
  auto sig = parse_minisign_signature(base::base64_encode(file));
  ASSERT_TRUE(sig) << sig.error().to_string();
  auto r = verify_minisign(*pub, *sig, c.data);
  EXPECT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().to_string());
  if (r) {
    EXPECT_EQ(*r, "version:1.2.0 file:a.zip");
  }
  if (!r) {
    EXPECT_NE(r.error().to_string().find(c.fault), std::string::npos) << r.error().to_string();
  }
}

// changed_signature names no message because two checks can refuse it: the altered signature fails
// over the data, and the global signature covers the first one and so fails as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verify,
    ::testing::Values(VerifyCase{"prehashed", true, false, kData, "", true, ""},
                      VerifyCase{"legacy", false, false, kData, "", true, ""},
                      VerifyCase{"changed_data", true, false, kData + "x", "", false, "does not match"},
                      VerifyCase{"empty_data", true, false, "", "", false, "does not match"},
                      VerifyCase{"other_key", true, true, kData, "", false, "another key"},
                      VerifyCase{"changed_comment", true, false, kData, "comment", false, "trusted comment"},
                      VerifyCase{"changed_signature", true, false, kData, "signature", false, ""}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(MinisignText, RefusesMalformedFiles) {
  SigningKey key;
  std::string good = key.signature_file(kData, "version:1.0.0");
  // Copies the good file without the line numbered `drop`, counted from 0: lines(2) lacks the
  // trusted comment, lines(3) the global signature. The file must end in a newline; otherwise
  // `end` is npos, `end + 1` wraps to 0 and the loop starts over.
  auto lines = [&](int drop) {
    std::string out;
    int n = 0;
    size_t start = 0;
    while (start < good.size()) {
      size_t end = good.find('\n', start);
      if (n++ != drop) out += good.substr(start, end - start + 1);
      start = end + 1;
    }
    return out;
  };
  // Each text breaks another rule. The third is sound base64 of a file that stops after its first
  // line; the last has its four lines, but RWQ= decodes to 2 bytes where a signature line holds
  // 74.
  const std::vector<std::string> bad = {
      "",
      "not base64 at all!",
      base::base64_encode("untrusted comment: x\n"),
      lines(2),
      lines(3),
      good + "extra line\n",
      std::string(5000, 'A'),
      "untrusted comment: x\nRWQ=\ntrusted comment: t\nAAAA\n",
  };
  // A signature text of at most 4096 bytes (white space at its ends aside)
  // is read; one byte more is refused before it is decoded.
  auto padded = [&](std::size_t size) {
    std::string text = good;
    // Pads the untrusted comment, the free text of the first line. The final newline of `good`
    // does not count: with 301 bytes in `good`, padded(4096) adds 3796 and the trimmed text is
    // 4096 long. A size below good.size() - 1 would wrap.
    text.insert(text.find('\n'), size - (good.size() - 1), 'x');
    return text;
  };
  EXPECT_TRUE(parse_minisign_signature(padded(4096)));
  auto past = parse_minisign_signature(padded(4097));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "the signature is too long");
  // Up to eight lines are read, the four after the signature blank; text
  // on a ninth is refused like text on the fifth.
  EXPECT_TRUE(parse_minisign_signature(good + "\n\n\n\n"));
  auto ninth = parse_minisign_signature(good + "\n\n\n\nextra line\n");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().to_string(), "the signature has text after its last line");
  for (const auto& text : bad) EXPECT_FALSE(parse_minisign_signature(text)) << text.substr(0, 60);
  // The unchanged file reads in both forms, which ties the refusals above to the changes made and
  // not to the fixture.
  EXPECT_TRUE(parse_minisign_signature(good));
  EXPECT_TRUE(parse_minisign_signature(base::base64_encode(good)));
  for (const char* text : {"", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK", "untrusted comment: x\n"})
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
}

TEST(MinisignText, ReadsTheSignedVersion) {
  // An entry has to begin with "version:", so "myversion:" gives none. Two version entries also
  // give none, rather than the first or the last, and a tab separates entries as a space does.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"version:1.2.0", "1.2.0"},        {"timestamp:1\tversion:1.2.0+b.7\tfile:a.zip", "1.2.0+b.7"},
      {"file:a.zip", std::nullopt},      {"version:1.2.0 version:1.3.0", std::nullopt},
      {"myversion:1.2.0", std::nullopt},
  };
  for (const auto& [comment, version] : cases) EXPECT_EQ(signed_version(comment), version) << comment;
}

// Keys and signatures made by the minisign program verify here.
TEST(MinisignProgram, ItsSignaturesVerify) {
  if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
  fs::path dir = app::testing::make_temp_dir("minisign");
  // Returns nothing because ASSERT_TRUE leaves by a plain return. That ends the lambda alone:
  // after a failed command the test goes on, and fails again at the files it reads.
  auto run = [](std::vector<std::string> args) {
    base::Command c;
    c.program = "/usr/bin/minisign";
    c.args = std::move(args);
    auto r = base::run_process(c);
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error().to_string());
  };
  // -W makes a secret key without a password, so neither this run nor the signing one stops to
  // prompt.
  run({"-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()});
  testing::write_tree(dir, {{"a.zip", kData, 0644}});
  // With no output name given, minisign writes the signature beside the file as a.zip.minisig,
  // which is read below.
  run({"-S", "-s", (dir / "k.key").string(), "-m", (dir / "a.zip").string(), "-t", "version:1.2.0 file:a.zip"});
  auto pub = parse_minisign_public_key(base::base64_encode(testing::read_text(dir / "k.pub")));
  ASSERT_TRUE(pub) << pub.error().to_string();
  auto sig = parse_minisign_signature(base::base64_encode(testing::read_text(dir / "a.zip.minisig")));
  ASSERT_TRUE(sig) << sig.error().to_string();
  EXPECT_TRUE(sig->prehashed);
  auto ok = verify_minisign(*pub, *sig, kData);
  EXPECT_TRUE(ok) << ok.error().to_string();
  EXPECT_FALSE(verify_minisign(*pub, *sig, kData + "!"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace raz::app::updates
