/*
 * Turns the raw bytes of endpoint and build records into typed values, decides whether one build
 * may work with another, and judges from a process's arguments and environment whether it serves a
 * given directory. Loading and parsing are separate steps: load_endpoint_file gives the text with
 * a verdict on its privacy, and read_endpoint parses text it is handed. Both record types pass
 * through read_record, which first finds where the JSON value ends. The functions keep no state
 * between calls, and read failures come back as results that carry the system's message.
 */
#include "client/endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/semver.h"
#include "protocol/json/document.h"
#include "raz/build_info.h"

namespace raz::client {

namespace {

// The end (exclusive) of the list or object that opens `text` (after
// leading whitespace), or nullopt when the text holds no such whole value.
std::optional<size_t> first_value_end(std::string_view text) {
  // For `{"a":1} x` the result is 7, the index just past the closing brace.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i == text.size() || (text[i] != '{' && text[i] != '[')) return std::nullopt;
  // Both kinds of bracket share one counter, so `[}` counts as closed here; rejecting it is left
  // to the parser. The first character scanned is an opener, so depth is at least 1 before any
  // closer is met.
  size_t depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that `\"` does not end the string; brackets inside strings
      // are not counted for the same reason.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// Both records are read as one value that only whitespace may follow: a
// record whose value reads well but that goes on fails with "trailing
// characters" where the surplus starts, as the array form does.
template <class T>
base::Result<T> read_record(std::string_view bytes) {
  // Without a whole list or object the text goes straight to read_json below, whose own error is
  // then the one reported.
  if (auto end = first_value_end(bytes)) {
    size_t rest = *end;
    while (rest < bytes.size() &&
           (bytes[rest] == ' ' || bytes[rest] == '\t' || bytes[rest] == '\n' || bytes[rest] == '\r'))
      ++rest;
    if (rest < bytes.size()) {
      // The value is parsed alone first, so an error inside it wins over the complaint about what
      // follows. In `{"a":1} x` the surplus starts at index 8, and that position goes into the
      // message.
      auto head = protocol::read_json<T>(bytes.substr(0, *end), protocol::ReadPath::text);
      if (!head) return head;
      return base::fail("trailing characters" +
                        protocol::json::position_suffix(protocol::json::position_of(bytes, rest)));
    }
  }
  return protocol::read_json<T>(bytes, protocol::ReadPath::text);
}

}  // namespace

base::Result<Endpoint> read_endpoint(std::string_view bytes) { return read_record<Endpoint>(bytes); }

base::Result<BuildInfo> read_build_info(std::string_view bytes) { return read_record<BuildInfo>(bytes); }

BuildInfo current_build_info() {
  return BuildInfo{std::string(build::kVersion), std::string(build::kBuildId), std::string(build::kChannel),
                   build::kProtocolVersion};
}

BuildInfo clone_build_info(const protocol::ServiceInfo& info) {
  return BuildInfo{info.version, info.build_id, info.channel, info.protocol_version};
}

base::Result<void> check_protocol_and_channel(const BuildInfo& candidate, const BuildInfo& reference) {
  if (candidate.protocol_version != reference.protocol_version) return base::fail(std::string(kProtocolMismatch));
  if (candidate.channel != reference.channel)
    return base::fail(fmt::format(fmt::runtime(kChannelMismatch), candidate.channel, reference.channel));
  return {};
}

base::Result<std::string> required_version(const BuildInfo& b) {
  if (!b.version) return base::fail(std::string(kVersionMissing));
  return *b.version;
}

base::Result<std::weak_ordering> compare_versions(std::string_view first, std::string_view second) {
  auto a = base::parse_semver(first);
  if (!a) return base::fail(a.error().context(std::string(kVersionInvalid)));
  auto b = base::parse_semver(second);
  if (!b) return base::fail(b.error().context(std::string(kVersionInvalid)));
  return *a <=> *b;
}

// The order of the checks matters: equal build ids pass only after protocol and channel agree, and
// they pass even when no version is given. From there on both sides are known to have the same
// channel, so testing the candidate's is enough.
base::Result<void> check_build_compatibility(const BuildInfo& candidate, const BuildInfo& reference) {
  RAZ_TRY_VOID(check_protocol_and_channel(candidate, reference));
  if (candidate.build_id == reference.build_id) return {};
  if (candidate.channel == kReleaseChannel) {
    if (!candidate.version || !reference.version) return base::fail(std::string(kVersionMissing));
    auto order = RAZ_TRY(compare_versions(*candidate.version, *reference.version));
    // Only an older candidate is refused: 1.2.0 against a reference of 1.3.0 fails, while 1.3.0 or
    // 1.4.0 passes.
    if (order == std::weak_ordering::less)
      return base::fail(fmt::format(fmt::runtime(kVersionTooOld), *candidate.version, *reference.version));
    return {};
  }
  // Outside the release channel versions are not compared, so differing build ids are enough to
  // refuse.
  return base::fail(std::string(kBuildMismatch));
}

base::Error not_private_record() {
  return base::Error("the record is not a private file of this user").context(std::string(kEndpointInvalid));
}

base::Result<std::optional<EndpointFile>> load_endpoint_file(const std::filesystem::path& data_directory) {
  const auto path = data_directory / kEndpointFile;
  // O_NOFOLLOW makes a symbolic link under this name an error instead of opening its target.
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Only a missing file counts as "no record"; every other failure to open is an error.
    if (errno == ENOENT) return std::optional<EndpointFile>{};
    return base::fail(std::string(std::strerror(errno)));
  }
  struct stat st {};
  // Asking the open descriptor, not the path, ties the owner and mode to the very file read below,
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is saved first.
    int e = errno;
    ::close(fd);
    return base::fail(std::string(std::strerror(e)));
  }
  // A folder under the name fails as reading it would.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return base::fail(std::string(std::strerror(EISDIR)));
  }
  EndpointFile file;
  // Mask 077 covers all group and other bits: mode 0600 passes, 0640 does not.
  file.is_private = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  if (!S_ISREG(st.st_mode)) {  // a pipe or device is never read
    ::close(fd);
    return std::optional<EndpointFile>(std::move(file));
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::fail(std::string(std::strerror(e)));
    }
    if (n == 0) break;
    file.text.append(buf, static_cast<size_t>(n));
    // The size is tested after each append, so the text can exceed 1 MiB by at most one buffer of
    // 4096 bytes.
    if (file.text.size() > 1 << 20) break;  // a real record is tiny
  }
  ::close(fd);
  return std::optional<EndpointFile>(std::move(file));
}

