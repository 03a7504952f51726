// telvo when things go wrong: a mailer that fails, cannot be started or stops
// reading; fax numbers that give no address; requests over the limits; and
// where the mailer is looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/process.h"
#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::FormRequest;
using telvo_test::Get;
using telvo_test::IniSettings;
using telvo_test::Post;
using telvo_test::RecordingMailer;

const std::string kRedirect = "Location: http://127.0.0.1/sent.html\n\n";
const std::string kTwoFaxBacks = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=FAXBACK\nFILE=B\n";
const std::string kAddress = "15551234567@fax.test";

int LineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(TelvoFaults, FailedMailerIsReportedAndTheNextDocumentStillSent) {
  fixtures::TempDir dir;
  RecordingMailer mailer(dir, {3, 0});
  dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer.path()));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b"));

  EXPECT_EQ(result.out, kRedirect + kAddress + "<BR>[mailer run 1]\n<br>document not sent<br>" + kAddress +
                            "<BR>[mailer run 2]\n");
  EXPECT_EQ(result.err, "telvo: document \"a\" for " + kAddress + " not sent: mailer exit status 3\n");
  EXPECT_EQ(mailer.Runs().size(), 2u);
  EXPECT_EQ(result.exitCode, 1);
}

TEST(TelvoFaults, MailerThatCannotStartIsReportedForEachDocument) {
  fixtures::TempDir dir;
  dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, dir.path() + "/no-such-mailer"));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b"));

  std::string notSent = kAddress + "<BR><br>document not sent<br>";
  EXPECT_EQ(result.out, kRedirect + notSent + notSent);
  EXPECT_EQ(LineCount(result.err), 2) << result.err;
  EXPECT_NE(result.err.find("telvo: document \"a\" for " + kAddress + " not sent: "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("telvo: document \"b\" for " + kAddress + " not sent: "), std::string::npos)
      << result.err;
  EXPECT_EQ(result.exitCode, 1);
}

// The mailer closes its input without reading and reports success: telvo
// must not count the document as failed, and must not die of the broken
// pipe. Whether its write meets the closed pipe depends on timing, so the
// mailer also records that telvo ignores SIGPIPE while it runs.
TEST(TelvoFaults, MailerThatStopsReadingDoesNotEndTheGateway) {
  fixtures::TempDir dir;
  RecordingMailer mailer(dir, {}, /*readsInput=*/false);
  dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer.path()));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b"));

  EXPECT_EQ(result.out, kRedirect + kAddress + "<BR>[mailer run 1]\n" + kAddress + "<BR>[mailer run 2]\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  auto runs = mailer.Runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) EXPECT_EQ(run.parentIgnoresSigpipe, telvo_test::kTelvoIgnoresSigpipe);
}

struct InvalidNumberCase {
  const char* name;
  std::string faxNumber;  // as sent in the form
  std::string areaCode;
};

TEST(TelvoFaults, NumberWithoutAddressMailsNothing) {
  const InvalidNumberCase cases[] = {
      {"six digits", "555+123", ""},
      {"twelve digits", "44+20+7946+0958", ""},
      {"no FAXNUMBER field", "", ""},
      {"40 characters holding ten digits", "(555)+123-4567" + std::string(26, '+'), ""},
      {"address of 60 characters", "555-1234", std::string(43, '9')},
  };
  for (const InvalidNumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir);
    dir.Write("telvo.ini", telvo_test::IniText({.voxtran = "DEFAULTAC=" + c.areaCode + "\n",
                                                .documents = kTwoFaxBacks},
                                               mailer.path()));
    std::string query = "DOCUMENT=a";
    if (!c.faxNumber.empty()) query += "&FAXNUMBER=" + c.faxNumber;
    auto result = telvo_test::RunTelvo(dir, Get(query));

    EXPECT_EQ(result.out, kRedirect + "<br>invalid fax number<br>");
    EXPECT_EQ(LineCount(result.err), 1) << result.err;
    EXPECT_TRUE(result.err.starts_with("telvo: document \"a\" not mailed: fax number \"")) << result.err;
    EXPECT_TRUE(mailer.Runs().empty());
    EXPECT_EQ(result.exitCode, 0);
  }
}

struct LimitCase {
  const char* name;
  FormRequest request;
  std::vector<std::string> env;
  std::string wantOut;  // empty: served
};

TEST(TelvoFaults, RequestsOverTheLimitsAreRefusedBeforeAnyRedirect) {
  // Form texts of exactly `size` bytes that ask for document a.
  auto form = [](std::size_t size) {
    std::string text = "FAXNUMBER=5551234567&DOCUMENT=a&PAD=";
    return text + std::string(size - text.size(), 'p');
  };
  const LimitCase cases[] = {
      {"POST body of 39999 bytes is served", Post(form(39999)), {}, ""},
      {"POST body of 40000 bytes", Post(form(40000)), {},
       "Status: 413 Request Entity Too Large\nContent-Type: text/plain\n\n"
       "Fax request refused: form body of 40000 bytes (limit 39999)\n"},
      {"query of 39999 bytes is served", Get(form(39999)), {}, ""},
      {"query of 40000 bytes", Get(form(40000)), {},
       "Status: 414 URI Too Long\nContent-Type: text/plain\n\n"
       "Fax request refused: query string of 40000 bytes (limit 39999)\n"},
      {"negative CONTENT_LENGTH", Post(form(100)), {"CONTENT_LENGTH=-100"},
       "Status: 400 Bad Request\nContent-Type: text/plain\n\n"
       "Fax request refused: CONTENT_LENGTH -100 is negative\n"},
      {"body shorter than announced", Post(form(100)), {"CONTENT_LENGTH=101"},
       "Status: 400 Bad Request\nContent-Type: text/plain\n\n"
       "Fax request refused: form body ended after 100 of 101 bytes\n"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir);
    dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer.path()));
    auto result = telvo_test::RunTelvo(dir, c.request, c.env);

    bool served = c.wantOut.empty();
    EXPECT_EQ(result.out, served ? kRedirect + kAddress + "<BR>[mailer run 1]\n" : c.wantOut);
    EXPECT_EQ(LineCount(result.err), served ? 0 : 1) << result.err;
    EXPECT_EQ(mailer.Runs().size(), served ? 1u : 0u);
    EXPECT_EQ(result.exitCode, served ? 0 : 1);
  }
}

struct LookupCase {
  const char* name;
  bool configured;  // [TELVO] MAILER names a recording mailer
  bool beside;      // a velomar next to telvo
  bool onPath;      // a velomar on PATH
  const char* wantUsed;  // "configured", "beside", "path" or "" for none
};

TEST(TelvoFaults, MailerIsTheConfiguredOneElseBesideTelvoElseOnPath) {
  const LookupCase cases[] = {
      {"MAILER wins", true, true, true, "configured"},
      {"beside telvo before PATH", false, true, true, "beside"},
      {"PATH last", false, false, true, "path"},
      {"none found: not sent", false, false, false, ""},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir config, bin, pathDir;
    std::string telvo = bin.path() + "/telvo" + fixtures::kProgramSuffix;
    std::filesystem::copy_file(TELVO_BIN, telvo);
    std::filesystem::permissions(telvo, std::filesystem::perms::owner_all);
    std::optional<RecordingMailer> configured, beside, onPath;
    if (c.configured) configured.emplace(config, std::vector<int>{}, true, "mailer");
    if (c.beside) beside.emplace(bin, std::vector<int>{}, true, "velomar");
    if (c.onPath) onPath.emplace(pathDir, std::vector<int>{}, true, "velomar");
    config.Write("telvo.ini",
                 telvo_test::IniText({.documents = kTwoFaxBacks}, configured ? configured->path() : ""));
    auto result = telvo_test::RunTelvo(config, Get("FAXNUMBER=5551234567&DOCUMENT=a"),
                                       {"PATH=" + pathDir.path() + fixtures::kPathListSeparator + "/usr/bin" + fixtures::kPathListSeparator + "/bin"}, telvo);

    std::string used = configured && !configured->Runs().empty() ? "configured"
                       : beside && !beside->Runs().empty()       ? "beside"
                       : onPath && !onPath->Runs().empty()       ? "path"
                                                                 : "";
    EXPECT_EQ(used, c.wantUsed) << result.out << result.err;
    EXPECT_EQ(result.exitCode, used.empty() ? 1 : 0);
  }
}

}  // namespace

namespace {

// A mailer that is no program at all (a text file, not executable): each
// document is reported and telvo ends with 1.
TEST(TelvoFaults, MailerThatIsNoProgram) {
  fixtures::TempDir dir;
  std::string mailer = dir.Write("mailer" + std::string(fixtures::kProgramSuffix), "exit 0\n");
  dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
  EXPECT_EQ(result.out, kRedirect + kAddress + "<BR><br>document not sent<br>");
  EXPECT_EQ(LineCount(result.err), 1) << result.err;
  EXPECT_EQ(result.err.rfind("telvo: document \"a\" for " + kAddress + " not sent: ", 0), 0u) << result.err;
  EXPECT_EQ(result.exitCode, 1);
}

// A telvo.ini that is there but cannot be read: the defaults serve the
// request (no document is found), and the operator is told.
TEST(TelvoFaults, UnreadableSettingsFileIsReported) {
  fixtures::TempDir dir;
  std::filesystem::create_directory(dir.path() + "/telvo.ini");  // unreadable even for root
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
  EXPECT_EQ(result.out, "Location: \n\n15551234567@" TELVO_FAX_DOMAIN "<BR><br>document not found<br>");
  // The system's reason: POSIX reads a directory as such, Windows refuses it.
#ifdef _WIN32
  const std::string reason = "Permission denied";
#else
  const std::string reason = "Is a directory";
#endif
  EXPECT_EQ(result.err, "telvo: cannot read " + platform::JoinPath(dir.path(), "telvo.ini") + ": " + reason + "\n");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace
