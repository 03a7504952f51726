// The message text, read whole before the server is engaged: a slow
// producer then costs no idle time on the connection, a message that
// cannot be read is never begun, and its exact size on the wire (CRLF line
// ends, before any dot-stuffing) is known. A small text stays in memory; a
// larger one goes to a temporary file that nothing outlives. When that file
// cannot be written, nothing read is lost: the text held so far and the
// rest, as it is read, go on to a writer the run supplies then.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mailer/data_writer.h"
#include "platform/temp_file.h"

namespace mailer {

class MessageSpool {
 public:
  // Told why the temporary file failed, returns the writer that takes the
  // text from then on. It may throw: the failure ends the run.
  using Overflow = std::function<DataWriter&(const std::string& why)>;

  static constexpr std::size_t kMemoryBytes = 256 * 1024;

  explicit MessageSpool(Overflow overflow, std::size_t memoryLimit = kMemoryBytes);
  MessageSpool(const MessageSpool&) = delete;
  MessageSpool& operator=(const MessageSpool&) = delete;

  // Where the message text is written.
  DataWriter& writer() { return writer_; }
  // The text is complete. `partFollows`: more of the message follows it,
  // beginning with a line end, so an open last line stays open.
  void EndText(bool partFollows);
  // Whether the text went on to the overflow writer: then nothing is held
  // and no size is known.
  bool streamed() const { return streamTo_ != nullptr; }
  std::uint64_t size() const { return size_; }
  // Writes the held text onto `into`. Throws MailerFailure when the
  // temporary file cannot be read back.
  void Replay(DataWriter& into);

 private:
  void Keep(std::string_view bytes);
  void Spill();
  void StreamFromHere(const std::string& why);

  Overflow overflow_;
  std::size_t memoryLimit_;
  std::string memory_;                      // the text after what the file holds
  std::optional<platform::TempFile> file_;  // made when memory is not enough
  std::uint64_t fileBytes_ = 0;             // written to the file whole
  std::uint64_t size_ = 0;
  DataWriter* streamTo_ = nullptr;
  DataWriter writer_{[this](std::string_view bytes, bool) { Keep(bytes); }};
};

}  // namespace mailer