base::Result<std::optional<std::string>> read_endpoint_file(const std::filesystem::path& data_directory) {
  auto file = RAZ_TRY(load_endpoint_file(data_directory));
  if (!file) return std::optional<std::string>{};
  if (!file->is_private) return base::fail(not_private_record());
  return std::optional<std::string>(std::move(file->text));
}

namespace {

// A whole file of /proc, or nullopt when it cannot be read.
std::optional<std::string> proc_file(uint32_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  // Files in /proc report no useful size, so this reads until end of file, with a cap just above 4
  // MiB.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > (1u << 22)) break;
  }
  ::close(fd);
  return text;
}

// The parts are views into `text`, which must outlive them. A final NUL adds no empty part:
// "raz\0service\0serve\0" gives three.
std::vector<std::string_view> nul_separated(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // This compares the actual directories, so links and different spellings match. It fails when a
  // path cannot be examined, and the comparison of normalized spellings then decides.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

// A process id can be reused after its owner exits, so the id alone does not identify the service.
bool serves_data_directory(uint32_t pid, const std::filesystem::path& data_directory) {
  if (pid == 0) return false;
  auto cmdline = proc_file(pid, "cmdline");
  auto env_text = proc_file(pid, "environ");
  if (!cmdline || !env_text) return false;
  auto args = nul_separated(*cmdline);
  // At least three arguments are needed because the program name precedes the two words. An empty
  // cmdline gives no arguments and ends here too.
  if (args.size() < 3 || args[args.size() - 2] != "service" || args.back() != "serve") return false;
  constexpr std::string_view kVariable = "RAZ_DATA_DIR=";
  for (auto entry : nul_separated(*env_text)) {
    if (entry.substr(0, kVariable.size()) != kVariable) continue;
    auto value = entry.substr(kVariable.size());
    // The first RAZ_DATA_DIR entry decides; later ones are not looked at.
    return !value.empty() && same_directory(std::filesystem::path(std::string(value)), data_directory);
  }
  return false;
}

}  // namespace raz::client
