// The platform layer: settings files, text input, temporary files, lookup,
// child processes, connections, the clock and randomness, on each system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_lookup.h"
#include "platform/path_exists.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/random.h"
#include "platform/settings_dir.h"
#include "platform/tcp_connection.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/test_socket.h"
#include "tests/input_fd.h"

namespace fs = std::filesystem;

namespace {

using ScratchDir = fixtures::TempDir;

// Text in several scripts: Latin (in the ANSI code page 1252), Sinhala
// U+0D9A (in no ANSI code page), CJK U+4E2D (not in 1252) and U+1F600
// (outside the Basic Multilingual Plane: a surrogate pair in UTF-16).
const std::string kScripts = "Gr\xC3\xBC\xC3\x9F" "e \xE0\xB6\x9A \xE4\xB8\xAD \xF0\x9F\x98\x80";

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

std::string ReadAll(platform::File file) {
  std::string all;
  char buffer[4096];
  while (std::size_t got = file.Read(buffer, sizeof buffer)) all.append(buffer, got);
  return all;
}

#ifdef _WIN32
// Whether the access list of `path` grants the current user and nobody else
// (the system itself aside, which Wine lists too). A file made without care
// gets an entry for Everyone or Users.
void ExpectOwnerOnly(const std::string& path) {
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
}
#endif

#ifdef _WIN32
// A program started without some standard handles (a web server may give a
// CGI program none): after the guard each missing one is the null device,
// for the system and the C runtime alike, and the others are left as they
// were. (The POSIX side is in platform_posix_test.cpp.)
std::string GuardedChild(bool noInput, bool noOutput, bool noError) {
  ScratchDir dir;
  std::string report = dir.path() + "/report";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file = CreateFileA((dir.path() + "/streams").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = noInput ? nullptr : file;
  startup.hStdOutput = noOutput ? nullptr : file;
  startup.hStdError = noError ? nullptr : file;
  std::string commandLine = "test_child guard \"" + report + "\"";
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(TEST_CHILD_BIN, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    CloseHandle(file);
    return "not started";
  }
  WaitForSingleObject(started.hProcess, 30000);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  CloseHandle(file);
  std::ifstream in(report, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Process, GuardStandardStreamsFillsMissingOnesWithTheNullDevice) {
  EXPECT_EQ(GuardedChild(true, true, true), "closed null\nclosed null\nclosed null\n");
  EXPECT_EQ(GuardedChild(false, true, false), "open other\nclosed null\nopen other\n");
  EXPECT_EQ(GuardedChild(false, false, false), "open other\nopen other\nopen other\n");
}
#endif

// The recipient list must never be seen by anyone else, nor outlive the
// run: on POSIX it has no name from the start; Windows keeps the name of an
// open file, so there nobody else may open it, its access list admits its
// owner alone, and the system deletes it with its handle.
TEST(TempFile, PrivateAndNamelessFromTheStart) {
  ScratchDir dir;
  {
    fixtures::ScopedTempDir useDir(dir.path());
    platform::TempFile file("wml");
    platform::TempFile other("wml");
#ifdef _WIN32
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().string());
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
      EXPECT_EQ(fs::path(name).filename().string().rfind("wml", 0), 0u) << name;
      ExpectOwnerOnly(name);
      HANDLE opened = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(opened, INVALID_HANDLE_VALUE) << name << " opened by another";
      if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
    }
#else
    // Nothing in the directory even while the files are in use: a killed
    // process cannot leave them behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
#endif
    file.Write("a@x\n");
    other.Write("other@x\n");
    file.Write("b@x\n");
    platform::File back = file.ReadBack();
#ifndef _WIN32
    struct stat info{};
    ASSERT_EQ(::fstat(static_cast<int>(back.native()), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
#endif
    EXPECT_EQ(ReadAll(std::move(back)), "a@x\nb@x\n");
    EXPECT_EQ(ReadAll(file.ReadBack()), "a@x\nb@x\n");  // read back again from the start
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  fixtures::ScopedTempDir useMissing(dir.path() + "/missing");
  try {
    platform::TempFile file("wml");
    FAIL() << "created a file in a missing directory";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(fixtures::NativePath(dir.path() + "/missing")), std::string::npos)
        << error.what();
  }
}

// A path or value in any script passes every call of the platform layer
// whole: settings directory and file, wildcard lookup, opening, the
// temporary directory, the environment.
TEST(Unicode, PathsAndValuesInAnyScriptPassWhole) {
  ScratchDir dir;
  const std::string sub = fixtures::NativePath(dir.path() + "/" + kScripts);
  const std::string ini = dir.Write(kScripts + "/" + kScripts + ".ini", "[S]\nk=" + kScripts + "\n");
  EXPECT_TRUE(platform::PathExists(sub));
  std::optional<platform::FileMatch> match = platform::FindFirstMatch(sub + fixtures::NativePath("/*.ini"));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, kScripts + ".ini");
  EXPECT_TRUE(platform::OpenRegularFile(match->path));
  EXPECT_EQ(ReadAll(platform::File::OpenForReading(ini)), "[S]\nk=" + kScripts + "\n");

  fixtures::SetEnv("VELOMAR_CONFIG_DIR", sub);
  EXPECT_EQ(platform::GetEnvironment("VELOMAR_CONFIG_DIR"), sub);
  EXPECT_EQ(platform::ReadProfileString("S", "k", "", platform::SettingsFile(kScripts + ".ini")), kScripts);
  bool listed = false;
  for (const char* const* entry = platform::EnvironmentBlock(); *entry != nullptr; ++entry) {
    listed = listed || *entry == "VELOMAR_CONFIG_DIR=" + sub;
  }
  EXPECT_TRUE(listed) << "the environment block lacks the value whole";
  fixtures::UnsetEnv("VELOMAR_CONFIG_DIR");
  {
    fixtures::ScopedTempDir useSub(sub);
    EXPECT_EQ(platform::TempDirectory(), sub);
    platform::TempFile file("wml");
    file.Write("a@x\n");
    EXPECT_EQ(ReadAll(file.ReadBack()), "a@x\n");
  }
}

#ifdef _WIN32
// What a user or a batch file types: the command line split as the C runtime
// splits it (the words the gateway writes come back whole: see
// ChildProcess.EveryWordArrivesUnchanged).
TEST(CommandLine, SplitsTypedLinesAsTheRuntimeDoes) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"velomar -b x a@b", {"velomar", "-b", "x", "a@b"}},
      {"\"C:\\Program Files\\velomar.exe\" -b \"a b\"", {"C:\\Program Files\\velomar.exe", "-b", "a b"}},
      {"C:\\dir\\p.exe  \t x\t ", {"C:\\dir\\p.exe", "x"}},
      {"p \\\\server\\share\\", {"p", "\\\\server\\share\\"}},  // backslashes not before a quote
      {"p a\\\"b", {"p", "a\"b"}},                                    // odd: a literal quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},                          // even: halved, the quote groups
      {"p \"a\"\"b\" c", {"p", "a\"b", "c"}},                           // two quotes in a group: one
      {"p \"\" x", {"p", "", "x"}},
      {"p x\"y z\"w", {"p", "xy zw"}},
      {"p -b \"" + kScripts + "\"", {"p", "-b", kScripts}},
      {"p", {"p"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::win32::SplitCommandLine(c.line), c.words) << c.line;
}

// UTF-16 and back, and the ANSI code page for text that is no UTF-8.
TEST(CommandLine, WideTextRoundTrips) {
  EXPECT_EQ(platform::win32::Utf8(platform::win32::Wide(kScripts)), kScripts);
  EXPECT_EQ(platform::win32::Wide("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
  EXPECT_EQ(platform::win32::Utf8(std::wstring(L"a\xD83D" L"b")), "a\xEF\xBF\xBD" "b");  // a lone surrogate
  std::wstring ansi(4, L'\0');
  ansi.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, "Pr\xFC" "f", 4, ansi.data(), 4)));
  EXPECT_EQ(platform::win32::Wide("Pr\xFC" "f"), ansi);
}
#endif

