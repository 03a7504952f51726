// A temporary file of the run's own. Its name is removed as soon as it is
// made, so nothing of it outlives the process, however the process ends:
// it is written and read back through the one open file, which goes with
// its owner.
#pragma once

#include <string>

#include "platform/file.h"

namespace platform {

// $TMPDIR when set and not empty, else /tmp.
std::string TempDirectory();

class TempFile {
 public:
  // Creates a new file (never an existing name), readable and writable by
  // its owner alone, named <TempDirectory()>/<prefix> and a unique suffix,
  // and removes that name at once. Throws std::system_error naming the
  // directory when that fails.
  explicit TempFile(const std::string& prefix);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Writes all of `data` at the end of what was written; throws
  // std::system_error on failure.
  void Write(const std::string& data);
  // The file from its start, for reading: borrowed, it stays open with this
  // object. Throws std::system_error when the file cannot be rewound.
  File ReadBack();

 private:
  std::string directory_;
  File file_;
};

}  // namespace platform
