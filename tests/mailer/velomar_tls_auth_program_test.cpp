// velomar's EHLO, STARTTLS, AUTH and PIPELINING roads against the scripted
// peer, which speaks no TLS: everything up to the handshake, the login's
// exact bytes, the pipelined envelope, replies that trickle, and where the
// secret must never show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/base64_decoder.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/smtp_peer.h"

namespace {

namespace fs = std::filesystem;
using fixtures::PeerScript;
using fixtures::ScriptedSmtpPeer;
using Fault = PeerScript::Fault;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

const std::string kBanner = "\nVelomar v1.01 mailer for WIN32 (95/NT)\n";
const std::string kUser = "faxuser";
const std::string kPassword = "s3cret-pass";
// base64 of NUL faxuser NUL s3cret-pass, worked out apart from velomar.
const std::string kPlainAuth = "AUTH PLAIN AGZheHVzZXIAczNjcmV0LXBhc3M=\r\n";

// Settings lines: AUTH over the scripted peer's plain connection (User makes
// velomar use EHLO), and STARTTLS with a login waiting behind it.
const std::string kLogin = "User=faxuser\nPasswordFile={passwordFile}\nAuthPlaintext=yes\n";
const std::string kStartTls = "TLS=starttls\nUser=faxuser\nPasswordFile={passwordFile}\n";

// An EHLO reply offering `extensions`; an EHLO entry in `replies` wins.
std::string Ehlo(const Lines& extensions) {
  std::string reply = extensions.empty() ? "250 peer.test\r\n" : "250-peer.test\r\n";
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    reply += (i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n";
  }
  return reply;
}

PeerScript Script(const Lines& extensions, std::map<std::string, Lines> replies = {}) {
  PeerScript script;
  script.replies = std::move(replies);
  script.replies.try_emplace("EHLO", Lines{Ehlo(extensions)});
  script.idleLimit = std::chrono::seconds(8);
  return script;
}

// One velomar run with its own velomar.ini ([SMTP] and `settings`, where
// "{passwordFile}" names a private file holding the password), and a
// temporary directory of its own.
struct SecureRun {
  fixtures::TempDir configDir;
  fixtures::TempDir tmpDir;
  fixtures::TempDir files;
  std::string passwordFile;
  fixtures::ProgramResult result;
  Lines extraEnv;

