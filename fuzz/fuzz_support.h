// What every fuzz target shares: a property check that aborts (so libFuzzer
// keeps the input), a scratch directory of the process's own, and small
// file and split helpers.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace fuzz {

// A broken property is a crash to libFuzzer: it saves the input and stops.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// A fresh directory for this process, removed when the process exits
// normally (a crash leaves it behind for inspection).
inline const std::string& ScratchDirectory() {
  static const std::string dir = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velomar-fuzz-XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp creates the scratch directory");
    return pattern;
  }();
  static const bool cleanupRegistered = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  (void)cleanupRegistered;
  return dir;
}

inline void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    Require(n > 0, "write to a scratch file succeeds");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

inline void WriteFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0, "a scratch file can be opened for writing");
  WriteAll(fd, data);
  ::close(fd);
}

inline std::string ReadFile(const std::string& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Require(fd >= 0, "a scratch file can be opened for reading");
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) content.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return content;
}

// An in-memory file holding `data`, positioned at its start.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view data) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    Require(fd_ >= 0, "memfd_create succeeds");
    WriteAll(fd_, data);
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  platform::File file() const { return platform::File::Borrow(fd_); }

 private:
  int fd_;
};

// `data` cut at every `separator`; n separators give n + 1 pieces.
inline std::vector<std::string> Split(std::string_view data, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t at = data.find(separator);
    pieces.emplace_back(data.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    data.remove_prefix(at + 1);
  }
}

inline std::string_view AsText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
