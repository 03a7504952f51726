// File over POSIX descriptors.
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/write_all.h"

namespace platform {

File File::StandardInput() { return Borrow(STDIN_FILENO); }

File File::OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  return Own(fd);
}

File File::OpenForAppending(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  return Own(fd);
}

bool File::IsOpen() const { return valid() && ::fcntl(static_cast<int>(native_), F_GETFD) >= 0; }

std::size_t File::Read(char* into, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(native_), into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read failed");
  }
}

void File::WriteAll(std::string_view data) {
  int error = posix::WriteAll(static_cast<int>(native_), data);
  if (error != 0) throw std::system_error(error, std::generic_category(), "write failed");
}

void File::Close() {
  if (valid() && owned_) ::close(static_cast<int>(native_));
  native_ = kNone;
}

}  // namespace platform