  explicit SecureRun(std::string settings, const std::string& password = kPassword) {
    passwordFile = files.Write("password", password + "\nnot this line\n");
    fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    for (std::size_t at; (at = settings.find("{passwordFile}")) != std::string::npos;) {
      settings.replace(at, 14, passwordFile);
    }
    configDir.Write("velomar.ini", "[SMTP]\n" + settings);
  }
  fixtures::ProgramResult Start(unsigned short port, Args recipients, const std::string& input) const {
    Args args{"-s", "127.0.0.1", "-p", std::to_string(port)};
    args.insert(args.end(), recipients.begin(), recipients.end());
    Lines env = {"VELOMAR_CONFIG_DIR=" + configDir.path(), "TMPDIR=" + tmpDir.path()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return fixtures::RunProgram(VELOMAR_BIN, args, input, env, std::chrono::seconds(20));
  }
  void Run(ScriptedSmtpPeer& peer, Args recipients = {"a@x"}, const std::string& input = "m\n") {
    result = Start(peer.port(), std::move(recipients), input);
    peer.WaitUntilDone();
  }
  std::string Report() const { return "exit " + std::to_string(result.exitCode) + ", out:" + result.out; }
};

// The commands from the `from`-th on, joined.
std::string CommandsFrom(const ScriptedSmtpPeer& peer, std::size_t from) {
  std::string all;
  Lines commands = peer.commands();
  for (std::size_t i = from; i < commands.size(); ++i) all += commands[i];
  return all;
}

TEST(VelomarStartTls, NothingButEhloAndStartTlsInTheClear) {
  struct Case {
    const char* name;
    PeerScript script;
    int exitCode;
    std::string out;       // after the banner
    std::string commands;  // every command received, EHLO first
  } cases[] = {
      {"bytes injected behind the STARTTLS reply",
       Script({"STARTTLS", "AUTH PLAIN"}, {{"STARTTLS", {"220 2.0.0 ready\r\n250 injected\r\n"}}}), 3,
       "SMTP STARTTLS failed: the server sent data before the TLS handshake\n",
       "EHLO localhost.localdomain\r\nSTARTTLS\r\n"},
      {"STARTTLS not offered", Script({"PIPELINING", "AUTH PLAIN"}), 2,
       "Server does not offer STARTTLS: nothing sent in clear\n", "EHLO localhost.localdomain\r\nQUIT\r\n"},
      {"STARTTLS refused", Script({"STARTTLS"}, {{"STARTTLS", {"454 4.7.0 TLS not available\r\n"}}}), 2,
       "Server refused STARTTLS: 454 4.7.0 TLS not available\n",
       "EHLO localhost.localdomain\r\nSTARTTLS\r\nQUIT\r\n"},
      {"EHLO refused", Script({}, {{"EHLO", {"550-not\r\n550 today\r\n"}}}), 2,
       "Server refused EHLO: 550 not today\n", "EHLO localhost.localdomain\r\nQUIT\r\n"},
  };
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    SecureRun run(kStartTls);
    run.Run(peer);
    EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.Report();
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    EXPECT_EQ(peer.received(), c.commands) << c.name << ": nothing else, no handshake bytes";
  }
}

// Each step the secure roads add, stalled (Timeout=1) and hung up: exit 3
// and a line naming the step.
TEST(VelomarSecureSteps, StalledOrCutStepIsNamed) {
  struct Case {
    const char* step;      // as the message names it
    std::string settings;  // besides Timeout
    PeerScript script;
    std::string faultVerb;
    bool afterReply;  // the peer answers that verb first
  } cases[] = {
      {"EHLO", kStartTls, Script({"STARTTLS"}), "EHLO", false},
      {"STARTTLS", kStartTls, Script({"STARTTLS"}), "STARTTLS", false},
      {"TLS handshake", kStartTls, Script({"STARTTLS"}, {{"STARTTLS", {"220 2.0.0 ready\r\n"}}}), "STARTTLS", true},
      {"AUTH", kLogin, Script({"AUTH PLAIN"}), "AUTH", false},
  };
  for (const auto& c : cases) {
    for (bool hangUp : {false, true}) {
      std::string what = std::string(c.step) + (hangUp ? " cut" : " stalled");
      PeerScript script = c.script;
      script.faultVerb = c.faultVerb;
      script.fault = c.afterReply ? (hangUp ? Fault::HangUpAfterReply : Fault::StallAfterReply)
                                  : (hangUp ? Fault::HangUp : Fault::Stall);
      ScriptedSmtpPeer peer(script);
      SecureRun run(c.settings + "Timeout=1\n");
      run.Run(peer);
      EXPECT_TRUE(peer.faultHappened()) << what;
      EXPECT_EQ(run.result.exitCode, 3) << what << "\n" << run.Report();
      const std::string& out = run.result.out;
      EXPECT_EQ(out.rfind(kBanner + "SMTP " + c.step + " failed: ", 0), 0u) << what << "\n" << out;
      EXPECT_NE(out.find(hangUp ? "closed the connection" : "timed out"), std::string::npos) << what << "\n" << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << what << "\n" << out;
    }
  }
}

TEST(VelomarAuth, EachMechanismSendsItsExactBytes) {
  const std::string xoauth2 =  // user=faxuser ^A auth=Bearer s3cret-pass ^A ^A
      "AUTH XOAUTH2 dXNlcj1mYXh1c2VyAWF1dGg9QmVhcmVyIHMzY3JldC1wYXNzAQE=\r\n";
  const std::string loginLines = "AUTH LOGIN\r\nZmF4dXNlcg==\r\nczNjcmV0LXBhc3M=\r\n";
  const Lines loginReplies = {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 2.7.0 accepted\r\n"};
  const Lines accepted = {"235 2.7.0 accepted\r\n"};
  const std::string refused = "535 5.7.8 Authentication credentials invalid\r\n";
  struct Case {
    const char* name;
    std::string auth;  // the Auth setting, if any
    std::string offered;
    Lines replies;     // to AUTH and the lines after it
    int exitCode;
    std::string login;  // every line from AUTH on, up to MAIL FROM or QUIT
    std::string out;    // after the banner
  } cases[] = {
      {"auto takes PLAIN first", "", "AUTH LOGIN PLAIN", accepted, 0, kPlainAuth, ""},
      {"auto takes LOGIN without PLAIN", "", "AUTH LOGIN CRAM-MD5", loginReplies, 0, loginLines, ""},
      {"login asked for", "login", "AUTH PLAIN LOGIN", loginReplies, 0, loginLines, ""},
      {"plain asked for", "plain", "AUTH LOGIN PLAIN", accepted, 0, kPlainAuth, ""},
      {"xoauth2", "xoauth2", "AUTH PLAIN XOAUTH2", accepted, 0, xoauth2, ""},
      {"xoauth2 token refused: 334 error, empty line, 535", "xoauth2", "AUTH XOAUTH2",
       {"334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZXhhbXBsZS50ZXN0LyJ9\r\n",
        refused},
       2, xoauth2 + "\r\n", "Server refused AUTH: 535 5.7.8 Authentication credentials invalid\n"},
      {"PLAIN refused", "", "AUTH PLAIN", {refused}, 2, kPlainAuth,
       "Server refused AUTH: 535 5.7.8 Authentication credentials invalid\n"},
      {"LOGIN refused at the password", "", "AUTH LOGIN", {loginReplies[0], loginReplies[1], refused}, 2,
       loginLines, "Server refused AUTH: 535 5.7.8 Authentication credentials invalid\n"},
      {"LOGIN refused at once", "", "AUTH LOGIN", {"504 5.5.4 not now\r\n"}, 2, "AUTH LOGIN\r\n",
       "Server refused AUTH: 504 5.5.4 not now\n"},
      {"AUTH not offered", "", "SIZE 1000", {}, 2, "", "Server does not offer AUTH\n"},
      {"the mechanism asked for not offered", "xoauth2", "AUTH PLAIN LOGIN", {}, 2, "",
       "Server offers no AUTH mechanism asked for (XOAUTH2); it offers: PLAIN LOGIN\n"},
      {"neither PLAIN nor LOGIN offered", "", "AUTH CRAM-MD5 GSSAPI", {}, 2, "",
       "Server offers no AUTH mechanism asked for (PLAIN or LOGIN); it offers: CRAM-MD5 GSSAPI\n"},
      {"the mechanisms offered reach the terminal escaped", "xoauth2", "AUTH LOGIN\x1b[2J\x07 \xc2\x9b" "2J", {}, 2,
       "", "Server offers no AUTH mechanism asked for (XOAUTH2); it offers: LOGIN\\x1B[2J\\x07 \\xC2\\x9B2J\n"},
  };
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(Script({"8BITMIME", c.offered}, {{"AUTH", c.replies}}));
    SecureRun run(kLogin + (c.auth.empty() ? "" : "Auth=" + c.auth + "\n"));
    run.Run(peer);
    EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.Report();
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    Lines commands = peer.commands();
    ASSERT_FALSE(commands.empty()) << c.name;
    EXPECT_EQ(commands.front(), "EHLO localhost.localdomain\r\n") << c.name;
    std::string rest = CommandsFrom(peer, 1);
    std::string after = c.exitCode == 0 ? "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\nDATA\r\nQUIT\r\n" : "QUIT\r\n";
    EXPECT_EQ(rest, c.login + after) << c.name;
    EXPECT_EQ(peer.data(), c.exitCode == 0 ? "m\r\n" : "") << c.name;
  }
}

// The exit codes of encryption and login, classic and with
// ExitCodes=sysexits: a refused login is 77, a 4xx at any step 75, what the
// server cannot do or a failed handshake 69, bad settings 78.
TEST(VelomarExitCodes, EncryptionAndLogin) {
  PeerScript cut = Script({"STARTTLS"}, {{"STARTTLS", {"220 2.0.0 ready\r\n"}}});
  cut.fault = Fault::HangUpAfterReply;
  cut.faultVerb = "STARTTLS";
  struct Case {
    const char* name;
    std::string settings;
    PeerScript script;
    int classic;
    int sysexits;
  } cases[] = {
      {"535 to AUTH", kLogin, Script({"AUTH PLAIN"}, {{"AUTH", {"535 5.7.8 invalid\r\n"}}}), 2, 77},
      {"454 to AUTH", kLogin, Script({"AUTH PLAIN"}, {{"AUTH", {"454 4.7.0 try later\r\n"}}}), 2, 75},
      {"AUTH not offered", kLogin, Script({"SIZE 1000"}), 2, 69},
      {"454 to STARTTLS", kStartTls, Script({"STARTTLS"}, {{"STARTTLS", {"454 4.7.0 not now\r\n"}}}), 2, 75},
      {"STARTTLS not offered", kStartTls, Script({"PIPELINING"}), 2, 69},
      {"the TLS handshake cut", kStartTls, cut, 3, 69},
      {"data before the TLS handshake", kStartTls,
       Script({"STARTTLS"}, {{"STARTTLS", {"220 2.0.0 ready\r\n250 injected\r\n"}}}), 3, 76},
      {"a TLS value velomar does not know", "TLS=sometimes\n", Script({}), 2, 78},
      {"the password would go in clear", "User=faxuser\nPasswordFile={passwordFile}\n", Script({}), 2, 78},
  };
  for (const auto& c : cases) {
    for (bool sysexits : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sysexits ? ", sysexits" : ", classic"));
      ScriptedSmtpPeer peer(c.script);
      SecureRun run(c.settings + (sysexits ? "ExitCodes=sysexits\n" : ""));
      run.result = run.Start(peer.port(), {"a@x"}, "m\n");
      EXPECT_EQ(run.result.exitCode, sysexits ? c.sysexits : c.classic) << run.Report();
    }
  }
}

