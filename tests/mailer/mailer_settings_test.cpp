// Settings file location and keys, switches, recipients, usage text.
#include "mailer/mailer_settings.h"
#include "mailer/switches.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "mailer/failure.h"
#include "mailer/usage.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using Args = std::vector<std::string>;

// Collects everything Parse yields: the settings, any attachment found, the command-line result
// and the text written to out.
struct Parsed {
  mailer::MailerSettings settings;
  std::optional<mailer::FoundAttachment> attachment;
  mailer::CommandLineResult result;
  std::string out;
};

// Points the config-directory variable at a directory that does not exist, so no settings file on
// the machine is read. LoadSettingsFile returns the index of the first argument left for switches:
// 1 after a settings-file argument, otherwise 0. ReadSwitches starts from that index.
Parsed Parse(const Args& args) {
  Parsed p;
  std::ostringstream out;
  fixtures::SetEnv("VELOMAR_CONFIG_DIR", "/nonexistent-velomar-dir");
  std::size_t first = mailer::LoadSettingsFile(args, p.settings);
  p.result = mailer::ReadSwitches(args, first, p.settings, p.attachment, out);
  p.out = out.str();
  return p;
}

// Value switches each take the next argument, and -h selects generated headers. The first argument
// that is not a switch starts the recipients. Every later argument, even "-s", is taken as a
// recipient.
TEST(Switches, ValuesFlagsAndRecipients) {
  auto p = Parse({"/S", "host1", "-b", "Hello", "-f", "Joe", "-u", "joe@x", "-d", "dom", "-p", "2525",
                  "-r", "3", "-h", "a@x", "-s", "b@x"});
  EXPECT_EQ(p.settings.server, "host1");
  EXPECT_EQ(p.settings.subject, "Hello");
  EXPECT_EQ(p.settings.senderName, "Joe");
  EXPECT_EQ(p.settings.senderAddress, "joe@x");
  EXPECT_EQ(p.settings.domain, "dom");
  EXPECT_EQ(p.settings.port, 2525);
  EXPECT_EQ(p.settings.priority, 3);
  EXPECT_EQ(p.settings.headerMode, mailer::HeaderMode::kGenerated);
  EXPECT_EQ(p.settings.recipientSource, mailer::RecipientSource::kCommandLine);
  EXPECT_EQ(p.settings.recipients, (Args{"a@x", "-s", "b@x"}));  // after the first, all are recipients
  EXPECT_EQ(p.out, "");
}

TEST(Switches, OddCases) {
  struct Case {
    const char* name;
    Args args;
    std::string server;
    bool parseHeader;
    Args recipients;
    std::string out;
  } cases[] = {
      {"a value switch takes anything", {"-s", "-t", "a@x"}, "-t", false, {"a@x"}, ""},
      {"only the letter counts", {"-subject", "srv", "a@x"}, "localhost", false, {"srv", "a@x"}, ""},
      {"missing value ends reading", {"-t", "-s"}, "localhost", true, {},
       "Not Enough Information For Switch '-s'\n"},
      {"unknown switches are skipped", {"-x", "-", "-9", "--", "a@x"}, "localhost", false, {"a@x"},
       "\n\bUnknown switch '-x', ignoring\n\n\bUnknown switch '-', ignoring\n"
       "\n\bUnknown switch '-9', ignoring\n\n\bUnknown switch '--', ignoring\n"},
      {"the last occurrence wins", {"-s", "one", "-s", "two", "a@x"}, "two", false, {"a@x"}, ""},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.args);
    EXPECT_EQ(p.settings.server, c.server) << c.name;
    EXPECT_EQ(p.settings.headerMode == mailer::HeaderMode::kCaptured, c.parseHeader) << c.name;
    EXPECT_EQ(p.settings.recipients, c.recipients) << c.name;
    EXPECT_EQ(p.out, c.out) << c.name;
  }
}

