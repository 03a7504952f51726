// File over Win32 handles. Reads and writes go straight to the handle, in
// binary: the text rules (TextInput) are applied once, by our own code.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {
HANDLE Handle(File::Native native) { return reinterpret_cast<HANDLE>(native); }
}  // namespace

File File::StandardInput() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // No standard input at all (a closed or detached one) reads as "not open".
  return Borrow(input == nullptr ? -1 : reinterpret_cast<Native>(input));
}

File File::OpenForReading(const std::string& path) {
  // Others may read, write or delete the file meanwhile: the mailer's own
  // temporary list is open for writing and marked for deletion while it is
  // read back.
  HANDLE handle = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw win32::LastError("cannot open " + path);
  return Own(reinterpret_cast<Native>(handle));
}

File File::OpenForAppending(const std::string& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
  // the end of the file, as O_APPEND does.
  HANDLE handle = ::CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw win32::LastError("cannot open " + path);
  File file = Own(reinterpret_cast<Native>(handle));
  // A pipe or a device (NUL, a port) is no log file.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot open " + path + " (not a regular file)");
  }
  return file;
}

bool File::IsOpen() const {
  if (!valid()) return false;
  // GetFileType knows console handles too, which are no kernel handles on
  // older systems.
  return ::GetFileType(Handle(native_)) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

std::size_t File::Read(char* into, std::size_t size) {
  DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (::ReadFile(Handle(native_), into, chunk, &got, nullptr)) return got;
  DWORD error = ::GetLastError();
  // The writing end of a pipe closed: the end of the input, as on POSIX.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  throw win32::Error(error, "read failed");
}

std::optional<std::size_t> File::ReadBefore(char* into, std::size_t size, Deadline deadline) {
  // An anonymous pipe (a web server's) has no waitable read: look at what
  // it holds until something comes, it ends, or the deadline passes. Other
  // handles read as they are.
  if (::GetFileType(Handle(native_)) != FILE_TYPE_PIPE) return Read(into, size);
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(Handle(native_), nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return Read(into, size);  // data, the end, or an error the read reports
    }
    if (Passed(deadline)) return std::nullopt;
    ::Sleep(static_cast<DWORD>(std::min<long long>(TimeLeft(deadline).count(), 20)));
  }
}

std::size_t File::ReadWaiting(char* into, std::size_t size) noexcept {
  if (!valid()) return 0;
  HANDLE handle = Handle(native_);
  DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:  // a file never makes a read wait
      break;
    case FILE_TYPE_PIPE: {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return 0;
      chunk = waiting < chunk ? waiting : chunk;
      break;
    }
    default:  // a console: what is typed next is not waiting
      return 0;
  }
  DWORD got = 0;
  return ::ReadFile(handle, into, chunk, &got, nullptr) ? got : 0;
}

void File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(Handle(native_), data.data(), chunk, &written, nullptr)) {
      throw win32::LastError("write failed");
    }
    if (written == 0) throw win32::Error(ERROR_WRITE_FAULT, "write failed");
    data.remove_prefix(written);
  }
}

void File::Close() {
  if (valid() && owned_) ::CloseHandle(Handle(native_));
  native_ = kNone;
}

}  // namespace platform
