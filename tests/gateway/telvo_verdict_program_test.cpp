// What the visitor is told once the documents are handled, and what the
// operator reads: a document the mailer did not hand on, or that the time
// limit or a stop overtook, is never told as sent; one whose end of data
// went out without a verdict is unconfirmed, never "not sent".
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fixtures/smtp_peer.h"
#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::Get;
using telvo_test::MailerBehaviour;
using telvo_test::RecordingMailer;

const std::string kTwoFaxBacks = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=FAXBACK\nFILE=B\n";
// One document's line for the operator.
std::string Line(const std::string& document, const std::string& result) {
  return "telvo: request=ID client=- document=" + document + " type=FAXBACK to=15551234567@fax.test result=\"" + result + "\"\n";
}

const std::string kEndOfData = "Progress: end of data sent\n";

struct VerdictCase {
  const char* name;
  MailerBehaviour mailer;
  std::string responseTime;  // [TELVO] ResponseTime, when set
  std::string errorUrl;      // [TELVO] ErrorURL; empty: the 503 page
  std::size_t wantRuns;
  std::string wantVerdict;  // sent, not-sent, partly-sent or unconfirmed
  std::string wantLog;      // the operator's lines
};

TEST(TelvoVerdict, VisitorIsToldWhatBecameOfTheDocuments) {
  const VerdictCase cases[] = {
      {"both refused", {.statuses = {2, 2}}, "", "/fax-error.html#top", 2, "not-sent",
       Line("a", "not sent: mailer exit 2: [mailer run 1]") + Line("b", "not sent: mailer exit 2: [mailer run 2]")},
      {"the first refused, the second sent", {.statuses = {2, 0}}, "", "", 2, "partly-sent",
       Line("a", "not sent: mailer exit 2: [mailer run 1]")},
      {"the end of data sent, then the connection lost (exit 3): unknown",
       {.statuses = {3, 0}, .prints = kEndOfData + "Connection lost\n"}, "", "/fax-error.html?lang=en", 2,
       "unconfirmed", Line("a", "unknown: mailer exit 3: Connection lost")},
      {"refused after the end of data (exit 2): not sent",
       {.statuses = {2, 2}, .prints = kEndOfData + "Message refused\nServer reply: 554 no\n"}, "", "/e", 2,
       "not-sent",
       Line("a", "not sent: mailer exit 2: Message refused; server reply: 554 no") +
           Line("b", "not sent: mailer exit 2: Message refused; server reply: 554 no")},
      {"the time limit stops the mailer; the next document is not started",
       {.prints = "connecting\n", .hangs = true}, "ResponseTime=3\n", "/fax-error.html#top", 1, "not-sent",
       Line("a", "not sent: time limit") + Line("b", "not sent: time limit")},
      {"the time limit after the end of data: unknown", {.prints = kEndOfData, .hangs = true}, "ResponseTime=3\n", "",
       1, "unconfirmed", Line("a", "unknown: time limit") + Line("b", "not sent: time limit")},
      {"accepted, then the connection lost at the goodbye (exit 3): sent",
       {.statuses = {3, 3}, .prints = kEndOfData + "Progress: accepted: 250 ok\nConnection lost\n"}, "", "/e", 2,
       "sent", ""},
      {"the time limit once the server accepted: sent",
       {.prints = kEndOfData + "Progress: accepted: 250 ok\n", .hangs = true}, "ResponseTime=3\n", "/e", 1,
       "partly-sent", Line("b", "not sent: time limit")},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir, c.mailer, "mailer");
    std::string telvo = c.responseTime;
    if (!c.errorUrl.empty()) telvo += "ErrorURL=" + c.errorUrl + "\n";
    dir.Write("telvo.ini", telvo_test::IniText({.telvo = telvo, .documents = kTwoFaxBacks}, mailer.path()));
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b"));

    if (c.wantVerdict == "sent") {
      EXPECT_EQ(result.out, telvo_test::Sent());
    } else if (c.errorUrl.empty()) {
      const std::string title = c.wantVerdict == "unconfirmed"   ? "Fax request not confirmed"
                                : c.wantVerdict == "partly-sent" ? "Fax request partly sent"
                                                                 : "Fax request not sent";
      EXPECT_TRUE(telvo_test::UnavailablePage(result.out, title));
    } else {
      const std::size_t fragment = std::min(c.errorUrl.find('#'), c.errorUrl.size());
      std::string page = c.errorUrl.substr(0, fragment);
      page += (page.find('?') == std::string::npos ? "?reason=" : "&reason=") + c.wantVerdict;
      EXPECT_EQ(result.out, telvo_test::NotSent(page + c.errorUrl.substr(fragment), c.wantVerdict));
    }
    EXPECT_EQ(telvo_test::StableLog(result.err), c.wantLog);
    EXPECT_EQ(mailer.Runs().size(), c.wantRuns);
    EXPECT_EQ(result.exitCode, c.wantVerdict == "sent" ? 0 : 1);
  }
}

