// The media previews: the range responder over registered temporary files,
// the types by extension, and the preview commands through the real
// dispatcher against the stand-in service (which authorises the paths).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "src/testing/service_suite.h"
#include "src/tools/media_preview/media_preview.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using testing::ServiceSuite;
using testing::text_of;

constexpr std::uint64_t kFiveMiB = 5 * 1024 * 1024;

// Byte i of every test file: a pattern that shows where a range came from.
std::uint8_t pattern(std::uint64_t i) { return static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff); }

// Builds the whole content in memory and writes it in one go; size 0 still creates an empty file.
// The stream closes as the function returns, so a caller may measure or open the returned path at
// once.
fs::path write_pattern(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) data[i] = static_cast<char>(pattern(i));
  out << data;
  return path;
}

// The files belong to the suite and are only read by most tests, while each test gets its own
// fixture object and so an empty registry.
class Responder : public ::testing::Test {
 protected:
  // Ranges derives from this class, so this runs once for each of the two suites. Each run puts a
  // new directory into dir(), and the matching teardown removes it.
  static void SetUpTestSuite() {
    dir() = testing::make_temp_dir("media");
    write_pattern(dir() / "big.mp4", kFiveMiB);
    write_pattern(dir() / "small.wav", 200);
    write_pattern(dir() / "kilo.mp3", 1000);
    write_pattern(dir() / "empty.m4a", 0);
    // These two files sit on either side of the reply limit: exactly kMaxMediaReply bytes still
    // goes out whole with 200, one byte more turns the reply into a 206 cut.
    write_pattern(dir() / "two.mov", kMaxMediaReply);
    write_pattern(dir() / "two_plus.mov", kMaxMediaReply + 1);
  }
  static void TearDownTestSuite() { fs::remove_all(dir()); }
  // A function-local static returned by reference, so the suite setup can assign it and the static
  // helpers can reach it without a separate definition.
  static fs::path& dir() {
    static fs::path d;
    return d;
  }
  // Registers a suite file under `id`, as an open descriptor with its type and present size. The
  // name needs an extension that media_type_for knows, because the result is dereferenced
  // unchecked. The descriptor is handed to OpenPreview and not closed here. A failed ASSERT leaves
  // only this helper, not the calling test.
  void add(const std::string& id, const std::string& file) {
    auto path = dir() / file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    previews.insert(id, std::make_shared<OpenPreview>(*media_type_for(file), fs::file_size(path), fd));
  }
  // Calls the responder directly on the fixture's registry, with no dispatcher between. Leaving
  // `range` out sends no Range header at all, which differs from sending an empty or malformed
  // one.
  shell::SchemeResponse get(const std::string& url, std::optional<std::string> range = {}, std::string method = "GET") {
    shell::SchemeRequest r;
    r.method = std::move(method);
    r.url = url;
    if (range) r.headers.emplace_back("Range", *range);
    return respond_media(previews, r);
  }
  Previews previews;
};

// Turns a missing header into the text "(none)", so the case table can state absence and value in
// the same string field.
std::string header(const shell::SchemeResponse& r, std::string_view name) {
  auto v = shell::find_header(r.headers, name);
  return v ? std::string(*v) : "(none)";
}
// Needs a reply whose body holds Bytes; std::get throws for another alternative. The reference
// lives only as long as the reply.
const shell::Bytes& body(const shell::SchemeResponse& r) { return std::get<shell::Bytes>(r.body); }

// One row of the table below, filled by position, so the field order must match the rows. A row
// that leaves out first_byte expects a body starting at offset 0.
struct RangeCase {
  const char* title;
  std::string file;
  std::optional<std::string> range;
  std::string method = "GET";
  int status;
  std::string content_range;  // "(none)" when absent
  std::string content_length;
  std::uint64_t first_byte = 0;  // offset of the body's first byte
};

// GoogleTest finds this by argument-dependent lookup and prints the title for a failing case
// instead of the object's raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.title; }

class Ranges : public Responder, public ::testing::WithParamInterface<RangeCase> {};

// Checks first what holds for every status in the table, 416 included: the two fixed headers and
// Content-Type in first place. The body is then judged by status and method.
TEST_P(Ranges, AnswersTheRangeCutToTwoMiB) {
  const RangeCase& c = GetParam();
  add("m", c.file);
  auto r = get("raz-media://localhost/m", c.range, c.method);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(header(r, "Content-Range"), c.content_range);
  EXPECT_EQ(header(r, "Content-Length"), c.content_length);
  EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  EXPECT_EQ(r.headers.front().first, "Content-Type");
  if (c.status == 200 || c.status == 206) {
    // A HEAD reply announces the length of the whole file but carries no bytes, so its body size
    // cannot be compared with Content-Length.
    if (c.method == "HEAD") {
      EXPECT_TRUE(body(r).empty());
    } else {
      ASSERT_EQ(std::to_string(body(r).size()), c.content_length);
      // Samples every 4099th byte, which makes 512 checks for a full 2 MiB body; a body shorter
      // than that step has only its first byte checked. Adding first_byte maps a body index back
      // to its file offset.
      for (std::size_t i = 0; i < body(r).size(); i += 4099) ASSERT_EQ(body(r)[i], pattern(c.first_byte + i)) << i;
    }
  } else {
    EXPECT_TRUE(body(r).empty());
  }
}

