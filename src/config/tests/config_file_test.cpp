// The backup file: both layouts byte by byte, every class of changed byte,
// the password and extension rules, the size limit on both sides, and
// storing the file atomically.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <tuple>

#include "base/atomic_file.h"
#include "protocol/json/document.h"
#include "protocol/json/writer.h"
#include "src/config/backup_file.h"
#include "src/config/tests/config_samples.h"
#include "src/testing/harness.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using namespace config;

constexpr std::string_view kPassword = "correct horse";

// Both layout tests and the tampering table start from this one text, so the decoded result can be
// compared with sample_backup() for equality.
std::string sample_json() { return *serialize_backup(testing::sample_backup()); }

// The digest as 32 raw bytes, the way the plain form stores it; hex_digest gives the 64-character
// text form instead.
std::string raw(const Digest& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

// The error text, or "" on success.
std::string failure(const base::Result<ReadOutcome>& r) { return r ? "" : r.error().to_string(); }

TEST(BackupFile, PlainFormIsHeaderDigestAndText) {
  std::string json = sample_json();
  auto bytes = encode_backup_file(json, "");
  ASSERT_TRUE(bytes);
  // 42 is the 9 header letters, 1 form byte and 32 digest bytes; the JSON follows as it is, with
  // no padding or terminator.
  ASSERT_EQ(bytes->size(), 42 + json.size());
  EXPECT_EQ(bytes->substr(0, 10), std::string("RAZCONFIG\x02", 10));
  // The stored digest covers only the text after it, not the header or form byte.
  EXPECT_EQ(bytes->substr(10, 32), raw(sha256_digest(json)));
  EXPECT_EQ(bytes->substr(42), json);
  // A password given for a plain file is ignored rather than refused, so a caller may pass
  // whatever the user typed.
  auto read = read_backup_bytes(*bytes, "any password");
  ASSERT_TRUE(read) << failure(read);
  const auto& loaded = std::get<Loaded>(*read);
  EXPECT_EQ(loaded.backup, testing::sample_backup());
  // This digest is taken over the whole file, header included, so it differs from the one stored
  // at offset 10, which covers the text alone.
  EXPECT_EQ(loaded.digest, hex_digest(*bytes));
  EXPECT_EQ(loaded.digest.size(), 64u);
}

TEST(BackupFile, PasswordFormIsHeaderSaltNonceCiphertextAndTag) {
  std::string json = sample_json();
  auto bytes = encode_backup_file(json, kPassword);
  ASSERT_TRUE(bytes);
  // 54 is the 10 header bytes, 16 of salt, 12 of nonce and 16 of tag. The ciphertext is exactly as
  // long as the JSON, so the file grows by nothing else.
  ASSERT_EQ(bytes->size(), 54 + json.size());
  EXPECT_EQ(bytes->substr(0, 10), std::string("RAZCONFIG\x01", 10));
  // The text must not appear in the clear anywhere in the file.
  EXPECT_EQ(bytes->find(json), std::string::npos);
  // The salt starts right after the 10 header bytes. The span only points into `bytes`, so `bytes`
  // must stay alive and unchanged while it is used.
  auto salt =
      std::span<const std::uint8_t, kSaltSize>(reinterpret_cast<const std::uint8_t*>(bytes->data()) + 10, kSaltSize);
  // Deriving the key here and decrypting the body with it checks the two steps apart from
  // read_backup_bytes, which has to reach the same text from the password alone.
  // decrypt_backup_body takes the whole file, not just the ciphertext.
  auto key = derive_backup_key(kPassword, salt);
  ASSERT_TRUE(key);
  EXPECT_EQ(*decrypt_backup_body(*bytes, *key), json);
  auto read = read_backup_bytes(*bytes, kPassword);
  ASSERT_TRUE(read) << failure(read);
  EXPECT_EQ(std::get<Loaded>(*read).backup, testing::sample_backup());
  EXPECT_EQ(std::get<Loaded>(*read).digest, hex_digest(*bytes));
  // A fresh salt and nonce for every file.
  auto again = encode_backup_file(json, kPassword);
  // Offset 10 with length 28 covers the 16 salt bytes and the 12 nonce bytes, and stops just
  // before the ciphertext.
  EXPECT_NE(again->substr(10, 28), bytes->substr(10, 28));
  EXPECT_NE(hex_digest(*again), hex_digest(*bytes));
}

// One read of a changed file.
struct TamperCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* title;
  bool sealed;  // which form to start from
  // Edits a private copy of the file, so it may cut or replace the bytes freely without touching
  // other cases.
  std::function<void(std::string&)> change;
  std::string password;
  std::string expected;  // "" = loads, "required" = password required, else the error
};

