// What velomar prints of text it did not write: every control character
// shown as \xNN, so no server, file or command moves the terminal's cursor,
// and every other character as it is.
#include <gtest/gtest.h>

#include <string>

#include "mailer/escaped_text.h"
#include "mailer/smtp_reply.h"

namespace {

TEST(EscapedText, ControlsAreShownAndTextPasses) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"ESC and BEL", "LOGIN\x1b[2J\x07", "LOGIN\\x1B[2J\\x07"},
      {"NUL, DEL and a backslash", std::string("a\0b\x7f\\c", 6), "a\\x00b\\x7F\\\\c"},
      {"C1 in UTF-8: CSI and the ends of the range", "\xc2\x9b" "2J \xc2\x80 \xc2\x9f",
       "\\xC2\\x9B2J \\xC2\\x80 \\xC2\\x9F"},
      {"UTF-8 next to C1 passes: NBSP, s-acute", "\xc2\xa0 \xc5\x9b", "\xc2\xa0 \xc5\x9b"},
      {"bytes 0x80-0x9F in text that is not UTF-8", "caf\xe9 \x9b" "2J \x80", "caf\xe9 \\x9B2J \\x80"},
      {"bidi controls, not U+2029 beside them", "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xa9",
       "a\\xE2\\x80\\xAEb\\xE2\\x81\\xA6c\xe2\x80\xa9"},
      {"plain text", "250 2.0.0 Ok: queued", "250 2.0.0 Ok: queued"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailer::EscapedText(c.text), c.shown) << c.name;
  }
}

// Both ways a reply is printed go through the same escaping.
TEST(EscapedText, RepliesOnOneLineAreEscaped) {
  mailer::SmtpReply reply{"554-no \xc2\x9b" "2J\r\n554 go\x1b]0;x\x07\r\n"};
  EXPECT_EQ(reply.Escaped(), "554 no \\xC2\\x9B2J go\\x1B]0;x\\x07");
  EXPECT_EQ(reply.OneLine(), "554 no \\xC2\\x9B2J go\\x1B]0;x\\x07");
}

}  // namespace
