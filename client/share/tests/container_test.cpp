// The sealed container: sealing and opening agree, every fault is refused
// with its message in the order the checks run, and the key text is strict.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/share/container.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

// Seals byte strings with a 32-byte key, opens them through an EncryptionInfo that holds the
// algorithm name and the key as text, and compares the bytes or the exact error. The tests rely on
// a layout of 8 bytes of magic, a 12-byte nonce, the ciphertext and a 16-byte tag, 36 bytes of
// framing in all. Sealing from memory and sealing from a file have to produce this same layout, as
// open_share_package reads both.
RAZ_PRINT_CASES_BY_TITLE

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes fixed_key(std::uint8_t fill = 7) { return Bytes(kKeySize, fill); }

std::optional<EncryptionInfo> info_for(const Bytes& key) {
  return EncryptionInfo{"AES-256-GCM", encode_share_key(key)};
}

// The plaintext is no real archive: opening hands back the decrypted bytes without parsing them as
// a ZIP.
TEST(Container, SealThenOpenGivesTheZipBack) {
  auto key = fixed_key();
  std::string zip = "PK\x03\x04 some zip bytes";
  auto sealed = seal_share_package(zip, key);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), zip.size() + kFraming);
  EXPECT_EQ(as_text(*sealed).substr(0, 8), "RAZENC01");
  auto opened = open_share_package(as_text(*sealed), info_for(key));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, zip);
}

// GCM loses its protection when a nonce repeats under one key, so equal input must still get a
// fresh nonce. Bytes 8 to 19 are the nonce; ciphertext and tag follow from 20.
TEST(Container, TwoSealingsDifferInNonceCiphertextAndTag) {
  auto key = fixed_key();
  auto a = as_text(*seal_share_package("same bytes", key));
  auto b = as_text(*seal_share_package("same bytes", key));
  EXPECT_NE(a.substr(8, 12), b.substr(8, 12));
  EXPECT_NE(a.substr(20), b.substr(20));
}

TEST(Container, AnEmptyPlaintextOpensToNothing) {
  auto key = fixed_key();
  auto sealed = as_text(*seal_share_package("", key));
  ASSERT_EQ(sealed.size(), 36u);
  auto opened = open_share_package(sealed, info_for(key));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Container, SealingRefusesAKeyOfAnotherLength) {
  auto r = seal_share_package("x", Bytes(31, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "分享密钥无效");
}

// The 20-byte plaintext seals to 56 bytes; 48 follow the magic, and flipping bits 0, 3 and 6 of
// each makes 144 changed copies. The nonce is covered too, since changing it also breaks the tag.
TEST(Container, EveryFlippedBitAfterTheMagicFailsTheTag) {
  auto key = fixed_key();
  auto sealed = as_text(*seal_share_package("the zip of the notes", key));
  for (std::size_t i = 8; i < sealed.size(); ++i) {
    for (int bit = 0; bit < 8; bit += 3) {
      std::string changed = sealed;
      changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
      auto r = open_share_package(changed, info_for(key));
      ASSERT_FALSE(r) << i;
      EXPECT_EQ(r.error().to_string(), "分享文件解密校验失败") << i;
    }
  }
  // A damaged magic is reported as a format error, so it is checked before the tag.
  for (std::size_t i = 0; i < 8; ++i) {
    std::string changed = sealed;
    changed[i] = static_cast<char>(changed[i] ^ 1);
    auto r = open_share_package(changed, info_for(key));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "加密分享文件格式无效");
  }
}

TEST(Container, AWrongKeyFailsTheTag) {
  auto sealed = as_text(*seal_share_package("zip", fixed_key(1)));
  auto r = open_share_package(sealed, info_for(fixed_key(2)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "分享文件解密校验失败");
}

struct OpenCase {
  const char* title;
  std::string bytes;
  std::optional<EncryptionInfo> info;
  std::string expected;  // the error, or "" for success
};

class OpenFaults : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFaults, RefusedInOrder) {
  const auto& c = GetParam();
  auto r = open_share_package(c.bytes, c.info);
  if (c.expected.empty()) {
    EXPECT_TRUE(r) << r.error().to_string();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.expected);
  }
}

const std::string kGoodKey = encode_share_key(Bytes(32, 9));
// encode_share_key takes other lengths than 32, so this text and k33 decode cleanly and are
// refused only for the key's length.
const std::string k31 = encode_share_key(Bytes(31, 9));
const std::string k33 = encode_share_key(Bytes(33, 9));
// These 48 bytes pass the magic and minimum length checks, but the filler is no ciphertext, so
// they suit only cases refused before decryption.
const std::string kWellFormed = std::string("RAZENC01") + std::string(40, 'x');
// The largest sealed file that opens: a 50 MiB ZIP and its 36 bytes of
// framing.
const std::string kLargestSealed = as_text(*seal_share_package(std::string(kMaxZipSize, 'z'), Bytes(32, 9)));

