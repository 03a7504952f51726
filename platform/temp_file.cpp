/*
 * Makes a uniquely named file in TempDirectory() with mkstemp and keeps its descriptor for Write;
 * the destructor closes it and removes the name.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {

std::string TempDirectory() {
  const char* fromEnv = std::getenv("TMPDIR");
  if (fromEnv != nullptr && *fromEnv != '\0') return fromEnv;
  return "/tmp";
}

TempFile::TempFile(const std::string& prefix) {
  std::string dir = TempDirectory();
  // TempDirectory() never returns an empty string, so back() is safe. For example, "/var/tmp/"
  // with prefix "mail" gives "/var/tmp/mailXXXXXX", and "/tmp" gives "/tmp/mailXXXXXX".
  std::string pattern = dir + (dir.back() == '/' ? "" : "/") + prefix + "XXXXXX";
  // mkstemp rewrites the six X's in place, so it needs a writable copy that ends in a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp opens with O_CREAT|O_EXCL and mode 0600.
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create a temporary file in " + dir);
  }
  ::fchmod(fd_, S_IRUSR | S_IWUSR);
  path_ = name.data();
}

TempFile::~TempFile() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

void TempFile::Write(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    // A write cut short by a signal is retried. A partial write leaves done below size, and the
    // loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
    }
    done += static_cast<std::size_t>(n);
  }
}

void TempFile::Close() {
  // Setting fd_ to -1 makes a second Close, such as the one in the destructor, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
