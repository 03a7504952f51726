// velomar as a whole, against the scripted SMTP peer: the exact bytes on the
// wire in each mode, and the message and exit code of each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/test_socket.h"

namespace fs = std::filesystem;
using fixtures::PeerScript;
using fixtures::ScriptedSmtpPeer;
using Args = std::vector<std::string>;

namespace {

// One velomar run against one peer, with an empty settings directory and a
// temporary directory of its own.
struct MailerRun {
  // Each MailerRun owns fresh directories, so no settings file or temporary file from one case can
  // reach the next.
  fixtures::TempDir configDir;
  fixtures::TempDir tmpDir;
  fixtures::ProgramResult result;
  // Builds the child's environment from the temporary-directory entries for tmpDir plus
  // VELOMAR_CONFIG_DIR. Run uses it as is; TempDirectoryNotWritable appends further entries to it.
  std::vector<std::string> env() const {
    std::vector<std::string> entries = fixtures::TempDirEnvironment(tmpDir.path());
    entries.push_back("VELOMAR_CONFIG_DIR=" + configDir.path());
    return entries;
  }
  // Runs velomar with a 20-second limit on the whole run. Each call overwrites result.
  void Run(const Args& args, const std::string& input) {
    result = fixtures::RunProgram(VELOMAR_BIN, args, input, env(), std::chrono::seconds(20));
  }
  // Checked after each run, successful or failing, so that velomar can be seen to leave nothing in
  // its temporary directory.
  bool TmpDirEmpty() const { return fs::is_empty(tmpDir.path()); }
};

// Puts the server and port of this peer before the case's own switches and recipients. Callers
// never repeat -s or -p.
Args To(const ScriptedSmtpPeer& peer, Args rest) {
  Args args{"-s", "127.0.0.1", "-p", std::to_string(peer.port())};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Concatenates a slice of commands so that it can be compared with one expected string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l;
  return all;
}

const std::string kBanner = "\nVelomar v1.01 mailer for WIN32 (95/NT)\n";
// The MIME header block that velomar adds once an attachment is given. Its parts are divided by
// the boundary "divider".
const std::string kMime =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"divider\"\r\n\r\n"
    "--divider\r\n"
    "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n";
// The attachment part and the closing "--divider--", which follow the text body.
const std::string kAttachmentHi =  // a file holding "hi", named hi.txt
    "\r\n--divider\r\n"
    "Content-Type: application/octet-stream; name=\"hi.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"hi.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n"
    "aGk=\r\n"
    "\r\n\r\n--divider--\r\n";

// Each case fixes the commands between HELO and DATA and the data bytes exactly. Recipients go out
// last first, and lines that begin with a dot are stuffed. In the first case, ".x" becomes "..x"
// and ".." becomes "...". The lone "." line ends the input, so "after the end line" is never sent.
TEST(VelomarWire, EachModeSendsExactBytes) {
  fixtures::TempDir files;
  std::string hi = files.Write("hi.txt", "hi");
  // The list's expected RCPTs show the following: the empty first line is skipped, surrounding
  // spaces and a 100-character line are kept, the unterminated "y" is not sent, and the
  // command-line recipient is not used.
  std::string list = files.Write("list.txt", "\nfirst@x\r\n  spaced@x  \n" + std::string(100, 'L') + "\ny");
  struct Case {
    const char* name;
    Args args;
    std::string input;
    std::string commands;  // between HELO and DATA
    std::string data;
  } cases[] = {
      {"pass-through, recipients last first", {"a@x", "b@x"},
       "Subject: s\n\nbody\r\n.x\n..\n.\nafter the end line\n",
       "MAIL FROM: <velomar>\r\nRCPT TO: <b@x>\r\nRCPT TO: <a@x>\r\n",
       "Subject: s\r\n\r\nbody\r\n..x\r\n...\r\n"},
      {"a last two-character line is sent", {"a@x"}, "a\n.x",
       "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n", "a\r\n..x\r\n"},
      {"server by name", {"-s", "localhost", "a@x"}, "a\n",
       "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n", "a\r\n"},
      {"pass-through ignores subject, priority, name", {"-b", "S", "-r", "2", "-f", "N", "a@x"},
       "X: y\n\nlast line open", "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n",
       "X: y\r\n\r\nlast line open\r\n"},
      {"generated header", {"-h", "-f", "Joe User", "-u", "joe@x", "-b", "Hi", "-r", "3", "a@x"},
       "body\n", "MAIL FROM: <joe@x>\r\nRCPT TO: <a@x>\r\n",
       "From: Joe User <joe@x>\r\nSubject: Hi\r\nX-Priority: 3\r\n\r\nbody\r\n"},
      {"generated header, negative priority", {"-h", "-r", "-1", "a@x"}, "",
       "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n",
       "From: velomar <velomar>\r\nX-Priority: -1\r\n\r\n"},
      {"header capture", {"-t", "ignored@x"},
       "From: Desk <desk@x>\nTo: Ann <a@x>, b@x\nBcc: c@x\nSubject: t\n\n.hidden\n",
       "MAIL FROM: <desk@x>\r\nRCPT TO: <a@x>\r\nRCPT TO: <b@x>\r\nRCPT TO: <c@x>\r\n",
       "From: Desk <desk@x>\r\nTo: Ann <a@x>, b@x\r\nSubject: t\r\n\r\n..hidden\r\n"},
      {"header capture with attachment", {"-t", "-a", hi, "-b", "B"}, "To: a@x\n\ntext\n",
       "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n",
       "To: a@x\r\nSubject: B\r\n" + kMime + "\r\ntext\r\n" + kAttachmentHi},
      {"pass-through with attachment", {"-a", hi, "-b", "B", "-r", "1", "a@x"}, "X: y\n\ntext\n",
       "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n",
       "X: y\r\nSubject: B\r\nX-Priority: 1\r\n" + kMime + "\r\ntext\r\n" + kAttachmentHi},
      {"pass-through attachment, no empty line", {"-a", hi, "a@x"}, "only\n",
       "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n", "only\r\n" + kAttachmentHi},
      {"wildcard attachment opens its match", {"-h", "-a", files.path() + "/h*.txt", "a@x"}, "",
       "MAIL FROM: <velomar>\r\nRCPT TO: <a@x>\r\n",
       "From: velomar <velomar>\r\n" + kMime + "\r\n" + kAttachmentHi},
      {"list file, whole lines", {"-l", list, "cmdline@x"}, "x\n",
       "MAIL FROM: <velomar>\r\nRCPT TO: <first@x>\r\nRCPT TO: <  spaced@x  >\r\nRCPT TO: <" +
           std::string(100, 'L') + ">\r\n",
       "x\r\n"},
  };
  // A default ScriptedSmtpPeer accepts every command, so only velomar's behaviour varies between
  // cases.
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer;
    MailerRun run;
    run.Run(To(peer, c.args), c.input);
    // An ASSERT here stops the case if the peer never finishes, since everything below reads what
    // it recorded.
    ASSERT_TRUE(peer.WaitUntilDone()) << c.name;
    EXPECT_EQ(run.result.exitCode, 0) << c.name << "\n" << run.result.out;
    auto commands = peer.commands();
    ASSERT_GE(commands.size(), 3u) << c.name;
    EXPECT_EQ(commands.front(), "HELO localhost.localdomain\r\n") << c.name;
    // Drops HELO at the front and DATA and QUIT at the back. For HELO, MAIL, RCPT, DATA, QUIT this
    // leaves "MAIL...RCPT...". The size check above keeps the iterators in range.
    EXPECT_EQ(Joined({commands.begin() + 1, commands.end() - 2}), c.commands) << c.name;
    EXPECT_EQ(commands[commands.size() - 2], "DATA\r\n") << c.name;
    EXPECT_EQ(commands.back(), "QUIT\r\n") << c.name;
    // peer.data() holds the data as sent, still dot-stuffed, which is why the expected strings
    // contain "..x".
    EXPECT_EQ(peer.data(), c.data) << c.name;
    EXPECT_TRUE(peer.sawEndOfData()) << c.name;
    EXPECT_TRUE(run.TmpDirEmpty()) << c.name;
  }
}

