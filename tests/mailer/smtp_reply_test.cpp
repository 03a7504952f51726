// A reply of several lines on one line, as the messages and the
// "Server reply:" line show it.
#include "mailer/smtp_reply.h"

#include <gtest/gtest.h>

namespace {

TEST(SmtpReply, JoinedUnderTheFirstLinesCode) {
  struct Case {
    const char* text;
    const char* joined;
  } cases[] = {
      {"250 OK\r\n", "250 OK"},
      {"250-a\r\n250 b\r\n", "250 a b"},
      {"250- 1601 byte chunk, total 1601\r\n250-\r\n250 OK id=1x\r\n", "250 1601 byte chunk, total 1601 OK id=1x"},
      {"250\r\n", "250"},
      {"550-5.1.1 no\n550 5.1.1 such user\n", "550 5.1.1 no 5.1.1 such user"},
      {"hello there\r\n", "hello there"},  // no code: as it came
  };
  for (const auto& c : cases) {
    mailer::SmtpReply reply{c.text};
    EXPECT_EQ(reply.Joined(), c.joined) << c.text;
    EXPECT_EQ(reply.Escaped(), c.joined) << c.text;
  }
}

}  // namespace
