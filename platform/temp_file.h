// A temporary file of the run's own. Its name is removed as soon as it is
// made (on Windows, which keeps the name of an open file, the system deletes
// it when its one handle closes, and no one else may open it meanwhile), so
// nothing of it outlives the process, however the process ends: it is
// written and read back through the one open file, which goes with its
// owner.
#pragma once

#include <string>

#include "platform/file.h"

namespace platform {

// The system's directory for temporary files: $TMPDIR when set and not
// empty, else /tmp; on Windows the one GetTempPath names (TMP, TEMP, ...).
std::string TempDirectory();

class TempFile {
 public:
  // Creates a new file (never an existing name), readable and writable by
  // its owner alone, named <TempDirectory()>/<prefix> and a unique suffix,
  // and removes that name at once (Windows: when the file closes). Throws
  // std::system_error naming the directory when that fails.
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
