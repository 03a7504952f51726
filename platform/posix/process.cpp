// The process's own environment and surroundings on POSIX systems.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

extern char** environ;

namespace platform {

long ProcessId() { return static_cast<long>(::getpid()); }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

const char* const* EnvironmentBlock() { return environ; }

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string_view> SystemEnvironmentNames() { return {}; }

bool SameEnvironmentName(std::string_view a, std::string_view b) { return a == b; }

namespace {

// True when `fd` was closed and now holds the null device.
bool OpenNullIfClosed(int fd) {
  if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return false;
  // The lowest free descriptor is `fd` itself when the ones below it are
  // open, which the caller sees to by going from 0 upwards.
  int opened = ::open("/dev/null", O_RDWR);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
  return true;
}

}  // namespace

ClosedStreams GuardStandardStreams() {
  ClosedStreams closed;
  closed.input = OpenNullIfClosed(STDIN_FILENO);
  closed.output = OpenNullIfClosed(STDOUT_FILENO);
  closed.error = OpenNullIfClosed(STDERR_FILENO);
  return closed;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

// A write past the limit then fails with EFBIG.
void IgnoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

// POSIX streams never translate line ends.
void UntranslatedStandardStreams() {}

// A terminal takes the bytes in the locale's own encoding.
void TextToConsoles() {}

std::string ProgramFileName(const std::string& name) { return name; }

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    start = colon + 1;
  }
  return {};
}

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace platform
