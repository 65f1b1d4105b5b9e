// Chat photos: fixture images made at test time, each stored through the
// job the commands run, with the stored file read back; base64 of the
// desktop tools; the generation lock shared with the service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <fstream>
#include <future>

#include "base/base64.h"
#include "src/testing/service_suite.h"
#include "src/tools/images/chat_images.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A picture of the given size in one of the fixture formats.
Bytes make_image(const std::string& format, int width, int height, int bands = 3, int compression = 1) {
  // The static makes the image library start once per process, whichever test asks for a picture
  // first. A failed start is remembered and fails the expectation on each later call.
  static bool started = VIPS_INIT("raz-tests") == 0;
  EXPECT_TRUE(started);
  VipsImage* black = nullptr;
  // All pixels are zero, so fixtures differ only in format, size and bands, and even a picture of
  // 80 million pixels compresses to a small file.
  EXPECT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0);
  VipsImage* img = nullptr;
  EXPECT_EQ(vips_cast(black, &img, VIPS_FORMAT_UCHAR, nullptr), 0);
  // The cast image holds its own reference to its input, so this one can be dropped before
  // anything is saved.
  g_object_unref(black);
  void* buf = nullptr;
  size_t len = 0;
  // Starts as a failure, so a format that matches none of the branches is caught by the
  // expectation after them.
  int rc = -1;
  if (format == "jpg") rc = vips_jpegsave_buffer(img, &buf, &len, nullptr);
  else if (format == "png") rc = vips_pngsave_buffer(img, &buf, &len, "compression", compression, nullptr);
  else if (format == "webp") rc = vips_webpsave_buffer(img, &buf, &len, nullptr);
  else if (format == "tif") rc = vips_tiffsave_buffer(img, &buf, &len, nullptr);
  g_object_unref(img);
  EXPECT_EQ(rc, 0) << format;
  // The encoder's buffer belongs to GLib's allocator, so the bytes are copied out and the buffer
  // is released with g_free.
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

