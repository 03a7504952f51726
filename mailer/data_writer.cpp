#include "mailer/data_writer.h"

#include <algorithm>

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
    if (atLineStart_ && c == '.') Put(".");
    atLineStart_ = false;
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    Put(text.substr(at, end - at));
    at = end;
  }
}

void DataWriter::Finish() {
  if (pendingCr_) {
    pendingCr_ = false;
    PutLineEnd();
  }
  if (!atLineStart_) PutLineEnd();
  Put(".\r\n");
  Flush();
}

void DataWriter::Flush() {
  if (buffer_.empty()) return;
  sink_(buffer_);
  buffer_.clear();
}

}  // namespace mailer
