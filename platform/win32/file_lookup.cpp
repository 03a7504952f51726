// Attachment lookup with FindFirstFileW: '*' and '?' as Windows knows them
// ('\' separates directories here). Only files on a disk are attachments:
// directories and devices are skipped, and the file opened is checked again.
#include "platform/file_lookup.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/ascii.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Names in the order NTFS lists them (letter case aside), whatever order the
// file system at hand returns them in.
bool ListedBefore(const std::string& a, const std::string& b) {
  return AsciiUpper(a) < AsciiUpper(b) || (AsciiUpper(a) == AsciiUpper(b) && a < b);
}

bool IsPlainFile(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace

std::optional<FileMatch> FindFirstMatch(const std::string& pattern) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(win32::Wide(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> first;
  do {
    // Directories ("." and ".." among them) are never attachments.
    if (!IsPlainFile(found)) continue;
    std::string name = win32::Utf8(found.cFileName);
    if (!first || ListedBefore(name, *first)) first = name;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  if (!first) return std::nullopt;
  auto separator = pattern.find_last_of("\\/:");
  std::string directory = separator == std::string::npos ? std::string() : pattern.substr(0, separator + 1);
  return FileMatch{directory + *first, *first};
}

std::shared_ptr<std::FILE> OpenRegularFile(const std::string& path) {
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS; a device
  // or pipe opens at once and is refused by its type. Others may delete the
  // file meanwhile, as elsewhere: what was found is still what is sent.
  HANDLE handle = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) {
    _close(fd);
    return nullptr;
  }
  return std::shared_ptr<std::FILE>(file, [](std::FILE* opened) { std::fclose(opened); });
}

std::uint64_t FileSize(std::FILE* file) {
  LARGE_INTEGER size{};
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle, &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace platform
