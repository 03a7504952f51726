// SMTP replies: one reply with all of its lines, and the one reader that
// takes replies off the wire.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {
class ByteStream;
}

namespace mailer {

struct SmtpReply {
  std::string text;  // every line as received, line ends included

  char digit() const { return text.empty() ? '\0' : text[0]; }
  // The three-digit code of the reply, or 0 when it has none.
  int code() const;
  bool refusal() const { return digit() == '4' || digit() == '5'; }
  // Each line without its code, separator and line end.
  std::vector<std::string> lines() const;
  // For an EHLO reply: the first word of each line after the first (the
  // extensions the server offers), in upper case.
  std::vector<std::string> keywords() const;
  // The reply on one line: the first line's code, then each line's text
  // without its code, joined with one blank ("250-a" "250 b": "250 a b").
  std::string Joined() const;
  // Joined, for messages, escaped as EscapedText does.
  std::string OneLine() const;
  // Joined, for a "Server reply:" line, escaped as EscapedText does (control
  // characters as \xNN, a backslash as \\), so the line can be parsed back
  // unchanged.
  std::string Escaped() const;
};

// The longest reply accepted, all lines together.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Reads replies from a byte stream, keeping what arrived beyond the reply
// for the next one.
class ReplyReader {
 public:
  explicit ReplyReader(platform::ByteStream& stream) : stream_(&stream) {}

  // Reads continuation lines ("NNN-") up to the last line ("NNN "). Throws
  // platform::TransportError when the connection ends first, when the whole
  // reply has not come by `deadline` (however it trickles), or when it is
  // longer than kMaxReplyBytes.
  SmtpReply Read(platform::Deadline deadline);
  // Bytes that arrived after the last reply read.
  bool HasUnread() const { return start_ < buffer_.size(); }
  // Whether reply bytes are waiting, buffered or on the stream, without
  // waiting for any. A stream that fails or ends says nothing here; the
  // next Read reports it.
  bool Waiting();
  // Reads from `stream` from now on (an encrypted stream that took over).
  void Switch(platform::ByteStream& stream) { stream_ = &stream; }

 private:
  bool ReadLine(std::string& line, std::size_t maxLength, platform::Deadline deadline);

  platform::ByteStream* stream_;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace mailer
