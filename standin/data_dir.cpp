/*
 * Ties one service process to one data directory. The folder is resolved and created first, then
 * an flock on a file in it keeps a second process out, and the endpoint record with its token is
 * written and removed beside that file.
 */
#include "standin/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/atomic_file.h"

namespace raz::standin {
namespace fs = std::filesystem;

base::Result<void> ensure_directory(const fs::path& dir) {
  std::error_code ec;
  bool created = fs::create_directories(dir, ec);
  if (ec) return base::fail(base::Error("cannot create the data directory " + dir.string()).caused_by(ec.message()));
  // A folder that was there before keeps its mode.
  if (created && ::chmod(dir.c_str(), 0700) != 0)
    return base::fail(base::Error("cannot restrict the data directory").caused_by(std::strerror(errno)));
  return {};
}

base::Result<fs::path> service_data_dir() {
  const char* v = std::getenv("RAZ_DATA_DIR");
  if (v == nullptr || *v == '\0') return base::fail("RAZ_DATA_DIR is not set");
  fs::path dir = fs::absolute(fs::path(v));
  RAZ_TRY_VOID(ensure_directory(dir));
  return dir;
}

base::Result<InstanceLock> InstanceLock::acquire(const fs::path& dir) {
  fs::path path = dir / kInstanceLockFile;
  // Never waits on a FIFO or a device put in its place.
  int err = 0;
  auto opened = base::open_data_file(path, O_RDWR | O_CREAT, 0600, &err);
  if (!opened) {
    // Without an errno the refusal came from open_data_file itself, so its own error is passed on.
    if (err) return base::fail(base::Error("cannot open " + path.string()).caused_by(std::strerror(err)));
    return base::fail(opened.error());
  }
  int fd = *opened;
  // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK at once instead of a wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return base::fail("another RAZ service already runs for " + dir.string());
    return base::fail(base::Error("cannot lock " + path.string()).caused_by(std::strerror(err)));
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

base::Result<std::string> new_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return base::fail("no secure random bytes for the access token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA3 becomes "a3".
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return token;
}

base::Result<void> write_endpoint(const fs::path& dir, const EndpointRecord& record) {
  auto text = RAZ_TRY(protocol::write_json(record));
  return base::write_file_atomically(dir / kEndpointFile, text, 0600);
}

void remove_endpoint(const fs::path& dir) {
  // The error code keeps remove from throwing; a missing file is no error.
  std::error_code ec;
  fs::remove(dir / kEndpointFile, ec);
}

bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace raz::standin