// The secret and every setting around it are checked before a connection is
// made; no message shows the secret.
TEST(VelomarAuth, RefusedBeforeConnecting) {
  fixtures::TempDir files;
  std::string open = files.Write("open-password", kPassword + "\n");
  fs::permissions(open, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  std::string groupWritable = files.Write("group-writable-password", kPassword + "\n");
  fs::permissions(groupWritable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
  std::string empty = files.Write("empty-password", "\nnot this line\n");
  fs::permissions(empty, fs::perms::owner_read | fs::perms::owner_write);
  std::string withNul = files.Write("nul-password", std::string("pw\0extra\n", 9));
  struct Case {
    const char* name;
    std::string settings;
    std::string out;  // after the banner
  } cases[] = {
      {"AUTH over an unencrypted connection", "User=faxuser\nPasswordFile={passwordFile}\n",
       "Refusing to send the password over an unencrypted connection (set TLS, or AuthPlaintext=yes)\n"},
      {"password file readable by others", "TLS=smtps\nUser=faxuser\nPasswordFile=" + open + "\n",
       "No password: password file " + open + " may be read or written by others (chmod 600 it)\n"},
      {"password file writable by the group", "TLS=starttls\nUser=faxuser\nPasswordFile=" + groupWritable + "\n",
       "No password: password file " + groupWritable + " may be read or written by others (chmod 600 it)\n"},
      {"password file missing", "TLS=starttls\nUser=faxuser\nPasswordFile=" + files.path() + "/none\n",
       "No password: cannot open password file " + files.path() + "/none: No such file or directory\n"},
      {"password command fails after printing", "TLS=starttls\nUser=faxuser\nPasswordCommand=echo " + kPassword +
       "; exit 7\n", "No password: PasswordCommand failed (status 7)\n"},
      {"password command prints nothing", "TLS=starttls\nUser=faxuser\nPasswordCommand=true\n",
       "No password: PasswordCommand wrote no password\n"},
      // AUTH PLAIN would end the password at the NUL, or take what follows as another field.
      {"password command prints a NUL", "TLS=starttls\nUser=faxuser\nPasswordCommand=printf 'pw\\0extra\\n'\n",
       "No password: PasswordCommand wrote a NUL byte in its password\n"},
      {"password file holds a NUL", "TLS=starttls\nUser=faxuser\nPasswordFile=" + withNul + "\n",
       "No password: password file " + withNul + " holds a NUL byte in its password\n"},
      {"no password source", "TLS=starttls\nUser=faxuser\n",
       "No password: User is set, but neither PasswordFile nor PasswordCommand\n"},
      {"unknown TLS mode", "TLS=always\n", "Setting TLS=always is not valid\n"},
      {"unknown mechanism", "TLS=smtps\nUser=faxuser\nPasswordFile={passwordFile}\nAuth=cram-md5\n",
       "Setting Auth=cram-md5 is not valid\n"},
      {"short pin", "TLS=smtps\nTLSFingerprint=AB:CD\n", "Setting TLSFingerprint=AB:CD is not valid\n"},
      {"empty password file", "TLS=starttls\nUser=faxuser\nPasswordFile=" + empty + "\n",
       "No password: password file " + empty + " holds no password\n"},
      {"pin without TLS", "TLSFingerprint=" + std::string(64, 'A') + "\n",
       "Setting TLSFingerprint cannot be used: it pins the certificate of a TLS connection, and TLS is off\n"},
      {"CAFile missing", "TLS=starttls\nCAFile=" + files.path() + "/none.pem\n",
       "Setting CAFile=" + files.path() + "/none.pem cannot be used: No such file or directory\n"},
      {"CAFile a directory", "TLS=smtps\nCAFile=" + files.path() + "\n",
       "Setting CAFile=" + files.path() + " cannot be used: Is a directory\n"},
  };
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer;
    SecureRun run(c.settings);
    run.result = run.Start(peer.port(), {"a@x"}, "m\n");  // no session to wait for
    EXPECT_EQ(run.result.exitCode, 2) << c.name << "\n" << run.Report();
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    EXPECT_FALSE(peer.clientConnected()) << c.name;
    EXPECT_EQ(run.result.out.find(kPassword), std::string::npos) << c.name;
    EXPECT_EQ(run.result.err.find(kPassword), std::string::npos) << c.name;
  }
}

// A password file of another user could be changed under velomar by that
// user: refused, unless it is root's. Only root can make one to test with.
TEST(VelomarAuth, PasswordFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  SecureRun run("TLS=starttls\nUser=faxuser\nPasswordFile={passwordFile}\n");
  ASSERT_EQ(chown(run.passwordFile.c_str(), 65534, 65534), 0);
  ScriptedSmtpPeer peer;
  run.result = run.Start(peer.port(), {"a@x"}, "m\n");
  EXPECT_EQ(run.result.exitCode, 2) << run.Report();
  EXPECT_EQ(run.result.out,
            kBanner + "No password: password file " + run.passwordFile +
                " belongs to another user (user id 65534)\n");
  EXPECT_FALSE(peer.clientConnected());
}

TEST(VelomarPipelining, EnvelopeInOneWriteRepliesInOrder) {
  const std::string batch = "MAIL FROM:<velomar>\r\nRCPT TO:<b@x>\r\nRCPT TO:<a@x>\r\nDATA\r\n";
  const std::string message = "Subject: pipelined\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\nbody\r\n";
  const std::string refusedBoth =
      "Error sending mail to user [b@x]\nServer reply: 550 5.1.1 no\n"
      "Error sending mail to user [a@x]\nServer reply: 550 5.1.1 no\n";
  struct Case {
    const char* name;
    std::map<std::string, Lines> replies;
    int exitCode;
    std::string out;    // after the banner
    std::string after;  // every byte the peer received after the envelope
  } cases[] = {
      {"all accepted", {}, 0, "", message + ".\r\nQUIT\r\n"},
      {"one recipient refused", {{"RCPT", {"550 5.1.1 no such user\r\n", "250 2.1.5 ok\r\n"}}}, 0,
       "Error sending mail to user [b@x]\nServer reply: 550 5.1.1 no such user\n", message + ".\r\nQUIT\r\n"},
      {"every recipient refused, DATA refused", {{"RCPT", {"550 5.1.1 no\r\n"}}, {"DATA", {"554 5.5.1 no valid recipients\r\n"}}},
       2, refusedBoth + "\nNo valid recpients.\n", "QUIT\r\n"},
      {"every recipient refused, DATA opened all the same", {{"RCPT", {"550 5.1.1 no\r\n"}}}, 2,
       refusedBoth + "\nNo valid recpients.\n", ".\r\nQUIT\r\n"},
      {"sender refused", {{"MAIL", {"553 5.1.8 bad sender\r\n"}}, {"RCPT", {"503 5.5.1 need MAIL\r\n"}},
                          {"DATA", {"503 5.5.1 need RCPT\r\n"}}},
       2, "Error sending mail from user [velomar]\nServer reply: 553 5.1.8 bad sender\n", "QUIT\r\n"},
      {"DATA refused", {{"DATA", {"451 4.3.0 try later\r\n"}}}, 2, "Server refused DATA: 451 4.3.0 try later\n",
       "QUIT\r\n"},
      {"message refused", {{"END", {"552 5.3.4 too big\r\n"}}}, 2, "Server refused the message: 552 5.3.4 too big\n",
       message + ".\r\nQUIT\r\n"},
  };
  for (const auto& c : cases) {
    auto replies = c.replies;
    replies["AUTH"] = {"235 2.7.0 accepted\r\n"};
    ScriptedSmtpPeer peer(Script({"PIPELINING", "AUTH PLAIN"}, replies));
    SecureRun run(kLogin);
    run.Run(peer, {"a@x", "b@x"}, "Subject: pipelined\nDate: d\nMessage-ID: <m@x>\n\nbody\n");
    EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.Report();
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    Lines packets = peer.packets();
    ASSERT_GE(packets.size(), 4u) << c.name;
    EXPECT_EQ(packets[0], "EHLO localhost.localdomain\r\n") << c.name;
    EXPECT_EQ(packets[1], kPlainAuth) << c.name;
    EXPECT_EQ(packets[2], batch) << c.name << ": the envelope in one write";
    std::string received = peer.received();
    std::size_t envelopeEnd = received.find(batch) + batch.size();
    EXPECT_EQ(received.substr(envelopeEnd), c.after) << c.name;
    if (c.after.starts_with(message)) {
      EXPECT_EQ(packets.back(), c.after) << c.name << ": the message, its end and QUIT in one write";
    }
  }
}

// A reply that trickles in a byte a second ends at Timeout, not when the
// last byte comes.
TEST(VelomarTimeout, TricklingReplyEndsAtTheTimeout) {
  const std::string line = "-every byte comes alone\r\n";
  PeerScript greeting;
  greeting.greeting = "220" + line + "220" + line + "220 ready\r\n";  // 70 bytes
  greeting.trickleVerb = "GREETING";
  PeerScript ehlo = Script({}, {{"EHLO", {"250" + line + "250" + line + "250 STARTTLS\r\n"}}});
  ehlo.trickleVerb = "EHLO";
  struct Case {
    const char* step;
    std::string settings;
    PeerScript script;
  } cases[] = {
      {"greeting", "", greeting},
      {"EHLO", kStartTls, ehlo},
  };
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    SecureRun run(c.settings + "Timeout=2\n");
    run.Run(peer);
    EXPECT_FALSE(run.result.timedOut) << c.step << ": still waiting for a reply of 70 bytes at 1 byte/s";
    EXPECT_EQ(run.result.exitCode, 3) << c.step << "\n" << run.Report();
    EXPECT_EQ(run.result.out, kBanner + "SMTP " + c.step + " failed: timed out waiting to read a reply\n");
  }
}

