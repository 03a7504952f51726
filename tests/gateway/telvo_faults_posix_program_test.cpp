// telvo with a mailer that lacks the execute permission or that a signal
// ends, and stopped by the web server's signal while the mailer stalls: file
// modes and signals are POSIX notions (Windows has no execute bit, and a web
// server there ends a CGI program with TerminateProcess, which no program
// sees), so this is built for POSIX only. So are a body that stalls with
// its pipe held open, and a FIFO as LogFile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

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
      {"crashes", {.crashes = true}, telvo_test::kExecutable, "mailer exit 139\"\n"},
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
                                 " result=\"not sent: "))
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
    const std::string to = " type=FAXBACK to=" + kAddress + " result=\"";
    EXPECT_EQ(telvo_test::StableLog(result.err), line + "a" + to + c.wantFirst + "\"\n" + line + "b" + to +
                                                     "not sent: stopped by the web server\"\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(LineCount(telvo_test::ReadWhole(pids)), 1) << "one mailer run";
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/orphans")) << "a mailer outlived telvo";
  }
}

// Runs telvo with `body` on a standard input that stays open until telvo
// ends, as a web server's does while the visitor's connection lasts. A
// guard ends telvo after 60 s; `ended` then says it did not end itself.
fixtures::ProgramResult RunWithInputHeldOpen(const fixtures::TempDir& dir, const std::string& body,
                                             const std::vector<std::string>& env, bool& ended) {
  int input[2];
  if (::pipe(input) != 0) return {-1, "", "", false};
  const std::string out = dir.path() + "/held.out";
  const std::string err = dir.path() + "/held.err";
  std::vector<std::string> words{TELVO_BIN};
  std::vector<char*> argv{words[0].data(), nullptr};
  std::vector<std::string> entries = env;
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::close(input[1]);
    ::execve(TELVO_BIN, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  EXPECT_EQ(::write(input[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
  int status = 0;
  ended = false;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(input[1]);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), telvo_test::ReadWhole(out),
          telvo_test::ReadWhole(err), !ended};
}

// A body shorter than CONTENT_LENGTH whose sender neither sends the rest
// nor closes: the wait for it counts against ResponseTime, and the request
// is refused as a short body is.
TEST(TelvoFaults, StalledBodyIsRefusedWithinResponseTime) {
  fixtures::TempDir dir;
  RecordingMailer mailer(dir);
  dir.Write("telvo.ini", telvo_test::IniText({.telvo = "ResponseTime=2\n", .documents = kTwoFaxBacks},
                                             mailer.path()));
  const std::string body = "FAXNUMBER=5551234567&DOCUMENT=a";
  std::vector<std::string> env{"VELOMAR_CONFIG_DIR=" + dir.path(), "GATEWAY_INTERFACE=CGI/1.1",
                               "REQUEST_METHOD=POST", "CONTENT_LENGTH=100"};
  bool ended = false;
  fixtures::ProgramResult result = RunWithInputHeldOpen(dir, body, env, ended);
  ASSERT_TRUE(ended) << "telvo still waited for the body after 60 s";
  EXPECT_TRUE(result.out.starts_with("Status: 400 Bad Request\n")) << result.out;
  EXPECT_EQ(telvo_test::StableLog(result.err),
            "telvo: request=ID client=- document=- type=- to=- result=\"refused: status 400: form body ended after " +
                std::to_string(body.size()) + " of 100 bytes: time limit\"\n");
  EXPECT_TRUE(mailer.Runs().empty());
  EXPECT_EQ(result.exitCode, 1);
}

// LogFile is used only when it is a regular file: a FIFO (which nobody
// reads) or a directory gets one line on standard error, and the request
// goes on.
TEST(TelvoFaults, LogFileThatIsNoRegularFile) {
  const struct {
    const char* name;
    std::string why;
  } cases[] = {{"fifo", "(not a regular file): "}, {"directory", ": Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    RecordingMailer mailer(dir);
    const std::string logFile = dir.path() + "/telvo.log";
    if (std::string(c.name) == "fifo") {
      ASSERT_EQ(::mkfifo(logFile.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(logFile);
    }
    dir.Write("telvo.ini", telvo_test::IniText({.telvo = "LogFile=" + logFile + "\n", .documents = kTwoFaxBacks},
                                               mailer.path()));
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
    EXPECT_EQ(result.out, telvo_test::Sent());
    EXPECT_EQ(mailer.Runs().size(), 1u);
    const std::string log = telvo_test::StableLog(result.err);
    EXPECT_EQ(LineCount(log), 1) << log;
    EXPECT_TRUE(log.starts_with("telvo: request=ID client=- note=\"LogFile: cannot open " + logFile)) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
