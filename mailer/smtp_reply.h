// One SMTP reply: all of its lines, judged by the first digit of its code.
#pragma once

#include <string>

namespace platform {
class TcpConnection;
}

namespace mailer {

struct SmtpReply {
  std::string text;  // every line as received, line ends included

  char digit() const { return text.empty() ? '\0' : text[0]; }
  bool positive() const { return digit() == '2' || digit() == '3'; }
  bool refusal() const { return digit() == '4' || digit() == '5'; }
  // The reply on one line, for messages: line ends become blanks.
  std::string OneLine() const;
};

// The longest reply accepted, all lines together.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Reads continuation lines ("NNN-") up to the last line ("NNN "). Throws
// platform::TransportError when the connection ends or times out first, or
// when the reply is longer than kMaxReplyBytes.
SmtpReply ReadReply(platform::TcpConnection& connection);

}  // namespace mailer
