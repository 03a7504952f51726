/*
 * Write scans text a line at a time: CR, LF and CRLF each become CRLF, a dot at a line's start is
 * doubled when dot-stuffed, and the rest of the line is copied into a buffer. Put hands that
 * buffer to the sink whenever it fills. Finish closes the message with the last send.
 */
#include "mailer/data_writer.h"

#include <algorithm>
#include <cstring>

namespace mailer {

DataWriter::DataWriter(Sink sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(std::max<std::size_t>(capacity, 16)) {
  buffer_.reserve(capacity_);
}

void DataWriter::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = capacity_ - buffer_.size();
    std::size_t take = std::min(room, bytes.size());
    buffer_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (buffer_.size() == capacity_) Flush();
  }
}

void DataWriter::PutLineEnd() {
  Put("\r\n");
  atLineStart_ = true;
}

void DataWriter::Write(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    char c = text[at];
    // A CR's meaning depends on the next character, even one in a later Write call, so a CR and a
    // LF split across two calls still give one line end.
    if (pendingCr_) {
      pendingCr_ = false;
      PutLineEnd();
      if (c == '\n') {  // CR LF is one line end
        ++at;
        continue;
      }
    }
    if (c == '\r') {
      pendingCr_ = true;
      ++at;
      continue;
    }
    if (c == '\n') {
      PutLineEnd();
      ++at;
      continue;
    }
    if (atLineStart_ && c == '.' && framing_ == Framing::kDotStuffed) Put(".");
    atLineStart_ = false;
    // The rest of the line up to the next CR or LF goes out as it is.
    const char* span = text.data() + at;
    std::size_t length = text.size() - at;
    // The copied run stops at the first LF or CR, whichever comes first, so line ends are always
    // handled by the loop above.
    if (const void* lf = std::memchr(span, '\n', length)) length = static_cast<const char*>(lf) - span;
    if (const void* cr = std::memchr(span, '\r', length)) length = static_cast<const char*>(cr) - span;
    Put(std::string_view(span, length));
    at += length;
  }
}

void DataWriter::Finish() {
  if (pendingCr_) {
    pendingCr_ = false;
    PutLineEnd();
  }
  if (!atLineStart_) PutLineEnd();
  if (framing_ == Framing::kDotStuffed) Put(".\r\n");
  // The sink gets last set even when the buffer is empty, so a chunked connection can send its
  // empty last chunk.
  sink_(buffer_, true);
  buffer_.clear();
}

void DataWriter::Flush() {
  if (buffer_.empty()) return;
  sink_(buffer_, false);
  buffer_.clear();
}

void DataWriter::FlushBeforeLineEnd() {
  if (pendingCr_) {
    pendingCr_ = false;
    PutLineEnd();
  }
  Flush();
}

}  // namespace mailer
