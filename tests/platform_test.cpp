// The platform layer: settings files, text input, temporary files, lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include "platform/child_process.h"
#include "platform/file_lookup.h"
#include "platform/process.h"
#include "platform/tcp_connection.h"
#include "platform/profile.h"
#include "platform/settings_dir.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/test_socket.h"
#include "tests/input_fd.h"

namespace fs = std::filesystem;

namespace {

using ScratchDir = fixtures::TempDir;

TEST(Profile, ReadsValuesByIniRules) {
  ScratchDir dir;
  std::string ini = dir.Write("t.ini",
                              "; comment\r\n"
                              "# another\r\n"
                              "[SMTP]\r\n"
                              "  Server =  mail.test  \r\n"
                              "Quoted = \" padded \"\r\n"
                              "Empty=\r\n"
                              "server = second.test\r\n"
                              "no equals sign here\r\n"
                              "Port=2525abc\r\n"
                              "Neg=-7\r\n"
                              "Word=abc\r\n"
                              "Long=" + std::string(300, 'x') + "\r\n"
                              "[smtp]\r\n"
                              "Domain=from-second-section\r\n"
                              "[Other]\r\n"
                              "Server=other.test\r\n");
  struct Case {
    const char* section;
    const char* key;
    std::string want;
  } cases[] = {
      {"SMTP", "Server", "mail.test"},         // blanks dropped, first occurrence wins
      {"smtp", "SERVER", "mail.test"},         // names match without regard to case
      {"SMTP", "Quoted", " padded "},          // one pair of quotes removed
      {"SMTP", "Empty", ""},                   // present but empty
      {"SMTP", "Missing", "dflt"},             // missing key
      {"Nowhere", "Server", "dflt"},           // missing section
      {"SMTP", "Domain", "dflt"},              // a repeated section does not count
      {"Other", "Server", "other.test"},
      {"SMTP", "Long", std::string(259, 'x')}, // cut to 259 characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ReadProfileString(c.section, c.key, "dflt", ini), c.want)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(platform::ReadProfileInt("SMTP", "Port", 25, ini), 2525);
  EXPECT_EQ(platform::ReadProfileInt("SMTP", "Neg", 25, ini), -7);
  EXPECT_EQ(platform::ReadProfileInt("SMTP", "Word", 25, ini), 25);
  EXPECT_EQ(platform::ReadProfileInt("SMTP", "Missing", 25, ini), 25);
  EXPECT_EQ(platform::ReadProfileString("SMTP", "Server", "dflt", dir.path() + "/none.ini"), "dflt");
}

// Settings files saved by Windows tools: a UTF-8 byte-order mark, or UTF-16
// in either byte order with its mark. Each reads as the plain file does.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

TEST(Profile, ByteOrderMarksOfWindowsTools) {
  const std::string plain = "[SMTP]\r\nServer=mail.test\r\nPort=2525\r\n[TELVO]\r\nSentURL=http://x.test/\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 mark before the first section", "\xEF\xBB\xBF" + plain},
      {"UTF-16 little-endian", Utf16(plain, false)},
      {"UTF-16 big-endian", Utf16(plain, true)},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string ini = dir.Write("t.ini", c.bytes);
    EXPECT_EQ(platform::ReadProfileString("SMTP", "Server", "dflt", ini), "mail.test") << c.name;
    EXPECT_EQ(platform::ReadProfileInt("SMTP", "Port", 25, ini), 2525) << c.name;
    EXPECT_EQ(platform::ReadProfileString("telvo", "senturl", "dflt", ini), "http://x.test/") << c.name;
  }
  // Characters beyond ASCII arrive as UTF-8, a surrogate pair as one
  // character; a lone surrogate and a last odd byte become U+FFFD.
  ScratchDir dir;
  std::string le = "\xFF\xFE";
  for (char16_t unit : {u'[', u'S', u']', u'\n', u'k', u'=', char16_t{0xE9}, char16_t{0xD83D}, char16_t{0xDE00},
                        char16_t{0xD800}, u'!', u'\n'}) {
    le += static_cast<char>(unit & 0xFF);
    le += static_cast<char>(unit >> 8);
  }
  le += "x";
  EXPECT_EQ(platform::ReadProfileString("S", "k", "", dir.Write("u.ini", le)),
            "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD!");
  // A mark alone is an empty file; a mark-like start of another kind is text.
  EXPECT_EQ(platform::ReadProfileString("S", "k", "dflt", dir.Write("m.ini", "\xFF\xFE")), "dflt");
  EXPECT_EQ(platform::ReadProfileString("S", "k", "dflt", dir.Write("n.ini", "\xEF\xBB[S]\nk=v\n")), "dflt");
}

