// The service's hold on its data directory: the instance lock, held for the
// life of the process, and the endpoint record that tells clients where the
// service listens and which token it expects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "client/data_files.h"
#include "client/endpoint.h"
#include "client/service_process.h"
#include "protocol/codec.h"

namespace raz::standin {

// The files of the data directory, under the names its clients look for.
using client::kCredentialsFile;
using client::kDatabaseName;
using client::kEndpointFile;
using client::kInstanceLockFile;

// The data directory named by RAZ_DATA_DIR, created with mode 0700.
base::Result<std::filesystem::path> service_data_dir();
base::Result<void> ensure_directory(const std::filesystem::path& dir);

// An exclusive advisory lock on the lock file, released on destruction.
class InstanceLock {
 public:
  static base::Result<InstanceLock> acquire(const std::filesystem::path& dir);
  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct EndpointRecord {
  uint32_t protocol_version = 0;
  uint16_t port = 0;
  uint32_t pid = 0;
  std::string token;
};

// 32 random bytes from the operating system, as 64 hex digits.
base::Result<std::string> new_token();

// Written atomically with mode 0600: it holds the token.
base::Result<void> write_endpoint(const std::filesystem::path& dir, const EndpointRecord& record);
void remove_endpoint(const std::filesystem::path& dir);

// Compares two texts in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace raz::standin

namespace raz::protocol {
template <>
struct RecordDef<standin::EndpointRecord> {
  static constexpr std::string_view expecting = "struct Endpoint";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &standin::EndpointRecord::protocol_version),
      required("port", &standin::EndpointRecord::port),
      required("pid", &standin::EndpointRecord::pid),
      required("token", &standin::EndpointRecord::token),
  };
};
}  // namespace raz::protocol
