// An in-memory file holding given bytes, readable from its start: stands in
// for standard input or a list file in tests.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"

class InputFd {
 public:
  explicit InputFd(const std::string& content) : fd_(::memfd_create("input", MFD_CLOEXEC)) {
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~InputFd() { ::close(fd_); }
  InputFd(const InputFd&) = delete;
  InputFd& operator=(const InputFd&) = delete;
  int get() const { return fd_; }
  // The file, borrowed: it stays open with this object.
  platform::File file() const { return platform::File::Borrow(fd_); }

 private:
  int fd_;
};
