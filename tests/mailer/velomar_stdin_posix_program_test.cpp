// velomar with a standard input that is closed or cannot be read: made with
// the shell's redirections, which have no Windows counterpart in the test
// runner, so this is built for POSIX systems only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using Args = std::vector<std::string>;

TEST(VelomarFaults, StandardInputClosedOrUnreadable) {
  for (const char* how : {"closed", "directory"}) {
    fixtures::ScriptedSmtpPeer peer;
    fixtures::TempDir configDir, tmpDir;
    std::string redirect = std::string(how) == "closed" ? "<&-" : "</";
    std::string command = std::string("exec ") + VELOMAR_BIN + " -s 127.0.0.1 -p " +
                          std::to_string(peer.port()) + " a@x " + redirect;
    auto result = fixtures::RunProgram("/bin/sh", {"-c", command}, "",
                                       {"VELOMAR_CONFIG_DIR=" + configDir.path(), "TMPDIR=" + tmpDir.path()});
    peer.WaitUntilDone(std::chrono::seconds(3));
    EXPECT_EQ(result.exitCode, 2) << how << "\n" << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << how << result.out;
    EXPECT_FALSE(peer.sawEndOfData()) << how;
  }
}

// A "." line ends the message; input behind it is said when it is there
// already (the producer closed the pipe), and never waited for (the pipe
// is still open, held by a process that outlives the run).
TEST(VelomarInput, WhatFollowsTheEndLineIsSaidNotAwaited) {
  const std::string said = "Input after the \".\" line was not sent (at least 7 bytes); -i sends it\n";
  struct Case {
    const char* name;
    std::string producer;  // the shell command whose output velomar reads
    Args args;
    std::string out;  // after the banner
  } cases[] = {
      {"pipe closed, input waiting", "printf 'line 1\\n.\\nline 3\\n'", {"a@x"}, said},
      {"pass-through, the end line in the header", "printf 'X: y\\n.\\nline 3\\n'", {"a@x"}, said},
      {"-h, the text held to be labelled", "printf 'line 1\\n.\\nline 3\\n'", {"-h", "a@x"}, said},
      {"pipe held open, nothing waiting", "{ printf 'line 1\\n.\\n'; sleep 20 2>/dev/null & }", {"a@x"}, ""},
      {"nothing behind the end line", "printf 'line 1\\n.\\n'", {"a@x"}, ""},
  };
  for (const auto& c : cases) {
    fixtures::ScriptedSmtpPeer peer;
    fixtures::TempDir configDir, tmpDir;
    std::string command = c.producer + " | exec " + VELOMAR_BIN + " -s 127.0.0.1 -p " + std::to_string(peer.port());
    for (const auto& arg : c.args) command += " " + arg;
    auto result = fixtures::RunProgram("/bin/sh", {"-c", command}, "",
                                       {"VELOMAR_CONFIG_DIR=" + configDir.path(), "TMPDIR=" + tmpDir.path()});
    peer.WaitUntilDone();
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.out;
    EXPECT_EQ(result.out, "\nVelomar v1.01 mailer for WIN32 (95/NT)\n" + c.out) << c.name;
    EXPECT_TRUE(peer.sawEndOfData()) << c.name;
    EXPECT_EQ(peer.data().find("line 3"), std::string::npos) << c.name;
  }
}

}  // namespace