TEST(SettingsDir, EnvironmentReplacesCompiledDirectory) {
#ifdef _WIN32
  fixtures::SetEnv("VELOMAR_CONFIG_DIR", "D:\\conf");
  EXPECT_EQ(platform::SettingsFile("velomar.ini"), "D:\\conf\\velomar.ini");
  fixtures::UnsetEnv("VELOMAR_CONFIG_DIR");
  // Without it, the Windows directory.
  char windows[MAX_PATH + 1];
  UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  EXPECT_EQ(platform::SettingsDirectory(), std::string(windows, length));
  EXPECT_EQ(platform::SettingsFile("telvo.ini"), std::string(windows, length) + "\\telvo.ini");
#else
  fixtures::SetEnv("VELOMAR_CONFIG_DIR", "/srv/conf");
  EXPECT_EQ(platform::SettingsFile("velomar.ini"), "/srv/conf/velomar.ini");
  fixtures::SetEnv("VELOMAR_CONFIG_DIR", "");
  EXPECT_NE(platform::SettingsDirectory(), "");
  fixtures::UnsetEnv("VELOMAR_CONFIG_DIR");
#endif
}

TEST(TextInput, DropsCrBeforeLfAndStopsAtCtrlZ) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n", {"a\n", "b\n"}},
      {"a\rb\r\r\n", {"a\rb\r\n"}},  // only the CR right before LF goes
      {"last", {"last"}},
      {"x\n\x1ahidden\n", {"x\n"}},
      {"", {}},
      {"\r", {"\r"}},
  };
  for (const auto& c : cases) {
    InputFd fd(c.input);
    platform::TextInput input(fd.file());
    std::vector<std::string> got;
    std::string line;
    while (input.ReadLine(line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << "input " << testing::PrintToString(c.input);
  }
}

TEST(TextInput, LongLinesComeWholeOrInBoundedPieces) {
  std::string big(200000, 'z');
  InputFd fd(big + "\r\nend\n");
  platform::TextInput input(fd.file());
  std::string line;
  ASSERT_TRUE(input.ReadLine(line, 65536));
  EXPECT_EQ(line.size(), 65536u);
  std::string rest;
  ASSERT_TRUE(input.ReadLine(rest));
  EXPECT_EQ(line.size() + rest.size(), big.size() + 1);
  EXPECT_EQ(rest.back(), '\n');
  ASSERT_TRUE(input.ReadLine(line));
  EXPECT_EQ(line, "end\n");
}

// Whether only the file's owner may read `path`: mode 0600 on POSIX; on
// Windows an access list that grants the current user and nobody else (the
// system itself aside, which Wine lists too). A file made without care
// gets an entry for Everyone or Users.
void ExpectOwnerOnly(const std::string& path) {
#ifdef _WIN32
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(acl, nullptr) << "no access list: everyone may read";
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
  CloseHandle(token);
  PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  bool selfAllowed = false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &allowed->SidStart;
    selfAllowed = selfAllowed || EqualSid(sid, self);
    EXPECT_TRUE(EqualSid(sid, self) || EqualSid(sid, system)) << "entry " << i << " lets someone else in";
  }
  EXPECT_TRUE(selfAllowed);
  FreeSid(system);
  LocalFree(descriptor);
#else
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

TEST(TempFile, IsPrivateExclusiveAndRemovedWithItsOwner) {
  ScratchDir dir;
  std::string path;
  {
    fixtures::ScopedTempDir useDir(dir.path());
    platform::TempFile file("wml");
    path = file.path();
    ExpectOwnerOnly(path);
    file.Write("a@x\n");
    file.Close();
    // Readable back through its path after Close, as the mailer reads it.
    platform::File back = platform::File::OpenForReading(path);
    char buffer[8];
    EXPECT_EQ(back.Read(buffer, sizeof buffer), 4u);
    back.Close();
    EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path(), fs::path(dir.path())));
    EXPECT_EQ(fs::path(path).filename().string().rfind("wml", 0), 0u);
    platform::TempFile other("wml");
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  fixtures::ScopedTempDir useMissing(dir.path() + "/missing");
  try {
    platform::TempFile file("wml");
    FAIL() << "created a file in a missing directory";
  } catch (const std::system_error& error) {
    // Named as the system wrote it (Windows turns '/' into '\\').
    std::string what = error.what();
    EXPECT_NE(what.find(fs::path(dir.path()).filename().string()), std::string::npos) << what;
    EXPECT_NE(what.find("missing"), std::string::npos) << what;
  }
}