// 2 * 1024 * 1024 in decimal, the Content-Length of every reply cut at the limit.
const std::string k2 = "2097152";
INSTANTIATE_TEST_SUITE_P(
    Media, Ranges,
    ::testing::Values(
        RangeCase{"small_whole", "kilo.mp3", {}, "GET", 200, "(none)", "1000"},
        RangeCase{"large_without_range", "big.mp4", {}, "GET", 206, "bytes 0-2097151/5242880", k2},
        RangeCase{"open_ended_cut", "big.mp4", "bytes=100-", "GET", 206, "bytes 100-2097251/5242880", k2, 100},
        RangeCase{"one_byte", "big.mp4", "bytes=0-0", "GET", 206, "bytes 0-0/5242880", "1"},
        RangeCase{"whole_at_two_mib", "two.mov", {}, "GET", 200, "(none)", k2},
        RangeCase{"one_past_two_mib", "two_plus.mov", {}, "GET", 206, "bytes 0-2097151/2097153", k2},
        RangeCase{"range_of_two_mib", "big.mp4", "bytes=0-2097151", "GET", 206, "bytes 0-2097151/5242880", k2},
        RangeCase{"range_one_past", "big.mp4", "bytes=0-2097152", "GET", 206, "bytes 0-2097151/5242880", k2},
        RangeCase{"end_past_size", "big.mp4", "bytes=5242000-9999999", "GET", 206, "bytes 5242000-5242879/5242880",
                  "880", 5242000},
        RangeCase{"plus_sign", "small.wav", "bytes=+10-+19", "GET", 206, "bytes 10-19/200", "10", 10},
        RangeCase{"suffix_larger_than_file", "small.wav", "bytes=-500", "GET", 206, "bytes 0-199/200", "200"},
        RangeCase{"suffix", "small.wav", "bytes=-50", "GET", 206, "bytes 150-199/200", "50", 150},
        RangeCase{"suffix_zero", "small.wav", "bytes=-0", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"start_past_end", "small.wav", "bytes=300-400", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"reversed", "small.wav", "bytes=50-10", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"two_ranges", "small.wav", "bytes=0-1,5-6", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"capital_unit", "small.wav", "Bytes=0-", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"nothing_after_unit", "small.wav", "bytes=", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"dash_only", "small.wav", "bytes=-", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"space_inside", "small.wav", "bytes= 0-1", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"control_character", "small.wav", "bytes=0-1\x01", "GET", 416, "bytes */200", "(none)"},
        RangeCase{"empty_file_range", "empty.m4a", "bytes=0-", "GET", 416, "bytes */0", "(none)"},
        RangeCase{"empty_file_whole", "empty.m4a", {}, "GET", 200, "(none)", "0"},
        RangeCase{"head_ignores_range", "big.mp4", "bytes=0-0", "HEAD", 200, "(none)", "5242880"},
        RangeCase{"post_is_get", "small.wav", "bytes=0-9", "POST", 206, "bytes 0-9/200", "10"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(Responder, LooksTheIdentifierUpByTheRawPath) {
  add("abc", "small.wav");
  // A second identifier that differs only by its final slash; the lengths 200 and 1000 below show
  // which of the two was found.
  add("abc/", "kilo.mp3");
  EXPECT_EQ(get("raz-media://localhost//abc").status, 200);
  EXPECT_EQ(header(get("raz-media://localhost/abc?x=1"), "Content-Length"), "200");
  EXPECT_EQ(header(get("raz-media://localhost/abc/"), "Content-Length"), "1000");
  // %62 is the percent-encoded "b". The lookup does not decode it, so it misses "abc", and the 404
  // comes without the headers a 416 has.
  auto missing = get("raz-media://localhost/a%62c");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.headers.empty());
  EXPECT_TRUE(body(missing).empty());
}

// The range is checked against the size recorded at registration, so 150- passes for 300 bytes,
// but the file now ends at 100 and the read falls short. A range still inside the file works
// afterwards, since the failure does not drop the entry.
TEST_F(Responder, AFileThatShrankAnswers500AndStaysRegistered) {
  auto path = write_pattern(dir() / "shrinks.wav", 300);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  previews.insert("s", std::make_shared<OpenPreview>("audio/wav", 300, fd));
  fs::resize_file(path, 100);
  EXPECT_EQ(get("raz-media://localhost/s", "bytes=150-").status, 500);
  EXPECT_EQ(get("raz-media://localhost/s", "bytes=0-9").status, 206);
  EXPECT_TRUE(previews.find("s"));
}

TEST_F(Responder, RangesOfOneFileReadSideBySide) {
  add("big", "big.mp4");
  add("kilo", "kilo.mp3");
  // Threads read different ranges of the same open file at once: each
  // reply holds the bytes of its own offset.
  std::vector<std::thread> readers;
  // Counted by all threads at once, hence atomic; it is compared with zero only after the joins.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, so the threads must be joined before these locals go out of scope.
    readers.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // t * 40 + round runs from 0 to 319 without repeats, so each request has its own start,
        // the largest being 319 * 4099 = 1307581. The modulus keeps start + 4095 inside the file
        // if the counts are raised.
        std::uint64_t start = static_cast<std::uint64_t>((t * 40 + round) * 4099) % (kFiveMiB - 4096);
        auto r = get("raz-media://localhost/big", fmt::format("bytes={}-{}", start, start + 4095));
        auto k = get("raz-media://localhost/kilo", "bytes=10-19");
        // Status and size are tested before the bytes are indexed, as an error reply has an empty
        // body.
        if (r.status != 206 || body(r).size() != 4096 || k.status != 206 || body(k)[0] != pattern(10)) {
          ++wrong;
          continue;
        }
        for (std::uint64_t i = 0; i < 4096; ++i)
          if (body(r)[i] != pattern(start + i)) {
            ++wrong;
            break;
          }
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MediaTypes, ByExtensionWithoutCase) {
  EXPECT_EQ(media_type_for("/x/clip.MP4"), "video/mp4");
  EXPECT_EQ(media_type_for("/x/a.Mov"), "video/quicktime");
  EXPECT_EQ(media_type_for("/x/a.m4a"), "audio/mp4");
  EXPECT_EQ(media_type_for("/x/a.mp3"), "audio/mpeg");
  EXPECT_EQ(media_type_for("/x/a.wav"), "audio/wav");
  EXPECT_EQ(media_type_for("/x/clip.webm"), std::nullopt);
  // In std::filesystem a name that is only a leading dot and letters has no extension, and a dot
  // in a parent folder does not count either.
  EXPECT_EQ(media_type_for("/x/.wav"), std::nullopt);
  EXPECT_EQ(media_type_for("/x.wav/clip"), std::nullopt);
}

// The commands, through the dispatcher, on files inside a root of the
// stand-in service.
class MediaCommands : public ServiceSuite {
 public:
  // The order matters: start() comes before the uses of dir() and harness(), and the root is added
  // before any test opens a file, because paths are authorised against the roots.
  static void SetUpTestSuite() {
    start();
    root() = dir() / "media-root";
    fs::create_directories(root());
    write_pattern(root() / "first.wav", 64);
    write_pattern(root() / "second.mp3", 32);
    write_pattern(root() / "clip.webm", 10);
    // A folder with a playable extension gets past the check by name, so its refusal must come
    // from what it is.
    fs::create_directories(root() / "folder.mp4");
    harness()->invoke("add_root", R"({"path":")" + root().string() + R"("})");
  }
  static fs::path& root() {
    static fs::path r;
    return r;
  }
  // Folds both outcomes into one string: the reply's JSON, "null" on success, or "error: " and the
  // message. Path and id go into the JSON unescaped, so they must hold no quotes or backslashes.
  static std::string open(const std::string& id, const fs::path& path) {
    auto r = harness()->invoke("open_media_preview", R"({"path":")" + path.string() + R"(","id":")" + id + R"("})");
    return r.resolved ? r.json : "error: " + text_of(r.json);
  }
  // Reads the registry held in the application's state, the one the commands fill, so it shows
  // what a command really left behind.
  static shell::SchemeResponse fetch(const std::string& id) {
    shell::SchemeRequest r;
    r.method = "GET";
    r.url = "raz-media://localhost/" + id;
    return respond_media(*harness()->app().state<Previews>(), r);
  }
};

TEST_F(MediaCommands, OpenReplaceAndClose) {
  EXPECT_EQ(open("p", root() / "first.wav"), "null");
  EXPECT_EQ(header(fetch("p"), "Content-Length"), "64");
  EXPECT_EQ(header(fetch("p"), "Content-Type"), "audio/wav");
  // Opening under an identifier already in use replaces its entry: the length goes from 64 to 32.
  EXPECT_EQ(open("p", root() / "second.mp3"), "null");
  EXPECT_EQ(header(fetch("p"), "Content-Length"), "32");
  EXPECT_EQ(harness()->invoke("close_media_preview", R"({"id":"p"})").json, "null");
  // Closing an identifier that is no longer registered succeeds just the same.
  EXPECT_EQ(harness()->invoke("close_media_preview", R"({"id":"p"})").json, "null");
  EXPECT_EQ(fetch("p").status, 404);
}

TEST_F(MediaCommands, RefusesWhatCannotBePlayed) {
  EXPECT_EQ(open("w", root() / "clip.webm"), "error: 不支持此文件格式");
  // A folder and a missing file give the same message, unlike the unsupported format above.
  EXPECT_EQ(open("d", root() / "folder.mp4"), "error: 原文件不可用");
  EXPECT_EQ(open("g", root() / "gone.wav"), "error: 原文件不可用");
  // Outside every root: the service's refusal comes back unchanged.
  auto outside = open("o", "/etc/passwd.wav");
  EXPECT_TRUE(outside.starts_with("error: ")) << outside;
  // A refused open registers nothing under its identifier.
  EXPECT_EQ(fetch("w").status, 404);
}

}  // namespace
}  // namespace raz::app