TEST(FileLookup, FirstSortedRegularFileAndItsName) {
  ScratchDir dir;
  dir.Write("b.pdf", "b");
  dir.Write("a.pdf", "a");
  dir.Write("a[1].pdf", "bracketed");
  fs::create_directory(dir.path() + "/0.pdf");  // sorts first, but a directory
  struct Case {
    std::string pattern;
    std::string name;  // empty: no match
  };
  std::vector<Case> cases = {
      {"b.pdf", "b.pdf"},
      {"c.pdf", ""},
      {"*.doc", ""},
      {"?.pdf", "a.pdf"},
      {"a[1].pdf", "a[1].pdf"},  // brackets are plain characters
      {"a[1]*", "a[1].pdf"},
      {"[ab].pdf", ""},          // not a set
      {"0.pdf", ""},             // a directory
      {"[0-9].pdf", ""},
  };
#ifndef _WIN32
  // A backslash is part of a file name here (Windows separates directories
  // with it), and a FIFO is never opened.
  dir.Write("back\\slash.txt", "backslash");
  ASSERT_EQ(::mkfifo((dir.path() + "/1.pdf").c_str(), 0600), 0);
  cases.push_back({"back\\slash.txt", "back\\slash.txt"});
  cases.push_back({"back\\s*", "back\\slash.txt"});
  cases.push_back({"1.pdf", ""});
#endif
  auto match = platform::FindFirstMatch(dir.path() + "/*.pdf");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "a.pdf");
  EXPECT_EQ(match->path, dir.path() + "/a.pdf");
  for (const auto& c : cases) {
    auto found = platform::FindFirstMatch(dir.path() + "/" + c.pattern);
    EXPECT_EQ(found ? found->name : "", c.name) << c.pattern;
  }