// Conversion works like a decimal string-to-number: leading blanks and a sign are accepted, and
// reading stops at the first non-digit. So "0x19" and "abc" give 0, and "+7z" gives 7. 65561 is
// not cut to any port range.
TEST(Switches, NumbersByTheDecimalConversion) {
  struct Case {
    const char* text;
    std::int32_t want;
  } cases[] = {{"25", 25}, {"0x19", 0}, {"abc", 0}, {"  -1", -1}, {"+7z", 7}, {"65561", 65561}};
  for (const auto& c : cases) EXPECT_EQ(mailer::ToInteger(c.text), c.want) << c.text;
}

// Switches before -? are applied and later ones are not. Once a recipient has been read, "-?" is
// just another recipient, so the result is Run.
TEST(Switches, HelpStopsReadingAfterEarlierSwitches) {
  auto p = Parse({"-s", "early", "-?", "-s", "late"});
  EXPECT_EQ(p.result, mailer::CommandLineResult::ShowHelp);
  EXPECT_EQ(p.settings.server, "early");
  EXPECT_EQ(Parse({"a@x", "-?"}).result, mailer::CommandLineResult::Run);
}

// -s, -f, -u and -d accept 251 characters and refuse 252. The refusal throws with kExitRefused and
// a message that names the switch. -b already refuses 250 characters, while a 1001-character -l
// path is kept whole.
TEST(Switches, OverlongValuesAreRefused) {
  for (const char* sw : {"-s", "-f", "-u", "-d"}) {
    EXPECT_EQ(Parse({sw, std::string(251, 'v'), "a@x"}).out, "");
    try {
      Parse({sw, std::string(252, 'v'), "a@x"});
      FAIL() << sw << " took 252 characters";
    } catch (const mailer::MailerFailure& failure) {
      EXPECT_EQ(failure.exitCode(), mailer::kExitRefused);
      EXPECT_NE(std::string(failure.what()).find(sw), std::string::npos);
    }
  }
  EXPECT_THROW(Parse({"-b", std::string(250, 'v'), "a@x"}), mailer::MailerFailure);
  EXPECT_EQ(Parse({"-l", "/" + std::string(1000, 'p'), "a@x"}).settings.listPath.size(), 1001u);
}

// A missing file named by the first -a does not fail, while one named by the second -a does. So
// only the last -a is looked up. A wildcard there resolves to the single matching file, giving its
// name and full path.
TEST(Switches, TwoAttachmentsTheSecondDecides) {
  fixtures::TempDir dir;
  std::string file = dir.Write("report.pdf", "x");
  try {
    Parse({"-a", file, "-a", dir.path() + "/missing.pdf", "a@x"});
    FAIL() << "a missing attachment was let through";
  } catch (const mailer::MailerFailure& failure) {
    EXPECT_EQ(failure.exitCode(), mailer::kExitRefused);
    EXPECT_STREQ(failure.what(), ("\n\bAttachment '" + dir.path() + "/missing.pdf' could not be found\n").c_str());
  }
  auto p = Parse({"-a", dir.path() + "/missing.pdf", "-a", dir.path() + "/*.pdf", "a@x"});
  ASSERT_TRUE(p.attachment);
  EXPECT_EQ(p.attachment->name, "report.pdf");
  EXPECT_EQ(p.attachment->path, file);
}

