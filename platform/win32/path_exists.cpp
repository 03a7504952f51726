#include "platform/path_exists.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

bool PathExists(const std::string& path) {
  if (::GetFileAttributesW(win32::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Only these say that nothing is there; anything else (no access) means
  // something is.
  DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
}

}  // namespace platform
