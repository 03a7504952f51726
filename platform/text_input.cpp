/*
 * Buffers the input in a fixed array between begin_ and end_: Fill and Waiting append at end_,
 * while Peek and ReadLine consume from begin_. ReadLine copies runs of ordinary bytes at once and
 * handles a line feed, a carriage return or Ctrl-Z one byte at a time. A failed read ends the
 * input just as end of file does, and its code is kept for error().
 */
#include "platform/text_input.h"

#include <cstring>
#include <system_error>

namespace platform {

namespace {
constexpr char kCtrlZ = 26;
}

TextInput::TextInput(File input, bool ctrlZEnds) : input_(std::move(input)), ctrlZEnds_(ctrlZEnds) {}

bool TextInput::Fill() {
  if (ended_) return false;
  // An empty buffer is rewound so that the next read gets all of the room.
  if (begin_ == end_) begin_ = end_ = 0;
  // The buffer is compacted only when it is filled to its end. For example, begin_ 60000 and end_
  // 65536 move 5536 bytes to the front and free 60000.
  if (end_ == sizeof buffer_) {  // keep any unread tail, move it to the front
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  std::size_t got = 0;
  try {
    got = input_.Read(buffer_ + end_, sizeof buffer_ - end_);
  } catch (const std::system_error& error) {
    error_ = error.code();
  }
  // Zero bytes, from end of file or a caught error, sets ended_, so later calls return at once.
  if (got == 0) {
    ended_ = true;
    return false;
  }
  end_ += got;
  return true;
}

std::size_t TextInput::Waiting() {
  if (ended_) return 0;
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ < sizeof buffer_) end_ += input_.ReadWaiting(buffer_ + end_, sizeof buffer_ - end_);
  return end_ - begin_;
}

int TextInput::Peek() {
  if (begin_ == end_ && !Fill()) return -1;
  return static_cast<unsigned char>(buffer_[begin_]);
}

bool TextInput::ReadLine(std::string& line, std::size_t maxPiece) {
  line.clear();
  while (line.size() < maxPiece) {
    int c = Peek();
    // Ctrl-Z discards whatever is still buffered, so nothing after it is ever returned.
    if (c < 0 || (c == kCtrlZ && ctrlZEnds_)) {
      ended_ = true;
      begin_ = end_;
      break;
    }
    // Take a run of ordinary bytes at once.
    const char* start = buffer_ + begin_;
    std::size_t avail = end_ - begin_;
    std::size_t room = maxPiece - line.size();
    std::size_t span = 0;
    // The span is bounded by room, so a piece never exceeds maxPiece.
    while (span < avail && span < room) {
      char b = start[span];
      if (b == '\n' || b == '\r' || (b == kCtrlZ && ctrlZEnds_)) break;
      ++span;
    }
    if (span > 0) {
      line.append(start, span);
      begin_ += span;
      continue;
    }
    ++begin_;  // take the special byte
    if (c == '\n') {
      line += '\n';
      return true;
    }
    // A carriage return: dropped when a line feed follows.
    if (Peek() == '\n') {
      ++begin_;
      line += '\n';
      return true;
    }
    line += '\r';
  }
  // A piece cut at maxPiece is returned without a line feed.
  return !line.empty();
}

}  // namespace platform
