// telvo with a mailer that a signal ends, or whose file lacks the execute
// permission: both are POSIX notions (Windows has no signals to end a
// program with, nor an execute bit), so this is built for POSIX only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "tests/gateway/telvo_harness.h"

namespace {

using telvo_test::Get;

const std::string kRedirect = "Location: http://127.0.0.1/sent.html\n\n";
const std::string kTwoFaxBacks = "[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=FAXBACK\nFILE=B\n";
const std::string kAddress = "15551234567@fax.test";

int LineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(TelvoFaults, MailerNotExecutableOrCrashing) {
  struct Case {
    const char* name;
    std::string script;
    mode_t mode;
    std::string errEnd;
  } cases[] = {
      {"not executable", "#!/bin/sh\nexit 0\n", 0644, ""},
      {"crashes", "#!/bin/sh\ncat >/dev/null\nkill -SEGV $$\n", 0755, "mailer exit status 139\n"},
  };
  for (const auto& c : cases) {
    fixtures::TempDir dir;
    std::string mailer = dir.Write("mailer", c.script);
    ::chmod(mailer.c_str(), c.mode);
    dir.Write("telvo.ini", telvo_test::IniText({.documents = kTwoFaxBacks}, mailer));
    auto result = telvo_test::RunTelvo(dir, Get("FAXNUMBER=5551234567&DOCUMENT=a"));
    EXPECT_EQ(result.out, kRedirect + kAddress + "<BR><br>document not sent<br>") << c.name;
    EXPECT_EQ(LineCount(result.err), 1) << c.name << result.err;
    EXPECT_EQ(result.err.rfind("telvo: document \"a\" for " + kAddress + " not sent: ", 0), 0u) << c.name;
    EXPECT_TRUE(result.err.ends_with(c.errEnd)) << c.name << result.err;
    EXPECT_EQ(result.exitCode, 1) << c.name;
  }
}

}  // namespace
