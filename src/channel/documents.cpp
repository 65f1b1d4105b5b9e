/*
 * Saves one Markdown document of a subscribed site together with local copies of its https images.
 * save_channel_document moves the work to a blocking thread, where save_document checks target,
 * origin, name and size before anything is downloaded. Worker threads then fetch the images into
 * the assets folder, and the references that arrived are rewritten to point there. write_document
 * comes last and chooses between a new file, a replacement and a conflict name. A failed image
 * only adds to a count, while a failed check or file step ends the save.
 */
#include "src/channel/documents.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/blocking_pool.h"
#include "client/public_http/url_parts.h"
#include "src/channel/files.h"
#include "src/channel/folders.h"
#include "src/channel/publish_images.h"
#include "src/network/proxy.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app::channel {
namespace {

namespace fs = std::filesystem;
namespace net = ::raz::client::net;

constexpr std::array<std::string_view, 5> kCacheExtensions = {"jpg", "png", "gif", "webp", "avif"};

bool is_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// A link counts as an entry even when it points nowhere, because lstat does not follow it.
base::Result<bool> entry_exists(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::fail(errno_text(errno));
}

ImageFailure other(base::Error e) { return ImageFailure{std::move(e)}; }

// The site's own media: no proxy, no redirects, ordinary resolution, 12 s.
net::HttpClient media_client() {
  net::ClientOptions options;
  options.connect_timeout = client::net::kGuardedTimeout;
  options.total_timeout = client::net::kGuardedTimeout;
#ifdef RAZ_TEST_SEAMS
  network::apply_test_redirection(options);
#endif
  return net::HttpClient(std::move(options));
}

// The file is named after the hash of the reference, not of the image, so the next save can find
// it before downloading.
ImageResult<std::string> store(const fs::path& assets, const std::string& url_hash, const Downloaded& image) {
  auto temp = TempFile::create(assets, 0666);
  if (!temp) return base::unexpected(other(temp.error()));
  if (auto w = temp->write(image.bytes, false); !w) return base::unexpected(other(w.error()));
  std::string name = url_hash + "." + image.extension;
  if (auto m = temp->move_exclusive(assets / name); !m) return base::unexpected(other(m.error()));
  return name;
}

std::string failure_reason(const ImageFailure& f) {
  if (f.from_client) return f.status ? status_text(f.status) : std::string(kConnectionFailed);
  return f.error.to_string();
}

// Cuts `s` at a character boundary to at most `limit` bytes.
std::string shorten(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  // s[n] is the first byte to be cut off; while it is a UTF-8 continuation byte, the cut moves
  // back. Cutting "abcé" (5 bytes) to 4 meets A9, steps back to C3 and leaves "abc".
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// Reads the document file below the target folder, never through a link.
base::Result<std::string> read_document(const fs::path& target, const std::string& name) {
  auto fd = RAZ_TRY(open_beneath(target, {name}));
  return read_regular(fd, SIZE_MAX, kDocumentAbnormal);
}

// The path is built anew from channel and folder, and local_path must agree with it. The parent
// folder is handed back in base, which save_document checks again before writing.
base::Result<fs::path> target_folder(const ChannelDocument& d, fs::path& base) {
  fs::path local(d.local_path);
  // The legacy layout carries the channel in the path itself, and no marker is looked for there.
  if (auto legacy = legacy_application_folder(); legacy && same_path(local, *legacy / d.channel / d.folder)) {
    auto subs = RAZ_TRY(ensure_plain_directory(*legacy));
    auto code = RAZ_TRY(ensure_plain_directory(subs / d.channel));
    base = code;
    return ensure_plain_directory(code / d.folder);
  }
  auto documents = documents_folder();
  if (!documents) return base::fail(std::string(kNoDocuments));
  base = RAZ_TRY(subscriptions_root(*documents));
  if (!same_path(local, base / d.folder)) return base::fail(std::string(kFolderAbnormal));
  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0) return base::fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return base::fail(std::string(kFolderAbnormal));
  // allocate_subscription_folder puts this marker into a folder it claims; without the one for
  // this channel the folder counts as not claimed, and nothing is written.
  if (!RAZ_TRY(entry_exists(local / (std::string(kMarkerPrefix) + d.channel))))
    return base::fail(std::string(kFolderAbnormal));
  return ensure_plain_directory(base / d.folder);
}

base::Result<std::string> write_document(const fs::path& target, const ChannelDocument& d, const std::string& text,
                                         const std::string& text_hash) {
  // The text is complete and flushed under a temporary name before the document is touched, so a
  // reader sees the old file or the new one. On a return without a move, the destructor removes
  // the temporary file.
  auto temp = RAZ_TRY(TempFile::create(target, 0666));
  RAZ_TRY_VOID(temp.write(text, true));
  fs::path path = target / d.name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::fail(errno_text(errno));
    // Fails if a file has appeared since the lstat, instead of replacing it.
    RAZ_TRY_VOID(temp.move_exclusive(path));
    return d.name;
  }
  if (!S_ISREG(st.st_mode)) return base::fail(std::string(kDocumentAbnormal));
  auto current = RAZ_TRY(read_document(target, d.name));
  if (current == text) return d.name;
  // previous is the hash of the text last saved, so a match means the file has not been edited
  // since. Without a previous hash, a differing file counts as edited.
  if (d.previous && *d.previous == sha256_hex(current)) {
    RAZ_TRY_VOID(temp.move_replacing(path));
    return d.name;
  }
  // Changed here since the last save: the user's file stays, the new text
  // goes beside it.
  std::string stem = d.name.substr(0, d.name.size() - 3);
  std::string h = text_hash.substr(0, 12);
  constexpr int kMaxConflicts = 1000;
  for (int n = 1; n <= kMaxConflicts; ++n) {
    // The suffix stays whole and the stem gives way: "-", 12 hash digits and ".md" are 16 bytes,
    // which leaves 224 of the 240 for the stem; "-2" in the second round leaves 222.
    std::string suffix = n == 1 ? "-" + h + ".md" : fmt::format("-{}-{}.md", h, n);
    std::string candidate = shorten(stem, kMaxDocumentName - suffix.size()) + suffix;
    fs::path p = target / candidate;
    struct stat cst {};
    if (::lstat(p.c_str(), &cst) != 0) {
      if (errno != ENOENT) return base::fail(errno_text(errno));
      RAZ_TRY_VOID(temp.move_exclusive(p));
      return candidate;
    }
    // A conflict file from an earlier save with this very text is reused, so repeating the save
    // adds no second copy. Other text, or something that is not a regular file, leads to the next
    // number.
    if (S_ISREG(cst.st_mode) && RAZ_TRY(read_document(target, candidate)) == text) return candidate;
  }
  return base::fail(errno_text(EEXIST));
}

