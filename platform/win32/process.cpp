// The process's own environment and surroundings on Windows.
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

const char* const* EnvironmentBlock() { return _environ; }

// There is no SIGPIPE here: a write to a pipe whose reader has gone already
// fails with ERROR_NO_DATA, which File reports like any other failure.
void IgnoreBrokenPipes() {}

void UntranslatedStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool IsExecutable(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ProgramFileName(const std::string& name) { return name + ".exe"; }

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  char last = directory.back();
  if (last == '\\' || last == '/' || last == ':') return directory + name;
  return directory + "\\" + name;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start < dirs.size()) {
    std::size_t semicolon = dirs.find(';', start);
    if (semicolon == std::string::npos) semicolon = dirs.size();
    std::string dir = dirs.substr(start, semicolon - start);
    // An entry may stand in double quotes when it holds a semicolon.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      std::string candidate = JoinPath(dir, name);
      if (IsExecutable(candidate)) return candidate;
    }
    start = semicolon + 1;
  }
  return {};
}

std::string ExecutableDirectory() {
  char buffer[MAX_PATH * 4];
  DWORD length = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return {};
  std::string path(buffer, length);
  auto separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

}  // namespace platform