#ifndef _WIN32
  EXPECT_FALSE(platform::FindFirstMatch("/dev/null"));  // a device
#endif
}

TEST(FileLookup, OpensRegularFilesOnly) {
  ScratchDir dir;
  std::string file = dir.Write("doc.pdf", "content");
  auto opened = platform::OpenRegularFile(file);
  ASSERT_TRUE(opened);
  EXPECT_EQ(platform::FileSize(opened.get()), 7u);
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, opened.get()), 7u);
  EXPECT_FALSE(platform::OpenRegularFile(dir.path()));
  EXPECT_FALSE(platform::OpenRegularFile(dir.path() + "/missing"));
#ifdef _WIN32
  EXPECT_FALSE(platform::OpenRegularFile("NUL"));  // a device
#else
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::OpenRegularFile(fifo));  // returns at once: no writer is waited for
  EXPECT_FALSE(platform::OpenRegularFile("/dev/null"));
#endif
}

// Runs the test child with `args` (after its name) and `input`, collecting
// what it prints; nothing when a stop was requested.
std::optional<int> RunChild(const std::vector<std::string>& args, const std::string& input, std::string& output,
                            const std::vector<std::string>& environment = {"CHILD_SETTING=1"}) {
  std::vector<std::string> words{"test_child"};
  words.insert(words.end(), args.begin(), args.end());
  platform::ChildProcess child(TEST_CHILD_BIN, words, environment);
  return child.Run(input, [&output](std::string_view bytes) { output.append(bytes); });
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
      kScripts,          // every character, on Windows through UTF-16
      "C:\\" + kScripts + "\\\"" + kScripts + "\"\\",
  };
  ScratchDir dir;
  std::string record = dir.path() + "/words";
  std::vector<std::string> args{"args-to", "-"};
  args.insert(args.end(), words.begin(), words.end());
  std::string output;
  ASSERT_EQ(RunChild(args, record, output), 0);
  std::ifstream in(record, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  std::string want;
  for (const std::string& word : words) want += std::to_string(word.size()) + ":" + word;
  EXPECT_EQ(got, want);
}

// The child gets exactly the environment it is given, its output arrives
// whole while its input is still being written, and its exit status comes
// back; a child that ends without reading costs the writer nothing.
TEST(ChildProcess, EnvironmentOutputAndExitStatus) {
  platform::IgnoreBrokenPipes();  // as the gateway does
  std::string output;
  EXPECT_EQ(RunChild({"env", "CHILD_SETTING", "PATH", "GATEWAY_INTERFACE"}, "", output,
                     {"CHILD_SETTING=given " + kScripts, "OTHER=x"}),
            0);
  EXPECT_EQ(output, "given " + kScripts + "|unset|unset|");

  std::string big;
  for (int i = 0; big.size() < (4 << 20); ++i) big += "line " + std::to_string(i) + "\n";
  output.clear();
  EXPECT_EQ(RunChild({"cat"}, big, output), 0);
  EXPECT_TRUE(output == big) << "got " << output.size() << " bytes of " << big.size();

  output.clear();
  EXPECT_EQ(RunChild({"exit", "7"}, big, output), 7);
  EXPECT_EQ(output, "");
  EXPECT_THROW(platform::ChildProcess("/nonexistent/program", {"program"}, {}), std::system_error)
      << "the start fails at once for a missing file";
}

