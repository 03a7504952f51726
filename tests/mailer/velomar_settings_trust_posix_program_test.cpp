// Which settings files velomar uses: only those that no account but the
// user's own and root may change, in a directory no other may change
// (unless it is sticky), wherever the file is named from. Owners and modes
// are POSIX means; the Windows access-list rules are in
// platform_win32_test.cpp. Rows with other owners, and the runs as another
// user, need root to set up.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ScriptedSmtpPeer;
using Args = std::vector<std::string>;

const std::string kBanner = "\nVelomar v1.01 mailer for WIN32 (95/NT)\n";
constexpr uid_t kOther = 4242;  // an account with no name, no one's login
constexpr uid_t kNobody = 65534;

// Where the settings file is named from.
enum class Named { kArgument, kConfigDir, kXdgConfigHome, kHome };

// The file's path below the base directory for each way of naming it.
std::string Below(Named named) {
  switch (named) {
    case Named::kArgument:
      return "arg/mine.ini";
    case Named::kConfigDir:
      return "etc/velomar.ini";
    case Named::kXdgConfigHome:
      return "xdg/velomar/velomar.ini";
    case Named::kHome:
      return "home/.config/velomar/velomar.ini";
  }
  return {};
}

std::string OwnerName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

void Own(const std::string& path, uid_t uid, mode_t mode) {
  if (uid != geteuid()) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

TEST(VelomarSettingsTrust, OnlyFilesNoOtherAccountMayChange) {
  const uid_t self = geteuid();
  struct Case {
    const char* name;
    Named named;
    uid_t dirOwner;
    mode_t dirMode;
    uid_t fileOwner;
    mode_t fileMode;
    bool asNobody;  // run by the unprivileged user "nobody" instead of this test's user
    // Empty: the file is used and the message sent. Else the line, where
    // {file} is the settings file and {dir} its directory.
    std::string refused;
  } cases[] = {
      {"own file, own private directory", Named::kArgument, self, 0700, self, 0600, false, ""},
      {"root's file readable by all, as installed", Named::kConfigDir, 0, 0755, 0, 0644, false, ""},
      {"sticky directory writable by all", Named::kArgument, 0, 01777, self, 0600, false, ""},
      {"file writable by the group", Named::kArgument, self, 0700, self, 0620, false,
       "Settings file {file} is not used: it may be changed by others (owner {self}, mode 0620); "
       "chown/chmod go-w {file}"},
      {"system file writable by all", Named::kConfigDir, self, 0755, self, 0666, false,
       "Settings file {file} is not used: it may be changed by others (owner {self}, mode 0666); "
       "chown/chmod go-w {file}"},
      {"directory writable by all", Named::kConfigDir, self, 0777, self, 0600, false,
       "Settings file {file} is not used: it may be changed by others (directory {dir}, owner {self}, mode 0777); "
       "chown/chmod go-w {dir}"},
      {"directory writable by the group", Named::kXdgConfigHome, self, 0770, self, 0600, false,
       "Settings file {file} is not used: it may be changed by others (directory {dir}, owner {self}, mode 0770); "
       "chown/chmod go-w {dir}"},
      {"another user's file", Named::kArgument, self, 0700, kOther, 0600, false,
       "Settings file {file} is not used: it may be changed by others (owner 4242, mode 0600); "
       "chown/chmod go-w {file}"},
      {"another user's directory under XDG_CONFIG_HOME", Named::kXdgConfigHome, kOther, 0700, kOther, 0600, false,
       "Settings file {file} is not used: it may be changed by others (directory {dir}, owner 4242, mode 0700); "
       "chown/chmod go-w {dir}"},
      {"another user's directory under HOME", Named::kHome, kOther, 0755, kOther, 0644, false,
       "Settings file {file} is not used: it may be changed by others (directory {dir}, owner 4242, mode 0755); "
       "chown/chmod go-w {dir}"},
      {"root's file, run by another user", Named::kConfigDir, 0, 0755, 0, 0644, true, ""},
      {"the user's own file, run by that user", Named::kHome, kNobody, 0700, kNobody, 0600, true, ""},
      {"root's file the user may not read", Named::kConfigDir, 0, 0755, 0, 0600, true,
       "Settings file {file} cannot be read: Permission denied"},
      {"a third user's file, run by another user", Named::kArgument, 0, 0755, kOther, 0644, true,
       "Settings file {file} is not used: it may be changed by others (owner 4242, mode 0644); "
       "chown/chmod go-w {file}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool needsRoot = c.asNobody || c.dirOwner != self || c.fileOwner != self;
    if (needsRoot && self != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to give files away\n";
      continue;
    }
    fixtures::TempDir base;
    // Every directory on the way may be passed by all; only the file's own is judged.
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ScriptedSmtpPeer peer;
    const std::string file = base.Write(Below(c.named), "[SMTP]\nServer=127.0.0.1\nPort=" +
                                                            std::to_string(peer.port()) + "\n");
    const std::string dir = fs::path(file).parent_path().string();
    for (fs::path up = fs::path(dir).parent_path(); up.string().size() > base.path().size(); up = up.parent_path()) {
      fs::permissions(up, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    Own(file, c.fileOwner, c.fileMode);
    Own(dir, c.dirOwner, c.dirMode);
    Args args;
    if (c.named == Named::kArgument) args.push_back("-" + file);
    args.push_back("a@x");
    std::vector<std::string> env{"-VELOMAR_CONFIG_DIR", "-XDG_CONFIG_HOME", "HOME=/nonexistent"};
    if (c.named == Named::kConfigDir) env.push_back("VELOMAR_CONFIG_DIR=" + dir);
    if (c.named == Named::kXdgConfigHome) env.push_back("XDG_CONFIG_HOME=" + base.path() + "/xdg");
    if (c.named == Named::kHome) env.push_back("HOME=" + base.path() + "/home");
    std::string program = VELOMAR_BIN;
    if (c.asNobody) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", VELOMAR_BIN});
      program = "setpriv";
    }
    auto result = fixtures::RunProgram(program, args, "Subject: s\nDate: d\nMessage-ID: <m@x>\n\nbody\n", env,
                                       std::chrono::seconds(20));
    if (c.refused.empty()) {
      peer.WaitUntilDone();
      EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
      EXPECT_EQ(result.out, kBanner);
      EXPECT_EQ(peer.data(), "Subject: s\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\nbody\r\n");
      continue;
    }
    std::string line = c.refused;
    for (auto [word, value] : {std::pair<std::string, std::string>{"{file}", file}, {"{dir}", dir},
                               {"{self}", OwnerName(self)}}) {
      for (std::size_t at; (at = line.find(word)) != std::string::npos;) line.replace(at, word.size(), value);
    }
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_EQ(result.out, kBanner + line + "\n");
    EXPECT_FALSE(peer.clientConnected());
  }
}

// A symbolic link is judged with what it leads to: a private link to a file
// that others may change is refused, naming that file.
TEST(VelomarSettingsTrust, LinkIsJudgedByItsTarget) {
  fixtures::TempDir base;
  ScriptedSmtpPeer peer;
  const std::string target = base.Write("shared/velomar.ini", "[SMTP]\nServer=127.0.0.1\nPort=" +
                                                                 std::to_string(peer.port()) + "\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
  const std::string link = base.path() + "/mine/velomar.ini";
  fs::create_directories(base.path() + "/mine");
  fs::permissions(base.path() + "/mine", fs::perms::owner_all);
  fs::create_symlink(target, link);
  auto result = fixtures::RunProgram(VELOMAR_BIN, {"-" + link, "a@x"}, "m\n", {}, std::chrono::seconds(20));
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_EQ(result.out, kBanner + "Settings file " + link + " is not used: it may be changed by others (owner " +
                            OwnerName(geteuid()) + ", mode 0602); chown/chmod go-w " + target + "\n");
  EXPECT_FALSE(peer.clientConnected());
}

}  // namespace
