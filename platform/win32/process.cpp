// The process's own environment and surroundings on Windows.
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <streambuf>

#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"

#include "platform/ascii.h"

namespace platform {

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

// The runtime's own argv went through the ANSI code page; the system keeps
// the command line as typed.
std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> words = win32::SplitCommandLine(win32::Utf8(::GetCommandLineW()));
  words.erase(words.begin());
  return words;
}

const char* const* EnvironmentBlock() {
  static std::vector<std::string> entries;
  static std::vector<const char*> pointers;
  entries.clear();
  pointers.clear();
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      // "=C:=C:\dir": the current directory per drive, which the runtime's
      // own list leaves out too.
      if (*entry != L'=') entries.push_back(win32::Utf8(entry));
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& entry : entries) pointers.push_back(entry.c_str());
  pointers.push_back(nullptr);
  return pointers.data();
}

std::optional<std::string> GetEnvironment(const std::string& name) {
  const std::wstring wideName = win32::Wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // Too small: `got` is the size needed, its terminator included.
    if (got >= value.size()) {
      value.resize(got);
      continue;
    }
    value.resize(got);
    return win32::Utf8(value);
  }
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
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

// Windows has no file size limit signal.
void IgnoreFileSizeLimit() {}

void UntranslatedStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode);
}

// Gives a console UTF-8 text as UTF-16 characters, at once (no buffer to
// flush); a character whose bytes are cut between two writes waits for the
// rest.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    pending_.append(text, static_cast<std::size_t>(size));
    std::size_t whole = WholeCharacters(pending_);
    Write(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    return size;
  }

 private:
  // How many bytes of `text` end on a character's last byte.
  static std::size_t WholeCharacters(const std::string& text) {
    std::size_t end = text.size();
    for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
      unsigned char c = static_cast<unsigned char>(text[end - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return length > back ? end - back : end;
    }
    return end;
  }
  void Write(std::string_view text) {
    std::wstring wide = win32::Wide(text);
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
      if (!::WriteConsoleW(console_, at, chunk, &written, nullptr) || written == 0) return;
      at += written;
      left -= written;
    }
  }

  HANDLE console_;
  std::string pending_;
};

void ToConsole(std::ostream& stream, DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (!IsConsole(handle)) return;
  stream.flush();
  // Never freed: the streams are flushed at the very end of the process,
  // after every static object is gone.
  stream.rdbuf(new ConsoleBuffer(handle));
}

}  // namespace

void TextToConsoles() {
  ToConsole(std::cout, STD_OUTPUT_HANDLE);
  ToConsole(std::cerr, STD_ERROR_HANDLE);
}

bool IsExecutable(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(win32::Wide(path).c_str());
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
  std::string dirs = GetEnvironment("PATH").value_or("");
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
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = 0;
  // A path longer than the buffer comes back cut, filling it.
  while ((length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) >=
             buffer.size() &&
         buffer.size() < 32768) {
    buffer.resize(buffer.size() * 2);
  }
  if (length == 0 || length >= buffer.size()) return {};
  std::string path = win32::Utf8(std::wstring_view(buffer).substr(0, length));
  auto separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

}  // namespace platform
