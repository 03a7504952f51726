// A temporary file of the run's own, deleted when its owner goes away.
#pragma once

#include <string>

namespace platform {

// $TMPDIR when set and not empty, else /tmp.
std::string TempDirectory();

class TempFile {
 public:
  // Creates a new file (never an existing name), mode 0600, named
  // <TempDirectory()>/<prefix>XXXXXX. Throws std::system_error naming the
  // directory when that fails.
  explicit TempFile(const std::string& prefix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Writes all of `data`; throws std::system_error on failure.
  void Write(const std::string& data);
  // Closes the descriptor; the file stays until destruction.
  void Close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
