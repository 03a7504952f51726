// POSIX only: the one loop that writes a whole buffer to a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform::posix {

// Writes all of `data` to `fd`, going on after interruptions. 0 when all was
// written, else the errno of the failed write.
inline int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace platform::posix
