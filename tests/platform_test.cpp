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

TEST(TempFile, IsPrivateExclusiveAndRemovedWithItsOwner) {
  fixtures::TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::string path;
  {
    platform::TempFile file("wml");
    path = file.path();
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(fs::path(path).filename().string().rfind("wml", 0), 0u);
    platform::TempFile other("wml");
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  ::setenv("TMPDIR", (dir.path() + "/missing").c_str(), 1);
  try {
    platform::TempFile file("wml");
    FAIL() << "created a file in a missing directory";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(dir.path() + "/missing"), std::string::npos);
  }
  ::unsetenv("TMPDIR");
}

TEST(FileLookup, FirstSortedMatchAndItsName) {
  fixtures::TempDir dir;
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

}  // namespace
