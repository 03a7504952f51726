// What the operator reads in the web server's error log: one line per
// document, failures always and documents sent with LOG=all; one request id
// per run; settings named and not there.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::Get;
using telvo_test::RecordingMailer;

const std::string kTwoDocuments = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=faxgram\nFILE=message\n";
const std::string kAddress = "15551234567@fax.test";
const std::string kSent = "telvo: request=ID document=a type=FAXBACK to=" + kAddress + " result=sent\n";
const std::string kFailed =
    "telvo: request=ID document=b type=FAXGRAM to=" + kAddress + " result=not sent: mailer exit 2: [mailer run 2]\n";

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
       "telvo: settings directory " + dir.path() +
           "/no-such-dir (VELOMAR_CONFIG_DIR) does not exist; using the defaults\n"},
      {"there, without telvo.ini", dir.path(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result =
        telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"), {"VELOMAR_CONFIG_DIR=" + c.configDir});
    EXPECT_TRUE(result.out.starts_with("Status: 400 Bad Request\n")) << result.out;
    EXPECT_EQ(telvo_test::StableLog(result.err),
              c.wantNotice + "telvo: request=ID document=a type=- to=15551234567@" TELVO_FAX_DOMAIN
                             " result=refused: unknown-document\n");
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