// Every file under `dir`, and the command line and environment of every
// process this user may read, searched for `needle`; what holds it.
std::vector<std::string> HoldersOf(const std::string& needle, const std::string& dir) {
  std::vector<std::string> holders;
  auto holds = [&](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(needle) != std::string::npos) holders.push_back(file.string());
  };
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) holds(entry.path());
  }
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    holds(process.path() / "cmdline");
    holds(process.path() / "environ");
  }
  return holders;
}

// The /proc directory of the running velomar whose TMPDIR is `tmpDir`;
// empty when there is none.
fs::path VelomarProcess(const std::string& tmpDir) {
  std::error_code error;
  const fs::path program = fs::canonical(VELOMAR_BIN);
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    if (fs::read_symlink(process.path() / "exe", error) != program) continue;
    std::ifstream environ(process.path() / "environ", std::ios::binary);
    std::string entries((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (entries.find(std::string("TMPDIR=") + tmpDir + '\0') != std::string::npos) return process.path();
  }
  return {};
}

// The writable memory of the running velomar whose TMPDIR is `tmpDir`:
// which of `needles` it holds.
std::vector<std::string> InVelomarMemory(const std::vector<std::string>& needles, const std::string& tmpDir) {
  std::vector<std::string> found{"(no such velomar)"};
  if (fs::path process = VelomarProcess(tmpDir); !process.empty()) {
    found = {"(its memory could not be read)"};
    std::ifstream maps(process / "maps");
    std::ifstream memory(process / "mem", std::ios::binary);
    for (std::string line; std::getline(maps, line);) {
      unsigned long long from = 0, to = 0;
      char perms[5] = {};
      if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[1] != 'w') continue;
      // A sanitizer's shadow memory maps terabytes that hold no data of the
      // program's own: the heap and stack are far smaller.
      if (to - from > (1ULL << 30)) continue;
      std::string bytes(to - from, '\0');
      memory.clear();
      memory.seekg(static_cast<std::streamoff>(from));
      if (!memory.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) continue;
      if (!found.empty() && found[0].starts_with("(")) found.clear();
      for (const std::string& needle : needles) {
        if (bytes.find(needle) != std::string::npos) found.push_back(needle + " in " + line);
      }
    }
  }
  return found;
}