// Each form is encoded once, on first use, and kept in a function-local static. That avoids a key
// derivation per case for the encoding, and means the sealed cases run in one process all start
// from the same salt and nonce.
class BackupTampering : public ::testing::TestWithParam<TamperCase> {
 public:
  static const std::string& sealed() {
    static const std::string s = *encode_backup_file(sample_json(), kPassword);
    return s;
  }
  static const std::string& plain() {
    static const std::string s = *encode_backup_file(sample_json(), "");
    return s;
  }
};

TEST_P(BackupTampering, FailsWithItsMessage) {
  const TamperCase& c = GetParam();
  std::string bytes = c.sealed ? sealed() : plain();
  c.change(bytes);
  auto r = read_backup_bytes(bytes, c.password);
  // PasswordRequired is a successful outcome and not an error, so this marker has to be handled
  // before the last branch, which compares `expected` with error text.
  if (c.expected == "required") {
    ASSERT_TRUE(r) << failure(r);
    EXPECT_TRUE(std::holds_alternative<PasswordRequired>(*r));
  } else if (c.expected.empty()) {
    ASSERT_TRUE(r) << failure(r);
    EXPECT_TRUE(std::holds_alternative<Loaded>(*r));
  } else {
    EXPECT_EQ(failure(r), c.expected);
  }
}

// Toggles the lowest bit of one byte, so the byte is sure to change while the length stays the
// same. At offset 0, 'R' (0x52) becomes 'S' (0x53).
auto flip(size_t at) {
  return [at](std::string& b) { b[at] = static_cast<char>(b[at] ^ 0x01); };
}
// Counts back from the end, with 1 as the last byte; 0 would be out of range. In the sealed form
// the tag fills the last 16 bytes, so 16 is its first byte and 17 is the last byte of ciphertext.
// The position holds whatever the JSON's length.
auto flip_from_end(size_t back) {
  return [back](std::string& b) { b[b.size() - back] = static_cast<char>(b[b.size() - back] ^ 0x80); };
}
// Keeps the first `size` bytes. The table cuts just under each minimum: 53 where the sealed form
// needs 54, 41 where the plain form needs 42, and 9 where the header needs 10.
auto cut(size_t size) {
  return [size](std::string& b) { b.resize(size); };
}
auto unchanged() {
  return [](std::string&) {};
}
// Owned strings, because the table's `password` and `expected` members are std::string.
const std::string kWrong(kWrongPasswordOrDamaged);
const std::string kFormat(kUnsupported);
const std::string kPw(kPassword);

