// The message, read whole before the server is engaged: a slow producer
// then costs no idle time on the connection, a message that cannot be read
// is never begun, and its exact size on the wire (CRLF line ends, before
// any dot-stuffing) is known. The body is kept as it is read: a small one
// stays in memory, a larger one goes to a temporary file that nothing
// outlives. What goes before the body (the head: the header, with the
// label of a text velomar labels itself) is set once the body has been
// seen, and the body may then be set to go quoted-printable: it is encoded
// on its way out, so the one kept copy serves every choice. When the
// temporary file cannot be written, nothing read is lost: the head, the
// body held so far and the rest, as it is read, go on to a writer the run
// supplies then.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mailer/data_writer.h"
#include "mailer/quoted_printable.h"
#include "platform/temp_file.h"

namespace mailer {

class MessageSpool {
 public:
  // Told why the temporary file failed, sets the head (and the encoding)
  // on the spool and returns the writer that takes the message from then
  // on. It may throw: the failure ends the run.
  using Overflow = std::function<DataWriter&(const std::string& why, MessageSpool& spool)>;

  static constexpr std::size_t kMemoryBytes = 256 * 1024;

  explicit MessageSpool(Overflow overflow, std::size_t memoryLimit = kMemoryBytes);
  MessageSpool(const MessageSpool&) = delete;
  MessageSpool& operator=(const MessageSpool&) = delete;

  // Where the message body is written.
  DataWriter& writer() { return writer_; }
  // The body is complete. `partFollows`: more of the message follows it,
  // beginning with a line end, so an open last line stays open.
  void EndText(bool partFollows);
  // Whether the message went on to the overflow writer: then nothing is
  // held and no size is known.
  bool streamed() const { return streamTo_ != nullptr; }

  // What goes before the body (any line ends); set before size() and Replay.
  void SetHead(std::string_view head);
  // Whether the body goes quoted-printable (its line ends stay hard breaks).
  void SetQuotedPrintable(bool encode) { quotedPrintable_ = encode; }

  // The octets on the wire of the head and the body as Replay sends them.
  // A body that goes quoted-printable is counted by encoding it once, so
  // the size declared is always the size sent. Throws MailerFailure when
  // the temporary file cannot be read back.
  std::uint64_t size();
  // Writes the head and the body onto `into`. Throws MailerFailure when the
  // temporary file cannot be read back.
  void Replay(DataWriter& into);

 private:
  using Sink = std::function<void(std::string_view)>;

  void Keep(std::string_view bytes);
  void Spill();
  void StreamFromHere(const std::string& why);
  void ForEachHeld(const Sink& sink);
  // Begins the message on `sink`: the head, then the body held so far,
  // through the encoder when the body goes quoted-printable.
  void Begin(const Sink& headSink, const Sink& bodySink);
  void SendBody(std::string_view bytes);

  Overflow overflow_;
  std::size_t memoryLimit_;
  std::string head_;                        // in wire form
  bool quotedPrintable_ = false;
  std::string memory_;                      // the body after what the file holds
  std::optional<platform::TempFile> file_;  // made when memory is not enough
  std::uint64_t fileBytes_ = 0;             // written to the file whole
  std::uint64_t size_ = 0;                  // of the body as kept
  Sink bodySink_;                           // where the body goes while it is sent
  std::optional<QuotedPrintableEncoder> encoder_;
  DataWriter* streamTo_ = nullptr;
  DataWriter writer_{[this](std::string_view bytes, bool) { Keep(bytes); }};
};

}  // namespace mailer
