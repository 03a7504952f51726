// Everything sent as the message goes through one DataWriter. It owns the
// line ends (LF, CR and CRLF all go out as CRLF) and buffers: many lines per
// send, one flush before the reply is read. Framed for DATA it also owns
// dot-stuffing (a line that begins with "." gets one more, RFC 5321 4.5.2)
// and the end-of-data line; framed as chunks the text goes as it is, and
// each send is one chunk whose length the sink frames. Each send tells the
// sink whether it is the last: the sink, not the writer, knows what the end
// of the message means on its connection.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mailer {

class DataWriter {
 public:
  using Sink = std::function<void(std::string_view bytes, bool last)>;

  enum class Framing { kDotStuffed, kChunks };

  explicit DataWriter(Sink sink, std::size_t capacity = kChunkBytes);

  static constexpr std::size_t kChunkBytes = 256 * 1024;

  // Chosen before the first Write.
  void Frame(Framing framing) { framing_ = framing; }
  void Write(std::string_view text);
  // Ends the last line if it is open, sends "." CRLF when dot-stuffed and
  // hands the rest on as the last send, even when nothing is left (an
  // empty last chunk).
  void Finish();
  void Flush();
  // Flushes where the caller's next bytes begin with a line end: a CR
  // still waiting to learn whether a LF follows goes out as a line end now.
  void FlushBeforeLineEnd();

 private:
  void Put(std::string_view bytes);
  void PutLineEnd();

  Sink sink_;
  std::size_t capacity_;
  Framing framing_ = Framing::kDotStuffed;
  std::string buffer_;
  bool atLineStart_ = true;
  bool pendingCr_ = false;  // a CR whose successor has not been seen yet
};

}  // namespace mailer