// The expected texts fix the order of the checks. A bare 10-byte sealed header with no password
// still asks for one, so that question comes before the length check; with a password the same 10
// bytes are unsupported. Once the lengths fit, a changed salt, nonce, ciphertext or tag gives the
// same message as a wrong password. Swapping the form byte makes the reader take the bytes by the
// other layout: a sealed file read as plain has its salt, nonce and first ciphertext bytes taken
// as a digest, which does not match.
INSTANTIATE_TEST_SUITE_P(
    Backup, BackupTampering,
    ::testing::Values(
        TamperCase{"sealed_intact", true, unchanged(), kPw, ""},
        TamperCase{"sealed_empty_password", true, unchanged(), "", "required"},
        TamperCase{"sealed_header_only_empty_password", true, cut(10), "", "required"},
        TamperCase{"sealed_header_only_with_password", true, cut(10), kPw, kFormat},
        TamperCase{"sealed_53_bytes", true, cut(53), kPw, kFormat},
        TamperCase{"wrong_password", true, unchanged(), "correct horsE", kWrong},
        TamperCase{"password_untrimmed", true, unchanged(), " correct horse", kWrong},
        TamperCase{"salt_byte", true, flip(10), kPw, kWrong},
        TamperCase{"salt_last_byte", true, flip(25), kPw, kWrong},
        TamperCase{"nonce_byte", true, flip(26), kPw, kWrong},
        TamperCase{"nonce_last_byte", true, flip(37), kPw, kWrong},
        TamperCase{"ciphertext_byte", true, flip(38), kPw, kWrong},
        TamperCase{"ciphertext_last_byte", true, flip_from_end(17), kPw, kWrong},
        TamperCase{"tag_byte", true, flip_from_end(16), kPw, kWrong},
        TamperCase{"tag_last_byte", true, flip_from_end(1), kPw, kWrong},
        TamperCase{"byte_added", true, [](std::string& b) { b.push_back('x'); }, kPw, kWrong},
        TamperCase{"header_letter", true, flip(0), kPw, kFormat},
        TamperCase{"header_last_letter", true, flip(8), "", kFormat},
        TamperCase{"lower_case_header", true, [](std::string& b) { b[0] = 'r'; }, kPw, kFormat},
        TamperCase{"form_byte_to_plain", true, [](std::string& b) { b[9] = 0x02; }, kPw, kWrong},
        TamperCase{"form_byte_unknown", true, [](std::string& b) { b[9] = 0x03; }, kPw, kFormat},
        TamperCase{"form_byte_zero", true, [](std::string& b) { b[9] = 0x00; }, "", kFormat},
        TamperCase{"plain_intact_no_password", false, unchanged(), "", ""},
        TamperCase{"plain_digest_byte", false, flip(10), "", kWrong},
        TamperCase{"plain_digest_byte_with_password", false, flip(41), kPw, kWrong},
        TamperCase{"plain_text_byte", false, flip(42), "", kWrong},
        TamperCase{"plain_41_bytes", false, cut(41), "", kFormat},
        TamperCase{"plain_form_byte_to_sealed", false, [](std::string& b) { b[9] = 0x01; }, "", "required"},
        TamperCase{"plain_form_byte_to_sealed_with_password", false, [](std::string& b) { b[9] = 0x01; }, kPw,
                   kWrong},
        TamperCase{"plain_empty_text_digest",
                   false, [](std::string& b) { b = std::string("RAZCONFIG\x02", 10) + raw(sha256_digest("")); },
                   "", kFormat},
        TamperCase{"plain_not_a_backup",
                   false,
                   [](std::string& b) {
                     // The digest is computed for this very text, so the digest check passes and
                     // the refusal has to come from reading the JSON as a backup. The empty-text
                     // case above works the same way.
                     std::string text = R"({"settings":{}})";
                     b = std::string("RAZCONFIG\x02", 10) + raw(sha256_digest(text)) + text;
                   },
                   "", kFormat},
        TamperCase{"nine_bytes", false, cut(9), "", kFormat},
        TamperCase{"nothing", false, cut(0), kPw, kFormat},
        TamperCase{"other_file", false, [](std::string& b) { b = "{\"settings\":{}} and more text"; }, "", kFormat}),
    [](const auto& info) { return std::string(info.param.title); });

struct PasswordCase {
  const char* title;
  std::string password;
  bool accepted;
};

class BackupPassword : public ::testing::TestWithParam<PasswordCase> {};