// The two short files with keys of a wrong length fix an order: the file's format is checked
// before the key's length. The bounds are missed by one byte: 8 + 27 = 35 is one short of the
// framing, and 8 + 52,428,829 = 52,428,837 is one more than 50 MiB + 36. Without info, bytes
// lacking the magic count as a plain ZIP, up to 52,428,800 of them.
INSTANTIATE_TEST_SUITE_P(
    Container, OpenFaults,
    ::testing::Values(OpenCase{"plain_zip_without_info", "PK\x03\x04plain", std::nullopt, ""},
                      OpenCase{"short_bytes_without_info", "abc", std::nullopt, ""},
                      OpenCase{"sealed_without_info", kWellFormed, std::nullopt, "分享缺少解密信息"},
                      OpenCase{"too_long_without_info", std::string(52'428'801, 'a'), std::nullopt, "分享缺少解密信息"},
                      OpenCase{"largest_plain_without_info", std::string(52'428'800, 'a'), std::nullopt, ""},
                      OpenCase{"lower_case_algorithm", kWellFormed, EncryptionInfo{"aes-256-gcm", kGoodKey},
                               "不支持的分享加密格式"},
                      OpenCase{"padded_key", kWellFormed, EncryptionInfo{"AES-256-GCM", kGoodKey + "="},
                               "分享密钥无效: padding characters are not allowed"},
                      OpenCase{"key_outside_alphabet", kWellFormed, EncryptionInfo{"AES-256-GCM", "abc+def/"},
                               "分享密钥无效: invalid symbol"},
                      OpenCase{"short_key_short_file", std::string("RAZENC01") + std::string(22, 'x'),
                               EncryptionInfo{"AES-256-GCM", k31}, "加密分享文件格式无效"},
                      OpenCase{"long_key_short_file", std::string(30, 'x'), EncryptionInfo{"AES-256-GCM", k33},
                               "加密分享文件格式无效"},
                      OpenCase{"short_key_good_file", kWellFormed, EncryptionInfo{"AES-256-GCM", k31}, "分享密钥无效"},
                      OpenCase{"long_key_good_file", kWellFormed, EncryptionInfo{"AES-256-GCM", k33}, "分享密钥无效"},
                      OpenCase{"one_byte_short_of_framing", std::string("RAZENC01") + std::string(27, 'x'),
                               EncryptionInfo{"AES-256-GCM", kGoodKey}, "加密分享文件格式无效"},
                      OpenCase{"largest_sealed", kLargestSealed, EncryptionInfo{"AES-256-GCM", kGoodKey}, ""},
                      OpenCase{"too_long_sealed", std::string("RAZENC01") + std::string(52'428'829, 'x'),
                               EncryptionInfo{"AES-256-GCM", kGoodKey}, "加密分享文件格式无效"},
                      OpenCase{"other_magic", std::string("RAZENC02") + std::string(40, 'x'),
                               EncryptionInfo{"AES-256-GCM", kGoodKey}, "加密分享文件格式无效"}),
    [](const auto& info) { return std::string(info.param.title); });

struct KeyCase {
  const char* title;
  std::string text;
  bool ok;
};
class KeyText : public ::testing::TestWithParam<KeyCase> {};
TEST_P(KeyText, StrictDecoding) { EXPECT_EQ(decode_share_key(GetParam().text).has_value(), GetParam().ok); }
// Two symbols hold 12 bits: 8 make a byte and the last 4 must be zero. Q is 16 (010000) and
// passes, R is 17 (010001) and fails. YWJjZ leaves one symbol after a group of four, and its 6
// bits cannot fill a byte. The empty text decodes, as key length is checked elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Container, KeyText,
    ::testing::Values(KeyCase{"url_safe_symbols", "-_-_", true}, KeyCase{"empty", "", true},
                      KeyCase{"plus_refused", "ab+c", false}, KeyCase{"slash_refused", "ab/c", false},
                      KeyCase{"padding_refused", "YQ==", false}, KeyCase{"stray_low_bits", "YR", false},
                      KeyCase{"clean_low_bits", "YQ", true}, KeyCase{"one_symbol_left", "YWJjZ", false}),
    [](const auto& info) { return std::string(info.param.title); });

// 32 bytes are 256 bits; 43 symbols of 6 bits carry 258, which leaves two spare bits and needs no
// padding.
TEST(Container, AKeyOf32BytesIs43Characters) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37);
  auto text = encode_share_key(key);
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(*decode_share_key(text), key);
}

// Sealing from a file, a piece at a time, gives the same layout: it opens
// with the key to the file's bytes, across the size of a piece.
TEST(Container, SealingFromAFileOpensToItsBytes) {
  testing::Scratch root;
  auto key = fixed_key(3);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) + 3}}) {
    auto raw = random_bytes(size);
    std::string zip(raw.begin(), raw.end());
    testing::write_file(root / "zip", zip);
    int in = ::open((root / "zip").c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open((root / "enc").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    auto sealed = seal_share_package_file(in, size, key, out);
    ::close(in);
    ::close(out);
    ASSERT_TRUE(sealed) << sealed.error().to_string();
    std::string bytes = testing::read_file(root / "enc");
    EXPECT_EQ(bytes.size(), size + kFraming);
    EXPECT_EQ(bytes.substr(0, 8), kMagic);
    auto opened = open_share_package(bytes, info_for(key));
    ASSERT_TRUE(opened) << opened.error().to_string();
    // Compared inside EXPECT_TRUE, so a mismatch prints the size and not a megabyte of binary
    // data.
    EXPECT_TRUE(*opened == zip) << size;
  }
  // The file variant keeps the same key length rule and message as seal_share_package.
  EXPECT_EQ(seal_share_package_file(0, 0, Bytes(31, 1), 1).error().to_string(), "分享密钥无效");
}

}  // namespace
}  // namespace raz::client::share
