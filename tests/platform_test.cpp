// The platform layer: settings files, text input, temporary files, lookup.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file_lookup.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/settings_dir.h"
#include "platform/temp_file.h"
#include "platform/text_input.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/input_fd.h"

namespace fs = std::filesystem;

namespace {

TEST(Profile, ReadsValuesByIniRules) {
  fixtures::TempDir dir;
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

TEST(SettingsDir, EnvironmentReplacesCompiledDirectory) {
  ::setenv("VELOMAR_CONFIG_DIR", "/srv/conf", 1);
  EXPECT_EQ(platform::SettingsFile("velomar.ini"), "/srv/conf/velomar.ini");
  ::setenv("VELOMAR_CONFIG_DIR", "", 1);
  EXPECT_NE(platform::SettingsDirectory(), "");
  ::unsetenv("VELOMAR_CONFIG_DIR");
}

// In a child process started with some standard streams closed: after the
// guard a new pipe lands above them, the closed ones hold the null device
// and the open ones are left as they were. The child's exit code is the
// number of the first check that failed.
int GuardedChild(bool closeInput, bool closeOutput, bool closeError) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct stat inputBefore {};
    ::fstat(0, &inputBefore);
    if (closeInput) ::close(0);
    if (closeOutput) ::close(1);
    if (closeError) ::close(2);
    platform::ClosedStreams closed = platform::GuardStandardStreams();
    if (closed.input != closeInput || closed.output != closeOutput || closed.error != closeError) ::_exit(1);
    int ends[2];
    if (::pipe(ends) != 0 || ends[0] < 3 || ends[1] < 3) ::_exit(2);
    struct stat null {};
    ::stat("/dev/null", &null);
    for (int fd = 0; fd < 3; ++fd) {
      struct stat now {};
      if (::fstat(fd, &now) != 0) ::_exit(3);
      bool wasClosed = fd == 0 ? closeInput : fd == 1 ? closeOutput : closeError;
      if (wasClosed && now.st_rdev != null.st_rdev) ::_exit(4);
    }
    struct stat inputAfter {};
    ::fstat(0, &inputAfter);
    if (!closeInput && inputAfter.st_ino != inputBefore.st_ino) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Process, GuardStandardStreamsFillsClosedOnesWithTheNullDevice) {
  EXPECT_EQ(GuardedChild(true, true, true), 0);
  EXPECT_EQ(GuardedChild(false, true, false), 0);
  EXPECT_EQ(GuardedChild(false, false, false), 0);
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

TEST(TempFile, PrivateAndNamelessFromTheStart) {
  fixtures::TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  {
    platform::TempFile file("wml");
    platform::TempFile other("wml");
    // Nothing in the directory even while the files are in use: a killed
    // process cannot leave them behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    file.Write("a@x\n");
    other.Write("other@x\n");
    file.Write("b@x\n");
    platform::File back = file.ReadBack();
    struct stat info{};
    ASSERT_EQ(::fstat(static_cast<int>(back.native()), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_EQ(ReadAll(std::move(back)), "a@x\nb@x\n");
    EXPECT_EQ(ReadAll(file.ReadBack()), "a@x\nb@x\n");  // read back again from the start
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ::setenv("TMPDIR", (dir.path() + "/missing").c_str(), 1);
  try {
    platform::TempFile file("wml");
    FAIL() << "created a file in a missing directory";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(dir.path() + "/missing"), std::string::npos);
  }
  ::unsetenv("TMPDIR");
}

TEST(FileLookup, FirstSortedRegularFileAndItsName) {
  fixtures::TempDir dir;
  dir.Write("b.pdf", "b");
  dir.Write("a.pdf", "a");
  dir.Write("a[1].pdf", "bracketed");
  dir.Write("back\\slash.txt", "backslash");
  fs::create_directory(dir.path() + "/0.pdf");  // sorts first, but a directory
  ASSERT_EQ(::mkfifo((dir.path() + "/1.pdf").c_str(), 0600), 0);  // a FIFO: never opened
  auto match = platform::FindFirstMatch(dir.path() + "/*.pdf");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "a.pdf");
  EXPECT_EQ(match->path, dir.path() + "/a.pdf");
  struct Case {
    std::string pattern;
    std::string name;  // empty: no match
  } cases[] = {
      {"b.pdf", "b.pdf"},
      {"c.pdf", ""},
      {"*.doc", ""},
      {"?.pdf", "a.pdf"},
      {"a[1].pdf", "a[1].pdf"},  // brackets are plain characters
      {"a[1]*", "a[1].pdf"},
      {"[ab].pdf", ""},          // not a set
      {"back\\slash.txt", "back\\slash.txt"},
      {"back\\s*", "back\\slash.txt"},
      {"0.pdf", ""},             // a directory
      {"1.pdf", ""},             // a FIFO
      {"[0-9].pdf", ""},
  };
  for (const auto& c : cases) {
    auto found = platform::FindFirstMatch(dir.path() + "/" + c.pattern);
    EXPECT_EQ(found ? found->name : "", c.name) << c.pattern;
  }
  EXPECT_FALSE(platform::FindFirstMatch("/dev/null"));  // a device
}

TEST(FileLookup, OpensRegularFilesOnly) {
  fixtures::TempDir dir;
  std::string file = dir.Write("doc.pdf", "content");
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = platform::OpenRegularFile(file);
  ASSERT_TRUE(opened);
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, opened.get()), 7u);
  EXPECT_FALSE(platform::OpenRegularFile(fifo));  // returns at once: no writer is waited for
  EXPECT_FALSE(platform::OpenRegularFile(dir.path()));
  EXPECT_FALSE(platform::OpenRegularFile("/dev/null"));
  EXPECT_FALSE(platform::OpenRegularFile(dir.path() + "/missing"));
}

}  // namespace