// The minimum is 8 characters, counted after white space at both ends is set aside, Unicode spaces
// such as U+3000 included. "1234 567" passes because an inner space counts. Characters are counted
// and not bytes: seven Chinese characters are 21 bytes of UTF-8 and still too short. Only a truly
// empty password selects the plain form; eight spaces are refused, so nobody gets an unencrypted
// file by typing blanks.
TEST_P(BackupPassword, CountsCharactersBetweenWhiteSpace) {
  const PasswordCase& c = GetParam();
  // The text is valid JSON but not a backup. The encoder is expected to wrap it all the same,
  // since checking the content is left to the reader.
  auto bytes = encode_backup_file(R"({"a":1})", c.password);
  if (!c.accepted) {
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().to_string(), kPasswordTooShort);
    return;
  }
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  // Byte 9 is the form byte: 0x02 for plain, 0x01 for password.
  EXPECT_EQ((*bytes)[9], c.password.empty() ? 0x02 : 0x01);
}

INSTANTIATE_TEST_SUITE_P(
    Backup, BackupPassword,
    ::testing::Values(PasswordCase{"empty_is_plain", "", true}, PasswordCase{"short", "short", false},
                      PasswordCase{"seven", "1234567", false}, PasswordCase{"eight", "12345678", true},
                      PasswordCase{"eight_spaces", "        ", false},
                      PasswordCase{"seven_inside_spaces", "   1234567   ", false},
                      PasswordCase{"seven_inside_unicode_spaces", "\u3000\u00a01234567\u2029\t", false},
                      PasswordCase{"inner_space_counts", "1234 567", true},
                      PasswordCase{"eight_chinese", "密码密码密码密码", true},
                      PasswordCase{"seven_chinese", "密码密码密码密", false}),
    [](const auto& info) { return std::string(info.param.title); });

// White space at the ends is left out only when the length is counted. The key is derived from the
// password exactly as given, so trimming it before a read would lock the user out of the file.
TEST(BackupFile, SpacesAroundThePasswordArePartOfTheKey) {
  auto bytes = encode_backup_file(sample_json(), "  abcdefgh  ");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(failure(read_backup_bytes(*bytes, "abcdefgh")), kWrongPasswordOrDamaged);
  EXPECT_TRUE(read_backup_bytes(*bytes, "  abcdefgh  "));
}

// Only the extension of the last path component counts, in any letter case, and there must be a
// name in front of it. So "/a/.razconfig" is a hidden file without an extension, and a folder
// called "a.razconfig" says nothing about the file inside it.
TEST(BackupFile, ExtensionRule) {
  struct Row {
    const char* path;
    bool backup;
  };
  // The list's type is spelled out because a range-for cannot deduce an element type from nested
  // braces.
  for (const Row& r : std::initializer_list<Row>{{"/a/RAZ Zodu.razconfig", true},
                                                 {"/a/RAZ Zodu.RAZCONFIG", true},
                                                 {"b.RazConfig", true},
                                                 {"/a/x.tar.razconfig", true},
                                                 {"/a/RAZ Zodu.razconfig1", false},
                                                 {"/a/RAZ Zodu.razconfig.json", false},
                                                 {"/a/.razconfig", false},
                                                 {"/a/razconfig", false},
                                                 {"/a/x.razconfi", false},
                                                 {"/a/x.", false},
                                                 {"/a.razconfig/x", false},
                                                 {"", false}}) {
    EXPECT_EQ(has_backup_extension(r.path), r.backup) << r.path;
  }
}

// GoogleTest builds a new fixture object for each test, so each one starts in its own empty
// folder. The destructor body runs before `dir` is destroyed, so the path is still valid for the
// removal.
class BackupFiles : public ::testing::Test {
 protected:
  ~BackupFiles() override { fs::remove_all(dir); }
  fs::path dir = testing::make_temp_dir("backup-file");

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // A directory iterator gives entries in no set order; sorting makes the comparison with a
    // fixed list stable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The temporary stream closes at the end of the statement, so the bytes can be read back on the
  // next line. An existing file is truncated first.
  void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }
};