// The secret, from a file or a command, goes to the server and nowhere else:
// not into any process's arguments or environment, not into the temporary
// directory, not into velomar's output, and after the login no copy of it
// (clear or base64) stays in velomar's memory, up to the end of data. A
// command that writes the password itself (echo) leaves it in the settings
// text too. velomar's memory is closed to other processes while it holds a
// secret (no core dump either), so only root can look.
TEST(VelomarSecret, OnlyTheServerSeesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to read the memory of a velomar that holds a secret";
  std::random_device random;
  const std::string password = "pw-" + std::to_string(random()) + "-" + std::to_string(getpid());
  for (std::string source : {std::string("PasswordFile={passwordFile}"), std::string("PasswordCommand=cat '{passwordFile}'"),
                             "PasswordCommand=echo " + password}) {
    PeerScript script = Script({"AUTH PLAIN"}, {{"AUTH", {"235 2.7.0 accepted\r\n"}}});
    script.fault = Fault::Stall;  // velomar waits at the end of data while it is searched for
    script.faultVerb = "END";
    ScriptedSmtpPeer peer(script);
    SecureRun run("User=faxuser\nAuthPlaintext=yes\nTimeout=3\n" + source + "\n", password);
    auto result = std::async(std::launch::async, [&] {
      return run.Start(peer.port(), {"-t"}, "To: a@x\nSubject: s\n\nbody\n");
    });
    for (int waits = 0; waits < 1000 && !peer.faultHappened(); ++waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(peer.faultHappened()) << source;
    EXPECT_EQ(HoldersOf(password, run.tmpDir.path()), std::vector<std::string>{}) << source;
    std::string encoded = peer.commands().at(1);
    encoded = encoded.substr(11, encoded.size() - 13);
    // Each third of the base64 text: the encoding of the password alone
    // lies within it, whatever its alignment.
    std::vector<std::string> needles{password, encoded.substr(0, encoded.size() / 3),
                                     encoded.substr(encoded.size() / 3, encoded.size() / 3),
                                     encoded.substr(2 * encoded.size() / 3)};
    EXPECT_EQ(InVelomarMemory(needles, run.tmpDir.path()), std::vector<std::string>{}) << source;
    run.result = result.get();
    EXPECT_EQ(run.result.exitCode, 3) << source << "\n" << run.Report();
    EXPECT_EQ(run.result.out.find(password), std::string::npos) << source;
    EXPECT_EQ(run.result.err.find(password), std::string::npos) << source;
    EXPECT_TRUE(fs::is_empty(run.tmpDir.path())) << source;
    // The first line of the file or output, and it alone, went to the server.
    Lines commands = peer.commands();
    ASSERT_GE(commands.size(), 2u) << source;
    ASSERT_TRUE(commands[1].starts_with("AUTH PLAIN ") && commands[1].ends_with("\r\n")) << commands[1];
    std::string response = commands[1].substr(11, commands[1].size() - 13);
    EXPECT_EQ(base64_check::Decoded(response), std::string("\0faxuser\0", 9) + password) << source;
    EXPECT_EQ(run.result.out.find(response), std::string::npos) << source;
  }
}

// A velomar that holds a secret writes no core dump: stopped by SIGQUIT at
// the end-of-data wait, with core dumps allowed and the system writing
// them to the working directory, it leaves no core file. The same run
// without a login does leave one, which shows that this system writes
// them at all.
TEST(VelomarSecret, NoCoreDumpWhileItIsHeld) {
  PeerScript script = Script({"AUTH PLAIN"}, {{"AUTH", {"235 2.7.0 accepted\r\n"}}});
  script.fault = Fault::Stall;
  script.faultVerb = "END";
  struct Case {
    const char* name;
    std::string settings;
    bool core;
  } cases[] = {
      {"no login", "Timeout=20\n", true},
      {"a password from a command", "User=faxuser\nAuthPlaintext=yes\nTimeout=20\nPasswordCommand=echo pw\n", false},
      {"a password from a file", "User=faxuser\nAuthPlaintext=yes\nTimeout=20\nPasswordFile={passwordFile}\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(script);
    SecureRun run(c.settings);
    fixtures::TempDir work;
    std::string command = "ulimit -c unlimited && cd '" + work.path() + "' && exec '" + VELOMAR_BIN +
                          "' -s 127.0.0.1 -p " + std::to_string(peer.port()) + " a@x";
    auto result = std::async(std::launch::async, [&] {
      return fixtures::RunProgram("sh", {"-c", command}, "Subject: s\n\nbody\n",
                                  {"VELOMAR_CONFIG_DIR=" + run.configDir.path(), "TMPDIR=" + run.tmpDir.path()},
                                  std::chrono::seconds(30));
    });
    for (int waits = 0; waits < 1000 && !peer.faultHappened(); ++waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(peer.faultHappened());
    fs::path process = VelomarProcess(run.tmpDir.path());
    ASSERT_FALSE(process.empty());
    ASSERT_EQ(kill(std::stoi(process.filename().string()), SIGQUIT), 0);
    EXPECT_EQ(result.get().exitCode, 128 + SIGQUIT);
    bool core = false;
    for (const auto& entry : fs::directory_iterator(work.path())) core |= entry.path().filename().string().starts_with("core");
    if (c.core && !core) GTEST_SKIP() << "this system writes no core file to the working directory (core_pattern)";
    EXPECT_EQ(core, c.core);
  }
}

// The process ids a PasswordCommand wrote to `file`, one a line.
std::vector<pid_t> PidsIn(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// True once `pid` is gone or a zombie. Its parent's reaping takes its own
// time, so this waits for it, boundedly.
bool Ended(pid_t pid) {
  for (int waits = 0; waits < 500; ++waits) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) return true;
    std::size_t close = fields.rfind(')');
    if (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// True when `pid` runs now (is there and no zombie).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  if (!std::getline(stat, fields)) return false;
  std::size_t close = fields.rfind(')');
  return close != std::string::npos && close + 2 < fields.size() && fields[close + 2] != 'Z';
}

// One velomar run that logs in with `command` as its PasswordCommand; its
// "{dir}" is a scratch directory.
struct CommandRun : SecureRun {
  fixtures::TempDir scratch;
  static std::string Settings(std::string command, int timeout, const std::string& dir) {
    for (std::size_t at; (at = command.find("{dir}")) != std::string::npos;) command.replace(at, 5, dir);
    return "User=faxuser\nAuthPlaintext=yes\nTimeout=" + std::to_string(timeout) +
           "\nPasswordCommand=" + command + "\n";
  }
  CommandRun(const std::string& command, int timeout) : SecureRun("") {
    configDir.Write("velomar.ini", "[SMTP]\n" + Settings(command, timeout, scratch.path()));
  }
};

// The password the server got in AUTH PLAIN; empty when none came.
std::string PasswordSent(const ScriptedSmtpPeer& peer) {
  for (const std::string& command : peer.commands()) {
    if (!command.starts_with("AUTH PLAIN ")) continue;
    std::string decoded = base64_check::Decoded(command.substr(11, command.size() - 13)).value_or("");
    return decoded.substr(decoded.find('\0', 1) + 1);
  }
  return {};
}

// The command runs apart from the message: its standard input is the null
// device, so the message goes whole; it is ended with everything it started
// (in a session of its own too) when it overruns Timeout; a command that
// ends by itself has its process group ended, and an agent it detached is
// left alone; what it writes on its standard error is one line of velomar's
// output.
TEST(VelomarPasswordCommand, RunsApartFromTheMessage) {
  const std::string message = "Subject: s\nDate: d\nMessage-ID: <m@x>\n\nline one\nline two\n";
  struct Case {
    const char* name;
    std::string command;  // writes the pids that must end to {dir}/pids, those left alone to {dir}/daemon
    int timeout;
    int exitCode;
    std::string password;  // what the server got; empty: it was not connected to
    std::string out;       // after the banner
  } cases[] = {
      {"reads its standard input", "cat; read x; echo \"pw$x\"", 20, 0, "pw", ""},
      {"writes on its standard error", "echo 'agent: no tty' >&2; printf 'a\\tb\\\\c\\r\\n' >&2; echo pw", 20, 0,
       "pw", "PasswordCommand: agent: no tty a\\x09b\\\\c\n"},
      {"fails, saying why", "echo 'decryption failed' >&2; exit 2", 20, 2, "",
       "PasswordCommand: decryption failed\nNo password: PasswordCommand failed (status 2)\n"},
      {"hangs", "echo $$ >{dir}/pids; sleep 60 & echo $! >>{dir}/pids; wait", 1, 2, "",
       "No password: PasswordCommand did not finish within 1 seconds (Timeout); it was ended\n"},
      {"leaves a child behind", "sleep 60 & echo $! >{dir}/pids; echo pw", 20, 0, "pw", ""},
      {"hangs, with a child in a session of its own", "setsid sleep 60 & echo $! >{dir}/pids; echo $$ >>{dir}/pids; wait",
       1, 2, "", "No password: PasswordCommand did not finish within 1 seconds (Timeout); it was ended\n"},
      {"hangs, with a grandchild whose parent is gone",
       "sh -c 'setsid sleep 60 & echo $! >{dir}/pids' & wait; sleep 60 & echo $! >>{dir}/pids; wait",
       1, 2, "", "No password: PasswordCommand did not finish within 1 seconds (Timeout); it was ended\n"},
      // The command ends only once its agent has a session of its own, as
      // an agent that forks and detaches has before its starter returns.
      {"starts an agent that detaches, and ends",
       "setsid sleep 60 & echo $! >{dir}/daemon; "
       "until [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = $! ]; do sleep 0.05; done; echo pw",
       20, 0, "pw", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(Script({"AUTH PLAIN"}, {{"AUTH", {"235 2.7.0 accepted\r\n"}}}));
    CommandRun run(c.command, c.timeout);
    run.result = run.Start(peer.port(), {"a@x"}, message);
    if (!c.password.empty()) peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, c.exitCode) << run.Report();
    EXPECT_EQ(run.result.out, kBanner + c.out);
    EXPECT_EQ(PasswordSent(peer), c.password);
    if (!c.password.empty()) {
      EXPECT_EQ(peer.data(), "Subject: s\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\nline one\r\nline two\r\n");
    }
    for (pid_t pid : PidsIn(run.scratch.path() + "/pids")) EXPECT_TRUE(Ended(pid)) << "left running: " << pid;
    for (pid_t pid : PidsIn(run.scratch.path() + "/daemon")) {
      EXPECT_TRUE(Running(pid)) << "a detached agent of a command that ended by itself was ended: " << pid;
      kill(pid, SIGKILL);
    }
  }
}

// Stopping velomar while its PasswordCommand runs ends the command with
// what it started, in its process group or out of it, and velomar ends by
// the same signal.
TEST(VelomarPasswordCommand, EndedWhenVelomarIsStopped) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ScriptedSmtpPeer peer;
    CommandRun run("echo $PPID >{dir}/velomar; echo $$ >{dir}/pids; sleep 60 & echo $! >>{dir}/pids; "
                   "setsid sleep 60 & echo $! >>{dir}/pids; wait", 60);
    auto result = std::async(std::launch::async, [&] { return run.Start(peer.port(), {"a@x"}, "m\n"); });
    std::vector<pid_t> pids;
    for (int waits = 0; waits < 1000 && pids.size() < 3; ++waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pids = PidsIn(run.scratch.path() + "/pids");
    }
    std::vector<pid_t> velomar = PidsIn(run.scratch.path() + "/velomar");
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_EQ(velomar.size(), 1u);
    ASSERT_EQ(kill(velomar[0], signal), 0);
    run.result = result.get();
    EXPECT_EQ(run.result.exitCode, 128 + signal) << run.Report();
    for (pid_t pid : pids) EXPECT_TRUE(Ended(pid)) << "left running: " << pid;
    EXPECT_FALSE(peer.clientConnected());
  }
}

// A command that asks on the terminal gets its answer: velomar runs under a
// terminal of its own (script(1)), its message from a file, and the answer
// is typed on that terminal.
TEST(VelomarPasswordCommand, AsksOnTheTerminal) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  ScriptedSmtpPeer peer(Script({"AUTH PLAIN"}, {{"AUTH", {"235 2.7.0 accepted\r\n"}}}));
  CommandRun run("printf 'Password: ' >/dev/tty; read x </dev/tty; echo \"$x\"", 20);
  std::string messageFile = run.scratch.Write("message", "Subject: s\nDate: d\nMessage-ID: <m@x>\n\nbody\n");
  std::string command = std::string("'") + VELOMAR_BIN + "' -s 127.0.0.1 -p " + std::to_string(peer.port()) +
                        " a@x <'" + messageFile + "'";
  auto result = fixtures::RunProgram(
      "script", {"-qec", command, "/dev/null"}, "typed-pw\n",
      {"VELOMAR_CONFIG_DIR=" + run.configDir.path(), "TMPDIR=" + run.tmpDir.path()}, std::chrono::seconds(20));
  peer.WaitUntilDone();
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(PasswordSent(peer), "typed-pw");
  EXPECT_EQ(peer.data(), "Subject: s\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\nbody\r\n");
}

}  // namespace