// Every reply here spans several lines. The two RCPT replies are handed out in order. Because
// recipients go out last first, bad@x gets the 550 and good@x the 250. The run still exits 0, and
// only bad@x is named. If a continuation line were read as the next reply, the pairing would
// shift.
TEST(VelomarWire, MultiLineRepliesStayWithTheirCommand) {
  PeerScript script;
  script.greeting = "220-first\r\n220-second\r\n220 third\r\n";
  script.replies["HELO"] = {"250-hello\r\n250 there\r\n"};
  script.replies["MAIL"] = {"250-sender\r\n250 ok\r\n"};
  script.replies["RCPT"] = {"550-no such\r\n550 user\r\n", "250-fine\r\n250 ok\r\n"};
  script.replies["DATA"] = {"354-go\r\n354 ahead\r\n"};
  ScriptedSmtpPeer peer(script);
  MailerRun run;
  run.Run(To(peer, {"good@x", "bad@x"}), "body\n");
  peer.WaitUntilDone();
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out, kBanner + "Error sending mail to user [bad@x]\n");
  EXPECT_EQ(peer.data(), "body\r\n");
}

// The input mixes bare CR, bare LF and CRLF, and includes a 100000-byte line. Every byte the peer
// received, commands included, must then use CR only before LF and LF only after CR.
TEST(VelomarWire, NothingButCrlfEverLeaves) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  std::string input = "Subject: x\r\n\r\na\rb\n\n.\r.\n\r\n" + std::string(100000, 'y') + "\n.";
  run.Run(To(peer, {"a@x"}), input);
  peer.WaitUntilDone();
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  const std::string wire = peer.received();
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\n') {
      ASSERT_TRUE(i > 0 && wire[i - 1] == '\r') << "bare LF at " << i;
    }
    if (wire[i] == '\r') {
      ASSERT_TRUE(i + 1 < wire.size() && wire[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // The final "." has no LF, so it does not end the input. It is sent dot-stuffed as ".." and
  // closed with CRLF.
  EXPECT_EQ(peer.data().substr(peer.data().size() - 6), "\r\n..\r\n");  // a last "." without LF is sent
}

// One failure row. quitSent means QUIT was the last command the peer saw. messageSent means the
// peer saw the end of data.
struct FailureCase {
  const char* name;
  PeerScript script;
  Args args;
  std::string input;
  int exitCode;
  std::string outEnd;       // what the output ends with, after the banner
  bool quitSent;
  bool messageSent;
};

// Scripts one reply for a single verb. Every other verb keeps the peer's default reply.
PeerScript Refusing(const std::string& verb, const std::string& reply) {
  PeerScript s;
  s.replies[verb] = {reply};
  return s;
}

// Makes the peer fail at the named point. Besides real verbs, this file uses "GREETING", "END" and
// "DATA_MIDDLE".
PeerScript Faulty(PeerScript::Fault fault, const std::string& verb) {
  PeerScript s;
  s.fault = fault;
  s.faultVerb = verb;
  s.idleLimit = std::chrono::seconds(8);
  return s;
}

// In this table, refusals exit 2 and still send QUIT. Lost connections exit 3 and send nothing
// more. Only refusals or hang-ups at the end of data leave the message seen by the peer. The
// every-recipient row shows refusals reported in sending order: b@x, then a@x.
TEST(VelomarFailures, ServerRefusalsAndLostConnections) {
  using F = PeerScript::Fault;
  PeerScript badGreeting;
  badGreeting.greeting = "554 go away\r\n";
  PeerScript allRefused = Refusing("RCPT", "550 no\r\n");
  FailureCase cases[] = {
      {"greeting not positive", badGreeting, {"a@x"}, "m\n", 3, "Server error or not SMTP Server\n", true, false},
      {"sender refused", Refusing("MAIL", "553 bad sender\r\n"), {"a@x"}, "m\n", 2,
       "Error sending mail from user [velomar]\n", true, false},
      {"every recipient refused", allRefused, {"a@x", "b@x"}, "m\n", 2,
       "Error sending mail to user [b@x]\nError sending mail to user [a@x]\n\nNo valid recpients.\n", true,
       false},
      {"DATA refused", Refusing("DATA", "554 no data today\r\n"), {"a@x"}, "Subject: secret\n\nm\n", 2,
       "Server refused DATA: 554 no data today\n", true, false},
      {"message refused", Refusing("END", "552 too big\r\n"), {"a@x"}, "m\n", 2,
       "Server refused the message: 552 too big\n", true, true},
      {"message deferred", Refusing("END", "451 try later\r\n"), {"a@x"}, "m\n", 2,
       "Server refused the message: 451 try later\n", true, true},
      {"hang-up before greeting", Faulty(F::HangUp, "GREETING"), {"a@x"}, "m\n", 3,
       "SMTP greeting failed: the server closed the connection\n", false, false},
      {"hang-up after HELO", Faulty(F::HangUp, "HELO"), {"a@x"}, "m\n", 3,
       "SMTP HELO failed: the server closed the connection\n", false, false},
      {"hang-up after MAIL", Faulty(F::HangUp, "MAIL"), {"a@x"}, "m\n", 3,
       "SMTP MAIL FROM failed: the server closed the connection\n", false, false},
      {"hang-up after RCPT", Faulty(F::HangUp, "RCPT"), {"a@x"}, "m\n", 3,
       "SMTP RCPT TO failed: the server closed the connection\n", false, false},
      {"hang-up after DATA", Faulty(F::HangUp, "DATA"), {"a@x"}, "m\n", 3,
       "SMTP DATA failed: the server closed the connection\n", false, false},
      {"hang-up at the end of data", Faulty(F::HangUp, "END"), {"a@x"}, "m\n", 3,
       "SMTP end of data failed: the server closed the connection\n", false, true},
  };
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    MailerRun run;
    run.Run(To(peer, c.args), c.input);
    peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out, kBanner + c.outEnd) << c.name;
    auto commands = peer.commands();
    // A peer that hangs up before the greeting records no commands. The emptiness check keeps
    // back() valid.
    bool quit = !commands.empty() && commands.back() == "QUIT\r\n";
    EXPECT_EQ(quit, c.quitSent) << c.name;
    EXPECT_EQ(peer.sawEndOfData(), c.messageSent) << c.name;
    // Only the DATA-refused row carries "secret", in its Subject. When DATA is refused, no message
    // byte may reach the wire.
    EXPECT_EQ(peer.received().find("secret"), std::string::npos) << c.name;
    EXPECT_TRUE(run.TmpDirEmpty()) << c.name;
  }
}

