/*
 * Creates an unnamed scratch file. TempDirectory picks TMPDIR when it is set and non-empty, else
 * /tmp. The constructor makes a uniquely named file there with mkstemp, keeps its descriptor in
 * file_ and then removes the name. ReadBack rewinds to offset 0 and lends out the same descriptor,
 * so reads start at what Write put first.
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

TempFile::TempFile(const std::string& prefix) : directory_(TempDirectory()) {
  // A slash is added only when missing: TMPDIR "/var/tmp/" and prefix "m" give "/var/tmp/mXXXXXX";
  // back() always has a character, as TempDirectory never returns an empty string.
  std::string pattern = directory_ + (directory_.back() == '/' ? "" : "/") + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp opens with O_CREAT|O_EXCL and mode 0600.
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create a temporary file in " + directory_);
  }
  // file_ takes the descriptor before the unlink, so it already has an owner if that step throws.
  file_ = File::Own(fd);
  // Unnamed from here on: a killed process leaves nothing behind.
  if (::unlink(name.data()) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot remove the name of a temporary file in " + directory_);
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void TempFile::Write(const std::string& data) {
  try {
    file_.WriteAll(data);
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "cannot write a temporary file in " + directory_);
  }
}

File TempFile::ReadBack() {
  if (::lseek(static_cast<int>(file_.native()), 0, SEEK_SET) < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot read back a temporary file in " + directory_);
  }
  return File::Borrow(file_.native());
}

}  // namespace platform
