#include "platform/path_exists.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

bool PathExists(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // A directory this user may not search still exists; only these two say
  // that nothing is there.
  return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace platform