TEST_F(BackupFiles, StoresWithMode0600ReplacingAndLeavingNothingElse) {
  fs::path target = dir / "RAZ Zodu.razconfig";
  // An ordinary file made here normally gets a wider mode from the umask, such as 0644, so the
  // 0600 below also shows that the old file's mode is not kept.
  write(target, "old");
  ASSERT_TRUE(store_backup_file(target, "new bytes"));
  EXPECT_EQ(*base::read_file(target), "new bytes");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode carries along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The whole folder is listed, so a leftover temporary file under any name would show up.
  EXPECT_EQ(names(), std::vector<std::string>{"RAZ Zodu.razconfig"});
}

TEST_F(BackupFiles, AFailedStoreLeavesTheTargetAndNoTemporaryFile) {
  // A file cannot be renamed over a directory, so the store has to fail even though the parent
  // folder is writable. The entry inside keeps the directory from being removed as an empty one.
  fs::path folder = dir / "taken.razconfig";
  fs::create_directory(folder);
  write(folder / "inside", "x");
  auto r = store_backup_file(folder, "bytes");
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(names(), std::vector<std::string>{"taken.razconfig"});
  // The parent folder "no" does not exist, and storing must report that rather than create it.
  auto missing = store_backup_file(dir / "no" / "x.razconfig", "bytes");
  ASSERT_FALSE(missing);
  // The failure names the folder the file was to be written in.
  EXPECT_NE(missing.error().to_string().find((dir / "no").string()), std::string::npos) << missing.error().to_string();
}

TEST_F(BackupFiles, ReadsOnlyBackupPathsAndReportsTheSystemsText) {
  fs::path wrong = dir / "backup.json";
  // The content is a valid plain backup, so only the path's extension can be the cause of the
  // refusal.
  write(wrong, *encode_backup_file(sample_json(), ""));
  EXPECT_EQ(failure(read_backup_worker(wrong.string(), "")), kChooseBackupFile);
  auto missing = read_backup_worker((dir / "none.razconfig").string(), "");
  EXPECT_EQ(failure(missing), "No such file or directory");
  // Anything but a regular file is refused before it is read: a FIFO
  // with no writer would block the reading job for good.
  fs::path fifo = dir / "x.razconfig";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read on its own thread so that a blocked read fails the test after five seconds instead of
  // hanging the run.
  auto from_fifo = std::async(std::launch::async, [&] { return read_backup_worker(fifo.string(), ""); });
  if (from_fifo.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked reader go (a writer that closes at once) before failing.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    // FAIL returns from the test, and the future's destructor then waits for the thread; without
    // the release above, that wait would never end.
    FAIL() << "blocked on the FIFO";
  }
  EXPECT_EQ(failure(from_fifo.get()), std::string(base::kNotRegularFile) + ": " + fifo.string());
  fs::path folder = dir / "folder.razconfig";
  fs::create_directory(folder);
  EXPECT_EQ(failure(read_backup_worker(folder.string(), "")),
            std::string(base::kNotRegularFile) + ": " + folder.string());
  // The upper-case extension goes through the full path here, from the name check to the decoded
  // backup.
  fs::path good = dir / "good.RAZCONFIG";
  write(good, *encode_backup_file(sample_json(), ""));
  EXPECT_TRUE(read_backup_worker(good.string(), ""));
}

// Pads the sample's JSON with white space so the file is `size` bytes.
std::string file_of_size(size_t size, bool sealed) {
  // What comes back is the JSON, not the file: encoding it adds the framing and brings it to
  // `size`. Trailing white space is legal JSON, so the backup still loads. `size` must be at least
  // the framing plus the sample's length, since the subtraction below is unsigned. For the plain
  // form at kMaxFileSize the text is padded to kMaxFileSize - 42 bytes.
  std::string json = sample_json();
  size_t framing = sealed ? kSealedFraming : kPlainFraming;
  json.append(size - framing - json.size(), ' ');
  return json;
}

