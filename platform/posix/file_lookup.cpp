#include "platform/file_lookup.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// glob(3) reads "[...]" as a set and "\" as an escape; both are plain
// characters of a file name here.
std::string GlobPattern(const std::string& pattern) {
  std::string escaped;
  for (char c : pattern) {
    if (c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool IsRegularFile(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<FileMatch> FindFirstMatch(const std::string& pattern) {
  glob_t found{};
  std::optional<FileMatch> match;
  if (::glob(GlobPattern(pattern).c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc && !match; ++i) {
      if (!IsRegularFile(found.gl_pathv[i])) continue;
      std::string path = found.gl_pathv[i];
      auto slash = path.find_last_of('/');
      match = FileMatch{path, slash == std::string::npos ? path : path.substr(slash + 1)};
    }
  }
  ::globfree(&found);
  return match;
}

std::shared_ptr<std::FILE> OpenRegularFile(const std::string& path) {
  // Non-blocking, so that a FIFO put in the file's place does not hold the
  // run; the check below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<std::FILE>(file, [](std::FILE* opened) { std::fclose(opened); });
}

std::uint64_t FileSize(std::FILE* file) {
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace platform
