// Attachment lookup: the path as typed is a pattern whose only wildcards are
// '*' and '?'; every other character, '[', ']' and '\' included, stands for
// itself (on Windows '\' separates directories). Only regular files are
// attachments: a directory, a FIFO or a device never matches, and is never
// opened (opening a FIFO would wait for a writer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct FileMatch {
  std::string path;  // the matching path
  std::string name;  // its file name without the directory
};

// The first regular file that matches, in sorted order, or nothing.
std::optional<FileMatch> FindFirstMatch(const std::string& pattern);

// `path` opened for reading as bytes, when it is a regular file (checked on
// the open file, so a swap after the lookup is caught); null when it cannot
// be opened or is no regular file. The file is closed with the last owner.
std::shared_ptr<std::FILE> OpenRegularFile(const std::string& path);

// The size of the open `file` now, in bytes; 0 when it cannot be learned.
std::uint64_t FileSize(std::FILE* file);

}  // namespace platform