// Whether some outcome of the image tasks leaves a text within the limit
// and without NUL. A stored image's reference becomes "(assets/" + 64 hex
// digits + "." + an extension of three or four letters + ")", at least
// kMinLocalReference bytes, so the shortest possible text is the body
// with exactly the references that would shrink it rewritten; a NUL
// outside every range to rewrite stays in any outcome.
constexpr size_t kMinLocalReference = 8 + 64 + 1 + 3 + 1;

bool can_fit(std::string_view body, const std::vector<std::pair<std::string, std::vector<ByteRange>>>& references) {
  size_t shortest = body.size();
  std::vector<ByteRange> ranges;
  for (const auto& [reference, found] : references) {
    size_t removed = 0, added = 0;
    for (const auto& r : found) {
      removed += r.end - r.start;
      added += kMinLocalReference;
      ranges.push_back(r);
    }
    // The uses of one reference are rewritten together or not at all, so they are weighed
    // together. Two uses of 100 bytes take off 200 and put back 154, lowering the bound by 46; two
    // of 50 bytes would grow the text, so the bound leaves them alone.
    if (removed > added) shortest -= removed - added;
  }
  if (shortest > kMaxDocumentBytes) return false;
  if (body.find('\0') == std::string_view::npos) return true;
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  // Ranges and NUL positions both ascend, so one pass is enough. The end is exclusive: with a
  // range from 10 to 20, a NUL at 19 could vanish in the rewrite, while one at 20 lies outside it.
  auto range = ranges.begin();
  for (size_t at = body.find('\0'); at != std::string_view::npos; at = body.find('\0', at + 1)) {
    while (range != ranges.end() && range->end <= at) ++range;
    if (range == ranges.end() || range->start > at) return false;
  }
  return true;
}

}  // namespace