TEST_F(BackupFiles, SixtyFourMebibytesAtMostWrittenAndRead) {
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "password form" : "plain form");
    std::string password = sealed ? std::string(kPassword) : "";
    std::string json = file_of_size(kMaxFileSize, sealed);
    auto bytes = encode_backup_file(json, password);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    ASSERT_EQ(bytes->size(), kMaxFileSize);
    // One more space makes the file one byte too long. The limit applies to the finished file,
    // framing included, and not to the JSON.
    json.push_back(' ');
    auto over = encode_backup_file(json, password);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), kTooLarge);

    fs::path at_limit = dir / "limit.razconfig";
    write(at_limit, *bytes);
    auto read = read_backup_worker(at_limit.string(), password);
    EXPECT_TRUE(read) << failure(read);
    // The bytes reader holds the same bound on its own.
    EXPECT_TRUE(read_backup_bytes(*bytes, password));
    // The encoder will not produce an oversized file, so it is made by hand. The extra byte also
    // breaks the digest or the tag, so getting kTooLarge shows that the size is checked before
    // either.
    bytes->push_back(' ');
    EXPECT_EQ(failure(read_backup_bytes(*bytes, password)), kTooLarge);
    write(at_limit, *bytes);
    EXPECT_EQ(failure(read_backup_worker(at_limit.string(), password)), kTooLarge);
    // Checked before the header: a password form with no password would
    // otherwise ask for one.
    EXPECT_EQ(failure(read_backup_worker(at_limit.string(), "")), kTooLarge);
  }
}

// `json`, a record as serialize_backup writes it, in the array form: the
// backup, its settings and each tool server's credentials as arrays of
// their member values in member order. A settings member the writer left
// out is given as the value it stands for.
std::string array_form(const std::string& json) {
  // The parser owns the parsed document and the elements only refer to it, so it has to outlive
  // every use of `root`.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // This text is no JSON, so a failed parse surfaces as a failed read in the calling test.
  if (parser.parse(json).get(root)) return "not parsed";
  protocol::json::Writer w;
  auto settings_array = [&w](simdjson::dom::object settings) {
    // An array has no names, so a member left out would shift all later ones into the wrong place.
    // These are the values put in its position. A missing member that is not listed makes at()
    // throw, so a newly optional setting must be added here.
    static const std::map<std::string_view, std::string_view> left_out = {{"document_parser", "null"},
                                                                          {"photo_vision", "false"},
                                                                          {"document_parser_model", "\"\""},
                                                                          {"document_parser_pdf_prompt", "\"\""},
                                                                          {"document_parser_image_prompt", "\"\""},
                                                                          {"local_ocr", "null"},
                                                                          {"conversion_formats", "null"}};
    w.begin_array();
    // The fold over the comma operator runs left to right, so the values are written in the order
    // the record declares its fields, whatever their order in the JSON.
    std::apply(
        [&](const auto&... field) {
          auto one = [&](std::string_view key) {
            simdjson::dom::element value;
            if (!settings[key].get(value)) protocol::json::write_any(w, value);
            else w.raw(left_out.at(key));
          };
          (one(field.key), ...);
        },
        protocol::RecordDef<protocol::Settings>::fields);
    w.end_array();
  };
  w.begin_array();
  simdjson::dom::object top = root.get_object().value_unsafe();
  // Top-level values are written in the order they are met, so this relies on the writer emitting
  // the members in their declared order.
  for (auto member : top) {
    if (member.key == "settings") {
      settings_array(member.value.get_object().value_unsafe());
    } else if (member.key == "mcp") {
      // The map of servers stays an object, because its keys are ids and not member names. Only
      // each server's record becomes an array: {"m":{"env":{"E0":"v"},"headers":{}}} turns into
      // {"m":[{"E0":"v"},{}]}.
      w.begin_object();
      simdjson::dom::object servers = member.value.get_object().value_unsafe();
      for (auto server : servers) {
        w.key(server.key);
        w.begin_array();
        protocol::json::write_any(w, server.value["env"].value_unsafe());
        protocol::json::write_any(w, server.value["headers"].value_unsafe());
        w.end_array();
      }
      w.end_object();
    } else {
      protocol::json::write_any(w, member.value);
    }
  }
  w.end_array();
  return w.take();
}