TEST(SettingsFile, LocationAndKeys) {
  fixtures::TempDir dir;
  std::string ini = dir.Write("velomar.ini",
                              "[SMTP]\nServer=mail.test\nFrom=Desk\nDomain=d.test\nAddress=desk@d.test\n"
                              "Port=70000\nTimeout=5\n");
  mailer::MailerSettings s;
  // A first argument of "-" followed by a path names the settings file, and 1 argument is
  // consumed. Values are taken as read: Port 70000 is kept unbounded.
  EXPECT_EQ(mailer::LoadSettingsFile({"-" + ini, "a@x"}, s), 1u);
  EXPECT_EQ(s.server, "mail.test");
  EXPECT_EQ(s.senderName, "Desk");
  EXPECT_EQ(s.domain, "d.test");
  EXPECT_EQ(s.senderAddress, "desk@d.test");
  EXPECT_EQ(s.port, 70000);
  EXPECT_EQ(s.timeoutSeconds, 5);
  EXPECT_EQ(s.charset, "");  // no key: no charset
  // Appends the key and loads into fresh settings, showing that Charset is read when present.
  std::ofstream(ini, std::ios::app) << "Charset=utf-8\n";
  mailer::MailerSettings withCharset;
  mailer::LoadSettingsFile({"-" + ini}, withCharset);
  EXPECT_EQ(withCharset.charset, "utf-8");

  // An overlong value in the file is cut to kTextFieldMax rather than refused, unlike the same
  // value given by switch.
  std::string longIni = dir.Write("long.ini", "[SMTP]\nServer=" + std::string(300, 's') + "\n");
  mailer::MailerSettings cut;
  mailer::LoadSettingsFile({"-" + longIni}, cut);
  EXPECT_EQ(cut.server, std::string(mailer::kTextFieldMax, 's'));  // bounded by its field

  // With the directory set, "-t" (two to four characters) is a switch, so 0 is returned and the
  // directory's velomar.ini is loaded. "-Server" is taken as the path "Server" instead of the
  // directory's file, and the settings keep their defaults, localhost and velomar.
  fixtures::SetEnv("VELOMAR_CONFIG_DIR", dir.path());
  mailer::MailerSettings fromDir;
  EXPECT_EQ(mailer::LoadSettingsFile({"-t"}, fromDir), 0u);  // 2 to 4 characters: a switch
  EXPECT_EQ(fromDir.server, "mail.test");
  mailer::MailerSettings named;
  EXPECT_EQ(mailer::LoadSettingsFile({"-Server", "host"}, named), 1u);  // 5 or more: a file
  EXPECT_EQ(named.settingsPath, "Server");
  EXPECT_EQ(named.server, "localhost");
  EXPECT_EQ(named.senderAddress, "velomar");
  fixtures::UnsetEnv("VELOMAR_CONFIG_DIR");
}

// The usage text has to begin with this exact block. Every option row, starting with "   -", puts
// its "  --  " separator at column 44. There are exactly 13 such rows.
TEST(Usage, RowsLineUp) {
  std::string usage = mailer::UsageText();
  EXPECT_EQ(usage.rfind("Usage Examples:\n"
                        "velomar [-d:\\pathtoini\\velomar.ini] [options] user@host [user2@host2...]\n"
                        "velomar [options] user@host [user2@host2...]  --or--\n"
                        "velomar [options] user@host ... <infile       --or--\n"
                        "type infile|velomar [options] user@host ...\n"
                        "\nOptions:\n"
                        "   -a attachment     ( d:\\anyfile.doc      )  --  MIME Encode Binary Attachment\n",
                        0),
            0u);
  EXPECT_NE(usage.find("\n   -h                ( No Header           )  --  No Header in Input\n"),
            std::string::npos);
  EXPECT_NE(usage.find("\n   -t                                         --  Parse Header for To and From\n"),
            std::string::npos);
  std::istringstream lines(usage);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("   -", 0) != 0) continue;
    ++rows;
    EXPECT_EQ(line.find("  --  "), 44u) << line;
  }
  EXPECT_EQ(rows, 13);
}

}  // namespace

namespace {

// The attachment is opened while switches are read, and the open handle is kept. The 7 bytes can
// therefore still be read after the file and its directory are removed.
TEST(Switches, AttachmentFoundIsTheOneSentEvenIfDeletedSince) {
  fixtures::TempDir dir;
  auto p = Parse({"-a", dir.Write("doc.pdf", "content"), "a@x"});
  // The file and its directory go before the message is sent (Windows keeps
  // the directory until the open file closes).
  std::error_code ignored;
  std::filesystem::remove_all(dir.path(), ignored);
  ASSERT_TRUE(p.attachment);
  // The buffer is zeroed and larger than the content, so the 7 bytes read are followed by a NUL
  // for EXPECT_STREQ.
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, p.attachment->file.get()), 7u);
  EXPECT_STREQ(buffer, "content");
}

}  // namespace