// With CHUNKING and PIPELINING the envelope, the message as one BDAT LAST
// chunk (never dot-stuffed) and QUIT go in one write; the replies are read
// in order, and an accepted message stays accepted whatever QUIT meets.
TEST(VelomarChunking, EnvelopeMessageAndQuitInOneFlight) {
  const std::string message = "Subject: chunked\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\n.body\r\n";
  const std::string envelope = "RCPT TO:<b@x>\r\nRCPT TO:<a@x>\r\nBDAT " + std::to_string(message.size()) +
                               " LAST\r\n" + message + "QUIT\r\n";
  const std::string sent = "Progress: end of data sent\n";
  const std::string accepted = "Progress: accepted: 250 2.0.0 queued\n";
  struct Case {
    const char* name;
    Lines extensions;
    std::map<std::string, Lines> replies;
    std::string mailParameters;
    int exitCode;
    std::string out;  // after the banner, with VELOMAR_PROGRESS=1 ("Progress:" lines go without it)
    bool stallAtQuit = false;
  } cases[] = {
      {"all accepted", {}, {}, "", 0, sent + accepted},
      {"size declared", {"SIZE 1000"}, {}, " SIZE=" + std::to_string(message.size()), 0, sent + accepted},
      {"one recipient refused, the reply escaped",
       {}, {{"RCPT", {"450-4.2.1 busy\\now\r\n450 4.2.1 \x7f try\tlater\r\n", "250 2.1.5 ok\r\n"}}}, "", 0,
       sent + "Error sending mail to user [b@x]\nServer reply: 450 4.2.1 busy\\\\now 4.2.1 \\x7F try\\x09later\n" +
           accepted},
      {"every recipient refused", {}, {{"RCPT", {"550 5.1.1 no\r\n"}}, {"END", {"554 5.5.1 no recipients\r\n"}}},
       "", 2,
       sent + "Error sending mail to user [b@x]\nServer reply: 550 5.1.1 no\nError sending mail to user [a@x]\n"
              "Server reply: 550 5.1.1 no\n\nNo valid recpients.\n"},
      {"sender refused", {}, {{"MAIL", {"552 5.3.4 too big\r\n"}}, {"RCPT", {"503 5.5.1 need MAIL\r\n"}}}, "", 2,
       sent + "Error sending mail from user [velomar]\nServer reply: 552 5.3.4 too big\n"},
      {"message refused", {}, {{"END", {"554 5.7.1 spam\r\n"}}}, "", 2,
       sent + "Server refused the message: 554 5.7.1 spam\n"},
      {"QUIT never answered", {}, {}, "", 0, sent + accepted, true},
  };
  for (const auto& c : cases) {
    for (bool progress : {false, true}) {
      auto replies = c.replies;
      replies["AUTH"] = {"235 2.7.0 accepted\r\n"};
      Lines extensions = {"PIPELINING", "CHUNKING", "AUTH PLAIN"};
      extensions.insert(extensions.end(), c.extensions.begin(), c.extensions.end());
      PeerScript script = Script(extensions, replies);
      if (c.stallAtQuit) {
        script.fault = Fault::Stall;
        script.faultVerb = "QUIT";
      }
      ScriptedSmtpPeer peer(script);
      SecureRun run(kLogin + "Timeout=2\n");
      if (progress) run.extraEnv = {"VELOMAR_PROGRESS=1"};
      run.Run(peer, {"a@x", "b@x"}, "Subject: chunked\nDate: d\nMessage-ID: <m@x>\n\n.body\n");
      EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.Report();
      std::string out = progress ? c.out : std::regex_replace(c.out, std::regex("Progress: [^\n]*\n"), "");
      EXPECT_EQ(run.result.out, kBanner + out) << c.name << (progress ? ", progress" : "");
      Lines packets = peer.packets();
      ASSERT_EQ(packets.size(), 3u) << c.name;
      EXPECT_EQ(packets[2], "MAIL FROM:<velomar>" + c.mailParameters + "\r\n" + envelope) << c.name;
      EXPECT_EQ(peer.data(), message) << c.name;
    }
  }
}

