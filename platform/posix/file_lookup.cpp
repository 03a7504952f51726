#include "platform/file_lookup.h"

#include <glob.h>

namespace platform {

std::optional<FileMatch> FindFirstMatch(const std::string& pattern) {
  glob_t found{};
  std::optional<FileMatch> match;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    std::string path = found.gl_pathv[0];
    auto slash = path.find_last_of('/');
    match = FileMatch{path, slash == std::string::npos ? path : path.substr(slash + 1)};
  }
  ::globfree(&found);
  return match;
}

}  // namespace platform
