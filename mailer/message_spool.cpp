#include "mailer/message_spool.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "mailer/failure.h"

namespace mailer {

MessageSpool::MessageSpool(Overflow overflow, std::size_t memoryLimit)
    : overflow_(std::move(overflow)), memoryLimit_(memoryLimit) {
  writer_.Frame(DataWriter::Framing::kChunks);  // stuffed, if at all, when replayed
}

void MessageSpool::EndText(bool partFollows) {
  if (partFollows) {
    writer_.FlushBeforeLineEnd();
  } else {
    writer_.Finish();
  }
  if (streamed() && encoder_) {
    encoder_->Finish();
    encoder_.reset();
  }
}

void MessageSpool::SetHead(std::string_view head) {
  // In the form it goes out in, so that its size is the size sent.
  head_.clear();
  DataWriter wire([this](std::string_view bytes, bool) { head_.append(bytes); });
  wire.Frame(DataWriter::Framing::kChunks);
  wire.Write(head);
  wire.FlushBeforeLineEnd();
}

void MessageSpool::Keep(std::string_view bytes) {
  if (streamed()) return SendBody(bytes);
  size_ += bytes.size();
  memory_.append(bytes);
  if (memory_.size() > memoryLimit_) Spill();
}

// The file is made only when the body outgrows memory: most messages never
// touch the disk.
void MessageSpool::Spill() {
  try {
    if (!file_) file_.emplace("wms");
    file_->Write(memory_);
  } catch (const std::system_error& error) {
    return StreamFromHere(error.what());
  }
  fileBytes_ += memory_.size();
  memory_.clear();
}

void MessageSpool::StreamFromHere(const std::string& why) {
  DataWriter& to = overflow_(why, *this);
  auto write = [&to](std::string_view bytes) { to.Write(bytes); };
  Begin(write, write);
  memory_ = std::string();
  file_.reset();
  streamTo_ = &to;
}

void MessageSpool::ForEachHeld(const Sink& sink) {
  if (fileBytes_ > 0) {
    try {
      // Only what the file took whole: a failed write may have left a part.
      platform::File text = file_->ReadBack();
      std::vector<char> piece(DataWriter::kChunkBytes);
      for (std::uint64_t left = fileBytes_; left > 0;) {
        std::size_t got = text.Read(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left)));
        if (got == 0) throw std::system_error(std::make_error_code(std::errc::io_error), "a temporary file ended early");
        sink(std::string_view(piece.data(), got));
        left -= got;
      }
    } catch (const std::system_error& error) {
      throw MailerFailure(FailureKind::kTempFile, {}, error.what());
    }
  }
  if (!memory_.empty()) sink(memory_);
}

void MessageSpool::Begin(const Sink& headSink, const Sink& bodySink) {
  headSink(head_);
  bodySink_ = bodySink;
  encoder_.reset();
  if (quotedPrintable_) encoder_.emplace(bodySink_);
  ForEachHeld([this](std::string_view bytes) { SendBody(bytes); });
}

// The body is kept with CRLF line ends; the encoder takes LF ones. Every CR
// kept is part of a line end, so it can simply go.
void MessageSpool::SendBody(std::string_view bytes) {
  if (!encoder_) return bodySink_(bytes);
  while (!bytes.empty()) {
    std::size_t cr = bytes.find('\r');
    encoder_->Write(bytes.substr(0, cr));
    if (cr == std::string_view::npos) break;
    bytes.remove_prefix(cr + 1);
  }
}

std::uint64_t MessageSpool::size() {
  if (!quotedPrintable_) return head_.size() + size_;
  std::uint64_t octets = 0;
  auto count = [&octets](std::string_view bytes) {
    octets += bytes.size() + static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  };
  Begin([](std::string_view) {}, count);
  encoder_->Finish();
  encoder_.reset();
  return head_.size() + octets;
}

void MessageSpool::Replay(DataWriter& into) {
  auto write = [&into](std::string_view bytes) { into.Write(bytes); };
  Begin(write, write);
  if (encoder_) {
    encoder_->Finish();
    encoder_.reset();
  }
}

}  // namespace mailer