// BMP and GIF through ImageMagick, from a PNG.
Bytes convert_to(const fs::path& dir, const std::string& format, int width, int height) {
  auto png = make_image("png", width, height);
  auto in = dir / "convert-in.png";
  auto out = dir / ("convert-out." + format);
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  // The command goes through a shell; the single quotes keep a path with spaces in one piece.
  std::string cmd = "convert '" + in.string() + "' '" + out.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A PNG that is all header: the given size, bit depth and colour type,
// then one row's worth of pixel data at most. The decoder reads the size
// from it; the pixels it declares are never there.
Bytes png_header(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour) {
  // The checksum of a PNG chunk, worked out bit by bit. The term 0u - (c & 1u) is all ones when
  // the low bit is set and zero otherwise, so the polynomial is mixed in only for set bits.
  auto crc = [](const Bytes& b, std::size_t from) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < b.size(); ++i) {
      c ^= b[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [&](std::uint32_t v) {
    // PNG numbers are big-endian, highest byte first: 10000 is written as 00 00 27 10.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  auto chunk = [&](const char* type, const Bytes& data) {
    // The length counts the data alone, while the checksum covers type and data. That is why the
    // start position is taken after the length has been written.
    be32(static_cast<std::uint32_t>(data.size()));
    std::size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(crc(out, from));
  };
  Bytes ihdr;
  for (std::uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
  // Completes the 13 header bytes: width and height take eight, these take five. Depth 16 with
  // colour type 6 means four 16-bit samples, 8 bytes a pixel, so 8192 × 8192 declares 536,870,912
  // bytes, exactly 512 MiB. One more row adds 65,536 bytes and crosses the limit.
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});  // one zero byte
  chunk("IEND", {});
  return out;
}

Bytes heif(std::string_view brand) {
  // The explicit length 4 is needed because the literal begins with a zero byte and would
  // otherwise give an empty string. The size it states, 0x18 or 24, is the whole box: 4 + 4 + 4
  // for a four-letter brand + 12.
  std::string s = std::string("\0\0\0\x18", 4) + "ftyp" + std::string(brand) + std::string(12, '\0');
  return Bytes(s.begin(), s.end());
}

void write_file(const fs::path& p, const Bytes& b) {
  // Opening truncates, so a test can rewrite the same file with shorter content. The temporary
  // stream closes at the end of the statement, and the bytes are on hand for the next reader.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}
Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The size of a stored photo as the image library reads it back.
std::pair<int, int> stored_size(const fs::path& p) {
  VipsImage* img = vips_image_new_from_file(p.c_str(), nullptr);
  // An unreadable photo gives a size that no case expects, so the comparison fails without a
  // separate check.
  if (!img) return {-1, -1};
  std::pair<int, int> s{vips_image_get_width(img), vips_image_get_height(img)};
  g_object_unref(img);
  return s;
}

// Each test gets its own empty data folder. Photos go into a "chat-images" folder inside it, so
// the absence of that folder shows that a refused photo left nothing behind.
class ChatImages : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing::make_temp_dir("chat-images"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// One picked file and its expected outcome. The make function receives the test's folder because
// convert_to needs a place for its scratch files. A width of 0 on a stored case means that the
// photo is kept byte for byte and recorded without a size, as HEIC and HEIF are.
struct PhotoCase {
  const char* title;
  std::string file_name;
  std::function<Bytes(const fs::path&)> make;
  std::string failure;  // empty: stored
  std::string stored_extension = {};
  int width = 0;
  int height = 0;
};
// Without this, the test library would print a case as raw bytes of the struct; the title is
// enough to find the row.
void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.title; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one from ChatImages.
class PickedPhotos : public ChatImages, public ::testing::WithParamInterface<PhotoCase> {};

TEST_P(PickedPhotos, AreNormalisedOrRefused) {
  const PhotoCase& c = GetParam();
  auto picked = dir / c.file_name;
  write_file(picked, c.make(dir));
  auto stored = load_photo_file(dir, picked.string());
  if (!c.failure.empty()) {
    ASSERT_FALSE(stored) << stored->path;
    // A message that ends in "：" is followed by the decoder's own text.
    if (c.failure.ends_with("：")) {
      EXPECT_TRUE(stored.error().to_string().starts_with(c.failure)) << stored.error().to_string();
      EXPECT_GT(stored.error().to_string().size(), c.failure.size());
    } else {
      EXPECT_EQ(stored.error().to_string(), c.failure);
    }
    // The refusal has to come before the store creates its folder, also when the decoder is what
    // fails.
    EXPECT_FALSE(fs::exists(dir / "chat-images"));
    return;
  }
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->name, c.file_name);
  EXPECT_EQ(stored->width, static_cast<std::uint32_t>(c.width));
  EXPECT_EQ(stored->height, static_cast<std::uint32_t>(c.height));
  // An identifier is 32 characters, a dot and the extension, so a "jpg" photo has 36.
  ASSERT_EQ(stored->id.size(), 32 + 1 + c.stored_extension.size());
  EXPECT_TRUE(stored->id.ends_with("." + c.stored_extension));
  EXPECT_EQ(fs::path(stored->path), dir / "chat-images" / stored->id);
  // The record shares the photo's first 32 characters and replaces the extension: the original
  // name lives there, not in the stored file's name.
  std::string sidecar = stored->id.substr(0, 32) + ".json";
  std::ifstream in(dir / "chat-images" / sidecar);
  // The extra parentheses keep the compiler from reading this line as the declaration of a
  // function.
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(json, "{\"name\":\"" + c.file_name + "\"}");
  // Converted or scaled photos are measured by decoding the stored file, so the reported size is
  // checked against the real one. Photos kept as they are must equal the picked file exactly.
  if (c.width > 0) {
    EXPECT_EQ(stored_size(stored->path), std::make_pair(c.width, c.height));
  } else {
    EXPECT_EQ(read_file(stored->path), read_file(picked));
  }
}

// The longer side is brought down to 1600 and the other follows: 4000 × 3000 becomes 1600 × 1200,
// and 1601 × 900 gives 899.4, stored as 899. A side that would round to nothing stays at 1, as for
// 3000 × 1. Smaller photos keep their size. The pixel limit is inclusive: 10000 × 8000 is exactly
// 80,000,000 and passes, while 8001 rows make 80,010,000 and are refused.
INSTANTIATE_TEST_SUITE_P(
    Photos, PickedPhotos,
    ::testing::Values(
        PhotoCase{"large_jpeg_scaled", "big.JPG", [](auto&) { return make_image("jpg", 4000, 3000); }, "", "jpg",
                  1600, 1200},
        PhotoCase{"png_at_the_limit_kept", "wide.png", [](auto&) { return make_image("png", 1600, 900); }, "", "png",
                  1600, 900},
        PhotoCase{"short_side_stays_one", "line.png", [](auto&) { return make_image("png", 3000, 1); }, "", "png",
                  1600, 1},
        PhotoCase{"png_with_alpha", "alpha.png", [](auto&) { return make_image("png", 20, 10, 4); }, "", "png", 20,
                  10},
        PhotoCase{"webp_becomes_jpeg", "a.webp", [](auto&) { return make_image("webp", 30, 20); }, "", "jpg", 30, 20},
        PhotoCase{"jpeg_extension", "a.jpeg", [](auto&) { return make_image("jpg", 30, 20); }, "", "jpg", 30, 20},
        PhotoCase{"tiff_becomes_png", "a.tiff", [](auto&) { return make_image("tif", 30, 20); }, "", "png", 30, 20},
        PhotoCase{"bmp_becomes_png", "a.bmp", [](auto& d) { return convert_to(d, "bmp", 30, 20); }, "", "png", 30,
                  20},
        PhotoCase{"gif_becomes_png", "a.gif", [](auto& d) { return convert_to(d, "gif", 30, 20); }, "", "png", 30,
                  20},
        PhotoCase{"heic_kept_as_is", "p.heic", [](auto&) { return heif("mif1"); }, "", "heic"},
        PhotoCase{"heif_kept_as_is", "p.HEIF", [](auto&) { return heif("heic"); }, "", "heif"},
        PhotoCase{"avif_brand_refused", "p.heic", [](auto&) { return heif("avif"); }, "照片内容与扩展名不符"},
        PhotoCase{"jpeg_named_png", "photo.png", [](auto&) { return make_image("jpg", 10, 10); },
                  "照片内容与扩展名不符"},
        PhotoCase{"too_many_pixels", "huge.png", [](auto&) { return make_image("png", 10000, 8001, 1); },
                  "图片像素超过 80000000 上限"},
        PhotoCase{"pixel_limit_passes", "limit.png", [](auto&) { return make_image("png", 10000, 8000, 1); }, "", "png",
                  1600, 1280},
        // 16-bit RGBA: 8 bytes a pixel. Measured from the header alone;
        // the pixels are not in the file.
        PhotoCase{"decode_memory_over_limit", "deep.png", [](auto&) { return png_header(10000, 8000, 16, 6); },
                  "图片解码所需内存超过 512 MiB 上限"},
        PhotoCase{"decode_memory_one_past", "deep.png", [](auto&) { return png_header(8192, 8193, 16, 6); },
                  "图片解码所需内存超过 512 MiB 上限"},
        PhotoCase{"decode_memory_at_limit", "deep.png", [](auto&) { return png_header(8192, 8192, 16, 6); },
                  "无法读取照片：", "png"},
        PhotoCase{"header_zero_width", "flat.png", [](auto&) { return png_header(0, 10, 8, 2); }, "图片尺寸无效"},
        PhotoCase{"header_zero_height", "flat.png", [](auto&) { return png_header(10, 0, 8, 2); }, "图片尺寸无效"},
        PhotoCase{"header_cut_short", "cut.png",
                  [](auto&) {
                    auto b = png_header(10, 10, 8, 2);
                    // Twenty bytes are the signature (8), the chunk's length and type (4 + 4) and
                    // the width (4), so the file ends just before the height.
                    b.resize(20);
                    return b;
                  },
                  "无法读取照片：图片文件头无效"},
        PhotoCase{"unknown_extension", "notes.txt", [](auto&) { return Bytes{'x'}; },
                  "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片"},
        PhotoCase{"no_extension", "photo", [](auto&) { return Bytes{'x'}; },
                  "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片"},
        PhotoCase{"size_at_the_limit", "big.png",
                  [](auto&) {
                    // The file has exactly the allowed size and starts with a real PNG signature,
                    // so it passes the size and content checks and fails only in the decoder. The
                    // "too_large" case has one byte more and is stopped by its size.
                    Bytes b(kMaxPhotoBytes, 0);
                    auto png = png_header(10, 10, 8, 2);
                    std::copy(png.begin(), png.begin() + 8, b.begin());
                    return b;
                  },
                  "无法读取照片：", "png"},
        PhotoCase{"one_past_the_side", "wide.png", [](auto&) { return make_image("png", 1601, 900); }, "", "png",
                  1600, 899},
        PhotoCase{"too_large", "big.png", [](auto&) { return Bytes(kMaxPhotoBytes + 1, 0); }, "照片不得超过 20 MiB"},
        PhotoCase{"broken_png", "broken.png",
                  [](auto&) {
                    // Pixel data that fails its checksum, behind a sound header.
                    auto b = make_image("png", 100, 100, 3, 0);
                    // Compression 0 leaves the 30,000 pixel bytes (100 × 100 × 3) at full length,
                    // so the middle of the file is sure to lie in them and the header stays
                    // intact.
                    for (std::size_t i = b.size() / 2; i < b.size() / 2 + 64; ++i) b[i] = 0xAA;
                    return b;
                  },
                  "无法读取照片：", "png"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(ChatImages, APickedFolderIsNoPhoto) {
  // The name has an accepted extension, so the refusal comes from its being a folder. A path that
  // does not exist gives the system's own text instead.
  fs::create_directories(dir / "dir.png");
  EXPECT_EQ(load_photo_file(dir, (dir / "dir.png").string()).error().to_string(), "照片附件不存在，请重新选择");
  auto missing = load_photo_file(dir, (dir / "gone.png").string());
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
}

// The data is a function, not a string, so the payloads of about 28 million characters are built
// only while their own test runs and not when the cases are registered.
struct DataUrlCase {
  const char* title;
  std::string name;
  std::function<std::string()> data;
  std::string failure;
  std::string stored_name = {};
  std::string extension = {};
};
void PrintTo(const DataUrlCase& c, std::ostream* os) { *os << c.title; }

class DataUrls : public ChatImages, public ::testing::WithParamInterface<DataUrlCase> {};

TEST_P(DataUrls, AreDecodedOrRefused) {
  const DataUrlCase& c = GetParam();
  auto stored = decode_photo_data_url(dir, c.name, c.data());
  if (!c.failure.empty()) {
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().to_string(), c.failure);
    // As with picked files, a refused data URL must not create the photo folder.
    EXPECT_FALSE(fs::exists(dir / "chat-images"));
    return;
  }
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->name, c.stored_name);
  EXPECT_TRUE(stored->id.ends_with("." + c.extension)) << stored->id;
}

// The type goes in unchanged, so a case can pass a spelling that should be refused, such as "PNG"
// or "tif".
std::string url(std::string type, const Bytes& b) { return "data:image/" + type + ";base64," + base::base64_encode(b); }

// A payload of 20 MiB is 20,971,520 bytes, two more than a multiple of three, so its base64 is 4 ×
// 6,990,507 = 27,962,028 characters with one "=" at the end. The case one character past that has
// a length no base64 text can have, yet it is refused for its size: the length is checked before
// decoding. A missing "=" is invalid data, while an empty payload decodes and then fails the
// content check.
INSTANTIATE_TEST_SUITE_P(
    Photos, DataUrls,
    ::testing::Values(
        DataUrlCase{"png", "shot.png", [] { return url("png", make_image("png", 5, 5)); }, "", "shot.png", "png"},
        DataUrlCase{
            "repeated_prefix", "x",
            [] { return "data:image/data:image/ jpeg ;base64," + base::base64_encode(make_image("jpg", 5, 5)); }, "",
            "x", "jpg"},
        DataUrlCase{"heif_stored_as_heic", "h", [] { return url("heif", heif("heix")); }, "", "h", "heic"},
        DataUrlCase{"spaces_only_name", "   ", [] { return url("png", make_image("png", 5, 5)); }, "", "照片", "png"},
        DataUrlCase{"spaces_kept", " a b ", [] { return url("png", make_image("png", 5, 5)); }, "", " a b ", "png"},
        DataUrlCase{"empty_png_payload", "e", [] { return std::string("data:image/png;base64,"); },
                    "照片内容与扩展名不符"},
        DataUrlCase{"svg", "s", [] { return std::string("data:image/svg+xml;base64,PHN2Zz4="); },
                    "不支持的聊天图片格式"},
        DataUrlCase{"upper_case_type", "s", [] { return url("PNG", make_image("png", 5, 5)); }, "不支持的聊天图片格式"},
        DataUrlCase{"tif_is_not_a_type", "s", [] { return url("tif", make_image("tif", 5, 5)); },
                    "不支持的聊天图片格式"},
        DataUrlCase{"parameters", "s", [] { return std::string("data:image/png;charset=x;base64,AAAA"); },
                    "不支持的聊天图片格式"},
        DataUrlCase{"no_marker", "s", [] { return std::string("data:image/png,AAAA"); }, "照片数据无效"},
        DataUrlCase{"bad_padding", "s", [] { return std::string("data:image/png;base64,iVBORw0KGgo"); },
                    "照片数据无效"},
        // 20 MiB exactly, in 27,962,028 characters: past both size checks,
        // the zero bytes are no PNG.
        DataUrlCase{"payload_at_the_limit", "s",
                    [] { return "data:image/png;base64," + std::string(kMaxPhotoBase64 - 1, 'A') + "="; },
                    "照片内容与扩展名不符"},
        DataUrlCase{"payload_one_past", "s",
                    [] { return "data:image/png;base64," + std::string(kMaxPhotoBase64 + 1, 'A'); },
                    "照片不得超过 20 MiB"},
        DataUrlCase{"payload_too_long", "s",
                    [] { return "data:image/png;base64," + std::string(kMaxPhotoBase64 + 4, 'A'); },
                    "照片不得超过 20 MiB"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(ChatImages, TheSamePhotoTwiceGetsTwoIdentifiers) {
  auto data = url("png", make_image("png", 5, 5));
  auto a = decode_photo_data_url(dir, "same", data);
  auto b = decode_photo_data_url(dir, "same", data);
  ASSERT_TRUE(a && b);
  // The identifier does not follow from the content or the name alone, so a second store never
  // replaces the first photo.
  EXPECT_NE(a->id, b->id);
}

TEST_F(ChatImages, GenerationOfTheLockFile) {
  EXPECT_EQ(chat_images_generation(dir).value(), 0u);  // created empty
  EXPECT_TRUE(fs::exists(dir / "chat-images.lock"));
  // An empty file counts as generation 0, but one to seven bytes are part of a number and must be
  // an error, not be read as zero.
  for (int n = 1; n <= 7; ++n) {
    write_file(dir / "chat-images.lock", Bytes(n, 1));
    EXPECT_FALSE(chat_images_generation(dir)) << n;
  }
  // The generation is the first eight bytes, lowest first, so this reads as 5. The ninth byte is
  // ignored.
  write_file(dir / "chat-images.lock", Bytes{5, 0, 0, 0, 0, 0, 0, 0, 9});
  EXPECT_EQ(chat_images_generation(dir).value(), 5u);
  // A generation other than the one read at the start refuses the store.
  auto stale = store_chat_image(dir, 4, "a", "png", make_image("png", 5, 5));
  // The store was given generation 4 while the file holds 5, so it stops before creating the photo
  // folder.
  EXPECT_EQ(stale.error().to_string(), "照片附件不存在，请重新选择");
  EXPECT_FALSE(fs::exists(dir / "chat-images"));
}

// The lock, the photo and its record are the data folder's own: private
// whatever the umask lets through.
TEST_F(ChatImages, EveryFileIsPrivateUnderAWideUmask) {
  // Under this mask a file created with the usual 0666 would end up as 0644, readable by others,
  // so 0600 below shows that the mode was asked for explicitly. The mask belongs to the whole
  // process and is put back before the first assertion that could leave the test early.
  const mode_t old = ::umask(022);
  auto stored = decode_photo_data_url(dir, "p", url("png", make_image("png", 5, 5)));
  ::umask(old);
  ASSERT_TRUE(stored) << stored.error().to_string();
  for (const fs::path& file :
       {dir / "chat-images.lock", fs::path(stored->path), dir / "chat-images" / (stored->id.substr(0, 32) + ".json")}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file-type bits, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(ChatImages, AStoreWaitsWhileTheServiceHoldsTheLock) {
  write_file(dir / "chat-images.lock", Bytes(8, 0));
  // A flock lock belongs to the open file, not to the process, so holding it here also blocks a
  // store that opens the lock file for itself on another thread.
  int fd = ::open((dir / "chat-images.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto data = url("png", make_image("png", 5, 5));
  // The lambda refers to the local data, which is declared first and so outlives the future.
  // Without launch::async the call might be deferred until get() and never compete for the lock.
  auto store = std::async(std::launch::async, [&] { return decode_photo_data_url(dir, "w", data); });
  // Still running after 300 ms means that the store is waiting for the lock. Closing the
  // descriptor then releases it, and the store must finish and succeed.
  EXPECT_EQ(store.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ::close(fd);
  ASSERT_EQ(store.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(store.get());
}

// The two commands through the dispatcher.
class ChatImageCommands : public testing::ServiceSuite {};

TEST_F(ChatImageCommands, AnswerTheStoredRecord) {
  auto picked = dir() / "picked.jpg";
  write_file(picked, make_image("jpg", 40, 30));
  auto r = harness()->invoke("save_chat_image", R"({"path":")" + picked.string() + R"("})");
  ASSERT_TRUE(r.resolved) << r.json;
  // One unbroken fragment checks the key order as well as the values. The photo is smaller than
  // the limit, so its size comes back unchanged.
  EXPECT_NE(r.json.find(R"("name":"picked.jpg","width":40,"height":30,"path":")"), std::string::npos) << r.json;
  auto d = harness()->invoke("save_chat_image_data", R"({"name":"","data":"data:image/png;base64,"})");
  EXPECT_EQ(testing::text_of(d.json), "照片内容与扩展名不符");
  // Leaving out the data key fails the command itself, unlike the empty payload above, which
  // reaches the photo check.
  auto missing = harness()->invoke("save_chat_image_data", R"({"name":"x"})");
  EXPECT_FALSE(missing.resolved);
}

}  // namespace
}  // namespace raz::app
