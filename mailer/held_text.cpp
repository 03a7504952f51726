#include "mailer/held_text.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace mailer {

bool HeldText::Add(std::string_view bytes) {
  memory_.append(bytes);
  if (memory_.size() <= memoryLimit_) return true;
  try {
    if (!file_) file_ = std::make_unique<platform::TempFile>("wmt");
    file_->Write(memory_);
  } catch (const std::system_error&) {
    // What a failed write left in the file is not counted: the bytes stay
    // here, and replay reads only what went whole.
    return false;
  }
  fileBytes_ += memory_.size();
  memory_.clear();
  return true;
}

void HeldText::Replay(const Sink& into) {
  if (file_) {
    platform::File text = file_->ReadBack();
    std::vector<char> piece(64 * 1024);
    for (std::uint64_t left = fileBytes_; left > 0;) {
      std::size_t got = text.Read(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
      if (got == 0) throw std::system_error(std::make_error_code(std::errc::io_error), "temporary file cut short");
      into(std::string_view(piece.data(), got));
      left -= got;
    }
  }
  if (!memory_.empty()) into(memory_);
}

}  // namespace mailer
