// File over POSIX descriptors.
#include "platform/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/posix/poll_wait.h"
#include "platform/posix/write_all.h"

namespace platform {

namespace {

// A directory reports EISDIR; a FIFO, device or anything else reports EINVAL with a note, so the
// message tells them apart.
[[noreturn]] void NotARegularFile(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) throw std::system_error(EISDIR, std::generic_category(), "cannot open " + path);
  throw std::system_error(EINVAL, std::generic_category(), "cannot open " + path + " (not a regular file)");
}

}  // namespace

File File::StandardInput() { return Borrow(STDIN_FILENO); }

File File::OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  return Own(fd);
}

File File::OpenForAppending(const std::string& path) {
  // Looked at before it is opened: opening a FIFO would wait for its
  // reader, or disturb one.
  struct stat info {};
  // A path that is not there yet passes on to the open, which creates it; any other stat failure
  // falls through to the open's own error.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) NotARegularFile(path, info.st_mode);
  // Without blocking all the same, for a FIFO put there meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  File file = Own(fd);
  // Checked again on the open descriptor, so a FIFO swapped in after the stat is caught; the File
  // already owns fd, so the throw closes it.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) NotARegularFile(path, info.st_mode);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

// F_GETFD fails on a descriptor number that nothing uses, such as 0 when the starting process
// closed standard input.
bool File::IsOpen() const { return valid() && ::fcntl(static_cast<int>(native_), F_GETFD) >= 0; }

std::size_t File::Read(char* into, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(native_), into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal that interrupts the read retries it instead of reporting EINTR.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read failed");
  }
}

std::optional<std::size_t> File::ReadBefore(char* into, std::size_t size, Deadline deadline) {
  for (;;) {
    pollfd waiter{static_cast<int>(native_), POLLIN, 0};
    const int ready = ::poll(&waiter, 1, posix::PollTimeout(deadline));
    if (ready > 0) return Read(into, size);  // data, the end, or an error the read reports
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "read failed");
    // A poll that ends without data while the deadline is still ahead, or one cut short by a
    // signal, waits again.
    if (ready == 0 && Passed(deadline)) return std::nullopt;
  }
}

std::size_t File::ReadWaiting(char* into, std::size_t size) noexcept {
  int fd = static_cast<int>(native_);
  if (!valid() || ::isatty(fd)) return 0;  // what is typed next is not waiting
  pollfd ready{fd, POLLIN, 0};
  // A zero-timeout poll reads only data already there, so the read cannot block; POLLHUP without
  // POLLIN also gives 0.
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) return 0;
  ssize_t got = ::read(fd, into, size);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void File::WriteAll(std::string_view data) {
  int error = posix::WriteAll(static_cast<int>(native_), data);
  if (error != 0) throw std::system_error(error, std::generic_category(), "write failed");
}

void File::Close() {
  // A borrowed handle is only forgotten, never closed; afterwards valid() is false and another
  // Close does nothing.
  if (valid() && owned_) ::close(static_cast<int>(native_));
  native_ = kNone;
}

}  // namespace platform
