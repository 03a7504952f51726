// Win32 only: system errors as std::system_error, with the system's own text.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>

namespace platform::win32 {

// The system's message for `code`, on one line, without its final period.
std::string Message(unsigned long code);

// A std::error_category whose messages are the system's texts; codes are
// GetLastError() and WSAGetLastError() values.
const std::error_category& Category();

inline std::system_error Error(unsigned long code, const std::string& what) {
  return std::system_error(static_cast<int>(code), Category(), what);
}

inline std::system_error LastError(const std::string& what) { return Error(::GetLastError(), what); }

}  // namespace platform::win32
