// Where velomar keeps the message before it connects, and what happens
// when the temporary file cannot take it: the message arrives whole or the
// run says why, and velomar is never killed without a word. Made with the
// shell's ulimit and a small tmpfs, which have no Windows counterpart, so
// this is built for POSIX systems only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/smtp_peer.h"
#include "tests/fixtures/system.h"
#include "tests/fixtures/temp_dir.h"

using fixtures::PeerScript;
using fixtures::ScriptedSmtpPeer;
using Args = std::vector<std::string>;

namespace {

// A tmpfs of 1 MiB mounted for the test and gone with it; mounted() is
// false where the test may not mount (not root, no mount in a container).
class SmallTmpfs {
 public:
  SmallTmpfs() {
    if (::geteuid() != 0) return;
    mounted_ = std::system(("mount -t tmpfs -o size=1m,mode=0700 tmpfs " + dir_.path() + " 2>/dev/null").c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) std::system(("umount " + dir_.path()).c_str());
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }

 private:
  fixtures::TempDir dir_;
  bool mounted_ = false;
};

// Numbered lines, so that a lost or repeated piece shows.
std::string Lines(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + " of the report\n";
  return text;
}

std::string Crlf(const std::string& text) {
  std::string wire;
  for (char c : text) wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return wire;
}

TEST(VelomarSpool, ArrivesWholeOrSaysWhy) {
  enum class Tmp { kOwn, kMissing, kFullTmpfs };
  enum class Mode { kGenerated, kAttachment, kCaptured };
  struct Case {
    const char* name;
    Mode mode;
    std::size_t bytes;
    const char* limit;  // a ulimit -f for velomar, or none
    Tmp tmp;
    const char* fallbackReason;  // in the line said when the file fails; null: no such line
  } cases[] = {
      {"-h in memory", Mode::kGenerated, 2000, nullptr, Tmp::kOwn, nullptr},
      {"-h in the file", Mode::kGenerated, 3 << 20, nullptr, Tmp::kOwn, nullptr},
      {"-a in the file", Mode::kAttachment, 3 << 20, nullptr, Tmp::kOwn, nullptr},
      {"-h, file size limit", Mode::kGenerated, 600000, "100", Tmp::kOwn, "File too large"},
      {"-a, file size limit", Mode::kAttachment, 600000, "100", Tmp::kOwn, "File too large"},
      {"-t, file size limit", Mode::kCaptured, 600000, "100", Tmp::kOwn, "File too large"},
      {"-h, no temporary directory", Mode::kGenerated, 600000, nullptr, Tmp::kMissing,
       "cannot create a temporary file in /nonexistent-tmp"},
      {"-a, no temporary directory", Mode::kAttachment, 600000, nullptr, Tmp::kMissing,
       "cannot create a temporary file in /nonexistent-tmp"},
      // Part of the text is in the file when it fills up: that part is read
      // back, the rest follows.
      {"-h, full file system", Mode::kGenerated, 3 << 20, nullptr, Tmp::kFullTmpfs, "No space left on device"},
      {"-a, full file system", Mode::kAttachment, 3 << 20, nullptr, Tmp::kFullTmpfs, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerScript script;
    script.replies["EHLO"] = {"250-peer.test\r\n250 SIZE 100000000\r\n"};
    ScriptedSmtpPeer peer(script);
    fixtures::TempDir configDir, tmpDir, files;
    std::optional<SmallTmpfs> tmpfs;
    std::string tmp = tmpDir.path();
    if (c.tmp == Tmp::kMissing) tmp = "/nonexistent-tmp";
    if (c.tmp == Tmp::kFullTmpfs) {
      tmpfs.emplace();
      if (!tmpfs->mounted()) {
        std::cout << "[  SKIP    ] " << c.name << ": mounting a small tmpfs needs root and mount\n";
        continue;
      }
      tmp = tmpfs->path();
    }
    std::string body = Lines(c.bytes);
    std::string input = body;
    Args args{"-s", "127.0.0.1", "-p", std::to_string(peer.port())};
    if (c.mode == Mode::kCaptured) {
      args.push_back("-t");
      input = "To: ops@example.test\nSubject: report\n\n" + body;
    } else {
      args.insert(args.end(), {"-h", "-b", "report"});
      if (c.mode == Mode::kAttachment) args.insert(args.end(), {"-a", files.Write("hi.txt", "hi")});
      args.push_back("ops@example.test");
    }
    std::string command = std::string(c.limit ? "ulimit -f " + std::string(c.limit) + " && " : "") + "exec \"$0\" \"$@\"";
    Args shellArgs{"-c", command, VELOMAR_BIN};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    std::vector<std::string> env = fixtures::TempDirEnvironment(tmp);
    env.push_back("VELOMAR_CONFIG_DIR=" + configDir.path());
    auto result = fixtures::RunProgram("/bin/sh", shellArgs, input, env, std::chrono::seconds(60));
    peer.WaitUntilDone();

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(peer.sawEndOfData());
    EXPECT_NE(peer.data().find(Crlf(body)), std::string::npos) << "the text did not arrive whole";
    if (c.mode == Mode::kAttachment) EXPECT_NE(peer.data().find("aGk=\r\n"), std::string::npos);
    bool sizeDeclared = false;
    for (const std::string& command : peer.commands()) sizeDeclared |= command.find(" SIZE=") != std::string::npos;
    if (c.fallbackReason == nullptr) {
      EXPECT_EQ(result.out, "\nVelomar v1.01 mailer for WIN32 (95/NT)\n");
      EXPECT_EQ(sizeDeclared, c.mode == Mode::kAttachment);  // only -a greets with EHLO
      continue;
    }
    // One line says that the file failed and why; the size goes undeclared.
    // The text velomar labels itself is judged by the part read: ASCII so
    // far may be followed by anything, so it goes as utf-8, quoted-printable.
    const std::string label = c.mode == Mode::kCaptured ? "" : "; its text is labelled utf-8 and quoted-printable";
    if (c.mode != Mode::kCaptured) {
      EXPECT_NE(peer.data().find("Content-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Transfer-Encoding: quoted-printable\r\n"),
                std::string::npos);
    }
    std::string said = result.out.substr(result.out.find(")\n") + 2);
    EXPECT_EQ(said.rfind("Could not keep the message in a temporary file (", 0), 0u) << said;
    EXPECT_NE(said.find(c.fallbackReason), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_NE(said.find("); it is sent as it is read, without its size" + label + "\n"), std::string::npos) << said;
    EXPECT_FALSE(sizeDeclared);
  }
}

}  // namespace