bool accepted_origin(std::string_view origin) {
  if (origin == channel_base()) return true;
#ifdef RAZ_CHANNEL_DEV_ORIGIN
  if (origin == kDevelopmentOrigin) return true;
#endif
  return false;
}

bool valid_document_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxDocumentName || name.front() == '.') return false;
  // Guards the substr below, whose start would wrap around for one or two bytes. The shortest name
  // accepted has four bytes, such as "a.md", since ".md" alone starts with a dot.
  if (name.size() < 3) return false;
  std::string ending(name.substr(name.size() - 3));
  for (auto& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending != ".md") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return !has_control_character(name);
}

net::Header bearer_header(std::string_view credential) {
  return {"Authorization", "Bearer " + std::string(credential)};
}

std::optional<SiteMedia> site_media(std::string_view reference, std::string_view channel, std::string_view origin,
                                    const std::optional<std::string>& credential) {
  // The reference must lie under the channel site's own address, but the address returned is built
  // on origin, so an accepted development server is asked for its own media.
  std::string prefix = channel_base() + "/" + std::string(channel) + "/media/";
  if (!reference.starts_with(prefix)) return std::nullopt;
  std::string_view hash = reference.substr(prefix.size());
  // The hash must be the whole rest of the reference; with a query or a further path part it is
  // treated as an ordinary image.
  if (hash.size() != 64 || !is_hex(hash)) return std::nullopt;
  return SiteMedia{std::string(origin) + "/" + std::string(channel) + "/media/" + std::string(hash), credential};
}

ImageResult<std::string> fetch_site_image(const fs::path& assets, const std::string& reference,
                                          const std::optional<SiteMedia>& media, const net::GuardedClient& client) {
  std::string url_hash = sha256_hex(reference);
  // A cached file that cannot be read, is too large or does not match its suffix is an error; it
  // is neither replaced nor downloaded again.
  for (auto ext : kCacheExtensions) {
    std::string name = url_hash + "." + std::string(ext);
    auto there = entry_exists(assets / name);
    if (!there) return base::unexpected(other(there.error()));
    if (!*there) continue;
    auto fd = open_beneath(assets, {name});
    if (!fd) return base::unexpected(other(base::Error(std::string(kCachedFileAbnormal))));
    auto bytes = read_regular(*fd, kMaxImageBytes, kCachedFileAbnormal);
    if (!bytes) return base::unexpected(other(bytes.error()));
    auto format = detect_image_format(*bytes);
    if (!format) return base::unexpected(other(format.error()));
    if (*format != ext) return base::unexpected(other(base::Error(std::string(kCachedFormatAbnormal))));
    return name;
  }
  if (media) {
    auto direct = media_client();
    net::Request request;
    request.url = media->url;
    if (media->credential) request.headers.push_back(bearer_header(*media->credential));
    auto image =
        download_image_limited([&direct](net::Request r) { return direct.send(std::move(r)); }, std::move(request));
    if (!image) return base::unexpected(image.error());
    // A media reference ends in the SHA-256 of the image, so the bytes are checked against the
    // reference whichever origin served them.
    if (!reference.ends_with("/" + sha256_hex(image->bytes)))
      return base::unexpected(other(base::Error(std::string(kImageChecksum))));
    return store(assets, url_hash, *image);
  }
  // The channel service is asked first, by the hash of the reference; the original address is
  // contacted only when that fails. If both fail, the error carries both reasons.
  auto cached = fetch_remote_image(client, channel_base() + "/api/images/" + url_hash);
  if (cached) return store(assets, url_hash, *cached);
  auto parsed = client::net::parse_url_parts(reference);
  if (!parsed) return base::unexpected(other(parsed.error()));
  auto original = fetch_remote_image(client, reference);
  if (!original) {
    return base::unexpected(
        other(base::Error("图片缓存不可用（" + cached.error().error.to_string() + "），原站下载失败")
                  .caused_by(original.error().error.to_string())));
  }
  return store(assets, url_hash, *original);
}