// Timeout=1 in the settings gives velomar a one-second limit at each point. The 4 MiB body makes
// sure a stall in the middle of the data happens while velomar is still writing. timedOut must
// stay false, so velomar's own timeout has to end the run before the 20-second harness limit does.
TEST(VelomarFailures, StalledServerTimesOut) {
  for (const char* verb : {"GREETING", "MAIL", "DATA_MIDDLE", "END"}) {
    ScriptedSmtpPeer peer(Faulty(PeerScript::Fault::Stall, verb));
    MailerRun run;
    // configDir already exists, so the settings file can be written into it directly.
    std::ofstream(run.configDir.path() + "/velomar.ini") << "[SMTP]\nTimeout=1\n";
    run.Run(To(peer, {"-t"}), "To: a@x\n\n" + std::string(4 << 20, 'z') + "\n");
    EXPECT_EQ(run.result.exitCode, 3) << verb << "\n" << run.result.out;
    EXPECT_NE(run.result.out.find("timed out"), std::string::npos) << verb << run.result.out;
    EXPECT_FALSE(run.result.timedOut) << verb;
    EXPECT_TRUE(run.TmpDirEmpty()) << verb;
  }
}

// A loopback port that was free a moment ago and has nobody listening now.
unsigned short ClosedPort() {
  // Starts at 0, and ListenOnLoopback fills in the port it bound. The listener is closed at once,
  // so the port is very likely refused when velomar connects.
  unsigned short port = 0;
  fixtures::CloseSocket(fixtures::ListenOnLoopback(port));
  return port;
}

