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
}

void MessageSpool::Keep(std::string_view bytes) {
  if (streamTo_ != nullptr) {
    streamTo_->Write(bytes);
    return;
  }
  size_ += bytes.size();
  memory_.append(bytes);
  if (memory_.size() > memoryLimit_) Spill();
}

// The file is made only when the text outgrows memory: most messages never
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
  DataWriter& to = overflow_(why);
  Replay(to);
  memory_ = std::string();
  file_.reset();
  streamTo_ = &to;
}

void MessageSpool::Replay(DataWriter& into) {
  if (fileBytes_ > 0) {
    try {
      // Only what the file took whole: a failed write may have left a part.
      platform::File text = file_->ReadBack();
      std::vector<char> piece(DataWriter::kChunkBytes);
      for (std::uint64_t left = fileBytes_; left > 0;) {
        std::size_t got = text.Read(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left)));
        if (got == 0) throw std::system_error(std::make_error_code(std::errc::io_error), "a temporary file ended early");
        into.Write(std::string_view(piece.data(), got));
        left -= got;
      }
    } catch (const std::system_error& error) {
      throw MailerFailure(FailureKind::kTempFile, {}, error.what());
    }
  }
  into.Write(memory_);
}

}  // namespace mailer
