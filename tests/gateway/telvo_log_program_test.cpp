// What the operator reads in the web server's error log: one line per
// document, failures always and documents sent with LOG=all; one request id
// per run; settings named and not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/gateway/log_line_parser.h"
#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::Get;
using telvo_test::Post;
using telvo_test::RecordingMailer;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kTwoDocuments = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=faxgram\nFILE=message\n";
const std::string kAddress = "15551234567@fax.test";
const std::string kSent = "telvo: request=ID client=- document=a type=FAXBACK to=" + kAddress + " result=\"sent\"\n";
const std::string kFailed =
    "telvo: request=ID client=- document=b type=FAXGRAM to=" + kAddress +
    " result=\"not sent: mailer exit 2: [mailer run 2]\"\n";

TEST(TelvoLog, LogSettingDecidesWhetherSentDocumentsGetALine) {
  struct Case {
    const char* name;
    std::string logKey;  // lines of [TELVO]
    std::string want;
  } cases[] = {
      {"no LOG key: failures only", "", kFailed},
      {"LOG=errors", "LOG=errors\n", kFailed},
      {"LOG=All, any letter case", "LOG=All\n", kSent + kFailed},
      {"an unknown value counts as errors", "LOG=verbose\n", kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir, {0, 2});
    dir.Write("telvo.ini", telvo_test::IniText({.telvo = c.logKey, .documents = kTwoDocuments}, mailer.path()));
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b&message=hi"));
    EXPECT_EQ(mailer.Runs().size(), 2u);
    EXPECT_EQ(telvo_test::StableLog(result.err), c.want);
    EXPECT_EQ(result.exitCode, 1);
  }
}

TEST(TelvoLog, EveryRunHasARequestIdOfItsOwn) {
  fixtures::TempDir dir;
  RecordingMailer mailer(dir);
  dir.Write("telvo.ini", telvo_test::IniText({.telvo = "LOG=all\n", .documents = kTwoDocuments}, mailer.path()));
  std::vector<std::string> ids;
  for (int run = 0; run < 2; ++run) {
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b"));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    std::vector<std::string> own = telvo_test::RequestIds(result.err);
    ASSERT_EQ(own.size(), 1u) << result.err;  // both lines name the same run
    telvo_test::StableLog(result.err);        // and it has its form
    ids.push_back(own[0]);
  }
  EXPECT_NE(ids[0], ids[1]);
}