// A message larger than a chunk goes in several, each chunk's reply read
// before the next but one goes (spooled first when its size is declared:
// larger than a chunk, through a temporary file); a server that refuses and hangs up
// while the chunks still flow is heard: its reason, exit code 2.
TEST(VelomarChunking, LargeMessageInChunks) {
  fixtures::TempDir files;
  std::string big = files.Write("big.bin", std::string(900 * 1024, 'x'));
  struct Case {
    const char* name;
    PeerScript script;
    int exitCode;
    std::string out;  // after the banner
  } cases[] = {
      {"accepted", Script({"PIPELINING", "CHUNKING", "AUTH PLAIN"}), 0, ""},
      {"accepted, size declared", Script({"PIPELINING", "CHUNKING", "SIZE", "AUTH PLAIN"}), 0, ""},
      {"sender refused, then hang-up",
       Script({"PIPELINING", "CHUNKING", "AUTH PLAIN"}, {{"MAIL", {"552 5.3.4 message too big\r\n"}}}), 2,
       "Error sending mail from user [velomar]\nServer reply: 552 5.3.4 message too big\n"},
      {"second chunk refused, then hang-up",
       Script({"PIPELINING", "CHUNKING", "AUTH PLAIN"}, {{"BDAT", {"250 ok\r\n", "452 4.3.1 disk full\r\n"}}}), 2,
       "Server refused the message: 452 4.3.1 disk full\n"},
  };
  cases[2].script.fault = Fault::HangUpAfterReply;
  cases[2].script.faultVerb = "MAIL";
  cases[3].script.fault = Fault::HangUpAfterReply;
  cases[3].script.faultVerb = "BDAT";
  cases[3].script.faultCount = 2;
  for (auto& c : cases) {
    c.script.replies["AUTH"] = {"235 2.7.0 accepted\r\n"};
    ScriptedSmtpPeer peer(c.script);
    SecureRun run(kLogin);
    run.result = fixtures::RunProgram(VELOMAR_BIN,
                                      {"-s", "127.0.0.1", "-p", std::to_string(peer.port()), "-a", big, "a@x"},
                                      "body\n", {"VELOMAR_CONFIG_DIR=" + run.configDir.path()},
                                      std::chrono::seconds(20));
    peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.Report();
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    if (c.exitCode != 0) continue;
    const std::string data = peer.data();
    Lines chunks;
    std::string mailFrom;
    for (const std::string& command : peer.commands()) {
      if (command.starts_with("BDAT")) chunks.push_back(command);
      if (command.starts_with("MAIL")) mailFrom = command;
    }
    ASSERT_EQ(chunks.size(), data.size() / 262144 + 1) << c.name;
    EXPECT_EQ(chunks[0], "BDAT 262144\r\n") << c.name;
    EXPECT_EQ(chunks.back(), "BDAT " + std::to_string(data.size() % 262144) + " LAST\r\n") << c.name;
    bool sized = c.script.replies["EHLO"][0].find("SIZE") != std::string::npos;
    EXPECT_EQ(mailFrom, "MAIL FROM:<velomar>" + (sized ? " SIZE=" + std::to_string(data.size()) : "") + "\r\n");
    EXPECT_NE(data.find("\r\n\r\neHh4"), std::string::npos) << c.name;
    EXPECT_TRUE(peer.sawEndOfData()) << c.name;
  }
}
