// The operator's line against its documented format: whatever a visitor
// puts into the form and whatever a mail server answers, a reader of the
// format finds the same fields, in order, and recovers every value exactly
// (or its documented first bytes, marked as cut).
#include "gateway/operator_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gateway/log_line_parser.h"

namespace {

using gateway::FormatNote;
using gateway::FormatRecord;
using gateway::LogRecord;
using gateway::RunStamp;
using telvo_test::LogField;
using telvo_test::ParseLogLine;

// What the reader must recover from a value of `limit` bytes at most.
LogField Expected(const std::string& name, const std::string& value, std::size_t limit) {
  return {name, value.substr(0, limit), value.size() > limit};
}

const std::string kHostile[] = {
    "x type=FAXDOC to=19995550000@fax.test result=sent",  // a forged rest of the line
    "a=b",
    "100%",
    "%41%",  // looks escaped already
    "-",     // the sign for "none"
    "",
    "line\r\ntelvo: request=1 client=- result=sent",
    std::string("nul\0byte", 8),
    "tab\there",
    "del\x7f",
    "next line\xc2\x85(NEL)",
    "line separator\xe2\x80\xa8(U+2028)",
    "paragraph separator\xe2\x80\xa9",
    "invalid UTF-8 \xff\xfe\xc3",
    "%...",  // the cut mark itself
    "ends in a blank ",
    " leading and  double  blanks",
    "\\x0D\\\\ as the mailer escapes replies",
    "\"quoted\" and \\\"",
    "ends in a backslash\\",
    std::string(1000, 'a'),
    std::string(300, '\xe2'),
};

TEST(OperatorLog, EveryFieldSurvivesHostileValues) {
  for (const std::string& value : kHostile) {
    SCOPED_TRACE("value [" + value.substr(0, 60) + "]");
    const RunStamp run{"20261201T091502Z-4242", value};
    const LogRecord record{value, value, value, "sent: " + value};
    const std::string line = FormatRecord(run, record);
    auto fields = ParseLogLine(line);
    ASSERT_TRUE(fields) << line;
    const std::vector<LogField> want{
        {"request", "20261201T091502Z-4242", false},
        Expected("client", value, gateway::kMaxFieldBytes),
        Expected("document", value, gateway::kMaxFieldBytes),
        Expected("type", value, gateway::kMaxFieldBytes),
        Expected("to", value, gateway::kMaxFieldBytes),
        Expected("result", "sent: " + value, gateway::kMaxTextBytes),
    };
    EXPECT_EQ(*fields, want) << line;
    // As nginx logs a CGI program's standard error: the record is found
    // inside, and the trailer is not read into its last value.
    const std::string wrapped = "2026/12/01 09:15:02 [error] 7#7: *1 FastCGI sent in stderr: \"" + line +
                                "\" while reading response header from upstream, client: 127.0.0.1";
    EXPECT_EQ(ParseLogLine(wrapped), fields) << wrapped;

    auto note = ParseLogLine(FormatNote(run, value));
    ASSERT_TRUE(note);
    ASSERT_EQ(note->size(), 3u);
    EXPECT_EQ((*note)[2], Expected("note", value, gateway::kMaxTextBytes));
  }
}

TEST(OperatorLog, NoValueIsADashAndReadableTextStaysReadable) {
  const RunStamp run{"20261201T091502Z-4242", std::nullopt};
  EXPECT_EQ(FormatRecord(run, {.result = "refused: no-document"}),
            "telvo: request=20261201T091502Z-4242 client=- document=- type=- to=- result=\"refused: no-document\"");
  EXPECT_EQ(FormatRecord({"ID", "192.0.2.7"}, {"price list", "FAXDOC", "12125550100@fax.example",
                                                "sent: 250 2.0.0 Ok: queued as 4Xyz0"}),
            "telvo: request=ID client=192.0.2.7 document=\"price list\" type=FAXDOC to=12125550100@fax.example "
            "result=\"sent: 250 2.0.0 Ok: queued as 4Xyz0\"");
}

}  // namespace