TEST(VelomarFailures, BadInputBeforeAnyConnection) {
  const std::string usageStart = "Usage Examples:\n";
  std::string closed = std::to_string(ClosedPort());
  // "port by its low 16 bits" passes 65536 plus the closed port. It reaches the same closed port,
  // yet the message repeats the full number given. Only outStart is compared, as a prefix after
  // the banner.
  struct Case {
    const char* name;
    Args args;
    int exitCode;
    std::string outStart;  // after the banner
  } cases[] = {
      {"no arguments", {}, 2, "Not enough arguments, recipients needed\n\n" + usageStart},
      {"help", {"-?"}, 1, usageStart},
      {"switches but no recipient", {"-h", "-b", "x"}, 2, "Not enough arguments, recipients needed\n\n"},
      {"value switch without value", {"-s"}, 2,
       "Not Enough Information For Switch '-s'\nNot enough arguments"},
      {"unknown switch", {"-q", "-z"}, 2, "\n\bUnknown switch '-q', ignoring\n\n\bUnknown switch '-z'"},
      {"over-long subject", {"-b", std::string(300, 's'), "a@x"}, 2, "Value for switch '-b' is too long"},
      {"unresolvable server", {"-s", "no-such-host.invalid", "a@x"}, 3,
       "Server name (no-such-host.invalid) could not be resolved.\n"},
      {"closed port", {"-s", "127.0.0.1", "-p", closed, "a@x"}, 3,
       "Could not connect to server (127.0.0.1), port (" + closed + ")\n"},
      {"port by its low 16 bits", {"-s", "127.0.0.1", "-p", std::to_string(65536 + std::stoi(closed)), "a@x"}, 3,
       "Could not connect to server (127.0.0.1), port (" + std::to_string(65536 + std::stoi(closed)) + ")\n"},
      {"unreadable list file", {"-s", "127.0.0.1", "-p", closed, "-l", "/nonexistent/list"}, 3,
       "Could not connect"},
  };
  for (const auto& c : cases) {
    MailerRun run;
    // No peer exists and the input is empty. Every row here fails on its arguments or on
    // connecting.
    run.Run(c.args, "");
    EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out.rfind(kBanner + c.outStart, 0), 0u) << c.name << "\ngot " << run.result.out;
  }
}

