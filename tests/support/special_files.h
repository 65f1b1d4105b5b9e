// Special files put where a data-folder file belongs, for the cases that
// check every reader refuses them at once: a FIFO (a blocking open would
// wait for a writer forever), a socket, and a link to a device.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace raz::test_files {

enum class SpecialFile { fifo, socket, device_link };

inline constexpr std::pair<SpecialFile, const char*> kSpecialFiles[] = {
    {SpecialFile::fifo, "fifo"}, {SpecialFile::socket, "socket"}, {SpecialFile::device_link, "device"}};

// Replaces whatever is at `path` with a special file of `kind`.
inline void plant_special_file(const std::filesystem::path& path, SpecialFile kind) {
  std::filesystem::remove(path);
  switch (kind) {
    case SpecialFile::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case SpecialFile::socket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      ASSERT_LT(path.string().size(), sizeof a.sun_path);
      std::strcpy(a.sun_path, path.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ::close(fd);
      break;
    }
    case SpecialFile::device_link: std::filesystem::create_symlink("/dev/zero", path); break;
  }
}

}  // namespace raz::test_files
