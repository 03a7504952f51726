// Attachment lookup with FindFirstFileA: '*' and '?' as Windows knows them.
#include "platform/file_lookup.h"

#include <windows.h>

#include "platform/ascii.h"

namespace platform {

namespace {

// Names in the order NTFS lists them (letter case aside), whatever order the
// file system at hand returns them in.
bool ListedBefore(const std::string& a, const std::string& b) {
  return AsciiUpper(a) < AsciiUpper(b) || (AsciiUpper(a) == AsciiUpper(b) && a < b);
}

}  // namespace

std::optional<FileMatch> FindFirstMatch(const std::string& pattern) {
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> first;
  do {
    // Directories ("." and ".." among them) are never attachments.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    std::string name = found.cFileName;
    if (!first || ListedBefore(name, *first)) first = name;
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  if (!first) return std::nullopt;
  auto separator = pattern.find_last_of("\\/:");
  std::string directory = separator == std::string::npos ? std::string() : pattern.substr(0, separator + 1);
  return FileMatch{directory + *first, *first};
}

}  // namespace platform
