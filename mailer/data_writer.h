// Everything sent after DATA goes through one DataWriter. It owns the line
// ends (LF, CR and CRLF all go out as CRLF), dot-stuffing (a line that begins
// with "." gets one more, RFC 5321 4.5.2) and the end-of-data line, and it
// buffers: many lines per send, one flush before the reply is read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mailer {

class DataWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit DataWriter(Sink sink, std::size_t capacity = 256 * 1024);

  void Write(std::string_view text);
  // Ends the last line if it is open, sends "." CRLF and flushes. `then`
  // (a command that may follow at once) goes out in the same send.
  void Finish(std::string_view then = {});
  void Flush();

 private:
  void Put(std::string_view bytes);
  void PutLineEnd();

  Sink sink_;
  std::size_t capacity_;
  std::string buffer_;
  bool atLineStart_ = true;
  bool pendingCr_ = false;  // a CR whose successor has not been seen yet
};

}  // namespace mailer
