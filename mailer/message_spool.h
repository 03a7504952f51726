// The whole message, written before the envelope when the server wants its
// size declared: its exact size on the wire (CRLF line ends, before any
// dot-stuffing) is then known, and a message that cannot be read whole is
// never begun. A small message stays in memory; a large one (an attachment)
// goes to a temporary file that nothing outlives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mailer/data_writer.h"
#include "platform/temp_file.h"

namespace mailer {

class MessageSpool {
 public:
  // Beyond one chunk the text goes to the file: a run's memory stays small
  // whatever it sends. The file is made first, so a run whose temporary
  // directory cannot take it sends as it always has, without a size:
  // null then.
  static std::unique_ptr<MessageSpool> Open(std::size_t memoryLimit = DataWriter::kChunkBytes);

  MessageSpool(const MessageSpool&) = delete;
  MessageSpool& operator=(const MessageSpool&) = delete;

  // Where the message text is written; Finish it before Replay.
  DataWriter& writer() { return writer_; }
  std::uint64_t size() const { return size_; }
  // Writes the spooled text, in pieces, onto `into`. Throws MailerFailure
  // when the temporary file fails.
  void Replay(DataWriter& into);

 private:
  void Keep(std::string_view bytes);

  std::size_t memoryLimit_;
  std::string memory_;
  explicit MessageSpool(std::size_t memoryLimit) : memoryLimit_(memoryLimit), file_("wms") {
    writer_.Frame(DataWriter::Framing::kChunks);  // stuffed, if at all, when replayed
  }

  platform::TempFile file_;
  bool spilled_ = false;  // the file holds the start of the text
  std::uint64_t size_ = 0;
  DataWriter writer_{[this](std::string_view bytes) { Keep(bytes); }};
};

}  // namespace mailer
