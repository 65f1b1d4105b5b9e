#include "client/endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "base/semver.h"
#include "raz/build_info.h"

namespace raz::client {

base::Result<Endpoint> read_endpoint(std::string_view bytes) {
  return protocol::read_json<Endpoint>(bytes, protocol::ReadPath::text);
}

base::Result<BuildInfo> read_build_info(std::string_view bytes) {
  return protocol::read_json<BuildInfo>(bytes, protocol::ReadPath::text);
}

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

base::Result<void> check_build_compatibility(const BuildInfo& candidate, const BuildInfo& reference) {
  RAZ_TRY_VOID(check_protocol_and_channel(candidate, reference));
  if (candidate.build_id == reference.build_id) return {};
  if (candidate.channel == kReleaseChannel) {
    if (!candidate.version || !reference.version) return base::fail(std::string(kVersionMissing));
    auto order = RAZ_TRY(compare_versions(*candidate.version, *reference.version));
    if (order == std::weak_ordering::less)
      return base::fail(fmt::format(fmt::runtime(kVersionTooOld), *candidate.version, *reference.version));
    return {};
  }
  return base::fail(std::string(kBuildMismatch));
}

base::Result<std::optional<std::string>> read_endpoint_file(const std::filesystem::path& data_directory) {
  const auto path = data_directory / kEndpointFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return base::fail(std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::fail(std::string(std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return base::fail(base::Error("the record is not a private file of this user").context(std::string(kEndpointInvalid)));
  }
  std::string text;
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
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 1 << 20) break;  // a real record is tiny
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace raz::client
