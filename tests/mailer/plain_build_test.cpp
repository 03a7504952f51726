// A build without TLS (platform::kHasTls false: the Windows build) must never
// send in the clear what the settings ask to protect: TLS other than off, or
// a login (User), ends the run with exit 2 and one line saying so, before a
// password is read or a connection made. A build with TLS goes on to the
// server with the same settings; plain settings are sent by both.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "mailer/run.h"
#include "platform/tls_stream.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/input_fd.h"

namespace {

const std::string kBanner = "\nVelomar v1.01 mailer for WIN32 (95/NT)\n";
const std::string kPlainOnly =
    "This build of velomar sends only plain SMTP: remove TLS and User from velomar.ini\n";

TEST(PlainBuild, SecureSettingsAreRefusedWhereThereIsNoTls) {
  struct Case {
    const char* name;
    std::string settings;  // more lines of [SMTP]
    bool asksForSecurity;
  } cases[] = {
      {"STARTTLS", "TLS=starttls\n", true},
      {"TLS from the first byte", "TLS=smtps\n", true},
      {"a login, even where plain text is allowed", "User=fax@example.org\nAuthPlaintext=yes\n", true},
      {"plain SMTP", "TLS=off\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::ScriptedSmtpPeer peer;
    fixtures::TempDir dir;
    std::string password = dir.Write("password", "s3cret\n");
    std::filesystem::permissions(password, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string ini = dir.Write("velomar.ini", "[SMTP]\nServer=127.0.0.1\nPort=" + std::to_string(peer.port()) +
                                                   "\nTimeout=5\nPasswordFile=" + password + "\n" + c.settings);
    InputFd input("Subject: x\n\nbody\n");
    std::ostringstream out;
    std::ostringstream err;
    int exitCode = mailer::RunMailer({"-" + ini, "a@x"}, input.file(), out, err);
    if (c.asksForSecurity && !platform::kHasTls) {
      EXPECT_EQ(exitCode, 2);
      EXPECT_EQ(out.str(), kBanner + kPlainOnly);
      EXPECT_FALSE(peer.clientConnected()) << "nothing may be sent in the clear";
    } else {
      peer.WaitUntilDone();
      EXPECT_EQ(out.str().find(kPlainOnly), std::string::npos) << out.str();
      EXPECT_TRUE(peer.clientConnected()) << out.str();
      if (!c.asksForSecurity) {
        EXPECT_EQ(exitCode, 0) << out.str();
        EXPECT_TRUE(peer.sawEndOfData());
      }
    }
  }
}

}  // namespace
