// A file holding given bytes, open for reading from its start: stands in for
// standard input or a list file in tests. The file lives in the system's
// temporary directory and goes with this object.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"

class InputFd {
 public:
  explicit InputFd(const std::string& content) : path_(UniquePath()) {
    std::ofstream(path_, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    file_ = platform::File::OpenForReading(path_.string());
  }
  ~InputFd() {
    file_.Close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  InputFd(const InputFd&) = delete;
  InputFd& operator=(const InputFd&) = delete;
  // The file, borrowed: it stays open with this object.
  platform::File file() const { return platform::File::Borrow(file_.native()); }

 private:
  static std::filesystem::path UniquePath() {
    static std::atomic<unsigned> count{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::filesystem::temp_directory_path() /
           ("input-" + std::to_string(stamp) + "-" + std::to_string(count++) + ".txt");
  }
  std::filesystem::path path_;
  platform::File file_;
};