// Only telvo asks the mailer for its progress lines: the mailer gets
// VELOMAR_PROGRESS=1, once, whatever the web server's environment holds.
TEST(TelvoVerdict, MailerIsAskedForItsProgress) {
  fixtures::TempDir dir;
  RecordingMailer mailer(dir);
  dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer.path()));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"), {"VELOMAR_PROGRESS=0"});
  ASSERT_EQ(mailer.Runs().size(), 1u) << result.out << result.err;
  std::vector<std::string> environment = mailer.Environment(1);
  auto progress = [](const std::string& entry) { return entry.starts_with("VELOMAR_PROGRESS="); };
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(), progress), 1);
  EXPECT_NE(std::find(environment.begin(), environment.end(), "VELOMAR_PROGRESS=1"), environment.end());
  EXPECT_EQ(result.out, telvo_test::Sent());
}

// telvo's own velomar reads the operator's velomar.ini, where a script
// author may have asked for quiet runs and sysexits.h's codes: each verdict
// and each line for the operator stay as they are without those keys.
TEST(TelvoVerdict, MailerKeysForScriptsChangeNoVerdict) {
  using fixtures::PeerScript;
  PeerScript refused;
  refused.replies["RCPT"] = {"550 no such user\r\n"};
  PeerScript deferred;
  deferred.replies["END"] = {"451 try later\r\n"};
  PeerScript lost;
  lost.fault = PeerScript::Fault::HangUp;
  lost.faultVerb = "END";
  struct Case {
    const char* name;
    PeerScript script;
    std::string wantLog;  // the operator's lines, without the keys
  } cases[] = {
      {"sent", {}, ""},
      {"refused", refused,
       Line("a", "not sent: mailer exit 2: No valid recpients.; server reply: 550 no such user")},
      {"deferred", deferred, Line("a", "not sent: mailer exit 2: Server refused the message: 451 try later")},
      {"lost after the end of data", lost,
       Line("a", "unknown: mailer exit 3: SMTP end of data failed: the server closed the connection")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::ProgramResult results[2];
    for (int keys : {0, 1}) {
      fixtures::ScriptedSmtpPeer peer(c.script);
      fixtures::TempDir dir;
      dir.Write("telvo.ini", telvo_test::IniText({.documents = "[a]\nTYPE=FAXBACK\nFILE=A\n"}, VELOMAR_BIN));
      dir.Write("velomar.ini", "[SMTP]\nPort=" + std::to_string(peer.port()) + "\n" +
                                   (keys ? "Quiet=yes\nExitCodes=sysexits\n" : ""));
      results[keys] = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
      peer.WaitUntilDone();
    }
    EXPECT_EQ(telvo_test::StableLog(results[0].err), c.wantLog);
    EXPECT_EQ(telvo_test::StableLog(results[1].err), telvo_test::StableLog(results[0].err));
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(results[1].exitCode, results[0].exitCode);
    if (c.wantLog.empty()) {
      EXPECT_EQ(results[0].out, telvo_test::Sent());
    }
  }
}

}  // namespace
