// telvo with a mailer that lacks the execute permission or that a signal
// ends, and stopped by the web server's signal while the mailer stalls: file
// modes and signals are POSIX notions (Windows has no execute bit, and a web
// server there ends a CGI program with TerminateProcess, which no program
// sees), so this is built for POSIX only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::Get;
using telvo_test::RecordingMailer;

const std::string kTwoFaxBacks = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=FAXBACK\nFILE=B\n";
const std::string kAddress = "15551234567@fax.test";

int LineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The mailer fails in other ways: not executable, killed by a signal. Each
// document is reported and telvo ends with 1.
TEST(TelvoFaults, MailerNotExecutableOrCrashing) {
  using std::filesystem::perms;
  struct Case {
    const char* name;
    telvo_test::MailerBehaviour behaviour;
    perms mode;
    std::string errEnd;
  } cases[] = {
      // The recording mailer prints and succeeds whenever it does run.
      {"not executable", {}, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, ""},
      {"crashes", {.crashes = true}, telvo_test::kExecutable, "mailer exit 139\n"},
  };
  for (const auto& c : cases) {
    fixtures::TempDir dir;
    RecordingMailer mailer(dir, c.behaviour, "mailer", c.mode);
    dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer.path()));
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
    EXPECT_TRUE(telvo_test::UnavailablePage(result.out, "Fax request not sent")) << c.name;
    EXPECT_EQ(LineCount(result.err), 1) << c.name << result.err;
    EXPECT_TRUE(telvo_test::StableLog(result.err)
                    .starts_with("telvo: request=ID client=- document=a type=FAXBACK to=" + kAddress +
                                 " result=not sent: "))
        << c.name << result.err;
    EXPECT_TRUE(result.err.ends_with(c.errEnd)) << c.name << result.err;
    EXPECT_EQ(result.exitCode, 1) << c.name;
  }
}

// The web server gives up while the mailer stalls: telvo ends the mailer
// (SIGKILL when SIGTERM does not do it), names every document left unsent
// (or unknown, when the mailer had sent the end of data), and exits 1 with
// no mailer left running. Run from a shell that sends the
// signal once the mailer has its message.
TEST(TelvoFaults, WebServerStopDuringAStalledMailer) {
  struct Case {
    const char* name;
    const char* signal;
    std::string beforeStalling;
    std::string wantFirst;  // the first document's result
  } cases[] = {
      {"SIGTERM, the mailer's output still open", "TERM", "", "not sent: stopped by the web server"},
      {"SIGHUP, the mailer's output closed and SIGTERM ignored", "HUP", "exec >/dev/null\ntrap '' TERM\n",
       "not sent: stopped by the web server"},
      {"SIGTERM once the end of data went out", "TERM", "echo 'Progress: end of data sent'\n",
       "unknown: stopped by the web server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    const std::string pids = dir.path() + "/mailer.pids";
    std::string mailer = dir.Write("mailer", "#!/bin/sh\ncat >/dev/null\n" + c.beforeStalling + "echo $$ >> '" +
                                                 pids + "'\nexec sleep 30\n");
    ::chmod(mailer.c_str(), 0755);
    dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer));
    const std::string script =
        std::string(TELVO_BIN) + " & telvo=$!\n"
        "i=0; while [ ! -s '" + pids + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done\n"
        "kill -" + c.signal + " $telvo\n"
        "wait $telvo; status=$?\n"
        "for pid in $(cat '" + pids + "'); do\n"
        "  if kill -0 $pid 2>/dev/null; then echo $pid >> '" + dir.path() + "/orphans'; kill -KILL $pid; fi\n"
        "done\n"
        "exit $status\n";
    auto result = fixtures::RunProgram("/bin/sh", {"-c", script}, "",
                                       telvo_test::CgiEnvironment(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a^b")),
                                       std::chrono::seconds(20));

    const bool unknown = c.wantFirst.starts_with("unknown");
    EXPECT_TRUE(telvo_test::UnavailablePage(result.out, unknown ? "Fax request not confirmed" : "Fax request not sent"));
    const std::string line = "telvo: request=ID client=- document=";
    const std::string to = " type=FAXBACK to=" + kAddress + " result=";
    EXPECT_EQ(telvo_test::StableLog(result.err), line + "a" + to + c.wantFirst + "\n" + line + "b" + to +
                                                     "not sent: stopped by the web server\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(LineCount(telvo_test::ReadWhole(pids)), 1) << "one mailer run";
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/orphans")) << "a mailer outlived telvo";
  }
}

}  // namespace
