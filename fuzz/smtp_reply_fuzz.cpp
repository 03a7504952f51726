// Fuzz target: the SMTP reply reader. The input is everything a server sends
// before it hangs up; replies are read from it until the reader reports the
// end of the connection.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mailer/smtp_reply.h"
#include "platform/tcp_connection.h"

namespace {

// Small enough that one blocking write fits the socket buffer before anyone
// reads.
constexpr std::size_t kMaxInput = 60000;

bool IsContinuationLine(std::string_view line) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return line.size() >= 4 && digit(line[0]) && digit(line[1]) && digit(line[2]) && line[3] == '-';
}

void CheckReply(const mailer::SmtpReply& reply) {
  const std::string& text = reply.text;
  fuzz::Require(!text.empty() && text.back() == '\n', "a reply ends in a line feed");
  fuzz::Require(text.size() <= mailer::kMaxReplyBytes, "a reply is at most kMaxReplyBytes long");
  std::size_t lineStart = 0;
  for (;;) {
    std::size_t lineEnd = text.find('\n', lineStart) + 1;
    std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    bool last = lineEnd == text.size();
    fuzz::Require(IsContinuationLine(line) != last,
                  "every line but the last of a reply is a continuation line, the last is not");
    if (last) return;
    lineStart = lineEnd;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view sent = fuzz::AsText(data, std::min(size, kMaxInput));
  int ends[2];
  fuzz::Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
  fuzz::WriteAll(ends[0], sent);
  ::close(ends[0]);

  platform::TcpConnection connection{platform::Socket(ends[1])};
  mailer::ReplyReader replies(connection);
  std::string received;
  try {
    for (;;) {  // each reply takes at least one byte, so this ends
      mailer::SmtpReply reply = replies.Read(platform::DeadlineAfter(std::chrono::seconds(1)));
      CheckReply(reply);
      received += reply.text;
    }
  } catch (const platform::TransportError&) {
  }
  fuzz::Require(sent.substr(0, received.size()) == received,
                "the replies read are the bytes sent, in order, none left out");
  return 0;
}
