// The process's own environment and surroundings on Windows.
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/ascii.h"

namespace platform {

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

const char* const* EnvironmentBlock() { return _environ; }

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string_view> SystemEnvironmentNames() {
  return {"SystemRoot", "windir", "TEMP", "TMP", "PATHEXT", "ComSpec"};
}

bool SameEnvironmentName(std::string_view a, std::string_view b) { return EqualsIgnoringCase(a, b); }

namespace {

// True when the process was started without the standard handle `which`
// (none given, or one that names nothing open); it then gets the null
// device, as the system handle and as the runtime's descriptor `fd`, so that
// the next file opened never becomes, say, the response.
bool OpenNullIfMissing(DWORD which, int fd) {
  HANDLE current = ::GetStdHandle(which);
  // GetFileType knows console handles too, which are no kernel handles on
  // older systems.
  if (current != nullptr && current != INVALID_HANDLE_VALUE &&
      (::GetFileType(current) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR)) {
    return false;
  }
  HANDLE null = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return true;
  int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null), _O_BINARY | (fd == 0 ? _O_RDONLY : _O_WRONLY));
  if (opened < 0) {
    ::CloseHandle(null);
    return true;
  }
  // _dup2 gives `fd` a handle of its own; that one becomes the system's
  // standard handle too.
  if (opened != fd) {
    _dup2(opened, fd);
    _close(opened);
  }
  ::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  return true;
}

}  // namespace

ClosedStreams GuardStandardStreams() {
  ClosedStreams closed;
  closed.input = OpenNullIfMissing(STD_INPUT_HANDLE, 0);
  closed.output = OpenNullIfMissing(STD_OUTPUT_HANDLE, 1);
  closed.error = OpenNullIfMissing(STD_ERROR_HANDLE, 2);
  return closed;
}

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
