// velomar with a standard input that is closed or cannot be read: made with
// the shell's redirections, which have no Windows counterpart in the test
// runner, so this is built for POSIX systems only.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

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

}  // namespace
