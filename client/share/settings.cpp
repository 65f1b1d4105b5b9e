/*
 * Loads and saves the share settings and finds a share code in pasted or clipboard text. Saving
 * checks the directory, creates the data folder, and only then swaps the file in through
 * replace_private_file. clipboard_share_code loads the settings first, because they decide whether
 * the clipboard may be read, and then passes marked text to parse_share_code. The text helpers
 * step by whole UTF-8 code points, so wide spaces such as U+3000 are trimmed as well.
 */
#include "client/share/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/atomic_file.h"
#include "base/private_folder.h"
#include "base/text.h"
#include "client/share/package.h"

namespace raz::client::share {
namespace fs = std::filesystem;
namespace {

// I, O, 0 and 1 are left out, so a code containing one of them is refused.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

base::unexpected<base::Error> fail_errno(int err) { return base::fail(std::string(std::strerror(err))); }

// The length of the UTF-8 code point at `i` and its value (U+FFFD for a
// bad byte, which counts as no white space).
char32_t code_point(std::string_view s, std::size_t i, std::size_t& len) {
  // Needs i < s.size(). Each path sets len to at least 1, which keeps the callers' loops moving
  // over malformed text.
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t >> 6) != 2) {
      len = 1;
      return 0xFFFD;
    }
    // Each following byte adds six bits: E3 80 80 starts as 3, becomes 0xC0, then 0x3000, the
    // ideographic space.
    cp = (cp << 6) | (t & 0x3F);
  }
  len = n;
  return cp;
}

bool white(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    if (!white(code_point(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  // From the end: walk forward, remembering where the last non-space ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t cp = code_point(s, i, len);
    i += len;
    if (!white(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

}  // namespace

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset and falls through to the user database.
  if (home && *home) return fs::path(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // found->pw_dir points into this buffer, so the path must be copied out before the function
  // returns.
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

base::Result<std::string> default_share_folder() {
  auto home = home_folder();
  if (!home) return base::fail(std::string(kNoDocuments));
  return base::utf8_lossy((*home / "Documents" / "raz-zodu/share").native());
}

base::Result<ShareSettings> load_share_settings(const fs::path& data_directory) {
  fs::path file = data_directory / kSettingsFile;
  ShareSettings settings;
  // Never waits on a FIFO or a device in the file's place.
  int err = 0;
  auto opened = base::open_data_file(file, O_RDONLY, 0, &err);
  if (!opened) {
    // Only a missing file means defaults, with the clipboard switched on. Other failures are
    // returned, so an unreadable file is not taken for a first start.
    if (err != ENOENT) return err ? fail_errno(err) : base::fail(opened.error());
    settings.clipboard = true;
  } else {
    int fd = *opened;
    std::string bytes;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail_errno(err);
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto read = protocol::read_json<ShareSettings>(bytes, protocol::ReadPath::text);
    if (!read) return base::fail(base::Error(std::string(kSettingsDamaged)).caused_by(read.error().to_string()));
    settings = std::move(*read);
    // An empty directory in the file asks for the default folder; the stored clipboard choice is
    // kept.
    if (!settings.directory.empty()) return settings;
  }
  settings.directory = RAZ_TRY(default_share_folder());
  return settings;
}

base::Result<void> replace_private_file(const fs::path& folder, std::string_view name, std::string_view content) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    // The temporary file sits in the target folder because rename cannot move a file to another
    // file system.
    temp = folder / temporary_name();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail_errno(errno);
  }
  if (fd < 0) return fail_errno(EEXIST);
  // Usable only while fd is open. The errno is passed by value, so the close and unlink inside
  // cannot change what is reported.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail_errno(err);
  };
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that after a power cut the final name does not stand
  // for content that was never written.
  if (::fsync(fd) != 0) return abandon(errno);
  // The descriptor must not be closed a second time after a failed close, so abandon is not used
  // from here on.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail_errno(err);
  }
  // Replaces an existing file in one step: a reader opens either the old content or the new.
  if (::rename(temp.c_str(), (folder / name).c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail_errno(err);
  }
  return {};
}

base::Result<void> save_share_settings_file(const fs::path& data_directory, const ShareSettings& settings) {
  if (settings.directory.empty() || settings.directory.front() != '/')
    return base::fail(std::string(kNeedFullDirectory));
  RAZ_TRY_VOID(base::create_private_directories(data_directory));
  // Serialised before any file is touched, so a failure here leaves the old settings in place.
  auto text = RAZ_TRY(protocol::write_json(settings));
  return replace_private_file(data_directory, kSettingsFile, text);
}

base::Result<std::string> parse_share_code(std::string_view input) {
  // For " raz-abcd2345, thanks" this gives "RAZ-ABCD2345, THANKS"; the word is "RAZ-ABCD2345,",
  // the prefix is dropped, the run ends at the comma, and "ABCD2345" is returned.
  std::string text = ascii_upper(trim(input));
  std::string_view rest = text;
  for (std::string_view label :
       {std::string_view("分享码："), std::string_view("分享码:"), std::string_view("SHARE CODE:")}) {
    if (rest.starts_with(label)) {
      rest = trim_start(rest.substr(label.size()));
      break;
    }
  }
  std::size_t end = 0;
  while (end < rest.size()) {
    std::size_t len;
    if (white(code_point(rest, end, len))) break;
    end += len;
  }
  std::string_view word = rest.substr(0, end);
  if (word.size() >= 4 && word.starts_with("RAZ-")) word.remove_prefix(4);
  std::size_t run = 0;
  while (run < word.size()) {
    char c = word[run];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) break;
    ++run;
  }
  std::string_view code = word.substr(0, run);
  // A longer run is refused, not cut: "ABCD2345X" has nine characters and fails.
  if (code.size() != 8) return base::fail(std::string(kBadCode));
  for (char c : code)
    if (kCodeAlphabet.find(c) == std::string_view::npos) return base::fail(std::string(kBadCode));
  // Copied, because code is a view into the local text.
  return std::string(code);
}

base::Result<std::optional<std::string>> clipboard_share_code(const fs::path& data_directory,
                                                              const ClipboardReader& read_clipboard) {
  auto settings = RAZ_TRY(load_share_settings(data_directory));
  // Tested before the reader is called, so a switched-off setting means the clipboard is not
  // touched.
  if (!settings.clipboard) return std::optional<std::string>{};
  auto text = RAZ_TRY(read_clipboard());
  if (!text) return std::optional<std::string>{};
  std::string marked = ascii_upper(trim(*text));
  // Clipboard text needs an explicit mark: a bare eight-character word is ignored here, though
  // parse_share_code would accept it when typed.
  if (!(marked.starts_with("RAZ-") || marked.starts_with("分享码：") || marked.starts_with("SHARE CODE:")))
    return std::optional<std::string>{};
  auto code = parse_share_code(*text);
  // Marked text without a valid code counts as nothing found; errors are kept for settings or a
  // clipboard that cannot be read.
  if (!code) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(*code));
}

}  // namespace raz::client::share