// The counts and sizes a backup may hold: each bound read at the limit and
// refused one past it, in the object and the array form, with the bound and
// what was found in the refusal, in both forms of the file.
TEST(BackupBounds, EachCountAndSizeIsReadAtItsLimitAndRefusedPastIt) {
  struct Case {
    const char* title;
    // Adds `n` entries, or one value of `n` bytes, to a backup that otherwise holds default
    // settings.
    std::function<void(Backup&, size_t)> fill;
    size_t limit;
    std::string_view refusal;
    std::string found;  // what the refusal says was found, "{}" the count or size
  };
  const Case cases[] = {
      {"roots",
       [](Backup& b, size_t n) {
         // The index makes every key distinct; equal keys would merge in the map and the count
         // would fall short of `n`.
         for (size_t i = 0; i < n; ++i) b.roots["/r/" + std::to_string(i)] = std::nullopt;
       },
       kMaxBackupRoots, kTooManyRoots, "{}"},
      {"sites",
       [](Backup& b, size_t n) {
         for (size_t i = 0; i < n; ++i) {
           char code[16];
           // Always 12 characters for these counts, 'S' and 11 digits, for example S00000000007,
           // which fits the buffer with its terminator.
           std::snprintf(code, sizeof code, "S%011zu", i);
           b.sites.push_back({"s" + std::to_string(i), code, channel::Published{"/p/" + std::to_string(i), "k"},
                              protocol::RawJson{"{}"}, protocol::RawJson{"0"}});
         }
       },
       kMaxBackupSites, kTooManySites, "{}"},
      {"server_credentials",
       [](Backup& b, size_t n) {
         for (size_t i = 0; i < n; ++i) b.mcp["m" + std::to_string(i)] = {};
       },
       kMaxBackupServers, kTooManyServers, "{}"},
      {"servers_of_the_settings",
       [](Backup& b, size_t n) {
         // The servers listed in the settings have the same bound and the same refusal as the
         // credentials map, though they are counted separately.
         for (size_t i = 0; i < n; ++i) {
           protocol::McpServer server;
           server.id = "m" + std::to_string(i);
           b.settings.mcp_servers.push_back(server);
         }
       },
       kMaxBackupServers, kTooManyServers, "{}"},
      {"entries_of_one_server",
       [](Backup& b, size_t n) {
         for (size_t i = 0; i < n; ++i) b.mcp["m"].env["E" + std::to_string(i)] = "v";
       },
       kMaxBackupCredentialEntries, kTooManyCredentials, "mcp.m.env: {}"},
      {"answer_key", [](Backup& b, size_t n) { b.answer.assign(n, 'k'); }, kMaxBackupKeyBytes, kKeyTooLong,
       "answer: {} B"},
      {"converter_key", [](Backup& b, size_t n) { b.mineru.assign(n, 'k'); }, kMaxBackupKeyBytes, kKeyTooLong,
       "mineru: {} B"},
      {"credential_value", [](Backup& b, size_t n) { b.mcp["m"].headers["H"].assign(n, 'v'); }, kMaxBackupKeyBytes,
       kKeyTooLong, "mcp.m.headers.H: {} B"},
  };
  for (const auto& c : cases) {
    for (bool arrays : {false, true}) {
      // The password form once (its key derivation takes a while).
      for (bool sealed : {false, c.limit == kMaxBackupRoots && !arrays}) {
        SCOPED_TRACE(std::string(c.title) + (arrays ? " array form" : " object form") +
                     (sealed ? " sealed" : " plain"));
        const std::string password = sealed ? std::string(kPassword) : "";
        for (size_t n : {c.limit, c.limit + 1}) {
          // A new backup for each count, so entries from the run at the limit do not add to the
          // next one.
          Backup b;
          b.settings = protocol::default_settings();
          c.fill(b, n);
          std::string json = *serialize_backup(b);
          if (arrays) json = array_form(json);
          // Neither serializing nor encoding applies these bounds, so a backup past the limit can
          // be built here; the reader is what refuses it.
          auto bytes = encode_backup_file(json, password);
          ASSERT_TRUE(bytes);
          auto read = read_backup_bytes(*bytes, password);
          if (n == c.limit) {
            ASSERT_TRUE(read) << failure(read);
            // The array form has to give the same backup as the object form, including the
            // settings that the writer left out.
            EXPECT_EQ(std::get<Loaded>(*read).backup, b);
            continue;
          }
          std::string found = c.found;
          // Each `found` text must contain "{}", or replace() would throw. With n = 5, "mcp.m.env:
          // {}" becomes "mcp.m.env: 5".
          found.replace(found.find("{}"), 2, std::to_string(n));
          EXPECT_EQ(failure(read), std::string(kUnsupported) + ": " + std::string(c.refusal) + ": " + found);
          // The refusal states its bound.
          EXPECT_NE(std::string(c.refusal).find(std::to_string(c.limit == kMaxBackupKeyBytes ? 64 : c.limit)),
                    std::string::npos);
        }
      }
    }
  }
}

