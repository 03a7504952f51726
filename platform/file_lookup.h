// Attachment lookup: the path as typed is a pattern with wildcards.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct FileMatch {
  std::string path;  // the matching path
  std::string name;  // its file name without the directory
};

// The first match in sorted order, or nothing. A path without wildcards
// matches when the file exists.
std::optional<FileMatch> FindFirstMatch(const std::string& pattern);

}  // namespace platform