// The list cannot be read, and a@x is not used in its place. So no RCPT is refused by name, and
// the run ends with only the no-recipient line and exit 2.
TEST(VelomarFailures, UnreadableListNamesNoRecipient) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  run.Run(To(peer, {"-l", "/nonexistent/list", "a@x"}), "m\n");
  peer.WaitUntilDone();
  EXPECT_EQ(run.result.exitCode, 2);
  EXPECT_EQ(run.result.out, kBanner + "\nNo valid recpients.\n");
}

TEST(VelomarFailures, TempDirectoryNotWritable) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  auto env = run.env();
  for (const std::string& entry : fixtures::TempDirEnvironment("/nonexistent-tmp")) env.push_back(entry);
  auto result = fixtures::RunProgram(VELOMAR_BIN, To(peer, {"-t"}), "To: a@x\n\n", env);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.out.find("nonexistent-tmp"), std::string::npos) << result.out;
  // The banner holds two newlines, so exactly three means the failure is a single line.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
  // In header-capture mode this failure comes before velomar connects at all.
  EXPECT_FALSE(peer.clientConnected());
}

// 2 << 20 makes a 2 MiB header line, over the 1 MiB limit. It is refused before any connection and
// without leaving a temporary file.
TEST(VelomarFailures, OversizedHeaderIsRefusedBeforeConnecting) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  run.Run(To(peer, {"-t"}), "To: a@x\nX: " + std::string(2 << 20, 'h') + "\n\n");
  EXPECT_EQ(run.result.exitCode, 2);
  EXPECT_EQ(run.result.out, kBanner + "Message header too long (more than 1 MiB)\n");
  EXPECT_FALSE(peer.clientConnected());
  EXPECT_TRUE(run.TmpDirEmpty());
}

}  // namespace