TEST(FileLookup, FirstSortedMatchAndItsName) {
  ScratchDir dir;
  dir.Write("b.pdf", "b");
  dir.Write("a.pdf", "a");
  auto match = platform::FindFirstMatch(dir.path() + "/*.pdf");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "a.pdf");
  EXPECT_EQ(match->path, dir.path() + "/a.pdf");
  EXPECT_TRUE(platform::FindFirstMatch(dir.path() + "/b.pdf"));
  EXPECT_FALSE(platform::FindFirstMatch(dir.path() + "/c.pdf"));
  EXPECT_FALSE(platform::FindFirstMatch(dir.path() + "/*.doc"));
}

// The gateway starts the mailer without a command interpreter: every word
// must arrive as it was, whatever the system does to build and split the
// command line (on Windows: quoting by the runtime's rules).
TEST(ChildProcess, EveryWordArrivesUnchanged) {
  const std::vector<std::string> words = {
      "plain",
      "C:\\fax docs\\price list.pdf",
      "with \"quotes\" inside",
      "\"",
      "back\\\"slash before a quote",
      "back\\\\\"\"two before",
      "trailing backslash\\",
      "two trailing\\\\",
      "\\\\server\\share\\",
      "",
      " ",
      "tab\there",
      "%PATH% and %1",
      "^caret^ & ampersand && pipe | less < more >",
      "!bang! (paren) ;semi, comma=equal",
      "a\"b c\"d",
      "ends in quote\"",
      "*.exe",           // the runtime expands no wildcards: the tests'
      "unit_test?.exe",  // own directory holds matches for these
  };
  ScratchDir dir;
  std::string record = dir.path() + "/words";
  std::vector<std::string> args{"test_child", "args-to", "-"};
  args.insert(args.end(), words.begin(), words.end());
  platform::ChildProcess child(TEST_CHILD_BIN, args);
  ASSERT_TRUE(child.Write(record));
  ASSERT_EQ(child.CloseAndWait(), 0);
  std::ifstream in(record, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  std::string want;
  for (const std::string& word : words) want += std::to_string(word.size()) + ":" + word;
  EXPECT_EQ(got, want);
}

TEST(ChildProcess, ExitStatusAndAReaderThatLeft) {
  platform::IgnoreBrokenPipes();  // as the gateway does
  platform::ChildProcess done(TEST_CHILD_BIN, {"test_child", "exit", "7"});
  EXPECT_EQ(done.CloseAndWait(), 7);
  // The child ends without reading: writing fails, and nothing else happens.
  platform::ChildProcess gone(TEST_CHILD_BIN, {"test_child", "exit", "0"});
  std::string big(1 << 20, 'x');
  bool allWritten = true;
  for (int i = 0; i < 64 && allWritten; ++i) allWritten = gone.Write(big);
  EXPECT_FALSE(allWritten);
  EXPECT_EQ(gone.CloseAndWait(), 0);
  EXPECT_THROW(platform::ChildProcess("/nonexistent/program", {"program"}).CloseAndWait(), std::system_error)
      << "on POSIX the spawn fails at once for a missing file";
}

// The server setting in each of its forms reaches a listener on loopback:
// bytes go both ways. IPv6 only where the machine has an IPv6 loopback.
TEST(TcpConnection, DottedBracketedAndBareIpv6Addresses) {
  unsigned short port4 = 0, port6 = 0;
  fixtures::NativeSocket listen4 = fixtures::ListenOnLoopback(port4);
  fixtures::NativeSocket listen6 = fixtures::ListenOnLoopback6(port6);
  struct Case {
    std::string host;
    fixtures::NativeSocket listener;
    unsigned short port;
  };
  std::vector<Case> cases{{"127.0.0.1", listen4, port4}};
  if (listen6 != fixtures::kNoSocket) {
    cases.push_back({"::1", listen6, port6});
    cases.push_back({"[::1]", listen6, port6});
  }
  for (const Case& c : cases) {
    platform::TcpConnection connection(c.host, c.port, std::chrono::seconds(5));
    fixtures::NativeSocket accepted = fixtures::AcceptFrom(c.listener);
    ASSERT_NE(accepted, fixtures::kNoSocket) << c.host;
    connection.Send("HELO x\r\n");
    char buffer[16] = {};
    EXPECT_EQ(fixtures::ReceiveSome(accepted, buffer, sizeof buffer), 8) << c.host;
    EXPECT_EQ(fixtures::SendSome(accepted, "250 ok\r\n", 8), 8);
    std::string reply;
    while (reply.size() < 8 && connection.Receive(reply, std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    }
    EXPECT_EQ(reply, "250 ok\r\n") << c.host;
    fixtures::CloseSocket(accepted);
  }
  fixtures::CloseSocket(listen4);
  fixtures::CloseSocket(listen6);
  if (listen6 == fixtures::kNoSocket) GTEST_SKIP() << "no IPv6 loopback here; IPv4 checked";
}

}  // namespace
