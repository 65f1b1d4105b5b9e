// Chat photos: a picked file or a pasted data URL is checked, decoded,
// scaled down to at most 1600 pixels on its longer side (Lanczos, three
// lobes), re-encoded (PNG, or JPEG of quality 88) and stored in
// "chat-images" of the data directory beside a JSON sidecar with its
// display name. HEIC and HEIF photos are stored as they came.
//
// The service owns a generation value in "chat-images.lock" (its first 8
// bytes, little-endian); a store is refused when the value changed while
// the photo was processed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/results/conversations.h"

namespace raz::app {

class AppState;

inline constexpr std::string_view kPhotoExtension = "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片";
inline constexpr std::string_view kPhotoMissing = "照片附件不存在，请重新选择";
inline constexpr std::string_view kPhotoTooLarge = "照片不得超过 20 MiB";
inline constexpr std::string_view kPhotoDataInvalid = "照片数据无效";
inline constexpr std::string_view kPhotoTypeUnsupported = "不支持的聊天图片格式";
inline constexpr std::string_view kPhotoContentMismatch = "照片内容与扩展名不符";
inline constexpr std::string_view kImageSizeInvalid = "图片尺寸无效";
inline constexpr std::string_view kImagePixelsTemplate = "图片像素超过 {} 上限";
inline constexpr std::string_view kImageMemoryTemplate = "图片解码所需内存超过 {} MiB 上限";
inline constexpr std::string_view kPhotoUnreadable = "无法读取照片：";
inline constexpr std::string_view kPhotoUnsaveable = "无法保存照片：";
inline constexpr std::string_view kDefaultPhotoName = "照片";

inline constexpr std::uint64_t kMaxPhotoBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxPhotoBase64 = 27'962'028;
inline constexpr std::uint64_t kMaxPixels = 80'000'000;
inline constexpr std::uint64_t kMaxDecodeBytes = 512ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxStoredSide = 1600;
inline constexpr int kJpegQuality = 88;

// The generation in the lock file, read under a shared lock; the file is
// created when missing.
base::Result<std::uint64_t> chat_images_generation(const std::filesystem::path& data_directory);

base::Result<void> check_image_dimensions(std::uint64_t width, std::uint64_t height);
// The memory one decode needs (pixels × bands × bytes per sample) against
// its limit; call after check_image_dimensions, which bounds the pixels.
base::Result<void> check_decode_memory(std::uint64_t width, std::uint64_t height, std::uint64_t bands,
                                       std::uint64_t sample_bytes);
bool heif_brand_matches(std::span<const std::uint8_t> bytes);

// The jobs of the two commands (blocking).
base::Result<protocol::ChatImage> load_photo_file(const std::filesystem::path& data_directory, const std::string& path);
base::Result<protocol::ChatImage> decode_photo_data_url(const std::filesystem::path& data_directory,
                                                        const std::string& name, const std::string& data);
base::Result<protocol::ChatImage> store_chat_image(const std::filesystem::path& data_directory,
                                                   std::uint64_t generation, const std::string& name,
                                                   std::string_view extension, std::vector<std::uint8_t> bytes);

asio::awaitable<base::Result<protocol::ChatImage>> save_chat_image(std::string path, std::shared_ptr<AppState> state);
asio::awaitable<base::Result<protocol::ChatImage>> save_chat_image_data(std::string name, std::string data,
                                                                        std::shared_ptr<AppState> state);

}  // namespace raz::app
