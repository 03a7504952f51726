// Standard input read as text: a carriage return directly before a line feed
// is dropped, a Ctrl-Z byte (26) ends the input, every other byte passes.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace platform {

class TextInput {
 public:
  explicit TextInput(File input, bool ctrlZEnds = true);

  // Reads the next line, its line feed included, into `line` (replacing its
  // contents). At most `maxPiece` bytes are taken at a time: a longer line
  // arrives in several pieces, and only the last ends in a line feed.
  // False at the end of the input with nothing read.
  bool ReadLine(std::string& line, std::size_t maxPiece = std::string::npos);
  // The system's error for a failed read, which ended the input; empty (false)
  // when none failed. Its message() is the system's own text.
  const std::error_code& error() const { return error_; }
  // How many bytes are there now that no ReadLine has taken: those buffered
  // and those one read returns without waiting (they stay buffered). Never
  // waits; 0 once the input has ended.
  std::size_t Waiting();

 private:
  bool Fill();     // reads more bytes; false at end of input
  int Peek();      // next byte or -1 at end of input, without taking it
  File input_;
  bool ctrlZEnds_;
  bool ended_ = false;
  std::error_code error_;
  char buffer_[64 * 1024];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform
