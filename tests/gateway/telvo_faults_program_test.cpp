// telvo when things go wrong: a mailer that fails, cannot be started, stops
// reading or stalls until the web server gives up; fax numbers that give no
// address; requests over the limits; what the mailer is given of the
// request; and where the mailer is looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::FormRequest;
using telvo_test::Get;
using telvo_test::IniSettings;
using telvo_test::Post;
using telvo_test::RecordingMailer;

const std::string kTwoFaxBacks = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=FAXBACK\nFILE=B\n";
const std::string kAddress = "15551234567@fax.test";

int LineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(TelvoFaults, FailedMailerIsReportedAndTheNextDocumentStillSent) {
  fixtures::TempDir dir;
  RecordingMailer mailer(dir, {3, 0});
  dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer.path()));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b"));

  EXPECT_TRUE(telvo_test::UnavailablePage(result.out, "Fax request partly sent"));
  EXPECT_EQ(telvo_test::StableLog(result.err), "telvo: request=ID client=- document=a type=FAXBACK to=" + kAddress +
                                                  " result=\"not sent: mailer exit 3: [mailer run 1]\"\n");
  EXPECT_EQ(mailer.Runs().size(), 2u);
  EXPECT_EQ(result.exitCode, 1);
}

TEST(TelvoFaults, MailerThatCannotStartIsReportedForEachDocument) {
  fixtures::TempDir dir;
  dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, dir.path() + "/no-such-mailer"));
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a&DOCUMENT=b"));

  EXPECT_TRUE(telvo_test::UnavailablePage(result.out, "Fax request not sent"));
  EXPECT_EQ(LineCount(result.err), 2) << result.err;
  const std::string log = telvo_test::StableLog(result.err);
  EXPECT_NE(log.find("telvo: request=ID client=- document=a type=FAXBACK to=" + kAddress + " result=\"not sent: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("telvo: request=ID client=- document=b type=FAXBACK to=" + kAddress + " result=\"not sent: "),
            std::string::npos)
      << log;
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

  EXPECT_EQ(result.out, telvo_test::Sent());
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
  std::string wantTo;  // the operator's line shows the number as typed, escaped
};

TEST(TelvoFaults, NumberWithoutAddressSendsTheVisitorToErrorUrl) {
  const InvalidNumberCase cases[] = {
      {"six digits", "555+123", "", "\"555 123\""},
      {"twelve digits", "44+20+7946+0958", "", "\"44 20 7946 0958\""},
      {"no FAXNUMBER field", "", "", "\"\""},
      {"40 characters holding ten digits", "(555)+123-4567" + std::string(26, '+'), "",
       "\"(555) 123-4567" + std::string(26, ' ') + "\""},
      {"address of 60 characters", "555-1234", std::string(43, '9'), "555-1234"},
  };
  for (const InvalidNumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir);
    dir.Write("telvo.ini", telvo_test::IniText({.telvo = "ErrorURL=/fax-error.html\n",
                                                .voxtran = "DEFAULTAC=" + c.areaCode + "\n",
                                                .documents = kTwoFaxBacks},
                                               mailer.path()));
    std::string query = "DOCUMENT=a";
    if (!c.faxNumber.empty()) query += "&FAXNUMBER=" + c.faxNumber;
    auto result = telvo_test::RunTelvo(dir, Get(query));

    EXPECT_EQ(result.out, telvo_test::Redirect("/fax-error.html?reason=invalid-number") +
                              "fax request not mailed: invalid-number\n");
    EXPECT_EQ(telvo_test::StableLog(result.err),
              "telvo: request=ID client=- document=a type=FAXBACK to=" + c.wantTo +
                  " result=\"refused: invalid-number\"\n");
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
    EXPECT_EQ(result.out, served ? telvo_test::Sent() : c.wantOut);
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
                                       {"PATH=" + pathDir.path() + fixtures::kPathListSeparator + "/usr/bin" +
                                        fixtures::kPathListSeparator + "/bin"},
                                       telvo);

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
  EXPECT_TRUE(telvo_test::UnavailablePage(result.out, "Fax request not sent"));
  EXPECT_EQ(LineCount(result.err), 1) << result.err;
  EXPECT_TRUE(telvo_test::StableLog(result.err)
                  .starts_with("telvo: request=ID client=- document=a type=FAXBACK to=" + kAddress +
                               " result=\"not sent: "))
      << result.err;
  EXPECT_EQ(result.exitCode, 1);
}

// A telvo.ini that is there but cannot be read: the defaults serve the
// request (no document is found), and the operator is told.
TEST(TelvoFaults, UnreadableSettingsFileIsReported) {
  fixtures::TempDir dir;
  std::filesystem::create_directory(dir.path() + "/telvo.ini");  // unreadable even for root
  auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
  EXPECT_TRUE(result.out.starts_with("Status: 400 Bad Request\n")) << result.out;
  // The system's reason: POSIX reads a directory as such, Windows refuses it.
#ifdef _WIN32
  const std::string reason = "Permission denied";
#else
  const std::string reason = "Is a directory";
#endif
  EXPECT_EQ(telvo_test::StableLog(result.err),
            "telvo: request=ID client=- note=\"cannot read " + telvo_test::InQuotes(fixtures::NativePath(dir.path() + "/telvo.ini")) +
                ": " + reason +
                "\"\n"
                "telvo: request=ID client=- document=a type=- to=15551234567@" TELVO_FAX_DOMAIN
                " result=\"refused: unknown-document\"\n");
  EXPECT_EQ(result.exitCode, 1);
}

}  // namespace

namespace {

// A failed mailer's last word goes into the operator's line, and nowhere
// into the browser's page.
TEST(TelvoFaults, FailedMailersLastLineJoinsTheOperatorsLine) {
  struct Case {
    const char* name;
    std::string printed;
    int status;
    std::string why;
  } cases[] = {
      {"a connection failure after the banner",
       "\nVelomar v1.01 mailer for WIN32 (95/NT)\nCould not connect to server (127.0.0.1), port (25)\n", 3,
       "mailer exit 3: Could not connect to server (127.0.0.1), port (25)"},
      {"blank lines and control characters after it", "first\n\n\bSecond word\r\n\n  \n", 2,
       "mailer exit 2: Second word"},
      {"a last line without its line end", "first\nno line end", 2, "mailer exit 2: no line end"},
      {"nothing printed", "", 2, "mailer exit 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir, telvo_test::MailerBehaviour{.statuses = {c.status}, .prints = c.printed}, "mailer");
    dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer.path()));
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
    EXPECT_TRUE(telvo_test::UnavailablePage(result.out, "Fax request not sent"));
    if (!c.printed.empty()) {
      EXPECT_EQ(result.out.find(c.printed), std::string::npos) << "the mailer's words reached the browser";
    }
    EXPECT_EQ(telvo_test::StableLog(result.err),
              "telvo: request=ID client=- document=a type=FAXBACK to=" + kAddress + " result=\"not sent: " + c.why +
                  "\"\n");
    EXPECT_EQ(result.exitCode, 1);
  }
}

// Run by the web server, telvo holds the whole request in its environment,
// and the web server's own variables besides. The mailer gets only what it
// needs to run and what PassEnvironment names: none of the request (nor
// GATEWAY_INTERFACE, which would make it refuse), nothing that changes how
// a shell starts, even when PassEnvironment names it; each such name is
// said once.
TEST(TelvoFaults, MailerGetsOnlyTheAllowedVariables) {
  const std::vector<std::string> removed{
      "GATEWAY_INTERFACE", "REQUEST_METHOD", "QUERY_STRING",   "CONTENT_LENGTH", "CONTENT_TYPE", "HTTP_HOST",
      "HTTP_X_SMUGGLED",   "REMOTE_ADDR",    "REMOTE_USER",    "SERVER_NAME",    "SCRIPT_NAME",  "PATH_INFO",
      "REQUEST_URI",       "DOCUMENT_URI",   "REDIRECT_QUERY_STRING", "SSL_CLIENT_S_DN", "HTTPS", "DOCUMENT_ROOT",
      "IFS",               "BASH_ENV",       "SITE_SETTING",   "HTTP_COOKIE",    "LD_LIBRARY_PATH"};
  const std::vector<std::string> kept{"VELOMAR_CONFIG_DIR", "TMPDIR", "PATH", "LANG", "LC_ALL", "TZ",
                                      "SSL_CERT_FILE", "GNUPGHOME"};
  std::vector<std::string> env{"CONTENT_TYPE=application/x-www-form-urlencoded", "HTTP_HOST=127.0.0.1",
                               "HTTP_X_SMUGGLED=-t", "REMOTE_ADDR=127.0.0.9", "REMOTE_USER=visitor",
                               "SERVER_NAME=fax.test", "SCRIPT_NAME=/cgi-bin/telvo", "PATH_INFO=/x",
                               "REQUEST_URI=/cgi-bin/telvo?FAXNUMBER=1", "DOCUMENT_URI=/cgi-bin/telvo",
                               "REDIRECT_QUERY_STRING=a", "SSL_CLIENT_S_DN=CN=visitor", "HTTPS=on",
                               "DOCUMENT_ROOT=/srv", "IFS=x", "BASH_ENV=/tmp/x", "SITE_SETTING=kept",
                               "TMPDIR=/tmp", "LANG=C.UTF-8", "LC_ALL=C", "TZ=UTC", "SSL_CERT_FILE=/etc/ca.pem",
                               "GNUPGHOME=/srv/.gnupg", "HTTP_COOKIE=session=1", "LD_LIBRARY_PATH=/nonexistent"};
  fixtures::TempDir dir;
  RecordingMailer mailer(dir);
  const std::vector<std::string> named{"QUERY_STRING", "HTTP_COOKIE", "LD_LIBRARY_PATH"};
  dir.Write("telvo.ini", telvo_test::IniText({.telvo = "PassEnvironment=SSL_CERT_FILE GNUPGHOME QUERY_STRING "
                                                       "HTTP_COOKIE LD_LIBRARY_PATH HTTP_COOKIE\n",
                                              .documents = kTwoFaxBacks},
                                             mailer.path()));
  auto result = telvo_test::RunTelvo(dir, Post("FAXNUMBER=5551234567&DOCUMENT=a", "from=url"), env);
  ASSERT_EQ(mailer.Runs().size(), 1u) << result.out << result.err;
  std::vector<std::string> names = mailer.EnvironmentNames(1);
  auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  for (const std::string& name : removed) EXPECT_FALSE(has(name)) << name << " reached the mailer";
  for (const std::string& name : kept) EXPECT_TRUE(has(name)) << name << " did not reach the mailer";
  EXPECT_EQ(mailer.Runs()[0].configDir, dir.path());
  std::string notes;
  for (const std::string& name : named) {
    notes += "telvo: request=ID client=127.0.0.9 note=\"PassEnvironment: " + name + " is never passed\"\n";
  }
  EXPECT_EQ(telvo_test::StableLog(result.err), notes);
}

}  // namespace
