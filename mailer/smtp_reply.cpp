#include "mailer/smtp_reply.h"

#include <cctype>

#include "platform/tcp_connection.h"

namespace mailer {
namespace {

// "250-..." continues a reply; anything else ends it.
bool IsContinuation(const std::string& line) {
  return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == '-';
}

}  // namespace

std::string SmtpReply::OneLine() const {
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      line += ' ';
    } else {
      line += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

SmtpReply ReadReply(platform::TcpConnection& connection) {
  SmtpReply reply;
  std::string line;
  for (;;) {
    if (!connection.ReadLine(line, kMaxReplyBytes - reply.text.size())) {
      throw platform::TransportError("the server closed the connection");
    }
    reply.text += line;
    if (line.back() != '\n') {
      throw platform::TransportError("the server closed the connection");
    }
    if (!IsContinuation(line)) return reply;
  }
}

}  // namespace mailer
