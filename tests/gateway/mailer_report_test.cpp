// What telvo makes of the mailer's output: the side of the end of data it
// was on, the server's reply, and its own last line, whatever the cuts
// between the pieces of output.
#include "gateway/mailer_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each string in `pieces` goes to a separate Add call, so a line split across pieces tests how the
// report joins them again.
struct ReportCase {
  const char* name;
  std::vector<std::string> pieces;  // the output as it came
  bool wantAwaiting;
  bool wantAccepted;
  std::string wantReply;
  std::string wantLastLine;
};

// Progress and "Server reply:" lines never become LastLine. An "accepted:" reply clears
// AwaitingVerdict and is not replaced by later replies. A refusal's reply is replaced by a later
// one.
TEST(MailerReport, ProgressAndReplyLines) {
  const ReportCase cases[] = {
      {"nothing printed", {}, false, false, "", ""},
      {"refused before the data: the refusal's reply",
       {"Velomar banner\nError sending mail to user [a@b]\nServer reply: 550 5.1.1 no such user\n"}, false, false,
       "550 5.1.1 no such user", "Error sending mail to user [a@b]"},
      {"the later of two refusals' replies", {"Server reply: 450 first\nServer reply: 451 second\n"}, false, false,
       "451 second", ""},
      {"end of data sent, no verdict", {"banner\nProgress: end of data sent\n"}, true, false, "", "banner"},
      {"end of data sent, then lost: the failure is the last line",
       {"Progress: end of data sent\n", "Timeout waiting for the reply\n"}, true, false, "",
       "Timeout waiting for the reply"},
      {"accepted: its reply, and no later reply replaces it",
       {"Progress: end of data sent\nProgress: accepted: 250 2.0.0 Ok: queued as 4F2A1\nServer reply: 221 bye\n"},
       false, true, "250 2.0.0 Ok: queued as 4F2A1", ""},
      {"lines cut anywhere, CR LF ends", {"Progress: end of d", "ata sent\r", "\nProgress: acc", "epted: 250 ok\r\n"},
       false, true, "250 ok", ""},
      {"a line that only starts like progress is the mailer's own", {"Progress: end of data sent soon\n"}, false,
       false, "", "Progress: end of data sent soon"},
      {"a last line without its line end", {"Progress: end of data sent\nCould not connect"}, true, false, "",
       "Could not connect"},
      {"control characters and blank lines after the last word", {"first\n\n\bSecond word\r\n\n  \n"}, false, false,
       "", "Second word"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh report per case, so no state leaks between rows.
    gateway::MailerReport report;
    for (const std::string& piece : c.pieces) report.Add(piece);
    // Needed for the row whose last line has no line end: "Could not connect" counts only once
    // Finish flushes what is still held.
    report.Finish();
    EXPECT_EQ(report.AwaitingVerdict(), c.wantAwaiting);
    EXPECT_EQ(report.Accepted(), c.wantAccepted);
    // CR before LF is stripped, so "250 ok\r\n" yields "250 ok".
    EXPECT_EQ(report.ServerReply(), c.wantReply);
    EXPECT_EQ(report.LastLine(), c.wantLastLine);
  }
}

}  // namespace
