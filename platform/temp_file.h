// A temporary file of the run's own, deleted when its owner goes away.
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
  // its owner alone, named <TempDirectory()>/<prefix> and a unique suffix.
  // Throws std::system_error naming the directory when that fails.
  explicit TempFile(const std::string& prefix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // Writes all of `data`; throws std::system_error on failure.
  void Write(const std::string& data);
  // Ends the writing; the file stays on disk, readable through path(), until
  // destruction.
  void Close();

 private:
  std::string path_;
  File file_;
};

}  // namespace platform
