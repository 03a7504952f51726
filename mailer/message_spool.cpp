#include "mailer/message_spool.h"

#include <system_error>
#include <vector>

#include "mailer/failure.h"

namespace mailer {

std::unique_ptr<MessageSpool> MessageSpool::Open(std::size_t memoryLimit) {
  try {
    return std::unique_ptr<MessageSpool>(new MessageSpool(memoryLimit));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

void MessageSpool::Keep(std::string_view bytes) {
  size_ += bytes.size();
  memory_.append(bytes);
  if (memory_.size() <= memoryLimit_) return;
  try {
    file_.Write(memory_);
  } catch (const std::system_error& error) {
    throw MailerFailure(FailureKind::kTempFile, {}, error.what());
  }
  spilled_ = true;
  memory_.clear();
}

void MessageSpool::Replay(DataWriter& into) {
  if (spilled_) {
    try {
      if (!memory_.empty()) file_.Write(memory_);
      memory_.clear();
      platform::File text = file_.ReadBack();
      std::vector<char> piece(DataWriter::kChunkBytes);
      while (std::size_t got = text.Read(piece.data(), piece.size())) into.Write(std::string_view(piece.data(), got));
    } catch (const std::system_error& error) {
      throw MailerFailure(FailureKind::kTempFile, {}, error.what());
    }
    return;
  }
  into.Write(memory_);
}

}  // namespace mailer