// The largest real-looking case: a 60 MiB plain backup of 3.3 million tiny
// roots is refused, in the object and the array form, and reading it stays
// within a few times the file (it once took gigabytes, and the array form
// was read whole). The peak is measured loosely, never the time.
TEST(BackupBounds, AHugeCountIsRefusedWithinASmallMultipleOfTheFile) {
  // VmHWM is the process's peak resident size in KiB. The mark does not fall, so the unsigned
  // difference of two readings cannot wrap. stoull skips the blanks after the colon and stops at
  // the unit. Without such a line both readings are 0 and only the refusal is tested.
  auto peak_kib = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0ull;
  };
  // An entry takes at most 18 bytes with its comma, as in "/r/1234567":null, so reserving 19 for
  // each is enough. 19 x 3,355,343 is 63,751,517, below 64 MiB (67,108,864), so the file passes
  // the size check and is refused for its count.
  const size_t roots = 3'355'343;
  for (bool arrays : {false, true}) {
    SCOPED_TRACE(arrays ? "array form" : "object form");
    // Written by hand rather than through a Backup, which would need memory for millions of map
    // entries and raise the peak before the read. The settings are left empty, and the refusal
    // must still be about the roots.
    std::string json = arrays ? R"([{},"","","",{},{"enabled":true,"shortcut":"Alt+Space"},false,false,false,{)"
                              : R"({"settings":{},"answer":"","vux":"","mineru":"","mcp":{},"quick":{"enabled":true,)"
                                R"("shortcut":"Alt+Space"},"gallery":false,"discover":false,"roots":{)";
    json.reserve(roots * 19 + 64);
    for (size_t i = 0; i < roots; ++i) {
      if (i) json.push_back(',');
      json += "\"/r/" + std::to_string(i) + "\":null";
    }
    json += arrays ? "},[]]" : R"(},"sites":[]})";
    auto bytes = encode_backup_file(json, "");
    ASSERT_TRUE(bytes);
    const size_t file = bytes->size();
    // Gives the text back so that only the encoded file is held while it is read.
    json.clear();
    json.shrink_to_fit();
    const auto before = peak_kib();
    auto read = read_backup_bytes(*bytes, "");
    const auto after = peak_kib();
    EXPECT_EQ(failure(read),
              std::string(kUnsupported) + ": " + std::string(kTooManyRoots) + ": " + std::to_string(roots));
    // The file itself is already counted in `before`.
    EXPECT_LT((after - before) * 1024, 8 * file)
        << "peak grew by " << (after - before) / 1024 << " MiB for a file of " << file / (1 << 20) << " MiB";
  }
}

}  // namespace
}  // namespace raz::app