// A settings directory that is not there is said in one line, and the
// defaults serve the request: no telvo.ini, so no document is known. One
// that is there without telvo.ini is the normal case of the defaults.
TEST(TelvoLog, MissingSettingsDirectoryIsSaidAndTheDefaultsServe) {
  fixtures::TempDir dir;
  struct Case {
    const char* name;
    std::string configDir;
    std::string wantNotice;
  } cases[] = {
      {"not there", dir.path() + "/no-such-dir",
       "telvo: request=ID client=- note=\"settings directory " + telvo_test::InQuotes(dir.path()) +
           "/no-such-dir (VELOMAR_CONFIG_DIR) does not exist; using the defaults\"\n"},
      {"there, without telvo.ini", dir.path(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result =
        telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"), {"VELOMAR_CONFIG_DIR=" + c.configDir});
    EXPECT_TRUE(result.out.starts_with("Status: 400 Bad Request\n")) << result.out;
    EXPECT_EQ(telvo_test::StableLog(result.err),
              c.wantNotice + "telvo: request=ID client=- document=a type=- to=15551234567@" TELVO_FAX_DOMAIN
                             " result=\"refused: unknown-document\"\n");
    EXPECT_EQ(result.exitCode, 0);
  }
}

// With LogFile set, every line telvo writes on standard error is appended
// to the file as well: the documents' lines, and those of requests refused
// before their form is looked at.
TEST(TelvoLog, LogFileGetsEveryLine) {
  const struct {
    const char* name;
    telvo_test::FormRequest request;
    std::vector<std::string> env;
    int wantLines;
  } cases[] = {
      {"a document sent and one not", Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b&message=hi"),
       {"REMOTE_ADDR=192.0.2.7"}, 2},
      {"a form too long", Post(std::string(50000, 'x')), {"REMOTE_ADDR=192.0.2.7"}, 1},
      {"a method not allowed", Get("FAXNUMBER=5551234567&DOCUMENT=a"),
       {"REQUEST_METHOD=PUT", "REMOTE_ADDR=192.0.2.7"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir, {0, 2});
    const std::string logFile = dir.path() + "/telvo.log";
    dir.Write("telvo.log", "an older line\n");
    dir.Write("telvo.ini", telvo_test::IniText({.telvo = "LOG=all\nLogFile=" + logFile + "\n",
                                                .documents = kTwoDocuments},
                                               mailer.path()));
    auto result = telvo_test::RunTelvo(dir, c.request, c.env);
    EXPECT_EQ(static_cast<int>(Lines(result.err).size()), c.wantLines) << result.err;
    EXPECT_EQ(telvo_test::ReadWhole(logFile), "an older line\n" + result.err);
    for (const std::string& line : Lines(result.err)) {
      auto fields = telvo_test::ParseLogLine(line);
      ASSERT_TRUE(fields) << line;
      EXPECT_EQ(telvo_test::FieldValue(*fields, "client"), "192.0.2.7") << line;
    }
  }
}

// Requests served at the same time append to one LogFile; no line is lost
// or broken into another.
TEST(TelvoLog, ConcurrentRequestsNeverMixTheirLines) {
  constexpr int kRuns = 6;
  constexpr int kDocuments = 8;
  fixtures::TempDir dir;
  RecordingMailer mailer(dir);
  std::string documents, query = "FAXNUMBER=5551234567";
  const std::string longName(60, 'n');
  for (int i = 0; i < kDocuments; ++i) {
    documents += "[" + longName + std::to_string(i) + "]\nTYPE=FAXBACK\nFILE=x\n";
    query += "&DOCUMENT=" + longName + std::to_string(i);
  }
  const std::string logFile = dir.path() + "/telvo.log";
  dir.Write("telvo.ini", telvo_test::IniText({.telvo = "LOG=all\nMaxDocuments=20\nLogFile=" + logFile + "\n",
                                              .documents = documents},
                                             mailer.path()));
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) runs.emplace_back([&] { telvo_test::RunTelvo(dir, Get(query)); });
  for (std::thread& run : runs) run.join();

  std::map<std::string, int> linesPerRequest;
  std::vector<std::string> lines = Lines(telvo_test::ReadWhole(logFile));
  EXPECT_EQ(static_cast<int>(lines.size()), kRuns * kDocuments);
  for (const std::string& line : lines) {
    auto fields = telvo_test::ParseLogLine(line);
    ASSERT_TRUE(fields) << line;
    EXPECT_EQ(fields->size(), 6u) << line;
    EXPECT_EQ(telvo_test::FieldValue(*fields, "result"), "sent") << line;
    ++linesPerRequest[*telvo_test::FieldValue(*fields, "request")];
  }
  EXPECT_EQ(static_cast<int>(linesPerRequest.size()), kRuns);
  for (const auto& [id, count] : linesPerRequest) EXPECT_EQ(count, kDocuments) << id;
}

// A LogFile that cannot be opened is said once on standard error; the lines
// still go there, and the request is served.
TEST(TelvoLog, UnopenableLogFileIsSaidOnce) {
  fixtures::TempDir dir;
  RecordingMailer mailer(dir, {0, 2});
  const std::string logFile = dir.path() + "/no-such-dir/telvo.log";
  dir.Write("telvo.ini", telvo_test::IniText({.telvo = "LogFile=" + logFile + "\n", .documents = kTwoDocuments},
                                             mailer.path()));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b&message=hi"));
  EXPECT_EQ(mailer.Runs().size(), 2u);
  std::vector<std::string> lines = Lines(telvo_test::StableLog(result.err));
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_TRUE(lines[0].starts_with("telvo: request=ID client=- note=\"LogFile: cannot open " + telvo_test::InQuotes(logFile) + ": "))
      << lines[0];
  EXPECT_EQ(lines[1] + "\n", kFailed);
  EXPECT_FALSE(std::filesystem::exists(logFile));
}

}  // namespace