base::Result<SavedDocument> save_document(std::string_view window_label, const ChannelDocument& d) {
  RAZ_TRY_VOID(check_subscription_target(window_label, d.channel, d.folder));
  fs::path base;
  fs::path target = RAZ_TRY(target_folder(d, base));
  if (!accepted_origin(d.origin)) return base::fail(std::string(kBadOrigin));

  // The name does not depend on the images: a bad one is refused before
  // any download.
  if (!valid_document_name(d.name)) return base::fail(std::string(kBadMarkdown));

  std::vector<std::pair<std::string, std::vector<ByteRange>>> references;
  // Other references stay in the text as they are and are not counted as missing.
  for (auto& [reference, ranges] : collect_markdown_images(d.body))
    if (reference.starts_with("https://")) references.emplace_back(reference, std::move(ranges));
  // A text that is refused whichever images arrive is refused before they
  // are fetched.
  if (!can_fit(d.body, references)) return base::fail(std::string(kBadMarkdown));

  uint64_t missing = 0;
  std::vector<Replacement> replacements;
  if (!references.empty()) {
    fs::path assets = target / "assets";
    std::error_code ec;
    fs::create_directories(assets, ec);
    if (ec) return base::fail(ec.message());
    struct stat st {};
    // create_directories accepts a link to a directory; lstat sees the link itself, and it is
    // refused.
    if (::lstat(assets.c_str(), &st) != 0) return base::fail(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return base::fail(std::string(kAssetsAbnormal));
    auto client = RAZ_TRY(command_guarded_client());

    // At most four tasks at a time, each taking the next reference.
    std::vector<std::optional<ImageResult<std::string>>> results(references.size());
    // next++ hands each index to one worker, which writes only results[i]. The vector has its full
    // size beforehand and is read after the joins, so no lock is needed. Ten references start four
    // threads, three start three.
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < references.size(); i = next++) {
        const auto& reference = references[i].first;
        results[i] =
            fetch_site_image(assets, reference, site_media(reference, d.channel, d.origin, d.credential), client);
      }
    };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < std::min(kImageTasks, references.size()); ++t) workers.emplace_back(work);
    for (auto& w : workers) w.join();

    for (size_t i = 0; i < references.size(); ++i) {
      const auto& result = *results[i];
      if (!result) {
        // The text keeps the remote reference and the save goes on. The count is of references,
        // not of the places where they occur.
        ++missing;
        std::cerr << kImageDownloadFailed << failure_reason(result.error()) << '\n';
        continue;
      }
      for (const auto& r : references[i].second) replacements.push_back({r, "(assets/" + *result + ")"});
    }
  }
  std::string text = apply_replacements(d.body, std::move(replacements));
  // can_fit gave only the lowest possible size. The real text can be longer, because a failed
  // image keeps its reference and a short reference grows to 77 or 78 bytes.
  if (!valid_document_name(d.name) || text.size() > kMaxDocumentBytes || text.find('\0') != std::string::npos)
    return base::fail(std::string(kBadMarkdown));
  // Time has passed during the downloads, so both folders are checked again just before the write.
  RAZ_TRY_VOID(ensure_plain_directory(base));
  RAZ_TRY_VOID(ensure_plain_directory(target));
  std::string text_hash = sha256_hex(text);
  auto written = RAZ_TRY(write_document(target, d, text, text_hash));
  return SavedDocument{std::move(written), std::move(text_hash), missing};
}

asio::awaitable<base::Result<SavedDocument>> save_channel_document(
    dispatch::Caller caller, std::string channel, std::string folder, std::string local_path, std::string name,
    std::string body, std::optional<std::string> previous, std::string origin, std::optional<std::string> credential) {
  auto document = std::make_shared<ChannelDocument>(
      ChannelDocument{std::move(channel), std::move(folder), std::move(local_path), std::move(name), std::move(body),
                      std::move(previous), std::move(origin), std::move(credential)});
  auto label = std::make_shared<std::string>(std::move(caller.label));
  auto job = base::run_blocking([document, label] { return save_document(*label, *document); });
  auto result = co_await std::move(job);
  co_return result;
}

}  // namespace raz::app::channel