// A deadline ends the child that outlives it, and what the child wrote
// before reaches the output; a child that ends in time is not touched.
TEST(ChildProcess, DeadlineEndsTheChildThatOutlivesIt) {
  using How = platform::ChildProcess::Ending::How;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
    How wantHow;
    int wantStatus;
    std::string wantOutput;
  } cases[] = {
      {"ends in time", {"out", "said"}, std::chrono::minutes(5), How::kExited, 0, "said\n"},
      {"ends in time with a status", {"exit", "4"}, std::chrono::minutes(5), How::kExited, 4, ""},
      {"outlives the deadline", {"sleep", "30000", "before the end"}, std::chrono::milliseconds(500),
       How::kTimedOut, 0, "before the end"},
      {"a deadline already passed", {"sleep", "30000"}, std::chrono::milliseconds(0), How::kTimedOut, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"test_child"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::string output;
    platform::ChildProcess child(TEST_CHILD_BIN, words, {});
    platform::ChildProcess::Ending ending =
        child.Run("", [&output](std::string_view bytes) { output.append(bytes); }, platform::DeadlineAfter(c.limit));
    EXPECT_EQ(ending.how, c.wantHow);
    if (c.wantHow == How::kExited) {
      EXPECT_EQ(ending.status, c.wantStatus);
    }
    EXPECT_EQ(output, c.wantOutput);
  }
}

#ifdef _WIN32
// A stop request ends a child that neither reads nor writes at once, and
// Run reports it as stopped. Run in a child process of its own (the request
// lasts for the rest of a process), and requested there as the console
// control handler would (Wine delivers no Ctrl-Break to a program without a
// console). The POSIX side is telvo's WebServerStopDuringAStalledMailer.
TEST(ChildProcess, StopRequestEndsAStalledChild) {
  fixtures::ProgramResult got = fixtures::RunProgram(TEST_CHILD_BIN, {"run-stopped"}, "", {}, std::chrono::seconds(60));
  EXPECT_EQ(got.out, "stopped promptly\n") << got.err;
  EXPECT_EQ(got.exitCode, 0);
}
#endif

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
    platform::TcpConnection connection(c.host, c.port, platform::DeadlineAfter(std::chrono::seconds(5)));
    fixtures::NativeSocket accepted = fixtures::AcceptFrom(c.listener);
    ASSERT_NE(accepted, fixtures::kNoSocket) << c.host;
    connection.Send("HELO x\r\n", platform::DeadlineAfter(std::chrono::seconds(5)));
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

// Days since 1970-01-01 of a date in the Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// The calendar fields, the offset and the seconds since 1970 must name one
// and the same moment: a wrong sign of the offset, or local fields taken at
// another moment, shows here.
void ExpectOneMoment(const platform::LocalTime& now) {
  long long local = DaysFromCivil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day)) * 86400 +
                    now.hour * 3600 + now.minute * 60 + now.second;
  EXPECT_EQ(local - now.utcOffsetMinutes * 60LL, now.unixSeconds);
  long long days = DaysFromCivil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
  EXPECT_EQ(now.weekday, static_cast<int>(((days % 7) + 11) % 7));  // 1970-01-01 was a Thursday
  EXPECT_LE(std::abs(now.unixSeconds - static_cast<long long>(std::time(nullptr))), 2);
  EXPECT_LE(std::abs(now.utcOffsetMinutes), 14 * 60);
}

TEST(Clock, LocalTimeAndOffsetNameTheSameMoment) {
  ExpectOneMoment(platform::Now());
#ifndef _WIN32
  // A zone east of UTC with a half-hour offset (Windows takes its zone from
  // the system's settings only).
  const char* old = std::getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "IST-5:30", 1);
  ::tzset();
  platform::LocalTime india = platform::Now();
  old != nullptr ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(india.utcOffsetMinutes, 330);
  ExpectOneMoment(india);
#endif
}

TEST(Random, BitsDifferFromCallToCall) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 16; ++i) seen.insert(platform::RandomBits64());
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
