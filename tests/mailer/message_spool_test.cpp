// The message spool: the head set after the body, the body kept in memory
// or a temporary file, and a body that goes quoted-printable on its way
// out. The size it declares must be the size it sends.
#include "mailer/message_spool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

struct Sent {
  std::string bytes;
  std::uint64_t declared = 0;
};

Sent Spooled(const std::string& head, const std::string& body, bool quotedPrintable, std::size_t memoryLimit) {
  mailer::MessageSpool spool([](const std::string& why, mailer::MessageSpool&) -> mailer::DataWriter& {
    throw std::runtime_error("the temporary file failed: " + why);
  }, memoryLimit);
  // Written in small pieces, as the text is read.
  for (std::size_t at = 0; at < body.size(); at += 7) spool.writer().Write(body.substr(at, 7));
  spool.EndText(false);
  spool.SetHead(head);
  spool.SetQuotedPrintable(quotedPrintable);
  Sent sent;
  sent.declared = spool.size();
  mailer::DataWriter wire([&sent](std::string_view bytes, bool) { sent.bytes += bytes; });
  spool.Replay(wire);
  wire.Finish();
  return sent;
}

TEST(MessageSpool, DeclaresWhatItSends) {
  std::string longLine(2000, 'x');
  std::string eightBit;
  for (int i = 0; i < 300; ++i) eightBit += "Gr\xC3\xB6\xC3\x9F" "e \t\r\n. line\n";
  struct Case {
    const char* name;
    std::string body;
    bool quotedPrintable;
    std::string wantBody;  // on the wire, dot-stuffed, before the end line; empty: not checked
  } cases[] = {
      {"plain", "a\nb\r\n.c\n", false, "a\r\nb\r\n..c\r\n"},
      {"quoted-printable, CRLF and LF alike", "Gr\xC3\xB6\xC3\x9F" "e \r\nx\n", true, "Gr=C3=B6=C3=9Fe=20\r\nx\r\n"},
      {"quoted-printable, open last line", "end ", true, "end=20\r\n"},
      {"long line", longLine + "\n", true, ""},
      {"8-bit, many pieces", eightBit, true, ""},
      {"empty", "", true, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t memoryLimit : {std::size_t(1) << 20, std::size_t(16)}) {  // memory, and the file
      SCOPED_TRACE(std::string(c.name) + (memoryLimit == 16 ? " (file)" : " (memory)"));
      Sent sent = Spooled("Subject: x\nMIME-Version: 1.0\n\n", c.body, c.quotedPrintable, memoryLimit);
      const std::string head = "Subject: x\r\nMIME-Version: 1.0\r\n\r\n";
      ASSERT_EQ(sent.bytes.rfind(head, 0), 0u) << sent.bytes;
      ASSERT_GE(sent.bytes.size(), head.size() + 3);
      std::string body = sent.bytes.substr(head.size(), sent.bytes.size() - head.size() - 3);
      if (!c.wantBody.empty()) {
        EXPECT_EQ(body, c.wantBody);
      }
      // The declared size counts CRLF line ends, before dot-stuffing; a
      // quoted-printable line is at most 76 characters.
      std::uint64_t stuffed = 0;
      std::istringstream lines(body);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("..", 0) == 0) ++stuffed;
        if (c.quotedPrintable) {
          EXPECT_LE(line.size(), 77u) << line;  // with its CR
        }
      }
      EXPECT_EQ(sent.declared, head.size() + body.size() - stuffed);
    }
  }
}

}  // namespace