namespace {

TEST(VelomarFaults, BrokenRepliesAndInput) {
  PeerScript longGreeting;
  longGreeting.greeting = "220 " + std::string(200000, 'g') + "\r\n";
  PeerScript binaryGreeting;
  // The explicit length of 11 keeps the leading NUL and everything after it. Without it, the
  // constructor would stop at the first byte.
  binaryGreeting.greeting = std::string("\0\xff\x01 hello\r\n", 11);
  PeerScript longHelo;
  // The first line has 1000 characters and the last has 70000. The reply as a whole must be
  // refused as too long at HELO.
  longHelo.replies["HELO"] = {"250-" + std::string(1000, 'h') + "\r\n250 " + std::string(70000, 'h') + "\r\n"};
  PeerScript hangUpInData;
  hangUpInData.fault = PeerScript::Fault::HangUp;
  hangUpInData.faultVerb = "DATA_MIDDLE";
  struct Case {
    const char* name;
    PeerScript script;
    std::string input;
    int exitCode;
    std::string outStart;
  } cases[] = {
      {"over-long reply", longGreeting, "m\n", 3, "SMTP greeting failed: reply line too long\n"},
      {"binary reply", binaryGreeting, "m\n", 3, "Server error or not SMTP Server\n"},
      {"over-long multi-line reply", longHelo, "m\n", 3, "SMTP HELO failed: reply line too long\n"},
      {"hang-up in the middle of the data", hangUpInData, std::string(8 << 20, 'd') + "\n", 3, "SMTP "},
  };
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    MailerRun run;
    run.Run(To(peer, {"a@x"}), c.input);
    peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out.rfind(kBanner + c.outStart, 0), 0u) << c.name << "\ngot " << run.result.out;
    // As before, two newlines belong to the banner, so each failure must be reported in exactly
    // one line.
    EXPECT_EQ(std::count(run.result.out.begin(), run.result.out.end(), '\n'), 3) << c.name;
    EXPECT_FALSE(peer.sawEndOfData()) << c.name;
  }
}

TEST(VelomarFaults, EndlessInputIsStreamed) {
  // A 32 MiB line, then 200000 lines that each begin with a dot: sent whole
  // (memory staying flat is the benchmark's to check); here every byte must
  // arrive, each dot line stuffed.
  ScriptedSmtpPeer peer;
  MailerRun run;
  std::string body;
  for (int i = 0; i < 200000; ++i) body += ".line " + std::to_string(i) + "\n";
  run.Run(To(peer, {"a@x"}), std::string(32 << 20, 'x') + "\n" + body);
  peer.WaitUntilDone(std::chrono::seconds(30));
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(peer.data().size(), (32u << 20) + 2 + body.size() * 1 + 200000 * 2);
}

}  // namespace
