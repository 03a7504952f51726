// velomar as a whole, against the scripted SMTP peer: the exact bytes on the
// wire in each mode, and the message and exit code of each failure.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/test_socket.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using fixtures::PeerScript;
using fixtures::ScriptedSmtpPeer;
using Args = std::vector<std::string>;

namespace {

// One velomar run against one peer, with an empty settings directory and a
// temporary directory of its own.
struct MailerRun {
  // An empty directory, so the run reads the defaults unless Settings() writes a velomar.ini into
  // it.
  fixtures::TempDir configDir;
  // This directory is given to the program as its temporary directory; TmpDirEmpty() later checks
  // that nothing was left in it.
  fixtures::TempDir tmpDir;
  // Set by Run(), or assigned directly by tests whose environment differs from env().
  fixtures::ProgramResult result;
  // This is the environment handed to the program: the temporary-directory variables for tmpDir,
  // plus VELOMAR_CONFIG_DIR pointing at configDir. Tests that need more entries copy this vector
  // and add to it.
  std::vector<std::string> env() const {
    std::vector<std::string> entries = fixtures::TempDirEnvironment(tmpDir.path());
    entries.push_back("VELOMAR_CONFIG_DIR=" + configDir.path());
    return entries;
  }
  // `limit` only guards against a hang; a run that needs more is a failure.
  void Run(const Args& args, const std::string& input, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // Run() always uses env(), so a test that needs extra variables calls RunProgram itself
    // instead.
    result = fixtures::RunProgram(VELOMAR_BIN, args, input, env(), limit);
  }
  void Settings(const std::string& smtpSection) const {
    // The "[SMTP]" header is always written, so an empty argument gives a settings file with an
    // empty section rather than no file at all.
    configDir.Write("velomar.ini", "[SMTP]\n" + smtpSection);
  }
  // This is the check, made after most runs, that the mailer removed every temporary file it made,
  // including when the run failed.
  bool TmpDirEmpty() const { return fs::is_empty(tmpDir.path()); }
};

// Points the run at the scripted peer on loopback. The case's own arguments follow -s and -p, so a
// case can add a second -s of its own after them.
Args To(const ScriptedSmtpPeer& peer, Args rest) {
  // std::to_string is needed because the port is a number and every argument is passed as a
  // string.
  Args args{"-s", "127.0.0.1", "-p", std::to_string(peer.port())};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Concatenates the lines with no separator, because each captured command already ends in CRLF.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l;
  return all;
}

// The banner starts and ends with '\n'. Each run prints it first unless it is quiet, so it adds
// two newlines to any count of output lines.
const std::string kBanner = "\nVelomar v1.01 mailer for WIN32 (95/NT)\n";

// The message data with what differs from run to run put in words, once its
// form is checked: "Date: DATE", "Message-ID: <ID@domain>" and BOUNDARY,
// which must be one and the same wherever it stands.
std::string Stable(const std::string& data) {
  // A day of the month without a leading zero, a four-digit year, and seconds up to 69. A Date
  // line of any other form is left as it is, and the comparison then fails.
  static const std::regex date(
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}\r\n");
  static const std::regex id("Message-ID: <[0-9]+\\.[0-9]+\\.[0-9a-f]{16}@");
  static const std::regex boundary("divider_[0-9a-f]{32}");
  // Counting distinct boundary strings lets one boundary appear any number of times. A message
  // with no boundary passes, but two different boundaries fail.
  std::set<std::string> boundaries;
  for (std::sregex_iterator it(data.begin(), data.end(), boundary), end; it != end; ++it) {
    boundaries.insert(it->str());
  }
  EXPECT_LE(boundaries.size(), 1u) << "more than one boundary in\n" << data;
  // The Date line is replaced together with its CRLF, so "Date: DATE\r\n" in the expected text
  // also checks that the line ends in CRLF.
  std::string stable = std::regex_replace(data, date, "Date: DATE\r\n");
  stable = std::regex_replace(stable, id, "Message-ID: <ID@");
  // The boundary is replaced last, and every occurrence of it, so a multipart message compares as
  // "BOUNDARY" throughout, both in the Content-Type parameter and in the delimiter lines.
  return std::regex_replace(stable, boundary, "BOUNDARY");
}

// The Date and Message-ID lines that the mailer adds when the input has none, with the default
// domain localhost.localdomain.
const std::string kStamp = "Date: DATE\r\nMessage-ID: <ID@localhost.localdomain>\r\n";
// The header lines that open a multipart message, up to and including the first delimiter. The
// text part's own fields follow it.
const std::string kMultipart =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n\r\n"
    "--BOUNDARY\r\n";
// The text part's fields, for text that the mailer labels itself as 7-bit US-ASCII.
const std::string kMime = kMultipart +
    "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n";
// The rest of the message after the text part: the delimiter, the attachment's fields, its base64
// body, and the closing delimiter with its trailing "--".
const std::string kAttachmentHi =  // a file holding "hi", named hi.txt
    "\r\n--BOUNDARY\r\n"
    "Content-Type: text/plain; name=\"hi.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"hi.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n"
    "aGk=\r\n"
    "\r\n\r\n--BOUNDARY--\r\n";

// A subject of bytes that are not UTF-8 goes out labelled windows-1252. On
// Windows a command line reaches velomar as UTF-16: such bytes were typed in
// the ANSI code page (1252 here), and arrive as the UTF-8 of what they mean.
#ifdef _WIN32
const std::string kNotUtf8Subject = "=?UTF-8?B?R3LDvMOfZQ==?=";
#else
// On POSIX the subject's bytes reach the mailer unchanged, and they are B-encoded under the
// windows-1252 label.
const std::string kNotUtf8Subject = "=?windows-1252?B?R3L832U=?=";
#endif

// Each case runs against a fresh peer and a fresh settings directory. The whole exchange is
// checked: greeting command, envelope, DATA, QUIT, and the data after Stable(). Nothing may be
// left in the temporary directory.
TEST(VelomarWire, EachModeSendsExactBytes) {
  fixtures::TempDir files;
  // Write returns the file's full path, which the cases pass to -a.
  std::string hi = files.Write("hi.txt", "hi");
  std::string pruef = files.Write("Pr\xc3\xbc" "f.pdf", "hi");
  // The list file has a leading empty line, a CRLF line, a line with blanks around the address, a
  // 100-character line, and a last line "y" with no line break. The expected RCPT lines show the
  // empty line skipped, the blanks kept, and the unterminated "y" not offered.
  std::string list = files.Write("list.txt", "\nfirst@x\r\n  spaced@x  \n" + std::string(100, 'L') + "\ny");
  struct Case {
    const char* name;
    Args args;
    std::string input;
    // This field holds every command after the greeting command and before DATA, joined with their
    // CRLFs.
    std::string commands;  // between HELO and DATA
    std::string data;      // as Stable() gives it
    // The text of the [SMTP] section only. Settings() adds the section header.
    std::string settings = "";  // the [SMTP] section
  } cases[] = {
      {"pass-through, recipients last first", {"a@x", "b@x"},
       "Subject: s\n\nbody\r\n.x\n..\n.\nafter the end line\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<b@x>\r\nRCPT TO:<a@x>\r\n",
       "Subject: s\r\n" + kStamp + "\r\nbody\r\n..x\r\n...\r\n"},
      {"-i: \".\" lines and Ctrl-Z bytes are data, read to the end", {"-i", "a@x"},
       "Subject: s\n\n.\r\nb\x1a" "c\n.\n\x1a\nlast",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n", "Subject: s\r\n" + kStamp + "\r\n..\r\nb\x1a" "c\r\n..\r\n\x1a\r\nlast\r\n"},
      {"-t -i: as the gateway sends a FaxGram", {"-t", "-i"}, "To: a@x\nFrom: f@x\n\nHello\r\n.\r\nbye\x1a now\n.\n",
       "MAIL FROM:<f@x>\r\nRCPT TO:<a@x>\r\n",
       "To: a@x\r\nFrom: f@x\r\nDate: DATE\r\nMessage-ID: <ID@localhost.localdomain>\r\n\r\nHello\r\n..\r\nbye\x1a now\r\n..\r\n"},
      {"a last two-character line is sent", {"a@x"}, "a\n.x",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n", "a\r\n..x\r\n"},
      {"server by name", {"-s", "localhost", "a@x"}, "a\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n", "a\r\n"},
      {"pass-through ignores subject, priority, name", {"-b", "S", "-r", "2", "-f", "N", "a@x"},
       "X: y\n\nlast line open", "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "X: y\r\n" + kStamp + "\r\nlast line open\r\n"},
      {"pass-through header goes as it is, Charset or not", {"a@x"}, "X: y\n\n\xc3\xa9\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n", "X: y\r\n" + kStamp + "\r\n\xc3\xa9\r\n", "Charset=utf-8\n"},
      {"generated header", {"-h", "-f", "Joe User", "-u", "joe@x", "-b", "Hi", "-r", "3", "a@x", "b@x"},
       "body\n", "MAIL FROM:<joe@x>\r\nRCPT TO:<b@x>\r\nRCPT TO:<a@x>\r\n",
       "From: Joe User <joe@x>\r\n" + kStamp + "To: a@x, b@x\r\nSubject: Hi\r\nX-Priority: 3\r\n\r\nbody\r\n"},
      {"generated header, negative priority", {"-h", "-r", "-1", "a@x"}, "",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\n" + kStamp + "To: a@x\r\nX-Priority: -1\r\n\r\n"},
      {"generated header, id in the Domain setting", {"-h", "-d", "it.test", "a@x"}, "",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\nDate: DATE\r\nMessage-ID: <ID@it.test>\r\nTo: a@x\r\n\r\n"},
      {"generated header hides a list file's recipients", {"-h", "-l", list}, "x\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<first@x>\r\nRCPT TO:<  spaced@x  >\r\nRCPT TO:<" +
           std::string(100, 'L') + ">\r\n",
       "From: velomar <velomar>\r\n" + kStamp + "To: undisclosed-recipients:;\r\n\r\nx\r\n"},
      {"generated header, text outside ASCII", {"-h", "-f", "J\xc3\xb6rg", "-b", "Gr\xfc\xdf" "e", "a@x"}, "",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: =?UTF-8?B?SsO2cmc=?= <velomar>\r\n" + kStamp + "To: a@x\r\nSubject: " + kNotUtf8Subject + "\r\n\r\n"},
      {"generated header with a charset", {"-h", "a@x"}, "\xc3\xa9t\xc3\xa9\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\n" + kStamp +
           "To: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n=C3=A9t=C3=A9\r\n",
       "Charset=utf-8\n"},
      {"header capture adds Date and Message-ID", {"-t", "ignored@x"},
       "From: Desk <desk@x>\nTo: Ann <a@x>, b@x\nBcc: c@x\nSubject: t\n\n.hidden\n",
       "MAIL FROM:<desk@x>\r\nRCPT TO:<a@x>\r\nRCPT TO:<b@x>\r\nRCPT TO:<c@x>\r\n",
       "From: Desk <desk@x>\r\nTo: Ann <a@x>, b@x\r\nSubject: t\r\n" + kStamp + "\r\n..hidden\r\n"},
      {"header capture keeps its own Date and Message-ID", {"-t", "-b", "B"},
       "message-id: <1@x>\nTo: a@x\nDATE: Mon, 1 Jan 2024 00:00:00 +0000\n\nbody\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "message-id: <1@x>\r\nTo: a@x\r\nDATE: Mon, 1 Jan 2024 00:00:00 +0000\r\nSubject: B\r\n\r\nbody\r\n"},
      {"header capture, the input ends in the header", {"-t"}, "To: a@x",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n", "To: a@x\r\n" + kStamp + "\r\n"},
      {"header capture with attachment", {"-t", "-a", hi, "-b", "B"}, "To: a@x\n\ntext\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "To: a@x\r\n" + kStamp + "Subject: B\r\n" + kMime + "\r\ntext\r\n" + kAttachmentHi},
      {"header capture with attachment: its MIME fields head the text part", {"-t", "-a", hi},
       "MIME-Version: 1.0\nTo: a@x\nContent-Type: text/plain; charset=utf-8\nX: y\n\n\xc3\xa9\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "To: a@x\r\nX: y\r\n" + kStamp + kMultipart +
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n=C3=A9\r\n" + kAttachmentHi},
      {"attachment with a charset", {"-t", "-a", hi}, "To: a@x\n\ntext\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "To: a@x\r\n" + kStamp + kMultipart +
           "Content-Type: text/plain; charset=iso-8859-15\r\nContent-Transfer-Encoding: 7bit\r\n"
           "\r\ntext\r\n" + std::regex_replace(kAttachmentHi, std::regex("text/plain"), "$&; charset=iso-8859-15"),
       "Charset=iso-8859-15\n"},
      {"a body line like the old boundary stays text", {"-h", "-a", hi, "a@x"}, "--divider\n--divider--\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\n" + kStamp + "To: a@x\r\n" + kMime + "\r\n--divider\r\n--divider--\r\n" +
           kAttachmentHi},
      {"pass-through with attachment", {"-a", hi, "-b", "B", "-r", "1", "a@x"}, "X: y\n\ntext\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "X: y\r\n" + kStamp + "Subject: B\r\nX-Priority: 1\r\n" + kMime + "\r\ntext\r\n" + kAttachmentHi},
      {"pass-through attachment, no empty line", {"-a", hi, "a@x"}, "only\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n", "only\r\n" + kAttachmentHi},
      {"wildcard attachment opens its match", {"-h", "-a", files.path() + "/h*.txt", "a@x"}, "",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\n" + kStamp + "To: a@x\r\n" + kMime + "\r\n" + kAttachmentHi},
      {"-h with a charset: quoted-printable, '.' lines still stuffed", {"-h", "-i", "a@x"},
       "\xc3\xa9=b \n.\n" + std::string(80, 'x') + "\n", "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\n" + kStamp +
           "To: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n=C3=A9=3Db=20\r\n..\r\n" + std::string(75, 'x') +
           "=\r\nxxxxx\r\n",
       "Charset=utf-8\n"},
      {"-h with a charset, short 7-bit text: 7bit", {"-h", "a@x"}, "plain\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\n" + kStamp +
           "To: a@x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\nplain\r\n",
       "Charset=utf-8\n"},
      {"pass-through with attachment: its own MIME fields head the text part", {"-a", hi, "a@x"},
       "Content-Type: text/plain; charset=utf-8\nDate: d\n\n\xc3\xa9\n", "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "Date: d\r\nMessage-ID: <ID@localhost.localdomain>\r\n" + kMultipart +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
           "\r\n=C3=A9\r\n" + kAttachmentHi},
      {"attachment with an encoded name", {"-h", "-a", pruef, "a@x"}, "",
       "MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n",
       "From: velomar <velomar>\r\n" + kStamp + "To: a@x\r\n" + kMime + "\r\n\r\n--BOUNDARY\r\n"
           "Content-Type: application/pdf;\r\n name=\"=?UTF-8?B?UHLDvGYucGRm?=\"\r\n"
           "Content-Disposition: attachment;\r\n filename*=UTF-8''Pr%C3%BCf.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\naGk=\r\n\r\n\r\n--BOUNDARY--\r\n"},
      {"list file, whole lines", {"-l", list, "cmdline@x"}, "x\n",
       "MAIL FROM:<velomar>\r\nRCPT TO:<first@x>\r\nRCPT TO:<  spaced@x  >\r\nRCPT TO:<" +
           std::string(100, 'L') + ">\r\n",
       "x\r\n"},
  };
  // The peer is declared before the run, so it is listening on its port when the mailer starts.
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer;
    MailerRun run;
    run.Settings(c.settings);
    run.Run(To(peer, c.args), c.input);
    // ASSERT so that a peer that never finished ends this test before the command checks below
    // read a partial exchange.
    ASSERT_TRUE(peer.WaitUntilDone()) << c.name;
    EXPECT_EQ(run.result.exitCode, 0) << c.name << "\n" << run.result.out;
    auto commands = peer.commands();
    // At least three commands: the greeting, DATA and QUIT. The slice on the next lines needs
    // these three to be valid.
    ASSERT_GE(commands.size(), 3u) << c.name;
    // EHLO where the text is declared 8bit (see EightBitTextIsAnnouncedWhereOffered).
    EXPECT_TRUE(std::regex_match(commands.front(), std::regex("(HELO|EHLO) [a-z.]+\r\n"))) << c.name;
    // The slice drops the first command and the last two (DATA and QUIT). For the exchange HELO,
    // MAIL, RCPT, DATA, QUIT, it leaves "MAIL...\r\nRCPT...\r\n".
    EXPECT_EQ(Joined({commands.begin() + 1, commands.end() - 2}), c.commands) << c.name;
    EXPECT_EQ(commands[commands.size() - 2], "DATA\r\n") << c.name;
    EXPECT_EQ(commands.back(), "QUIT\r\n") << c.name;
    // The data is compared after Stable(), so the Date, Message-ID and boundary that change from
    // run to run do not break the comparison.
    EXPECT_EQ(Stable(peer.data()), c.data) << c.name;
    // The peer must have seen the end-of-data line, so a message cut short cannot pass just
    // because its bytes so far match.
    EXPECT_TRUE(peer.sawEndOfData()) << c.name;
    EXPECT_TRUE(run.TmpDirEmpty()) << c.name;
  }
}

// Text velomar labels itself without a Charset setting (-h, and the text
// part of -a when the input brought no Content-Type): 7-bit text with short
// lines goes as it always has; any other text is labelled by its bytes and
// goes quoted-printable, whatever its size (the whole message is kept,
// beyond 256 KiB in a temporary file, before it is sent).
TEST(VelomarWire, TextIsLabelledByItsBytes) {
  // The attachment cases need a real file holding "hi" to match kAttachmentHi.
  fixtures::TempDir files;
  std::string hi = files.Write("hi.txt", "hi");
  // The header lines that every -h case produces with no -f, -u or -b given.
  const std::string head = "From: velomar <velomar>\r\n" + kStamp + "To: a@x\r\n";
  // These are the MIME fields for quoted-printable text with the given charset. The charset is
  // passed in as it appears, so a quoted value such as "\"us-ascii\"" can be given.
  auto mime = [](const std::string& charset) {
    return "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset +
           "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  };
  // Lines of 63 'a' plus LF are 64 bytes each. The loop stops at the first size of 600 KiB or
  // more, which is well past the 256 KiB held in memory.
  std::string bigAscii;  // past the part held in memory, in short lines
  while (bigAscii.size() < 600 * 1024) bigAscii += std::string(63, 'a') + "\n";
  // This is how the big input looks on the wire: each LF becomes CRLF and nothing else changes,
  // since no line starts with a dot.
  const std::string bigAsciiSent = std::regex_replace(bigAscii, std::regex("\n"), "\r\n");
  // One byte over the 998-octet line limit, so this 7-bit text still has to go quoted-printable.
  const std::string longLine(999, 'x');
  struct Case {
    const char* name;
    Args args;
    std::string input;
    std::string data;  // as Stable() gives it
    // This flag makes the run use a temporary directory that does not exist, so the part past
    // memory cannot be stored and examined.
    bool noTempDir = false;  // TMPDIR names no directory
  } cases[] = {
      {"-h, 7-bit: unchanged, unlabelled", {"-h", "a@x"}, "plain\n.x\n", head + "\r\nplain\r\n..x\r\n"},
      {"-h, 7-bit beyond the memory part, no temporary file: the rest is unknown", {"-h", "a@x"}, bigAscii + "end\n",
       head + mime("utf-8") + bigAsciiSent + "end\r\n", true},
      {"-h, 7-bit beyond the memory part: unchanged", {"-h", "a@x"}, bigAscii + "end\n",
       head + "\r\n" + bigAsciiSent + "end\r\n"},
      {"-h, UTF-8", {"-h", "a@x"}, "Gr\xc3\xb6\xc3\x9f" "e: 3 GB \xe2\x9c\x93\n",
       head + mime("utf-8") + "Gr=C3=B6=C3=9Fe: 3 GB =E2=9C=93\r\n"},
      {"-h, windows-1252", {"-h", "a@x"}, "Gr\xf6\xdf" "e\n", head + mime("windows-1252") + "Gr=F6=DFe\r\n"},
      {"-h, a line over 998 octets", {"-h", "a@x"}, longLine + "\n",
       head + mime("\"us-ascii\"") + std::regex_replace(longLine, std::regex("x{75}"), "$&=\r\n") + "\r\n"},
      {"-h, UTF-8 only past the memory part", {"-h", "a@x"}, bigAscii + "\xc3\xa9\n",
       head + mime("utf-8") + bigAsciiSent + "=C3=A9\r\n"},
      {"-a, 7-bit: as before", {"-h", "-a", hi, "a@x"}, "plain\n", head + kMime + "\r\nplain\r\n" + kAttachmentHi},
      {"-a, UTF-8 text part", {"-h", "-a", hi, "a@x"}, "\xc3\xa9\n",
       head + kMultipart + "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n=C3=A9\r\n" + kAttachmentHi},
      {"-a, pass-through, own encoding but no type", {"-a", hi, "a@x"},
       "Content-Transfer-Encoding: 8bit\n\n\xe9\n",
       kStamp + kMultipart + "Content-Transfer-Encoding: 8bit\r\nContent-Type: text/plain; charset=windows-1252\r\n"
           "\r\n\xe9\r\n" + kAttachmentHi},
  };
  // The expected data is built from the head and mime helpers above. The long-line case is an
  // example: 999 x's become 13 runs of 75 x's, each followed by a soft break "=\r\n", and then the
  // last 24 x's.
  for (const auto& c : cases) {
    // 8BITMIME is offered so that text the input itself declares 8bit can go unchanged. The cases
    // show what the mailer labels on its own.
    PeerScript script;  // 8BITMIME offered: the text's own 8bit goes as it is
    script.replies["EHLO"] = {"250-peer.test\r\n250 8BITMIME\r\n"};
    ScriptedSmtpPeer peer(script);
    MailerRun run;
    auto env = run.env();
    // The bad temporary directory is appended after the run's own entries. The case then expects
    // the labelling that applies when nothing past memory is known.
    if (c.noTempDir) {
      for (const std::string& entry : fixtures::TempDirEnvironment("/nonexistent-tmp")) env.push_back(entry);
    }
    // run.result is assigned directly, because Run() would rebuild the environment from env() and
    // drop the added entries.
    run.result = fixtures::RunProgram(VELOMAR_BIN, To(peer, c.args), c.input, env, std::chrono::seconds(20));
    ASSERT_TRUE(peer.WaitUntilDone()) << c.name;
    EXPECT_EQ(run.result.exitCode, 0) << c.name << "\n" << run.result.out;
    // Only the fallback run prints more than the banner. It prints a line saying the size is
    // unknown and how the text is labelled.
    if (c.noTempDir) {  // the fallback line says how the text is labelled
      EXPECT_NE(run.result.out.find("without its size; its text is labelled utf-8 and quoted-printable\n"),
                std::string::npos)
          << c.name << run.result.out;
    } else {
      // Any other run prints exactly the banner, with no warning.
      EXPECT_EQ(run.result.out, kBanner) << c.name;
    }
    std::string data = Stable(peer.data());
    EXPECT_EQ(data, c.data) << c.name;
    // This also holds for the 600 KiB runs, which had to go through a temporary file.
    EXPECT_TRUE(run.TmpDirEmpty()) << c.name;
  }
}

// Two runs of the same attachment message must produce two different Message-IDs and two different
// boundaries.
TEST(VelomarWire, EveryRunHasItsOwnIdAndBoundary) {
  fixtures::TempDir files;
  std::string hi = files.Write("hi.txt", "hi");
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    ScriptedSmtpPeer peer;
    MailerRun run;
    run.Run(To(peer, {"-h", "-a", hi, "a@x"}), "");
    peer.WaitUntilDone();
    std::smatch found;
    std::string data = peer.data();
    // The raw data is searched here, not Stable()'s output, because the actual values are what is
    // compared.
    ASSERT_TRUE(std::regex_search(data, found, std::regex("Message-ID: (<[^>]+>)"))) << data;
    seen.insert(found[1]);
    ASSERT_TRUE(std::regex_search(data, found, std::regex("boundary=\"([^\"]+)\""))) << data;
    seen.insert(found[1]);
  }
  // Four distinct strings means no value repeated, either between the two runs or between an ID
  // and a boundary. Any repeat would leave the set with fewer than four.
  EXPECT_EQ(seen.size(), 4u);
}

// Text the message's own header declares 8bit is announced with
// BODY=8BITMIME to a server whose EHLO reply offers it, and the message's
// exact size to one that offers SIZE. velomar's own text is never 8bit
// (quoted-printable where needed); an attachment run greets with EHLO, any
// other run that declares nothing with HELO as ever.
TEST(VelomarWire, EightBitTextIsAnnouncedWhereOffered) {
  // The attachment cases need a real file to attach.
  fixtures::TempDir files;
  std::string hi = files.Write("hi.txt", "hi");
  PeerScript offers;
  // This EHLO reply offers both SIZE and 8BITMIME. The other two scripts offer only SIZE, or
  // refuse EHLO with 502 so the mailer falls back to HELO.
  offers.replies["EHLO"] = {"250-peer.test\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n"};
  PeerScript silent;
  silent.replies["EHLO"] = {"250-peer.test\r\n250 SIZE 1000000\r\n"};
  PeerScript refuses;
  refuses.replies["EHLO"] = {"502 no EHLO here\r\n"};
  // The declaration is written with two blanks, in capitals, and with a comment after it. The
  // cases expect it still to count as 8bit.
  const std::string eightBit = "To: a@x\nContent-Transfer-Encoding:  8BIT (raw)\n\n\xc3\xa9\n";
  const std::string plain = "To: a@x\n\nbody\n";
  struct Case {
    const char* name;
    PeerScript script;
    Args args;
    std::string settings;
    std::string input;
    // The commands from the first one up to but not including DATA, with every SIZE value written
    // as N.
    std::string commands;  // up to DATA
  } cases[] = {
      {"pass-through 8bit, offered", offers, {"a@x"}, "", eightBit,
       "EHLO localhost.localdomain\r\nMAIL FROM:<velomar> BODY=8BITMIME SIZE=N\r\nRCPT TO:<a@x>\r\n"},
      {"-t 8bit with attachment, offered", offers, {"-t", "-a", hi}, "", eightBit,
       "EHLO localhost.localdomain\r\nMAIL FROM:<velomar> BODY=8BITMIME SIZE=N\r\nRCPT TO:<a@x>\r\n"},
      {"pass-through 8bit, not offered: the size only", silent, {"a@x"}, "", eightBit,
       "EHLO localhost.localdomain\r\nMAIL FROM:<velomar> SIZE=N\r\nRCPT TO:<a@x>\r\n"},
      {"pass-through 8bit, EHLO refused", refuses, {"a@x"}, "", eightBit,
       "EHLO localhost.localdomain\r\nHELO localhost.localdomain\r\nMAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n"},
      {"8bit only in the body is no declaration", offers, {"a@x"}, "",
       "To: a@x\n\nContent-Transfer-Encoding: 8bit\n",
       "HELO localhost.localdomain\r\nMAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n"},
      {"-h with a charset writes its own encoding", offers, {"-h", "a@x"}, "Charset=utf-8\n", eightBit,
       "HELO localhost.localdomain\r\nMAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n"},
      {"attachment with a charset writes its own encoding: the size only", offers, {"-t", "-a", hi},
       "Charset=utf-8\n", plain, "EHLO localhost.localdomain\r\nMAIL FROM:<velomar> SIZE=N\r\nRCPT TO:<a@x>\r\n"},
      {"-t without attachment declares nothing", offers, {"-t"}, "Charset=utf-8\n", plain,
       "HELO localhost.localdomain\r\nMAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\n"},
  };
  // Each case uses its own script, because what is announced depends on what the peer's EHLO reply
  // offers.
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    MailerRun run;
    run.Settings(c.settings);
    run.Run(To(peer, c.args), c.input);
    peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, 0) << c.name << "\n" << run.result.out;
    auto commands = peer.commands();
    ASSERT_GE(commands.size(), 2u) << c.name;
    // The slice drops DATA and QUIT, the last two commands, and keeps the greeting command, unlike
    // the slice in EachModeSendsExactBytes.
    std::string sent = Joined({commands.begin(), commands.end() - 2});
    std::smatch size;
    // When SIZE is announced, it must equal the exact number of bytes the peer received as data,
    // not the input's size.
    if (std::regex_search(sent, size, std::regex(" SIZE=([0-9]+)"))) {
      EXPECT_EQ(size[1], std::to_string(peer.data().size())) << c.name << ": the size as sent";
    }
    // Once the size has been checked, it is replaced by N so that the expected command text does
    // not depend on Date, Message-ID or boundary lengths.
    EXPECT_EQ(std::regex_replace(sent, std::regex("SIZE=[0-9]+"), "SIZE=N"), c.commands) << c.name;
    EXPECT_TRUE(peer.sawEndOfData()) << c.name;
  }
}

// A server that does not take 8-bit text gets text declared 8bit as
// quoted-printable where its type allows, else as it is with a warning; a
// header with 8-bit bytes greets with EHLO and asks for SMTPUTF8 where it
// is offered, else it is said that the server may refuse it.
TEST(VelomarWire, EightBitBytesForAServerThatMayNotTakeThem) {
  // The attachment case needs a real file to attach.
  fixtures::TempDir files;
  std::string hi = files.Write("hi.txt", "hi");
  PeerScript plain;
  // This peer answers EHLO but offers neither 8BITMIME nor SMTPUTF8.
  plain.replies["EHLO"] = {"250-peer.test\r\n250 PIPELINING\r\n"};
  PeerScript offers;
  offers.replies["EHLO"] = {"250-peer.test\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n"};
  PeerScript heloOnly;
  heloOnly.replies["EHLO"] = {"502 no EHLO here\r\n"};
  // The exact warning lines that follow the banner when a message goes out that the server may not
  // take.
  const std::string noEightBit = "Server does not take 8-bit text (no 8BITMIME); the message goes as it is\n";
  const std::string noUtf8 = "Server does not take 8-bit header fields (no SMTPUTF8); it may refuse the message\n";
  // This is the field that replaces an 8bit declaration when the text is re-encoded, as the cases'
  // data shows.
  const std::string qp = "Content-Transfer-Encoding: quoted-printable\r\n";
  struct Case {
    const char* name;
    PeerScript script;
    Args args;
    std::string input;
    std::string mail;  // the MAIL FROM line
    std::string out;   // after the banner
    // The data as Stable() leaves it, so Date, Message-ID and boundary do not have to match.
    std::string data;  // as Stable() gives it
  } cases[] = {
      {"8bit text/plain, no 8BITMIME: quoted-printable", plain, {"a@x"},
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n\xc3\xa9 =\n",
       "MAIL FROM:<velomar>\r\n", "",
       "Content-Type: text/plain; charset=utf-8\r\n" + qp + kStamp + "\r\n=C3=A9 =3D\r\n"},
      {"8bit without a type, folded, HELO only: quoted-printable", heloOnly, {"-t"},
       "To: a@x\nContent-Transfer-Encoding:\n 8bit\nX: y\n\n\xe9t\xe9\n", "MAIL FROM:<velomar>\r\n", "",
       "To: a@x\r\n" + qp + "X: y\r\n" + kStamp + "\r\n=E9t=E9\r\n"},
      {"8bit text part of -a, no 8BITMIME: quoted-printable", plain, {"-t", "-a", hi},
       "To: a@x\nContent-Transfer-Encoding: 8bit\n\n\xc3\xa9\n", "MAIL FROM:<velomar>\r\n", "",
       "To: a@x\r\n" + kStamp + kMultipart + qp + "Content-Type: text/plain; charset=utf-8\r\n\r\n=C3=A9\r\n" +
           kAttachmentHi},
      {"8bit multipart, no 8BITMIME: as it is, said", plain, {"a@x"},
       "Content-Type: multipart/mixed; boundary=b\nContent-Transfer-Encoding: 8bit\n\n--b\n\n\xc3\xa9\n--b--\n",
       "MAIL FROM:<velomar>\r\n", noEightBit,
       "Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: 8bit\r\n" + kStamp +
           "\r\n--b\r\n\r\n\xc3\xa9\r\n--b--\r\n"},
      {"8bit with 8BITMIME: as it is", offers, {"a@x"}, "Content-Transfer-Encoding: 8bit\n\n\xc3\xa9\n",
       "MAIL FROM:<velomar> BODY=8BITMIME\r\n", "", "Content-Transfer-Encoding: 8bit\r\n" + kStamp + "\r\n\xc3\xa9\r\n"},
      {"-t, 8-bit header, SMTPUTF8 offered", offers, {"-t"}, "To: Zo\xc3\xab <a@x>\n\nhi\n",
       "MAIL FROM:<velomar> SMTPUTF8\r\n", "", "To: Zo\xc3\xab <a@x>\r\n" + kStamp + "\r\nhi\r\n"},
      {"-t, 8-bit header, no SMTPUTF8: said", plain, {"-t"}, "To: Zo\xc3\xab <a@x>\n\nhi\n", "MAIL FROM:<velomar>\r\n",
       noUtf8, "To: Zo\xc3\xab <a@x>\r\n" + kStamp + "\r\nhi\r\n"},
      {"pass-through, 8-bit header and 8bit text, HELO only", heloOnly, {"a@x"},
       "Subject: Gr\xc3\xbc\xc3\x9f" "e\nContent-Transfer-Encoding: 8bit\n\n\xc3\xa9\n", "MAIL FROM:<velomar>\r\n",
       noUtf8, "Subject: Gr\xc3\xbc\xc3\x9f" "e\r\n" + qp + kStamp + "\r\n=C3=A9\r\n"},
  };
  // Every case here is expected to greet with EHLO. Even the HELO-only peer first receives EHLO
  // and is refused.
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    MailerRun run;
    run.Run(To(peer, c.args), c.input);
    peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, 0) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    auto commands = peer.commands();
    ASSERT_GE(commands.size(), 3u) << c.name;
    EXPECT_EQ(commands[0], "EHLO localhost.localdomain\r\n") << c.name;
    // This finds the first command that starts with "MAIL": rfind with a start position of 0 only
    // matches at the front.
    auto mail = std::find_if(commands.begin(), commands.end(), [](auto& l) { return l.rfind("MAIL", 0) == 0; });
    // An empty string stands in when no MAIL line was sent, so the comparison fails with a
    // readable value instead of dereferencing end().
    EXPECT_EQ(mail != commands.end() ? *mail : "", c.mail) << c.name;
    EXPECT_EQ(Stable(peer.data()), c.data) << c.name;
  }
  // Re-encoded for a server without 8BITMIME, the text is declared at the
  // size it goes out in (no line here begins with a dot to stuff).
  PeerScript sized;
  // This peer offers SIZE but not 8BITMIME, so the text has to be re-encoded and its size
  // announced.
  sized.replies["EHLO"] = {"250-peer.test\r\n250 SIZE 1000000\r\n"};
  ScriptedSmtpPeer peer(sized);
  std::string body;
  // Each of the 400 lines has 8-bit bytes and runs past 76 characters. Quoted-printable therefore
  // both escapes bytes and adds soft breaks, and the size sent differs from the input's.
  for (int i = 0; i < 400; ++i) body += "Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93 and more text to make the line run on past 76\n";
  MailerRun run;
  run.Run(To(peer, {"a@x"}), "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body);
  peer.WaitUntilDone();
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_NE(peer.data().find(qp), std::string::npos);
  auto commands = peer.commands();
  auto mail = std::find_if(commands.begin(), commands.end(), [](auto& l) { return l.rfind("MAIL", 0) == 0; });
  // The announced size must be that of the re-encoded data the peer received.
  EXPECT_EQ(mail != commands.end() ? *mail : "", "MAIL FROM:<velomar> SIZE=" + std::to_string(peer.data().size()) + "\r\n");
}

// A reply of several lines is read whole, and written on one line: the
// first line's code, then each line's text without its code.
TEST(VelomarWire, MultiLineRepliesStayWithTheirCommand) {
  // Every reply has several lines. The two RCPT replies answer in order, so the first recipient
  // offered gets the 550.
  PeerScript script;
  script.greeting = "220-first\r\n220-second\r\n220 third\r\n";
  script.replies["HELO"] = {"250-hello\r\n250 there\r\n"};
  script.replies["MAIL"] = {"250-sender\r\n250 ok\r\n"};
  script.replies["RCPT"] = {"550-no such\r\n550 user\r\n", "250-fine\r\n250 ok\r\n"};
  script.replies["DATA"] = {"354-go\r\n354 ahead\r\n"};
  // The END reply has a blank after the first hyphen and an empty middle line. The expected
  // Progress line shows the texts joined with single blanks and the empty line adding nothing.
  script.replies["END"] = {"250- 1601 byte chunk, total 1601\r\n250-\r\n250 OK id=1x\r\n"};
  ScriptedSmtpPeer peer(script);
  MailerRun run;
  auto env = run.env();
  // This variable makes the run print its Progress lines after the data is sent.
  env.push_back("VELOMAR_PROGRESS=1");
  // Recipients are offered last first, so bad@x is offered first and receives the 550, and good@x
  // receives the 250.
  run.result = fixtures::RunProgram(VELOMAR_BIN, To(peer, {"good@x", "bad@x"}), "body\n", env, std::chrono::seconds(20));
  peer.WaitUntilDone();
  // One recipient accepted is enough, so the run succeeds even though one was refused.
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
  EXPECT_EQ(run.result.out, kBanner + "Error sending mail to user [bad@x]\nServer reply: 550 no such user\n"
                                      "Progress: end of data sent\n"
                                      "Progress: accepted: 250 1601 byte chunk, total 1601 OK id=1x\n");
  EXPECT_EQ(peer.data(), "body\r\n");
}

TEST(VelomarWire, NothingButCrlfEverLeaves) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  // The input has a bare CR inside a line, a line of only CR, a lone "." line, a 100000-byte line,
  // and a last "." with no line break.
  std::string input = "Subject: x\r\n\r\na\rb\n\n.\r.\n\r\n" + std::string(100000, 'y') + "\n.";
  run.Run(To(peer, {"a@x"}), input);
  peer.WaitUntilDone();
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  // received() is the whole stream from the client, commands included, so the line-ending check
  // also covers the envelope.
  const std::string wire = peer.received();
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\n') {
      // Every LF must follow a CR. The i > 0 test keeps an LF at the very start from reading
      // before the buffer.
      ASSERT_TRUE(i > 0 && wire[i - 1] == '\r') << "bare LF at " << i;
    }
    if (wire[i] == '\r') {
      // Every CR must be followed by an LF. A CR as the last byte counts as bare.
      ASSERT_TRUE(i + 1 < wire.size() && wire[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // The final "." without LF is still sent, dot-stuffed to ".." and ended with CRLF. The
  // end-of-data line itself is not part of data().
  EXPECT_EQ(peer.data().substr(peer.data().size() - 6), "\r\n..\r\n");  // a last "." without LF is sent
}

// One failure row. The same expected output and flags apply under both exit-code schemes; only the
// code differs.
struct FailureCase {
  const char* name;
  PeerScript script;
  Args args;
  std::string input;
  int exitCode;
  int sysexitsCode;         // with ExitCodes=sysexits
  // The output is compared whole, after the banner. "End" describes what it checks.
  std::string outEnd;       // what the output ends with, after the banner
  // True when QUIT is the last command the peer saw. A connection the server closed, or a reply
  // with no code, ends without it.
  bool quitSent;
  // True when the peer saw the end of data, meaning the whole message went out before the failure.
  bool messageSent;
};

// This builds a script in which the first command with this verb gets this one reply. Other verbs
// keep the peer's default replies.
PeerScript Refusing(const std::string& verb, const std::string& reply) {
  PeerScript s;
  s.replies[verb] = {reply};
  return s;
}

// This builds a script that applies the fault at the given step. The 8-second idle limit bounds
// how long the peer waits.
PeerScript Faulty(PeerScript::Fault fault, const std::string& verb) {
  PeerScript s;
  s.fault = fault;
  s.faultVerb = verb;
  s.idleLimit = std::chrono::seconds(8);
  return s;
}

// Each case fails at one SMTP step. The classic codes give 2 for a refusal and 3 for a broken
// connection or a reply with no code. The sysexits codes give 69 for a 5xx refusal, 75 for a 4xx
// deferral or a lost connection, and 76 for a reply out of place.
TEST(VelomarFailures, ServerRefusalsAndLostConnections) {
  using F = PeerScript::Fault;
  PeerScript badGreeting;
  badGreeting.greeting = "554 go away\r\n";
  // Both recipients get 550, so no recipient is left and no DATA is sent.
  PeerScript allRefused = Refusing("RCPT", "550 no\r\n");
  PeerScript deferredGreeting;
  deferredGreeting.greeting = "421 busy\r\n";
  PeerScript oneDeferred;
  // Recipients are offered last first, so b@x gets 550 and a@x gets 450. The deferral makes the
  // sysexits code 75 rather than 69.
  oneDeferred.replies["RCPT"] = {"550 no\r\n", "450 later\r\n"};
  FailureCase cases[] = {
      {"greeting not positive", badGreeting, {"a@x"}, "m\n", 3, 69,
       "Server error or not SMTP Server\nServer reply: 554 go away\n", true, false},
      {"sender refused", Refusing("MAIL", "553 bad sender\r\n"), {"a@x"}, "m\n", 2, 69,
       "Error sending mail from user [velomar]\nServer reply: 553 bad sender\n", true, false},
      {"every recipient refused", allRefused, {"a@x", "b@x"}, "m\n", 2, 69,
       "Error sending mail to user [b@x]\nServer reply: 550 no\nError sending mail to user [a@x]\n"
       "Server reply: 550 no\n\nNo valid recpients.\n", true,
       false},
      {"DATA refused", Refusing("DATA", "554 no data today\r\n"), {"a@x"}, "Subject: secret\n\nm\n", 2, 69,
       "Server refused DATA: 554 no data today\n", true, false},
      {"message refused", Refusing("END", "552 too big\r\n"), {"a@x"}, "m\n", 2, 69,
       "Server refused the message: 552 too big\n", true, true},
      {"message deferred", Refusing("END", "451 try later\r\n"), {"a@x"}, "m\n", 2, 75,
       "Server refused the message: 451 try later\n", true, true},
      // Only 2xx accepts, only 3xx opens the data; a reply without a code
      // ends the run.
      {"354 to the end of data", Refusing("END", "354 more?\r\n"), {"a@x"}, "m\n", 2, 76,
       "Server refused the message: 354 more?\n", true, true},
      {"199 to the end of data", Refusing("END", "199 hmm\r\n"), {"a@x"}, "m\n", 2, 76,
       "Server refused the message: 199 hmm\n", true, true},
      {"no code after the end of data", Refusing("END", "queued, thanks\r\n"), {"a@x"}, "m\n", 3, 76,
       "SMTP end of data failed: the reply is not SMTP: queued, thanks\n", false, true},
      {"100 to MAIL FROM", Refusing("MAIL", "100 wait\r\n"), {"a@x"}, "m\n", 2, 76,
       "Error sending mail from user [velomar]\nServer reply: 100 wait\n", true, false},
      {"no code to RCPT TO", Refusing("RCPT", "fine by me\r\n"), {"a@x"}, "m\n", 3, 76,
       "SMTP RCPT TO failed: the reply is not SMTP: fine by me\n", false, false},
      {"354 to RCPT TO", Refusing("RCPT", "354 eh\r\n"), {"a@x"}, "m\n", 2, 76,
       "Error sending mail to user [a@x]\nServer reply: 354 eh\n\nNo valid recpients.\n", true, false},
      {"250 to DATA", Refusing("DATA", "250 ok\r\n"), {"a@x"}, "Subject: secret\n\nm\n", 2, 76,
       "Server refused DATA: 250 ok\n", true, false},
      {"greeting deferred", deferredGreeting, {"a@x"}, "m\n", 3, 75,
       "Server error or not SMTP Server\nServer reply: 421 busy\n", true, false},
      {"sender deferred", Refusing("MAIL", "451 greylisted\r\n"), {"a@x"}, "m\n", 2, 75,
       "Error sending mail from user [velomar]\nServer reply: 451 greylisted\n", true, false},
      {"one recipient refused, one deferred: worth trying again", oneDeferred, {"a@x", "b@x"}, "m\n", 2, 75,
       "Error sending mail to user [b@x]\nServer reply: 550 no\nError sending mail to user [a@x]\n"
       "Server reply: 450 later\n\nNo valid recpients.\n", true, false},
      {"hang-up before greeting", Faulty(F::HangUp, "GREETING"), {"a@x"}, "m\n", 3, 75,
       "SMTP greeting failed: the server closed the connection\n", false, false},
      {"hang-up after HELO", Faulty(F::HangUp, "HELO"), {"a@x"}, "m\n", 3, 75,
       "SMTP HELO failed: the server closed the connection\n", false, false},
      {"hang-up after MAIL", Faulty(F::HangUp, "MAIL"), {"a@x"}, "m\n", 3, 75,
       "SMTP MAIL FROM failed: the server closed the connection\n", false, false},
      {"hang-up after RCPT", Faulty(F::HangUp, "RCPT"), {"a@x"}, "m\n", 3, 75,
       "SMTP RCPT TO failed: the server closed the connection\n", false, false},
      {"hang-up after DATA", Faulty(F::HangUp, "DATA"), {"a@x"}, "m\n", 3, 75,
       "SMTP DATA failed: the server closed the connection\n", false, false},
      {"hang-up at the end of data", Faulty(F::HangUp, "END"), {"a@x"}, "m\n", 3, 75,
       "SMTP end of data failed: the server closed the connection\n", false, true},
  };
  // Each case twice: the classic exit codes, then sysexits.h's, which
  // change nothing else.
  for (const auto& c : cases) for (bool sysexits : {false, true}) {
    // The trace names the exit-code scheme, which the messages below do not show.
    SCOPED_TRACE(sysexits ? "ExitCodes=sysexits" : "classic");
    ScriptedSmtpPeer peer(c.script);
    MailerRun run;
    // The classic run keeps the empty settings directory. Only the sysexits run writes a file.
    if (sysexits) run.Settings("ExitCodes=sysexits\n");
    run.Run(To(peer, c.args), c.input);
    peer.WaitUntilDone();
    EXPECT_EQ(run.result.exitCode, sysexits ? c.sysexitsCode : c.exitCode) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out, kBanner + c.outEnd) << c.name;
    auto commands = peer.commands();
    // An empty command list counts as no QUIT, which covers hang-ups before the greeting.
    bool quit = !commands.empty() && commands.back() == "QUIT\r\n";
    EXPECT_EQ(quit, c.quitSent) << c.name;
    EXPECT_EQ(peer.sawEndOfData(), c.messageSent) << c.name;
    // Only the DATA-refused inputs carry "secret". A refused DATA must leave the message body
    // unsent.
    EXPECT_EQ(peer.received().find("secret"), std::string::npos) << c.name;
    EXPECT_TRUE(run.TmpDirEmpty()) << c.name;
  }
}

// The peer stalls at a different point in each run: before its greeting, after MAIL, in the middle
// of the data, and at the end of data.
TEST(VelomarFailures, StalledServerTimesOut) {
  for (const char* verb : {"GREETING", "MAIL", "DATA_MIDDLE", "END"}) {
    ScriptedSmtpPeer peer(Faulty(PeerScript::Fault::Stall, verb));
    MailerRun run;
    // Timeout=1 is far below the harness's 20-second limit, so the mailer must end on its own.
    run.configDir.Write("velomar.ini", "[SMTP]\nTimeout=1\n");
    // 4 MiB of body, so a stall in the middle of the data happens while the mailer is still
    // writing.
    run.Run(To(peer, {"-t"}), "To: a@x\n\n" + std::string(4 << 20, 'z') + "\n");
    EXPECT_EQ(run.result.exitCode, 3) << verb << "\n" << run.result.out;
    EXPECT_NE(run.result.out.find("timed out"), std::string::npos) << verb << run.result.out;
    // timedOut false means the mailer ended itself, not the harness's limit.
    EXPECT_FALSE(run.result.timedOut) << verb;
    EXPECT_TRUE(run.TmpDirEmpty()) << verb;
  }
}

// A loopback port that was free a moment ago and has nobody listening now.
unsigned short ClosedPort() {
  // ListenOnLoopback writes the port it was given back into `port`. Closing the socket straight
  // away leaves nobody listening there.
  unsigned short port = 0;
  fixtures::CloseSocket(fixtures::ListenOnLoopback(port));
  return port;
}

// Each case fails on its arguments or on reaching the server. The peer is not involved, and the
// output is checked only by how it starts.
TEST(VelomarFailures, BadInputBeforeAnyConnection) {
  const std::string usageStart = "Usage Examples:\n";
  std::string closed = std::to_string(ClosedPort());
#ifndef _WIN32
  // Only a POSIX file name can hold a line break.
  fixtures::TempDir files;
  // A file name holding LF and a header-like text, to check that such a name is refused before it
  // can reach a header line.
  std::string brokenName = files.Write("fax\nBcc: x.pdf", "hi");
  std::string reversedName = files.Write("caf\xc3\xa9 \xe2\x80\xaegnp.exe", "MZ");
#endif
  struct Case {
    const char* name;
    Args args;
    int exitCode;
    int sysexitsCode;      // with ExitCodes=sysexits
    // Compared as a prefix after the banner, so long usage or follow-up text need not be repeated
    // here.
    std::string outStart;  // after the banner
  } cases[] = {
      {"no arguments", {}, 2, 64, "Not enough arguments, recipients needed\n\n" + usageStart},
      {"help", {"-?"}, 1, 1, usageStart},
      {"switches but no recipient", {"-h", "-b", "x"}, 2, 64, "Not enough arguments, recipients needed\n\n"},
      {"value switch without value", {"-s"}, 2, 64,
       "Not Enough Information For Switch '-s'\nNot enough arguments"},
      {"unknown switch", {"-y", "-z"}, 2, 64, "\n\bUnknown switch '-y', ignoring\n\n\bUnknown switch '-z'"},
      {"over-long subject", {"-b", std::string(300, 's'), "a@x"}, 2, 64, "Value for switch '-b' is too long"},
      {"unresolvable server", {"-s", "no-such-host.invalid", "a@x"}, 3, 75,
       "Server name (no-such-host.invalid) could not be resolved.\n"
       "Cause: no-such-host.invalid port 25: name not found\n"},
      {"closed port", {"-s", "127.0.0.1", "-p", closed, "a@x"}, 3, 75,
       "Could not connect to server (127.0.0.1), port (" + closed + ")\n"
       "Cause: 127.0.0.1 port " + closed + ": connection refused\n"},
      {"port by its low 16 bits", {"-s", "127.0.0.1", "-p", std::to_string(65536 + std::stoi(closed)), "a@x"}, 3, 75,
       "Could not connect to server (127.0.0.1), port (" + std::to_string(65536 + std::stoi(closed)) + ")\n"
       "Cause: 127.0.0.1 port " + closed + ": connection refused\n"},
      {"unreadable list file", {"-s", "127.0.0.1", "-p", closed, "-l", "/nonexistent/list"}, 3, 75,
       "Could not connect"},
#ifndef _WIN32
      {"attachment name with a line break", {"-s", "127.0.0.1", "-p", closed, "-a", brokenName, "a@x"}, 2, 64,
       "Attachment name 'fax\\x0ABcc: x.pdf' holds a control character\n"},
      {"attachment name shown reversed", {"-s", "127.0.0.1", "-p", closed, "-a", reversedName, "a@x"}, 2, 64,
       "Attachment name 'caf\xc3\xa9 \\xE2\\x80\\xAEgnp.exe' holds a control character\n"},
#endif
  };
  // Each case runs twice, under classic and sysexits codes. The settings file is written only for
  // the sysexits run.
  for (const auto& c : cases) for (bool sysexits : {false, true}) {
    SCOPED_TRACE(sysexits ? "ExitCodes=sysexits" : "classic");
    MailerRun run;
    if (sysexits) run.Settings("ExitCodes=sysexits\n");
    // Empty input: every case fails before any message data would matter.
    run.Run(c.args, "");
    EXPECT_EQ(run.result.exitCode, sysexits ? c.sysexitsCode : c.exitCode) << c.name << "\n" << run.result.out;
    // rfind with position 0 is true only when the output starts with the banner and the expected
    // text.
    EXPECT_EQ(run.result.out.rfind(kBanner + c.outStart, 0), 0u) << c.name << "\ngot " << run.result.out;
  }
}

// Settings named and not there are said in one line on standard error, and
// the defaults (here with the server from the command line) send the
// message; a settings directory without velomar.ini is the normal case of
// the defaults and says nothing.
TEST(VelomarFailures, MissingSettingsAreSaidAndTheDefaultsSend) {
  // Only the path is made for "no-such". Nothing is created there.
  fixtures::TempDir dir;
  const std::string missing = dir.path() + "/no-such";
  struct Case {
    const char* name;
    std::string configDir;
    Args first;  // before the switches
    // The exact standard error expected. The last case expects it to be empty.
    std::string err;
  } cases[] = {
      {"VELOMAR_CONFIG_DIR not there", missing, {},
       "velomar: settings directory " + missing + " (VELOMAR_CONFIG_DIR) does not exist; using the defaults\n"},
      {"-path not there", dir.path(), {"-" + missing + ".ini"},
       "velomar: settings file " + missing + ".ini does not exist; using the defaults\n"},
      {"-path not there, and the directory neither: only the file counts", missing, {"-" + missing + ".ini"},
       "velomar: settings file " + missing + ".ini does not exist; using the defaults\n"},
      {"a directory without velomar.ini", dir.path(), {}, ""},
  };
  // Each case gets a fresh peer, since every run here is expected to send.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer;
    Args args = c.first;
    // The settings-file argument, if any, comes before -s, -p and the recipient.
    for (const std::string& word : To(peer, {"a@x"})) args.push_back(word);
    // Only VELOMAR_CONFIG_DIR is set, and the input carries its own Date and Message-ID. That lets
    // the data be compared byte for byte without Stable().
    auto result = fixtures::RunProgram(VELOMAR_BIN, args, "Subject: s\nDate: d\nMessage-ID: <m@x>\n\nbody\n",
                                       {"VELOMAR_CONFIG_DIR=" + c.configDir}, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, kBanner);
    // This shows the defaults, plus the server and port from the command line, delivered the
    // message unchanged.
    EXPECT_EQ(peer.data(), "Subject: s\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\nbody\r\n");
  }
}

// Which velomar.ini a run reads: the "-path" argument, else
// VELOMAR_CONFIG_DIR, else the user's own file, else the system's. Each case
// puts the peer's port in the file that should win and a closed port in the
// others. A key velomar does not know is said once on standard output and
// the run goes on; a file that cannot be read stops it.
TEST(VelomarSettings, WhichFileIsReadAndWhatIsSaid) {
  // One shared directory; each case clears the four locations again before it writes its files.
  fixtures::TempDir dir;
  const std::string closed = std::to_string(ClosedPort());
  const std::string explicitFile = dir.path() + "/explicit.ini";
  const std::string configDir = dir.path() + "/config";
  const std::string xdg = dir.path() + "/xdg";
  const std::string home = dir.path() + "/home";
  struct Case {
    const char* name;
    // The first `winners` paths get the peer's port and the rest get a closed port. A run that
    // reads a losing file fails to connect.
    std::vector<std::string> winsOrLoses;  // files holding the peer's port, then files holding a closed one
    std::size_t winners;
    Args first;
    std::vector<std::string> env;
    std::string out;  // after the banner; "{file}" is the first file
    // Extra text appended to every file the case writes.
    std::string extraKeys = {};
  } cases[] = {
#ifdef _WIN32
      {"per-user file under APPDATA", {xdg + "/velomar/velomar.ini"}, 1,
       {}, {"-VELOMAR_CONFIG_DIR", "APPDATA=" + xdg}, ""},
#else
      {"per-user file under XDG_CONFIG_HOME",
       {xdg + "/velomar/velomar.ini", home + "/.config/velomar/velomar.ini"}, 1,
       {}, {"-VELOMAR_CONFIG_DIR", "XDG_CONFIG_HOME=" + xdg, "HOME=" + home}, ""},
      {"per-user file under HOME", {home + "/.config/velomar/velomar.ini"}, 1,
       {}, {"-VELOMAR_CONFIG_DIR", "-XDG_CONFIG_HOME", "HOME=" + home}, ""},
#endif
      {"VELOMAR_CONFIG_DIR wins over the per-user file",
       {configDir + "/velomar.ini", xdg + "/velomar/velomar.ini"}, 1,
       {}, {"VELOMAR_CONFIG_DIR=" + configDir, "XDG_CONFIG_HOME=" + xdg, "APPDATA=" + xdg}, ""},
      {"the argument wins over both",
       {explicitFile, configDir + "/velomar.ini", xdg + "/velomar/velomar.ini"}, 1,
       {"-" + explicitFile}, {"VELOMAR_CONFIG_DIR=" + configDir, "XDG_CONFIG_HOME=" + xdg, "APPDATA=" + xdg}, ""},
      {"unknown keys, each named once", {explicitFile}, 1, {"-" + explicitFile}, {},
       "velomar: unknown key 'Usr' in [SMTP] of {file}; ignored\n"
       "velomar: unknown key 'Pasword' in [SMTP] of {file}; ignored\n",
       "Usr=me\nPasword=x\nusr=again\n[Other]\nAnything=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer;
    // This removes each location left by an earlier case, so only this case's files are there to
    // be found.
    for (const std::string& file : {explicitFile, configDir, xdg, home}) fs::remove_all(file);
    for (std::size_t i = 0; i < c.winsOrLoses.size(); ++i) {
      // The path is made relative to dir for Write. For example, dir + "/xdg/velomar/velomar.ini"
      // becomes "xdg/velomar/velomar.ini".
      dir.Write(c.winsOrLoses[i].substr(dir.path().size() + 1),
                "[SMTP]\nServer=127.0.0.1\nPort=" + (i < c.winners ? std::to_string(peer.port()) : closed) + "\n" +
                    c.extraKeys);
    }
    Args args = c.first;
    args.push_back("a@x");
    auto result = fixtures::RunProgram(VELOMAR_BIN, args, "Subject: s\nDate: d\nMessage-ID: <m@x>\n\nbody\n", c.env,
                                      std::chrono::seconds(20));
    std::string out = c.out;
    // Each "{file}" (6 characters) is replaced in turn by the first path in winsOrLoses, until
    // none is left.
    for (std::size_t at; (at = out.find("{file}")) != std::string::npos;) out.replace(at, 6, c.winsOrLoses[0]);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    // The unknown-keys case expects only two lines. The key "usr" differs from "Usr" only in case
    // and is not named again, and keys under [Other] are not named at all.
    EXPECT_EQ(result.out, kBanner + out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(peer.data(), "Subject: s\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\nbody\r\n");
  }
  // A settings file that is there but cannot be read (a directory in its
  // place reads as such even for root) stops the run: the defaults would
  // send the mail elsewhere, or fail later for a reason that misleads.
  ScriptedSmtpPeer peer;
  // A directory where the file should be. Opening it as a file fails even with root rights, so the
  // check does not depend on permissions.
  fs::create_directories(dir.path() + "/unreadable.ini");
  Args args{"-" + dir.path() + "/unreadable.ini"};
  for (const std::string& word : To(peer, {"a@x"})) args.push_back(word);
  auto result = fixtures::RunProgram(VELOMAR_BIN, args, "Subject: s\nDate: d\nMessage-ID: <m@x>\n\nbody\n", {},
                                    std::chrono::seconds(20));
  // Exit 2 and no connection: an unreadable file stops the run before it would fall back to the
  // defaults.
  EXPECT_EQ(result.exitCode, 2) << result.out;
  const std::string said = "Settings file " + dir.path() + "/unreadable.ini cannot be read: ";
  EXPECT_EQ(result.out.rfind(kBanner + said, 0), 0u) << result.out;
#ifndef _WIN32
  // Only on POSIX is the exact text after the colon known.
  EXPECT_EQ(result.out, kBanner + said + "Is a directory\n");
#endif
  EXPECT_FALSE(peer.clientConnected());
}

// Put where a web server runs CGI programs, velomar would send whatever a
// visitor asked: under GATEWAY_INTERFACE (even empty) it refuses before it
// reads or connects, help included.
TEST(VelomarFailures, RefusesToRunAsCgi) {
  // An empty value must refuse too, so the check is on the variable being present, not on its
  // value.
  for (const char* value : {"CGI/1.1", ""}) {
    for (bool help : {false, true}) {
      ScriptedSmtpPeer peer;
      MailerRun run;
      auto env = run.env();
      env.push_back(std::string("GATEWAY_INTERFACE=") + value);
      // The help run passes no server, so it refuses before any argument would matter.
      auto result = fixtures::RunProgram(VELOMAR_BIN, help ? Args{"-?"} : To(peer, {"-t"}), "To: a@x\n\nm\n", env);
      EXPECT_EQ(result.exitCode, 2) << value << help;
      // The output is exactly one line and has no banner before it.
      EXPECT_EQ(result.out, "velomar does not run as a CGI program (GATEWAY_INTERFACE is set)\n") << value << help;
      EXPECT_FALSE(peer.clientConnected()) << value << help;
      EXPECT_TRUE(run.TmpDirEmpty()) << value << help;
    }
  }
}

// Input that cannot go out as it is stops the run before it connects, and
// leaves nothing behind.
TEST(VelomarFailures, RefusedBeforeConnecting) {
  // A directory and, on POSIX, a FIFO are two paths that exist but are not attachments.
  fixtures::TempDir files;
  std::string dir = files.path() + "/folder";
  fs::create_directory(dir);
  struct Case {
    const char* name;
    Args args;
    std::string settings;
    std::string out;  // after the banner
  };
  // A vector, so the POSIX-only FIFO cases can be appended below.
  std::vector<Case> cases = {
      {"attachment not found", {"-h", "-a", "/nonexistent/x.pdf", "a@x"}, "",
       "\n\bAttachment '/nonexistent/x.pdf' could not be found\n"},
      {"attachment not found, -t", {"-t", "-a", "/nonexistent/x.pdf"}, "",
       "\n\bAttachment '/nonexistent/x.pdf' could not be found\n"},
      {"a directory is no attachment", {"-a", dir, "a@x"}, "", "\n\bAttachment '" + dir + "' could not be found\n"},
      {"LF in the subject", {"-h", "-b", "Hi\nBcc: x@y", "a@x"}, "", "Value for '-b' holds a line break (CR or LF)\n"},
      {"CR in the sender name", {"-h", "-f", "Joe\rBcc: x@y", "a@x"}, "",
       "Value for '-f' (From) holds a line break (CR or LF)\n"},
      {"LF in the sender address", {"-u", "a@x>\nRCPT TO:<b@y", "a@x"}, "",
       "Value for '-u' (Address) holds a line break (CR or LF)\n"},
      {"LF in the domain", {"-d", "d\nRSET", "a@x"}, "", "Value for '-d' (Domain) holds a line break (CR or LF)\n"},
      {"LF in the server", {"-s", "127.0.0.1\nx", "a@x"}, "", "Value for '-s' (Server) holds a line break (CR or LF)\n"},
      {"CR in the From setting", {"-h", "a@x"}, "From=Joe\rBcc: x@y\n",
       "Value for '-f' (From) holds a line break (CR or LF)\n"},
      {"CR in the Address setting", {"a@x"}, "Address=a@x\rRSET\n",
       "Value for '-u' (Address) holds a line break (CR or LF)\n"},
      {"CR in the Charset setting", {"-h", "a@x"}, "Charset=utf-8\rBcc: x@y\n",
       "Value for Charset holds a line break (CR or LF)\n"},
  };
#ifndef _WIN32
  // A FIFO (POSIX only) is never opened: that would wait for a writer.
  std::string fifo = files.path() + "/fifo";
  // Mode 0600. The ASSERT stops the test if a FIFO cannot be made here, instead of letting the
  // FIFO cases fail for another reason.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO comes first and a missing file last. Only the last -a is named in the refusal, and
  // the run never waits for a writer to the FIFO.
  cases.push_back({"the last -a decides", {"-a", fifo, "-a", "/nonexistent/y", "a@x"}, "",
                   "\n\bAttachment '/nonexistent/y' could not be found\n"});
  cases.push_back({"a FIFO is no attachment", {"-a", fifo, "a@x"}, "",
                   "\n\bAttachment '" + fifo + "' could not be found\n"});
#endif
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer;
    MailerRun run;
    run.Settings(c.settings);
    // The same arguments To() would build, written out.
    Args args{"-s", "127.0.0.1", "-p", std::to_string(peer.port())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A header with To:, so the -t cases have a recipient and the others simply send it as data.
    run.Run(args, "To: a@x\n\nbody\n");
    EXPECT_EQ(run.result.exitCode, 2) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    // Every refusal comes before the connection, so the peer never sees a client.
    EXPECT_FALSE(peer.clientConnected()) << c.name;
    EXPECT_TRUE(run.TmpDirEmpty()) << c.name;
  }
}

// A value that would carry words of its own into MAIL FROM, EHLO, the
// Message-ID or a Content-Type, or a number with more than digits, is
// refused in one line before anything is sent.
TEST(VelomarFailures, ValuesThatWouldSayMoreAreRefused) {
  // The shared part of the refusal text for an address, as IsSenderAddress in
  // value_syntax_test.cpp accepts it.
  const std::string address = "an address without '<', '>', control characters, or blanks outside a quoted local part: ";
  struct Case {
    const char* name;
    Args args;
    std::string settings;
    std::string input;
    // Compared whole, after the banner: one line naming the value.
    std::string out;  // after the banner
  } cases[] = {
      {"-u closing its brackets", {"-u", "a@b> SMTPUTF8 AUTH=<x", "a@x"}, "", "",
       "Value for '-u' (Address) is not " + address + "'a@b> SMTPUTF8 AUTH=<x'\n"},
      {"Address with a blank", {"a@x"}, "Address=fax desk@example.com\n", "",
       "Value for '-u' (Address) is not " + address + "'fax desk@example.com'\n"},
      {"-t From with an escape sequence", {"-t"}, "", "From: <a@b\x1b[2J>\nTo: a@x\n\nbody\n",
       "Value for the message's From line is not " + address + "'a@b\\x1B[2J'\n"},
      {"-d landing in the Message-ID", {"-d", "evil> <x@y", "a@x"}, "", "",
       "Value for '-d' (Domain) is not a host name or an address literal: 'evil> <x@y'\n"},
      {"Domain with an underscore", {"a@x"}, "Domain=fax_server\n", "",
       "Value for '-d' (Domain) is not a host name or an address literal: 'fax_server'\n"},
      {"Charset with a parameter", {"-h", "a@x"}, "Charset=utf-8; name=\"x.html\"\n", "",
       "Value for Charset is not a character set name (no blank, control character or ()<>@,;:\\\"/[]?=): "
       "'utf-8; name=\"x.html\"'\n"},
      {"Timeout with a unit", {"a@x"}, "Timeout=15s\n", "", "Setting Timeout=15s is not valid\n"},
      {"Timeout of nothing", {"a@x"}, "Timeout=0\n", "", "Setting Timeout=0 is not valid\n"},
      {"Timeout over a day", {"a@x"}, "Timeout=86401\n", "", "Setting Timeout=86401 is not valid\n"},
  };
  // The settings in each case carry the bad value. The command line stays plain except where the
  // case's own switch carries it.
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer;
    MailerRun run;
    run.Settings(c.settings);
    // An empty input field means the default message. The -t case brings its own header with the
    // bad From.
    run.Run(To(peer, c.args), c.input.empty() ? "To: a@x\n\nbody\n" : c.input);
    // Exit 2 for every bad value, with no connection made.
    EXPECT_EQ(run.result.exitCode, 2) << c.name << "\n" << run.result.out;
    EXPECT_EQ(run.result.out, kBanner + c.out) << c.name;
    EXPECT_FALSE(peer.clientConnected()) << c.name;
  }
}

// A recipient that would close its own brackets or carry a control
// character is never offered; it is reported like a refused one, and the
// others are sent.
TEST(VelomarFailures, RecipientsThatWouldSayMoreAreNotSent) {
  // A plain peer that accepts everything, so only the mailer's own check keeps an address out.
  ScriptedSmtpPeer peer;
  MailerRun run;
  // Three recipients: one plain, one that closes its brackets and adds a parameter, and one
  // holding an escape sequence.
  run.Run(To(peer, {"-h", "a@x", "b@x> NOTIFY=NEVER", "c@x\x1b[2J"}), "body\n");
  // Exit 0, because a@x is still accepted.
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
  // Reported last first, as refused recipients are. The escape byte is written as \x1B, not sent
  // to the terminal.
  EXPECT_EQ(run.result.out, kBanner +
                                "Error sending mail to user [c@x\\x1B[2J]\n"
                                "Not sent: the address holds '<', '>' or a control character\n"
                                "Error sending mail to user [b@x> NOTIFY=NEVER]\n"
                                "Not sent: the address holds '<', '>' or a control character\n");
  // Neither the b@x address nor any part of it reached an RCPT command.
  EXPECT_EQ(Joined(peer.commands()).find("RCPT TO:<b"), std::string::npos);
  // MAIL, a single RCPT for a@x, then DATA, one after another, so c@x was not offered either.
  EXPECT_NE(Joined(peer.commands()).find("MAIL FROM:<velomar>\r\nRCPT TO:<a@x>\r\nDATA\r\n"), std::string::npos)
      << Joined(peer.commands());
}

// The recipient list has no name on disk: even a run killed while it waits
// for the server leaves no file holding the Bcc addresses.
TEST(VelomarFailures, KilledRunLeavesNoRecipientList) {
  // The peer stalls after MAIL, so the run is still waiting when the harness ends it.
  ScriptedSmtpPeer peer(Faulty(PeerScript::Fault::Stall, "MAIL"));
  MailerRun run;
  // A 2-second harness limit, well short of the default timeout, so the run is killed rather than
  // ending on its own.
  run.result = fixtures::RunProgram(VELOMAR_BIN, To(peer, {"-t"}), "To: a@x\nBcc: secret@x\n\nbody\n", run.env(),
                                    std::chrono::seconds(2));
  EXPECT_TRUE(run.result.timedOut);
  EXPECT_TRUE(peer.clientConnected());
  // An empty temporary directory even after a kill means no file with the Bcc address was ever
  // left under a name there.
  EXPECT_TRUE(run.TmpDirEmpty());
}

#ifndef _WIN32
// (The Windows build's TLS is the system's own: there is no library to miss.)
// The TLS library is loaded only when a run encrypts. One that cannot be
// loaded (here a broken libssl.so.3 found first) ends the run with one line
// at the point where TLS would start, and nothing more is sent, least of
// all the message in clear.
TEST(VelomarFailures, TlsLibraryThatCannotBeLoaded) {
  // This peer offers STARTTLS and agrees to it, so the starttls run reaches the point where TLS
  // would start.
  PeerScript offersStartTls;
  offersStartTls.replies["EHLO"] = {"250-peer.test\r\n250 STARTTLS\r\n"};
  offersStartTls.replies["STARTTLS"] = {"220 go ahead\r\n"};
  struct Case {
    const char* mode;
    PeerScript script;
    // The exact commands the peer should see: none for smtps, and EHLO and STARTTLS for starttls.
    std::vector<std::string> commands;
  } cases[] = {
      {"smtps", PeerScript{}, {}},
      {"starttls", offersStartTls, {"EHLO client.test\r\n", "STARTTLS\r\n"}},
  };
  fixtures::TempDir libraries;
  // A file with the library's name that is not a library, so loading it fails.
  const std::string broken = libraries.Write("libssl.so.3", "not a shared library\n");
  for (const auto& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    MailerRun run;
    run.configDir.Write("velomar.ini", std::string("[SMTP]\nDomain=client.test\nTLS=") + c.mode + "\n");
    auto env = run.env();
    // The broken file's directory is searched first by the dynamic loader, ahead of the system's
    // copy.
    env.push_back("LD_LIBRARY_PATH=" + libraries.path());
    auto result = fixtures::RunProgram(VELOMAR_BIN, To(peer, {"a@x"}), "Subject: secret\n\nm\n", env);
    peer.WaitUntilDone();
    EXPECT_EQ(result.exitCode, 2) << c.mode << "\n" << result.out;
    // The message names the file that failed to load. Only its start is compared, because the
    // loader's own reason follows.
    EXPECT_EQ(result.out.rfind(kBanner + "TLS is not available: cannot load libssl.so.3: " + broken, 0), 0u)
        << c.mode << "\ngot " << result.out;
    // Three newlines: two from the banner and one for the message itself.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << c.mode << result.out;
    EXPECT_EQ(peer.commands(), c.commands) << c.mode;
    // The message's "secret" subject must never have been sent, not even in clear after the
    // failure.
    EXPECT_EQ(peer.received().find("secret"), std::string::npos) << c.mode;
    EXPECT_TRUE(run.TmpDirEmpty()) << c.mode;
  }
}
#endif

// The list file cannot be read, and a@x is also named on the command line.
TEST(VelomarFailures, UnreadableListNamesNoRecipient) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  run.Run(To(peer, {"-l", "/nonexistent/list", "a@x"}), "m\n");
  peer.WaitUntilDone();
  EXPECT_EQ(run.result.exitCode, 2);
  // The expected output has no refusal line for a@x, only the no-recipients line. Exit 2.
  EXPECT_EQ(run.result.out, kBanner + "\nNo valid recpients.\n");
}

// A -t run whose temporary directory does not exist.
TEST(VelomarFailures, TempDirectoryNotWritable) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  auto env = run.env();
  // The bad directory is appended after the run's own temporary-directory entries.
  for (const std::string& entry : fixtures::TempDirEnvironment("/nonexistent-tmp")) env.push_back(entry);
  auto result = fixtures::RunProgram(VELOMAR_BIN, To(peer, {"-t"}), "To: a@x\n\n", env);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.out.find("nonexistent-tmp"), std::string::npos) << result.out;
  // Three newlines: the banner's two and one line naming the directory.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
  // The failure comes before any connection.
  EXPECT_FALSE(peer.clientConnected());
}

// A header line of 2 MiB, twice the 1 MiB the message allows.
TEST(VelomarFailures, OversizedHeaderIsRefusedBeforeConnecting) {
  ScriptedSmtpPeer peer;
  MailerRun run;
  // 2 << 20 is 2 MiB of 'h' in one header field.
  run.Run(To(peer, {"-t"}), "To: a@x\nX: " + std::string(2 << 20, 'h') + "\n\n");
  EXPECT_EQ(run.result.exitCode, 2);
  EXPECT_EQ(run.result.out, kBanner + "Message header too long (more than 1 MiB)\n");
  EXPECT_FALSE(peer.clientConnected());
  // The header is refused while it is read, so no temporary file is left behind.
  EXPECT_TRUE(run.TmpDirEmpty());
}

}  // namespace

namespace {

// Each case breaks one thing in the exchange. Each must end with exactly one line after the banner
// and without the message sent.
TEST(VelomarFaults, BrokenRepliesAndInput) {
  PeerScript longGreeting;
  // A single reply line of over 200000 characters.
  longGreeting.greeting = "220 " + std::string(200000, 'g') + "\r\n";
  PeerScript binaryGreeting;
  // The length is given explicitly because the reply starts with a NUL byte. Without the count the
  // string would end at the first byte. The 11 bytes are three binary bytes, " hello" and CRLF.
  binaryGreeting.greeting = std::string("\0\xff\x01 hello\r\n", 11);
  PeerScript longHelo;
  // The first line of this reply is short. The last line alone is 70000 characters, so the limit
  // must hold across the lines of one reply.
  longHelo.replies["HELO"] = {"250-" + std::string(1000, 'h') + "\r\n250 " + std::string(70000, 'h') + "\r\n"};
  PeerScript hangUpInData;
  hangUpInData.fault = PeerScript::Fault::HangUp;
  // The peer hangs up while the 8 MiB message is being sent.
  hangUpInData.faultVerb = "DATA_MIDDLE";
  struct Case {
    const char* name;
    PeerScript script;
    std::string input;
    int exitCode;
    // Only the start of the output is checked. The hang-up case checks no more than "SMTP ".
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
    // Three newlines: the banner's two and the single failure line.
    EXPECT_EQ(std::count(run.result.out.begin(), run.result.out.end(), '\n'), 3) << c.name;
    // None of these runs may reach the end of data.
    EXPECT_FALSE(peer.sawEndOfData()) << c.name;
  }
}

// The input is a 32 MiB line and then 200000 lines that each begin with a dot. All of it must
// arrive with every dot line stuffed.
TEST(VelomarFaults, EndlessInputIsStreamed) {
  // A 32 MiB line, then 200000 lines that each begin with a dot: sent whole
  // (memory staying flat is the benchmark's to check); here every byte must
  // arrive, each dot line stuffed.
  ScriptedSmtpPeer peer;
  MailerRun run;
  std::string body;
  // Each line begins with a dot, so each one must be stuffed.
  for (int i = 0; i < 200000; ++i) body += ".line " + std::to_string(i) + "\n";
  // Tens of megabytes through a sanitizer build or Wine: a generous guard.
  run.Run(To(peer, {"a@x"}), std::string(32 << 20, 'x') + "\n" + body, std::chrono::seconds(120));
  // The peer's wait matches the run's 120-second guard.
  peer.WaitUntilDone(std::chrono::seconds(120));
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out;
  // The expected size is worked out like this. The long line adds 2 for its CRLF. Each of the
  // 200000 body lines gains a CR and an extra leading dot, which is 2 more per line. The body's
  // own bytes, each LF included, count once.
  EXPECT_EQ(peer.data().size(), (32u << 20) + 2 + body.size() * 1 + 200000 * 2);
}

// A quiet run (-q or Quiet=yes) writes nothing on standard output; what a
// default run says after its banner goes to standard error, word for word
// and in order, warnings said before the switch included. Run by telvo
// (VELOMAR_PROGRESS=1), velomar ignores the quiet switch and both keys,
// bad values too: its output and codes are those of a default run.
TEST(VelomarQuiet, NothingOnStandardOutput) {
  // A port with nobody listening, for the case that cannot connect.
  const std::string closed = std::to_string(ClosedPort());
  // The refusal lines for two recipients that both get 550, offered last first.
  const std::string refusals = "Error sending mail to user [b@x]\nServer reply: 550 no\n"
                               "Error sending mail to user [a@x]\nServer reply: 550 no\n\nNo valid recpients.\n";
  // The Progress lines a run prints when VELOMAR_PROGRESS=1 is set.
  const std::string progress = "Progress: end of data sent\nProgress: accepted: 250 2.0.0 queued\n";
  struct Case {
    const char* name;
    PeerScript script;
    Args args;  // after -s and -p
    std::string settings;
    bool progressReader;
    int exitCode;
    // The exact standard output: empty when quiet, or the banner and messages when not.
    std::string out;
    // The exact standard error: what a default run would print after its banner, in order.
    std::string err;
  } cases[] = {
      {"sent, -q", {}, {"-q", "a@x"}, "", false, 0, "", ""},
      {"sent, Quiet=yes", {}, {"a@x"}, "Quiet=yes\n", false, 0, "", ""},
      {"a warning before -q, then refusals", Refusing("RCPT", "550 no\r\n"), {"-y", "-q", "a@x", "b@x"}, "", false,
       2, "", "\n\bUnknown switch '-y', ignoring\n" + refusals},
      {"refused, Quiet=yes and sysexits", Refusing("RCPT", "550 no\r\n"), {"a@x", "b@x"},
       "Quiet=yes\nExitCodes=sysexits\n", false, 69, "", refusals},
      {"deferred, Quiet=yes and sysexits", Refusing("END", "451 later\r\n"), {"a@x"},
       "Quiet=yes\nExitCodes=sysexits\n", false, 75, "", "Server refused the message: 451 later\n"},
      {"no connection", {}, {"-p", closed, "-q", "a@x"}, "", false, 3, "",
       "Could not connect to server (127.0.0.1), port (" + closed + ")\nCause: 127.0.0.1 port " + closed +
           ": connection refused\n"},
      {"a bad value after -q", {}, {"-q", "-b", std::string(300, 's'), "a@x"}, "", false, 2, "",
       "Value for switch '-b' is too long (at most 249 characters)\n"},
      {"a bad setting after Quiet=yes", {}, {"a@x"}, "Quiet=yes\nTLS=bogus\n", false, 2, "",
       "Setting TLS=bogus is not valid\n"},
      {"a bad Quiet value", {}, {"a@x"}, "Quiet=maybe\n", false, 2, kBanner + "Setting Quiet=maybe is not valid\n",
       ""},
      {"telvo: sent, all asked to be quiet", {}, {"-q", "a@x"}, "Quiet=yes\nExitCodes=sysexits\n", true, 0,
       kBanner + progress, ""},
      {"telvo: refused, all asked to be quiet", Refusing("RCPT", "550 no\r\n"), {"-q", "a@x", "b@x"},
       "Quiet=yes\nExitCodes=sysexits\n", true, 2, kBanner + refusals, ""},
      {"telvo: values it never uses", {}, {"a@x"}, "Quiet=maybe\nExitCodes=never\n", true, 0, kBanner + progress,
       ""},
  };
  // The trace names the case, so the plain EXPECT_EQ lines below need no message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(c.script);
    MailerRun run;
    // Quiet, ExitCodes and the bad values come only from this settings file.
    run.Settings(c.settings);
    std::vector<std::string> env = run.env();
    // The progress cases set VELOMAR_PROGRESS=1. The others pass "-VELOMAR_PROGRESS" instead.
    env.push_back(c.progressReader ? "VELOMAR_PROGRESS=1" : "-VELOMAR_PROGRESS");
    // The same arguments To() would build. The case's own -p, as in the "no connection" case,
    // comes after them.
    Args args{"-s", "127.0.0.1", "-p", std::to_string(peer.port())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // RunProgram is called directly so that both output streams, and the environment built above,
    // are used.
    auto result = fixtures::RunProgram(VELOMAR_BIN, args, "Subject: s\n\nm\n", env, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// "-quiet" first names a settings file, as every "-path" of five or more
// characters does: -q is the switch.
TEST(VelomarQuiet, LongFormNamesASettingsFile) {
  // "-quiet" is the first argument. It is read as a settings path, not as the -q switch.
  ScriptedSmtpPeer peer;
  MailerRun run;
  run.Run({"-quiet", "-s", "127.0.0.1", "-p", std::to_string(peer.port()), "a@x"}, "m\n");
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.result.out, kBanner);
  // The file is named "quiet", and since it is not there the defaults are used. The run still
  // sends and prints its banner.
  EXPECT_EQ(run.result.err, "velomar: settings file quiet does not exist; using the defaults\n");
}

// --help and --version, anywhere before the first recipient, answer on
// standard output and end the run with 0 before any settings are read; as
// a switch's value or after a recipient they are neither.
TEST(VelomarInfo, HelpAndVersion) {
  // A closed port for the cases where --help or --version is not taken as a switch, so the run
  // goes on and fails to connect.
  const std::string closed = std::to_string(ClosedPort());
  // VELOMAR_VERSION is joined to the string literals at compile time.
  const std::string version = "velomar " VELOMAR_VERSION "\n";
  // This line only starts the error output. The cause line after it is not checked here.
  const std::string noConnection = "Could not connect to server (127.0.0.1), port (" + closed + ")\n";
  struct Case {
    const char* name;
    Args args;
    int exitCode;
    // The text expected after the banner, or at the start of standard error for the failing cases.
    std::string outStart;  // after the banner
  } cases[] = {
      {"--help", {"--help"}, 0, "Usage Examples:\n"},
      {"--help after switches", {"-s", "127.0.0.1", "-t", "--help", "a@x"}, 0, "Usage Examples:\n"},
      {"--version", {"--version"}, 0, version},
      {"--version after a settings file, which is not read", {"-/nonexistent/v.ini", "--version"}, 0, version},
      {"--help as the subject", {"-s", "127.0.0.1", "-p", closed, "-b", "--help", "a@x"}, 3, noConnection},
      {"--version after a recipient", {"-s", "127.0.0.1", "-p", closed, "a@x", "--version"}, 3, noConnection},
  };
  // Every case sets Quiet=yes. Answers to --help and --version must still go to standard output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailerRun run;
    run.Settings("Quiet=yes\n");  // an answer asked for is given all the same
    run.Run(c.args, "m\n");
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    std::string want = kBanner + c.outStart;
    // A successful run answers on standard output, after the banner, with nothing on standard
    // error.
    if (c.exitCode == 0) {
      EXPECT_EQ(run.result.out.rfind(want, 0), 0u) << run.result.out;
      EXPECT_EQ(run.result.err, "");
    } else {
      // A failing run is quiet, so its error starts standard error and no banner comes before it.
      EXPECT_EQ(run.result.err.rfind(c.outStart, 0), 0u) << run.result.err;
    }
  }
  // A separate run without Quiet=yes, to check the last line of the help text.
  MailerRun run;
  run.Run({"--help"}, "");
  // The help text must end with the line describing -q, padded to its column exactly.
  EXPECT_TRUE(run.result.out.ends_with("-q                                         --  "
                                       "Quiet: No Banner, Messages on Standard Error\n"))
      << run.result.out;
}

}  // namespace
