// An open file, pipe or standard stream, owned by one File and closed with
// it (unless it was only borrowed). Reads and writes report failures as
// std::system_error, so callers never see the system's handle or error
// conventions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

class File {
 public:
  // The system's handle, held as a plain integer so that no system header
  // leaks out of the platform layer.
  using Native = std::intptr_t;

  File() = default;
  // Takes ownership of `native`: it is closed with this object.
  static File Own(Native native) { return File(native, true); }
  // Uses `native` without closing it (a standard stream, a caller's pipe).
  static File Borrow(Native native) { return File(native, false); }
  // The process's standard input, borrowed.
  static File StandardInput();
  // Opens `path` for reading; throws std::system_error naming it.
  static File OpenForReading(const std::string& path);
  // Opens `path` for appending, creating it (readable by its owner and
  // group) when it is not there: every write goes to the end of the file as
  // one piece, whoever else appends meanwhile. Only a regular file is
  // opened, and never waited for: a FIFO, a directory or a device throws
  // std::system_error, as any other failure does.
  static File OpenForAppending(const std::string& path);

  ~File() { Close(); }
  File(File&& other) noexcept : native_(other.native_), owned_(other.owned_) { other.native_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool valid() const { return native_ != kNone; }
  Native native() const { return native_; }
  // False when the handle names nothing open (a standard stream that the
  // starting process closed).
  bool IsOpen() const;
  // Reads up to `size` bytes; 0 at the end. Throws std::system_error.
  std::size_t Read(char* into, std::size_t size);
  // The same, waiting for the bytes at most until `deadline`: nothing when
  // it passes first (a pipe whose writer neither writes nor closes).
  std::optional<std::size_t> ReadBefore(char* into, std::size_t size, Deadline deadline);
  // Reads up to `size` bytes that are there now, without waiting: 0 when
  // nothing is waiting, at the end, for a terminal, and when the read fails.
  std::size_t ReadWaiting(char* into, std::size_t size) noexcept;
  // Writes all of `data`. Throws std::system_error.
  void WriteAll(std::string_view data);
  void Close();

 private:
  static constexpr Native kNone = -1;
  File(Native native, bool owned) : native_(native), owned_(owned) {}
  Native native_ = kNone;
  bool owned_ = false;
};

inline File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    owned_ = other.owned_;
    other.native_ = kNone;
  }
  return *this;
}

}  // namespace platform
