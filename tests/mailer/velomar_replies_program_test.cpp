// velomar against the scripted SMTP peer where the server's replies decide
// what happens before and after the message: the size limit it advertises,
// reply bytes that answer nothing, a QUIT that is never answered.
#include <gtest/gtest.h>

#include <regex>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/temp_dir.h"

using fixtures::PeerScript;
using fixtures::ScriptedSmtpPeer;
using Args = std::vector<std::string>;

namespace {

const std::string kBanner = "\nVelomar v1.01 mailer for WIN32 (95/NT)\n";
const std::string kEhloPipelining = "250-peer.test\r\n250 PIPELINING\r\n";

// One run with progress lines, an empty settings directory (or the given
// settings) and a temporary directory of its own; `attach` adds -a with a
// small file, which makes velomar greet with EHLO.
struct ProgressRun {
  fixtures::TempDir configDir;
  fixtures::TempDir tmpDir;
  fixtures::TempDir files;
  fixtures::ProgramResult result;

  void Go(const ScriptedSmtpPeer& peer, bool attach, const std::string& input, const std::string& settings = "") {
    if (!settings.empty()) configDir.Write("velomar.ini", "[SMTP]\n" + settings);
    Args args{"-s", "127.0.0.1", "-p", std::to_string(peer.port()), "-h", "-b", "report"};
    if (attach) {
      args.push_back("-a");
      args.push_back(files.Write("hi.txt", "hi"));
    }
    args.push_back("ops@example.test");
    std::vector<std::string> env = fixtures::TempDirEnvironment(tmpDir.path());
    env.push_back("VELOMAR_CONFIG_DIR=" + configDir.path());
    env.push_back("VELOMAR_PROGRESS=1");
    result = fixtures::RunProgram(VELOMAR_BIN, args, input, env, std::chrono::seconds(20));
  }
};

bool Sent(const ScriptedSmtpPeer& peer, const std::string& verb) {
  for (const std::string& command : peer.commands()) {
    if (command.rfind(verb, 0) == 0) return true;
  }
  return false;
}

// The size is known before MAIL FROM: a message over the server's limit is
// refused there, and a SIZE line without a usable limit limits nothing.
TEST(VelomarReplies, SizeLimitIsJudgedBeforeMail) {
  struct Case {
    const char* sizeLine;
    bool refused;
  } cases[] = {
      {"SIZE 100", true},
      {"SIZE", false},
      {"SIZE 0", false},
      {"SIZE 99999999999999999999999", false},  // beyond 64 bits
      {"SIZE 1000000", false},
  };
  for (const auto& c : cases) {
    PeerScript script;
    script.replies["EHLO"] = {"250-peer.test\r\n250 " + std::string(c.sizeLine) + "\r\n"};
    ScriptedSmtpPeer peer(script);
    ProgressRun run;
    run.Go(peer, true, "the report\n");
    peer.WaitUntilDone();
    const std::string& out = run.result.out;
    if (c.refused) {
      EXPECT_EQ(run.result.exitCode, 2) << c.sizeLine << "\n" << out;
      ASSERT_EQ(out.rfind(kBanner, 0), 0u) << out;
      EXPECT_TRUE(std::regex_match(out.substr(kBanner.size()),
                                   std::regex("Message of [0-9]{3,} octets is over the server's "
                                              "limit of 100 octets \\(SIZE\\); nothing was sent\n")))
          << out;
      EXPECT_FALSE(Sent(peer, "MAIL")) << c.sizeLine;
      EXPECT_TRUE(Sent(peer, "QUIT")) << c.sizeLine;
      continue;
    }
    EXPECT_EQ(run.result.exitCode, 0) << c.sizeLine << "\n" << out;
    // The size declared is the size sent (this message has no line to stuff).
    std::string mail = peer.commands().at(1);
    EXPECT_EQ(mail, "MAIL FROM:<velomar> SIZE=" + std::to_string(peer.data().size()) + "\r\n") << c.sizeLine;
  }
}

// Reply bytes that no command asked for: before the end of data nothing is
// ended and nothing reported sent; after the verdict the message's fate is
// unknown. The stray bytes come in the same write as a reply owed, so what
// velomar sees does not depend on timing.
TEST(VelomarReplies, StrayRepliesEndTheRun) {
  const std::string notEnded =
      "SMTP DATA failed: the server sent a reply to no command; the message was not ended\n";
  const std::string unknown =
      "Progress: end of data sent\nSMTP end of data failed: the server sent replies to no command; "
      "whether the message was accepted is unknown\n";
  struct Case {
    const char* name;
    bool pipelined;
    std::string data;  // the reply to DATA
    std::string end;   // the reply to the end of data
    std::string outEnd;
    bool ended;
  } cases[] = {
      {"plain, after the 354", false, "354 go\r\n250 early\r\n", "554 no\r\n", notEnded, false},
      {"pipelined, after the 354", true, "354 go\r\n250 early\r\n", "554 no\r\n", notEnded, false},
      {"plain, after the verdict", false, "354 go\r\n", "250 ok\r\n250 extra\r\n", unknown, true},
      {"pipelined, after the verdict and QUIT's reply", true, "354 go\r\n", "250 ok\r\n250 extra\r\n221 bye\r\n",
       unknown, true},
  };
  for (const auto& c : cases) {
    PeerScript script;
    script.replies["EHLO"] = {c.pipelined ? kEhloPipelining : "250 peer.test\r\n"};
    script.replies["DATA"] = {c.data};
    script.replies["END"] = {c.end};
    ScriptedSmtpPeer peer(script);
    ProgressRun run;
    run.Go(peer, c.pipelined, "the report\n");
    peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, 3) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out, kBanner + c.outEnd) << c.name;
    EXPECT_EQ(peer.sawEndOfData(), c.ended) << c.name;
  }
}

// Once the message is accepted, a server that never answers QUIT costs a
// few seconds, not the whole timeout (60 s here, longer than the run may
// take), and the exit code is the message's.
TEST(VelomarReplies, UnansweredQuitIsNotWaitedOut) {
  for (bool pipelined : {false, true}) {
    PeerScript script;
    script.replies["EHLO"] = {pipelined ? kEhloPipelining : "250 peer.test\r\n"};
    script.replies["END"] = {"250 ok\r\n"};
    script.fault = PeerScript::Fault::StallAfterReply;
    script.faultVerb = "END";
    script.idleLimit = std::chrono::seconds(40);
    ScriptedSmtpPeer peer(script);
    ProgressRun run;
    run.Go(peer, pipelined, "the report\n", "Timeout=60\n");
    peer.WaitUntilDone(std::chrono::seconds(5));
    EXPECT_FALSE(run.result.timedOut) << pipelined;
    EXPECT_EQ(run.result.exitCode, 0) << pipelined << "\n" << run.result.out;
    EXPECT_EQ(run.result.out, kBanner + "Progress: end of data sent\nProgress: accepted: 250 ok\n") << pipelined;
    EXPECT_TRUE(Sent(peer, "QUIT")) << pipelined;
  }
}

}  // namespace
