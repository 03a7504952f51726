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
  std::string pattern = dir + (dir.back() == '/' ? "" : "/") + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp opens with O_CREAT|O_EXCL and mode 0600.
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create a temporary file in " + dir);
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  file_ = File::Own(fd);
  path_ = name.data();
}

TempFile::~TempFile() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

void TempFile::Write(const std::string& data) {
  try {
    file_.WriteAll(data);
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "cannot write " + path_);
  }
}

void TempFile::Close() { file_.Close(); }

}  // namespace platform
